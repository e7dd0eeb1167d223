// A whole run of VELQUORN_data on the root: the spreadsheet read, the field data files made from
// it and put in place together, the summary and the warnings, and a coordinates file that an
// earlier run left where this table gives none taken away.
#pragma once

#include "data_options.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Returns the exit status.
int run_data(RunContext& ctx, const DataOptions& o);

}  // namespace velquorn

// A whole run of VELQUORN_impute_MPI on this process: the options a table's sidecar or the fit's
// draws file supply, the files declared and checked, the data read, then the run at one (e, c),
// averaged over a table's posterior or over the draws (imputation_run.hpp).
#pragma once

#include "imputation_options.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Returns the exit status.
int run_imputation(RunContext& ctx, ImputationOptions o);

}  // namespace velquorn

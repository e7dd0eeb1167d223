// A whole run of VELQUORN_summary: the table read with its sidecar and checked against the data,
// the posterior and its checks on the window and the step, then on the root the CSV, JSON and
// forecast files and the console.
#pragma once

#include "run_frame.hpp"
#include "summary_options.hpp"

namespace velquorn {

// Returns the exit status.
int run_summary(RunContext& ctx, SummaryOptions o);

}  // namespace velquorn

// A whole run of VELQUORN_future_MPI on this process after its banner and options: the last
// survey, the posterior table or the fit's draws, the replicates of this process and, on the root,
// the tally of extinctions by year.
#pragma once

#include "forecast_options.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Each line of standard output leaves the process in one write.
void write_whole_lines();

// Returns the exit status.
int run_forecast(RunContext& ctx, ForecastOptions o);

}  // namespace velquorn

// VELQUORN_future_MPI: how likely the metapopulation is to have no occupied patch in each of the
// years after the last survey, from replicates that draw (e, c) from a posterior table (or (e, c)
// and m from the fit's draws) and the present occupancy from the last survey; the replicates are
// shared out among the processes.
#include "forecast_options.hpp"
#include "forecast_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    // The banner comes before the options are read, as it always has.
    write_whole_lines();
    root_print(ctx, "------VELQUORN, beta MPI version -------\n-> the VELQUORN developers  <-\n");
    return run_forecast(ctx, parse_forecast_options(argc, argv));
  });
}

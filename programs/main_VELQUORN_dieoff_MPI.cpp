// VELQUORN_dieoff_MPI: likelihood of the first survey year's per-patch values under a die-off a
// years before the survey (before it, b years with extinction e / r and colonisation pressure
// times r), over a grid of die-off factors r, by exact transition matrices over all 2^N
// occupancy vectors or over a state list read from a file. Factors are shared out among the
// processes.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector);
  });
}

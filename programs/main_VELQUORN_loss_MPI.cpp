// VELQUORN_loss_MPI: likelihood of the first survey year's per-patch values under the loss of an
// outside source of colonists (strength s, distance L) b years of source and a years without it
// before the survey, over an (s, L) grid, by exact transition matrices over all 2^N occupancy
// vectors. Rows (source strengths) are shared out among the processes.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector);
  });
}

// VELQUORNA_dieoff_MPI: the die-off likelihood of VELQUORN_dieoff_MPI over a state list simulated
// from die-off trajectories (written to a state-list file) or read from one, as natural
// logarithms. Every process simulates the same list from the unseeded C library generator.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated);
  });
}

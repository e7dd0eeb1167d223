// VELQUORNA_loss_MPI: the habitat-loss scenario of VELQUORN_loss_MPI over a state list simulated
// along the grid (written to a state-list file) or read from one: the natural logarithm of the
// scaled probability of reaching the list's last vector, the final vector drawn from the
// observation values, at every (s, L) point. Every process simulates the same list from the
// unseeded C library generator.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated);
  });
}

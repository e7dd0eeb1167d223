// VELQUORNA_loss_MPI: the habitat-loss scenario of VELQUORN_loss_MPI over a state list simulated
// along the grid (written to a state-list file) or read from one: the natural logarithm of the
// scaled probability of reaching the list's last vector, the final vector drawn from the
// observation values, at every (s, L) point. Every process simulates the same list from the
// unseeded C library generator.
#include <string>

#include "row_run.hpp"
#include "run_frame.hpp"
#include "scenario_driver.hpp"
#include "scenario_help.hpp"

namespace {

const char* const kPurpose = R"(Usage: mpirun -np P VELQUORNA_loss_MPI -a A -e E -c C [options]
The habitat-loss scenario of VELQUORN_loss_MPI over a list of occupancy vectors simulated along
the grid (every process simulates the same list from the unseeded C library generator) or read
from a state-list file.

)";

const char* const kOutput =
    R"(Writes S lines of V values, each "%.20lf" and a tab: the natural logarithm of the probability of
reaching the list's last vector (the one drawn from the observation values), offset by
(1 + a + b) ln 100. A state-list file holds one vector of N values 0 or 1 per line, every line
ending with a newline.
)";

const std::string kHelp = velquorn::scenario_help(
    kPurpose,
    std::string(velquorn::kLossGridHelp) + velquorn::balance_help("source strengths (rows)") +
        R"(  -o FILE   output table                                                    [lh_loss.txt]
)" + velquorn::kStateListHelp,
    kOutput);

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated,
                                     kHelp.c_str());
  });
}

// VELQUORNA_dieoff_MPI: the die-off likelihood of VELQUORN_dieoff_MPI over a state list simulated
// from die-off trajectories (written to a state-list file) or read from one, as natural
// logarithms. Every process simulates the same list from the unseeded C library generator.
#include <string>

#include "row_run.hpp"
#include "run_frame.hpp"
#include "scenario_driver.hpp"
#include "scenario_help.hpp"

namespace {

const char* const kPurpose = R"(Usage: mpirun -np P VELQUORNA_dieoff_MPI -a A -e E -c C [options]
The die-off scenario of VELQUORN_dieoff_MPI over a list of occupancy vectors simulated along
trajectories of the factor grid (every process simulates the same list from the unseeded C
library generator) or read from a state-list file.

)";

const char* const kOutput =
    R"(Writes the log-likelihoods of the factors on one line, each "%.20lf" and a tab, without a newline.
)";

const std::string kHelp = velquorn::scenario_help(
    kPurpose,
    std::string(velquorn::kDieOffGridHelp) + velquorn::balance_help("die-off factors") +
        R"(  -o FILE   output file                                                     [lh_dieoff.txt]
)" + velquorn::kStateListHelp,
    kOutput);

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated,
                                       kHelp.c_str());
  });
}

// VELQUORNA_loss_MPI: the habitat-loss scenario of VELQUORN_loss_MPI over a state list simulated
// along the grid (written to a state-list file) or read from one: the natural logarithm of the
// scaled probability of reaching the list's last vector, the final vector drawn from the
// observation values, at every (s, L) point. Every process simulates the same list from the
// unseeded C library generator.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

namespace {

const char* const kHelp = R"(Usage: mpirun -np P VELQUORNA_loss_MPI -a A -e E -c C [options]
The habitat-loss scenario of VELQUORN_loss_MPI over a list of occupancy vectors simulated along
the grid (every process simulates the same list from the unseeded C library generator) or read
from a state-list file.

Options (every one takes a value):
  -a INT    years from the change to the first survey year (required, 0 or more)
  -b INT    years of the earlier regime before the change                   [20]
  -e REAL   extinction probability (required)
  -c REAL   colonisation parameter (required)
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches                           [200]
  -i FILE   observation file, value form: its first line holds the per-patch probabilities of
            being occupied in the first survey year (the first line of VELQUORN_impute_MPI's
            patch table, or 0/1 values), separated by single tabs or blanks [input.txt]
  -p REAL   accepted and not used
  -s INT    number of source strengths (rows), on a log scale               [151]
  -l REAL   smallest source strength                                        [0.1]
  -u REAL   largest source strength                                         [100]
  -v INT    number of source distances (columns), evenly spaced             [20]
  -L REAL   nearest source distance (from patch 0)                          [200]
  -U REAL   farthest source distance                                        [4000]
  -o FILE   output table                                                    [lh_loss.txt]
  -w FILE   state-list file to write the simulated list to                  [piall.txt]
  -r FILE   read the state list from this file instead of simulating it (-r and -w name one
            file: the later wins; -r anywhere turns reading on)
  --help    print this text;  --version  print the version, git revision and build type

Writes S lines of V values, each "%.20lf" and a tab: the natural logarithm of the probability of
reaching the list's last vector (the one drawn from the observation values), offset by
(1 + a + b) ln 100. A state-list file holds one vector of N values 0 or 1 per line, every line
ending with a newline.
)";

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated,
                                       kHelp);
  });
}

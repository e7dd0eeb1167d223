// VELQUORNA_dieoff_MPI: the die-off likelihood of VELQUORN_dieoff_MPI over a state list simulated
// from die-off trajectories (written to a state-list file) or read from one, as natural
// logarithms. Every process simulates the same list from the unseeded C library generator.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

namespace {

// The text is a raw string, so the quotes and the %.20lf in it need no escaping, and a closing
// bracket directly followed by a double quote would end it early. It is passed on as the driver's
// last argument; no option is parsed here, so a changed letter or default has to be changed in
// this text by hand.
const char* const kHelp = R"(Usage: mpirun -np P VELQUORNA_dieoff_MPI -a A -e E -c C [options]
The die-off scenario of VELQUORN_dieoff_MPI over a list of occupancy vectors simulated along
trajectories of the factor grid (every process simulates the same list from the unseeded C
library generator) or read from a state-list file.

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
  -s INT    number of die-off factors, on a log scale                       [151]
  -l REAL   smallest factor                                                 [0.1]
  -u REAL   largest factor                                                  [100]
  -o FILE   output file                                                     [lh_dieoff.txt]
  -w FILE   state-list file to write the simulated list to                  [piall.txt]
  -r FILE   read the state list from this file instead of simulating it (-r and -w name one
            file: the later wins; -r anywhere turns reading on)
  --help    print this text;  --version  print the version, git revision and build type

Writes the log-likelihoods of the factors on one line, each "%.20lf" and a tab, without a newline.
)";

}  // namespace

// The value the driver returns goes back through the callback to run_program, whose own result
// becomes the exit status.
int main(int argc, char** argv) {
  // The driver has to run inside this callback because run_program supplies the RunContext it
  // works with.
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    // VELQUORN_dieoff_MPI calls the same driver with kEveryVector; this argument and the help text
    // are what set the two programs apart, so a change in run_dieoff_driver reaches both.
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kSimulated,
                                       kHelp);
  });
}

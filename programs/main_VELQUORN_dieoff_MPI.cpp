// VELQUORN_dieoff_MPI: likelihood of the first survey year's per-patch values under a die-off a
// years before the survey (before it, b years with extinction e / r and colonisation pressure
// times r), over a grid of die-off factors r, by exact transition matrices over all 2^N
// occupancy vectors or over a state list read from a file. Factors are shared out among the
// processes.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

namespace {

const char* const kHelp = R"(Usage: mpirun -np P VELQUORN_dieoff_MPI -a A -e E -c C [options]
Die-off: b years with extinction e / r and colonisation pressure times r, then, since a die-off,
a years with e and c before the first survey. For every die-off factor r of a grid, the
likelihood of the first survey year's per-patch values, by exact transition matrices over all
2^N occupancy vectors (N at most 15) or over the vectors of a state-list file. Factors are shared
out among the processes.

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
  -r FILE   compute over the vectors of this state-list file (one vector of N values 0 or 1 per
            line, every line ending with a newline) instead of all 2^N
  --help    print this text;  --version  print the version, git revision and build type

Writes the likelihoods of the factors on one line, each "%.20lf" and a tab, without a newline.
)";

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_dieoff_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector,
                                       kHelp);
  });
}

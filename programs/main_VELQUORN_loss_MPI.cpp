// VELQUORN_loss_MPI: likelihood of the first survey year's per-patch values under the loss of an
// outside source of colonists (strength s, distance L) b years of source and a years without it
// before the survey, over an (s, L) grid, by exact transition matrices over all 2^N occupancy
// vectors. Rows (source strengths) are shared out among the processes.
#include "run_frame.hpp"
#include "scenario_driver.hpp"

namespace {

const char* const kHelp = R"(Usage: mpirun -np P VELQUORN_loss_MPI -a A -e E -c C [options]
Habitat loss: an outside source of colonists beyond patch 0, with strength s at distance L,
added colonisation pressure for b years and was then lost a years before the first survey. For
every (s, L) of a grid, the likelihood of the first survey year's per-patch values, by exact
transition matrices over all 2^N occupancy vectors (N at most 15). Rows are shared out among the
processes.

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
  --help    print this text;  --version  print the version, git revision and build type

Writes S lines of V likelihoods (plain, not logarithms), each "%.20lf" and a tab. A one-point axis
uses its lower bound.
)";

}  // namespace

int main(int argc, char** argv) {
  return velquorn::run_program(argc, argv, [&](velquorn::RunContext& ctx) {
    return velquorn::run_loss_driver(ctx, argc, argv, velquorn::StateListSource::kEveryVector,
                                       kHelp);
  });
}

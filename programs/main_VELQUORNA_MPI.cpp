// VELQUORNA_MPI: the grid estimator over screened occupancy states: only the states whose
// detection likelihoods, summed over the years, reach -t (at most -n of them) are followed, and
// every patch carries the prior -p in the first year.
#include <ctime>

#include "grid_estimation.hpp"

using namespace velquorn;

namespace {

const char* const kHelp = R"(Usage: mpirun -np P VELQUORNA_MPI [options]
The grid estimator over screened occupancy states: only the states whose detection likelihoods,
summed over the years, reach -t are followed (at most -n of them, in id order), and every patch
carries the first-year prior -p.

Options (every one takes a value):
  -i FILE   observation file: per year (line) and patch (column), the number of surveys in
            which the patch was found occupied; values on the first line separated by exactly
            one tab or blank, every line ending with a newline              [input.txt]
  -J FILE   survey file: surveys made per year and patch, same order; 0 = not surveyed [J.txt]
  -o FILE   output table                                                   [posterior.txt]
  -f REAL   detection probability of one survey                             [1]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches                           [100]
  -p REAL   first-year occupancy prior of every patch             [0.5]
  -l REAL   lowest e (first row)                                            [0]
  -u REAL   highest e (last row, exactly)                                   [1]
  -h REAL   lowest c (first column)                                         [0]
  -v REAL   highest c (last column, exactly)                                [1]
  -s REAL   grid step on both axes                                          [0.01]
  -t REAL   screening threshold on the summed yearly detection likelihoods [0: keep all]
  -n INT    keep at most this many states (0: no limit)                     [0]
  --help    print this text;  --version  print the version, git revision and build type

Reads the observation and survey files; writes the table as VELQUORN_MPI does, with the values
ln L(e, c) + (24 Y - 8) ln 10 for Y years. A threshold no state reaches is refused.
)";

}  // namespace

int main(int argc, char** argv) {
  // The running time covers the whole run, MPI start-up included.
  const std::time_t started = std::time(nullptr);
  const GridEstimator estimator{
      "m:p:d:i:J:o:s:l:h:u:v:f:t:n:",
      "posterior.txt",
      /*screened=*/true,
      FirstYearPrior::kEveryPatch,
      /*offsetPerYear=*/24.0,
      /*offsetConstant=*/8.0,
      /*clockAtStartLine=*/false,
      kHelp,
  };
  return run_program(argc, argv, [&](RunContext& ctx) {
    ctx.startTime = started;
    return run_grid_estimator(ctx, argc, argv, estimator);
  });
}

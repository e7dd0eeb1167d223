// VELQUORN_MPI: log-likelihood of the field data over an (e, c) grid, by the exact forward
// recursion over all occupancy states; rows of the grid are shared out among the processes.
#include "grid_estimation.hpp"

using namespace velquorn;

namespace {

// The memory figures follow from the formula: N = 16 gives 8 * 20 * 65536 bytes, exactly 10 MiB,
// and N = 20 gives 8 * 24 * 1048576 bytes, 192 MiB, rounded to 200. The 15 and 5 of the offset are
// the constants main puts in the estimator, so the two must change together.
const char* const kHelp = R"(Usage: mpirun -np P VELQUORN_MPI [options]
Log-likelihood of the detection data over a grid of extinction probabilities e (rows) and
colonisation parameters c (columns), by the exact forward recursion over all 2^N occupancy states
(N at most 30, and as the memory allows: about 8 (N + 4) 2^N bytes per process, 10 MiB at
N = 16, 200 MiB at N = 20). The rows are shared out among the P processes.

Options (every one takes a value):
  -i FILE   observation file: per year (line) and patch (column), the number of surveys in
            which the patch was found occupied; values on the first line separated by exactly
            one tab or blank, every line ending with a newline              [input.txt]
  -J FILE   survey file: surveys made per year and patch, same order; 0 = not surveyed [J.txt]
  -o FILE   output table                                                   [loglik.txt]
  -f REAL   detection probability of one survey                             [1]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches                           [100]
  -p REAL   first-year occupancy prior of patches not surveyed in year 0 [0.5]
  -l REAL   lowest e (first row)                                            [0]
  -u REAL   highest e (last row, exactly)                                   [1]
  -h REAL   lowest c (first column)                                         [0]
  -v REAL   highest c (last column, exactly)                                [1]
  -s REAL   grid step on both axes                                          [0.01]
  --help    print this text;  --version  print the version, git revision and build type

Reads the observation and survey files; writes the table: one line per e value, one value per c
value, each "%.20lf" and a tab. A value is ln L(e, c) + (15 Y - 5) ln 10 for Y years (a constant
offset); -inf where the data are impossible. Prints the log of the likelihood integrated over the
grid window (trapezoid rule). VELQUORN_summary turns the table into estimates.
)";

}  // namespace

// Nothing is computed here: main describes this variant as data and hands it to
// run_grid_estimator, which VELQUORNA_MPI also uses with other settings.
int main(int argc, char** argv) {
  // The initialisers are matched to the fields by position, so their order must follow
  // GridEstimator's declaration. The option letters leave out t and n, which VELQUORNA_MPI accepts
  // for its screening, and h takes a value, the lowest c. For Y = 3 years the offset is 15 * 3 - 5
  // = 40, so 40 ln 10, about 92.1.
  const GridEstimator estimator{
      "m:p:d:i:J:o:s:l:h:u:v:f:",
      "loglik.txt",
      /*screened=*/false,
      FirstYearPrior::kUnsurveyedPatches,
      /*offsetPerYear=*/15.0,
      /*offsetConstant=*/5.0,
      /*clockAtStartLine=*/true,
      kHelp,
  };
  // The lambda holds estimator by reference, which works because it is a local of main and
  // outlives the run_program call.
  return run_program(argc, argv,
                     [&](RunContext& ctx) { return run_grid_estimator(ctx, argc, argv, estimator); });
}

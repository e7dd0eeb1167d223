// VELQUORN_MPI: log-likelihood of the field data over an (e, c) grid, by the exact forward
// recursion over all occupancy states; rows of the grid are shared out among the processes.
#include <string>

#include "grid_estimation.hpp"

using namespace velquorn;

namespace {

// Built before main starts, so the c_str() handed to the estimator stays valid for the whole run.
// The memory figure follows from the formula in the text: N = 16 gives 8 x 20 x 65536 bytes, which
// is 10 MiB.
const std::string kHelp = grid_estimator_help(
    R"(Usage: mpirun -np P VELQUORN_MPI [options]
Log-likelihood of the detection data over a grid of extinction probabilities e (rows) and
colonisation parameters c (columns), by the exact forward recursion over all 2^N occupancy states
(N at most 30, and as the memory allows: about 8 (N + 4) 2^N bytes per process, 10 MiB at
N = 16, 200 MiB at N = 20). The rows are shared out among the P processes.

)",
    "loglik.txt", "patches not surveyed in year 0", "",
    R"(Reads the observation and survey files; writes the table: one line per e value, one value per c
value, each "%.20lf" and a tab. A value is ln L(e, c) + (15 Y - 5) ln 10 for Y years (a constant
offset); -inf where the data are impossible (when every cell is, standard error says why). Prints
the log of the likelihood integrated over the grid window (trapezoid rule). VELQUORN_summary turns
the table into estimates.
Beside the table it writes TABLE.grid, a key = value text of this run: the program and version,
-l -u -h -v -s, -f -m -d -p and the input files with their sizes. VELQUORN_summary, VELQUORN_plot
and VELQUORN_impute_MPI --posterior take the table's grid from it and refuse options that
contradict it (none is written beside a device or a pipe).
)");

}  // namespace

int main(int argc, char** argv) {
  // Filled by position, so the entries must keep the order of GridEstimator's fields. In the
  // option letters a colon marks one that takes a value; -e and -c are absent because the grid
  // supplies both.
  const GridEstimator estimator{
      "VELQUORN_MPI",
      "m:p:d:i:J:o:s:l:h:u:v:f:x:b:g:",
      "loglik.txt",
      /*screened=*/false,
      FirstYearPrior::kUnsurveyedPatches,
      /*clockAtStartLine=*/true,
      kHelp.c_str(),
  };
  // The lambda captures by reference, which holds because estimator, argc and argv live until main
  // returns; the status it yields becomes the exit code.
  return run_program(
      argc, argv, [&](RunContext& ctx) { return run_grid_estimator(ctx, argc, argv, estimator); });
}

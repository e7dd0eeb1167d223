// VELQUORNA_MPI: the grid estimator over screened occupancy states: only the states whose
// detection likelihoods, summed over the years, reach -t (at most -n of them) are followed, and
// every patch carries the prior -p in the first year.
#include <ctime>
#include <string>

#include "grid_estimation.hpp"

using namespace velquorn;

namespace {

const std::string kHelp = grid_estimator_help(
    R"(Usage: mpirun -np P VELQUORNA_MPI [options]
The grid estimator over screened occupancy states: only the states whose detection likelihoods,
summed over the years, reach -t are followed (at most -n of them, in id order), and every patch
carries the first-year prior -p.

)",
    "posterior.txt", "every patch",
    R"(  -t REAL   screening threshold on the summed yearly detection likelihoods [0: keep all]
  -n INT    keep at most this many states (0: no limit)                     [0]
)",
    R"(Reads the observation and survey files; writes the table as VELQUORN_MPI does, with the values
ln L(e, c) + (24 Y - 8) ln 10 for Y years, and its sidecar TABLE.grid as VELQUORN_MPI does, with
-t, -n and "screened = yes" (VELQUORN_summary then needs no --screened). A threshold no state
reaches is refused.
)");

}  // namespace

int main(int argc, char** argv) {
  // The running time covers the whole run, MPI start-up included.
  const std::time_t started = std::time(nullptr);
  const GridEstimator estimator{
      "VELQUORNA_MPI",
      "m:p:d:i:J:o:s:l:h:u:v:f:t:n:x:b:g:",
      "posterior.txt",
      /*screened=*/true,
      FirstYearPrior::kEveryPatch,
      /*clockAtStartLine=*/false,
      kHelp.c_str(),
  };
  return run_program(argc, argv, [&](RunContext& ctx) {
    ctx.startTime = started;
    return run_grid_estimator(ctx, argc, argv, estimator);
  });
}

// VELQUORNA_MPI: the grid estimator over screened occupancy states: only the states whose
// detection likelihoods, summed over the years, reach -t (at most -n of them) are followed, and
// every patch carries the prior -p in the first year.
#include <ctime>

#include "grid_estimation.hpp"

using namespace velquorn;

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
  };
  return run_program(argc, argv, [&](RunContext& ctx) {
    ctx.startTime = started;
    return run_grid_estimator(ctx, argc, argv, estimator);
  });
}

// VELQUORN_MPI: log-likelihood of the field data over an (e, c) grid, by the exact forward
// recursion over all occupancy states; rows of the grid are shared out among the processes.
#include "grid_estimation.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  const GridEstimator estimator{
      "m:p:d:i:J:o:s:l:h:u:v:f:",
      "loglik.txt",
      /*screened=*/false,
      FirstYearPrior::kUnsurveyedPatches,
      /*offsetPerYear=*/15.0,
      /*offsetConstant=*/5.0,
      /*clockAtStartLine=*/true,
  };
  return run_program(argc, argv,
                     [&](RunContext& ctx) { return run_grid_estimator(ctx, argc, argv, estimator); });
}

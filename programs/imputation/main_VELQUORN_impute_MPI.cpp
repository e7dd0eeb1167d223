// VELQUORN_impute_MPI: for one (e, c), the probability that each patch was occupied in each survey
// year and the distribution of the number of occupied patches, by the forward filter over all
// occupancy states. Every process computes the whole result; only the root writes it. On request
// also the same given all the surveys (smoothed), the most probable history and drawn histories,
// or the tables averaged over the posterior of a grid estimator's table, its rows shared out, or
// over the fit's draws, shared out the same way.
#include "imputation_options.hpp"
#include "imputation_setup.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    return run_imputation(ctx, parse_imputation_options(argc, argv));
  });
}

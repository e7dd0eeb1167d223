// VELQUORN_fit: estimates e, c, f, m and p, each fixed or free within bounds, from the field data
// by maximum likelihood or by MCMC on the exact likelihood of the grid estimators' cell; the starts
// of the optimiser, or the chains, are shared out among the processes.
#include "fit_options.hpp"
#include "fit_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv,
                     [&](RunContext& ctx) { return run_fit(ctx, parse_fit_options(argc, argv)); });
}

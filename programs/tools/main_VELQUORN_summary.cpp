// VELQUORN_summary: the posterior of (e, c) from a grid estimator's log-likelihood table: the
// maximum, the means, standard deviations and credible intervals, the marginal likelihood, the
// checks on the window and the step, and the files that R, Python and the forecast program read.
#include "run_frame.hpp"
#include "summary_options.hpp"
#include "summary_run.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    return run_summary(ctx, parse_summary_options(argc, argv));
  });
}

// VELQUORN_plot: pictures of the suite's tables, drawn by gnuplot: the (e, c) posterior and its
// marginals, occupancy by patch and year, the extinction risk by year, the two scenario
// likelihoods, and the fit's draws as traces and pairs.
#include "plot_options.hpp"
#include "plot_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    return run_plot(ctx, parse_plot_options(ctx, argc, argv));
  });
}

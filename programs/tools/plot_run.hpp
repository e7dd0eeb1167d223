// A whole run of VELQUORN_plot: the input and the picture checked on every process, then on the
// root the figure's data and script in a folder of its own, gnuplot, and the picture put in place.
#pragma once

#include "plot_options.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Returns the exit status.
int run_plot(RunContext& ctx, const PlotRequest& request);

}  // namespace velquorn

// The figures of VELQUORN_plot: for each kind, the numbers drawn (worked out here, where a test can
// reach them), the data files written into the plot folder and the gnuplot lines that draw them.
// The scripts hold no name the user gave: only numbers and the folder's own file names.
#pragma once

#include <string>
#include <vector>

#include "gnuplot_figure.hpp"
#include "matrix.hpp"
#include "posterior_summary.hpp"

namespace velquorn {

// The density level whose upper set {density >= level} holds at least `share` of the posterior
// mass (each cell weighing its trapezoid share): the boundary of the highest-posterior region.
double highest_posterior_level(const GridPosterior& posterior, double share);

// The marginal density on [lower, upper] for the shaded interval: the two ends, where the density
// is interpolated linearly, and the nodes between them.
std::vector<std::pair<double, double>> interval_outline(const std::vector<double>& nodes,
                                                        const std::vector<double>& density,
                                                        double lower, double upper);

// Wilson's 95 % score interval of a share `count` / `n`.
struct ShareInterval {
  double share = 0.0, low = 0.0, high = 0.0;
};
ShareInterval wilson_interval(long count, long n);

// Every value divided by the largest (which must be above 0).
std::vector<double> relative_to_largest(const double* begin, const double* end);

// Each returns the script lines after the preamble, having written its data into `folder`.
std::string posterior_figure(const PlotFolder& folder, const GridPosterior& posterior);
std::string marginals_figure(const PlotFolder& folder, const GridPosterior& posterior);
std::string occupancy_figure(const PlotFolder& folder, const DoubleMatrix& patches,
                             bool givenAllSurveys);
std::string risk_figure(const PlotFolder& folder, const std::vector<long>& tally, long replicates);
std::string loss_figure(const PlotFolder& folder, const DoubleMatrix& table,
                        const std::vector<double>& strengths, const std::vector<double>& distances);
std::string dieoff_figure(const PlotFolder& folder, const std::vector<double>& likelihoods,
                          const std::vector<double>& factors);

}  // namespace velquorn

// The figures of VELQUORN_plot: for each kind, the numbers drawn (worked out here, where a test can
// reach them), the data files written into the plot folder and the gnuplot lines that draw them.
// The scripts hold no name the user gave: only numbers and the folder's own file names.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gnuplot_figure.hpp"
#include "matrix.hpp"
#include "plot_tables.hpp"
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

// The part of the grid a posterior plot shows, as node indices (first and last, inclusive).
struct GridWindow {
  std::size_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
};
// The cells of the highest-posterior region that holds `share` of the mass, one node wider on each
// side, within the grid; widened to hold `truth` too when it lies on the grid.
GridWindow zoom_window(const GridPosterior& posterior, double share,
                       const std::optional<std::pair<double, double>>& truth);

// Where a table's largest value lies on a side of its grid that cuts off the axis (the natural
// bounds e = 0, e = 1 and c = 0 do not), the sides in words ("largest e"), else empty.
std::vector<std::string> posterior_border_sides(const GridPosterior& posterior);

struct PosteriorView {
  bool wholeWindow = false;                        // else zoomed to 99.9 % of the mass
  std::optional<std::pair<double, double>> truth;  // (e, c) the data were simulated with
};

// The surveys and the site names drawn on an occupancy map; either may be empty.
struct OccupancyData {
  std::vector<std::vector<SurveyMark>> marks;
  std::vector<std::string> siteNames;
};

// Each returns the script lines after the preamble, having written its data into `folder`.
std::string posterior_figure(const PlotFolder& folder, const GridPosterior& posterior,
                             const PosteriorView& view = {});
std::string marginals_figure(const PlotFolder& folder, const GridPosterior& posterior,
                             const PosteriorView& view = {});
std::string occupancy_figure(const PlotFolder& folder, const DoubleMatrix& patches,
                             bool givenAllSurveys, const OccupancyData& data = {});
std::string risk_figure(const PlotFolder& folder, const std::vector<long>& tally, long replicates);
std::string loss_figure(const PlotFolder& folder, const DoubleMatrix& table,
                        const std::vector<double>& strengths, const std::vector<double>& distances);
std::string dieoff_figure(const PlotFolder& folder, const std::vector<double>& likelihoods,
                          const std::vector<double>& factors);

}  // namespace velquorn

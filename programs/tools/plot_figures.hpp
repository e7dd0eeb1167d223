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
#include "posterior_draws.hpp"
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

// The parameters of a fit's draws as the draws plots show them: those that take more than one
// value in the file, in the order e, c, f, m, p, with every draw's value in the file's order; the
// others are fixed, each with its one value.
struct DrawColumn {
  std::string name;            // "e"
  std::string label;           // its axis label
  std::vector<double> values;  // one per draw
};
struct DrawColumns {
  std::vector<DrawColumn> varying;
  std::vector<std::pair<std::string, double>> fixed;
};
DrawColumns draw_columns(const PosteriorDraws& draws);

// The fixed parameters in words ("m = 400 and p = 0.5"); empty when none is fixed.
std::string fixed_parameters_text(const DrawColumns& columns);

// At most `most` of the indices 0 .. count - 1, spread evenly from the first (all when count <=
// most), so that a thinned scatter keeps every chain and every stretch of the run in proportion.
std::vector<std::size_t> even_thinning(std::size_t count, std::size_t most);

// `values` (at least one, not all equal) in `bins` equal bins from their smallest to their
// largest, the largest in the last bin, as a density: each bin's count / (count of values x width).
struct DensityHistogram {
  double low = 0.0, width = 0.0;
  std::vector<double> density;
};
DensityHistogram density_histogram(const std::vector<double>& values, std::size_t bins);
// Rice's rule, 2 n^(1/3) bins, kept within 10 to 50 so that few draws still show a shape and many
// do not turn noise into spikes.
std::size_t histogram_bins(std::size_t count);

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
// The draws plots, of the varying columns of `draws` (at least one): one panel per parameter and
// the log-likelihood, every chain over at most `drawsPerChain` of its draws (more than a picture's
// width resolves); the marginal densities of every draw on the diagonal and the pairwise scatter
// of at most `scatterPoints` draws below it. The thinned draws are spread evenly.
std::string trace_figure(const PlotFolder& folder, const PosteriorDraws& draws,
                         const DrawColumns& columns, std::size_t drawsPerChain = 10000);
std::string pairs_figure(const PlotFolder& folder, const DrawColumns& columns,
                         std::size_t scatterPoints = 3000);
// The sizes that give each panel of those figures room for its tics and labels.
PictureSize trace_picture_size(const DrawColumns& columns);
PictureSize pairs_picture_size(const DrawColumns& columns);

}  // namespace velquorn

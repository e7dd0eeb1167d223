#include "plot_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "errors.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

// Numbers in the data files and the scripts: every digit a double holds.
std::string number(double value) { return number_text(value, kExactDigits); }

// Numbers people read in a key.
std::string rounded(double value) { return number_text(value, 3); }

std::string line_of(std::initializer_list<double> values) {
  std::string text;
  for (double value : values) text += (text.empty() ? "" : " ") + number(value);
  return text + "\n";
}

// Light to dark blue: ordered in grey too, so the pictures survive a black-and-white print.
const char* const kPalette =
    "set palette defined (0 \"#ffffff\", 0.25 \"#c6dbef\", 0.5 \"#6baed6\", 0.75 \"#2171b5\", "
    "1 \"#08306b\")\n";
const char* const kAccent = "\"#d95f02\"";

// A map in splot's map view keeps its axis labels and colour box inside the page only with fixed
// margins.
const char* const kMapMargins =
    "set lmargin at screen 0.13\nset rmargin at screen 0.78\nset bmargin at screen 0.13\n"
    "set tmargin at screen 0.88\nset colorbox user origin screen 0.81, screen 0.13 size screen "
    "0.03, screen 0.75\n";

// Whole-number tics one or a few units apart, so that a long axis stays readable.
std::string integer_tics(const char* axis, std::size_t count) {
  const std::size_t step = std::max<std::size_t>(1, (count + 14) / 15);
  return std::string("set ") + axis + "tics 1," + std::to_string(step) + "\n";
}

// Grid values of a map, one block per row and a blank line after each, as splot reads a grid.
std::string grid_data(const std::vector<double>& x, const std::vector<double>& y,
                      const DoubleMatrix& z) {
  std::string text;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < y.size(); ++j) text += line_of({x[i], y[j], z[i][j]});
    text += "\n";
  }
  return text;
}

std::string range(const char* axis, double low, double high) {
  return std::string("set ") + axis + "range [" + number(std::min(low, high)) + ":" +
         number(std::max(low, high)) + "]\n";
}

}  // namespace

double highest_posterior_level(const GridPosterior& p, double share) {
  const std::size_t rows = p.density.rows(), columns = p.density.columns();
  std::vector<std::size_t> order(rows * columns);
  std::iota(order.begin(), order.end(), 0);
  const double* density = p.density.data();
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return density[a] > density[b]; });
  auto mass = [&](std::size_t cell) {
    return p.eWeights[cell / columns] * p.cWeights[cell % columns] * density[cell];
  };
  double total = 0.0;
  for (std::size_t cell : order) total += mass(cell);
  double held = 0.0;
  for (std::size_t cell : order) {
    held += mass(cell);
    if (held >= share * total) return density[cell];
  }
  return density[order.back()];
}

std::vector<std::pair<double, double>> interval_outline(const std::vector<double>& nodes,
                                                        const std::vector<double>& density,
                                                        double lower, double upper) {
  auto at = [&](double x) {
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), x) - nodes.begin());
    if (k == 0) return density.front();
    if (k == nodes.size()) return density.back();
    const double t = (x - nodes[k - 1]) / (nodes[k] - nodes[k - 1]);
    return density[k - 1] + t * (density[k] - density[k - 1]);
  };
  std::vector<std::pair<double, double>> outline{{lower, at(lower)}};
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (nodes[k] > lower && nodes[k] < upper) outline.emplace_back(nodes[k], density[k]);
  outline.emplace_back(upper, at(upper));
  return outline;
}

ShareInterval wilson_interval(long count, long n) {
  const double z = 1.959963984540054, z2 = z * z, size = static_cast<double>(n);
  ShareInterval interval;
  interval.share = static_cast<double>(count) / size;
  const double p = interval.share, scale = 1.0 + z2 / size;
  const double centre = (p + z2 / (2 * size)) / scale;
  const double half = z / scale * std::sqrt(p * (1 - p) / size + z2 / (4 * size * size));
  interval.low = std::max(0.0, centre - half);
  interval.high = std::min(1.0, centre + half);
  return interval;
}

std::vector<double> relative_to_largest(const double* begin, const double* end) {
  const double largest = *std::max_element(begin, end);
  VELQUORN_BUG_CHECK(largest > 0);
  std::vector<double> relative;
  for (const double* value = begin; value != end; ++value) relative.push_back(*value / largest);
  return relative;
}

std::string posterior_figure(const PlotFolder& folder, const GridPosterior& p) {
  const ParameterGrid& g = p.grid;
  folder.write("posterior.dat", grid_data(g.eValues, g.cValues, p.density));
  const double eBest = g.eValues[p.mapRow], cBest = g.cValues[p.mapColumn];
  folder.write("maximum.dat", line_of({eBest, cBest}));
  const double level = highest_posterior_level(p, 0.95);

  std::string s;
  // The region's outline is the contour of the density at its level, traced on the grid first.
  s += "set contour base\nset cntrparam levels discrete " + number(level) + "\nunset surface\n";
  s +=
      "set table 'region.dat'\nsplot 'posterior.dat' using 1:2:3 with lines notitle\nunset table\n";
  s += "unset contour\nset surface\nset view map\n";
  s += kPalette;
  s += kMapMargins;
  s += range("x", g.eValues.front(), g.eValues.back());
  s += range("y", g.cValues.front(), g.cValues.back());
  s += "set xlabel \"extinction probability e (per patch and year)\"\n";
  s += "set ylabel \"colonisation parameter c\"\n";
  s += "set cblabel \"posterior density\"\n";
  s += "set title \"Posterior of (e, c), flat prior over the grid\"\n";
  s += "set key top right opaque box samplen 2\n";
  s += "splot 'posterior.dat' using 1:2:3 with pm3d notitle, \\\n";
  s += "  'region.dat' using 1:2:(0) with lines linewidth 3 linecolor rgb " + std::string(kAccent) +
       " title \"95 % highest-posterior region\", \\\n";
  s += "  'maximum.dat' using 1:2:(0) with points pointtype 7 pointsize 2 linecolor rgb "
       "\"black\" title \"maximum: e = " +
       rounded(eBest) + ", c = " + rounded(cBest) + "\"\n";
  return s;
}

std::string marginals_figure(const PlotFolder& folder, const GridPosterior& p) {
  struct Panel {
    const char* name;
    const char* label;
    const std::vector<double>& nodes;
    const std::vector<double>& density;
    const MarginalSummary& summary;
  };
  const Panel panels[] = {
      {"e", "extinction probability e (per patch and year)", p.grid.eValues, p.eMarginal, p.e},
      {"c", "colonisation parameter c", p.grid.cValues, p.cMarginal, p.c}};
  std::string s =
      "set multiplot layout 1,2 title \"Marginal posteriors, flat prior over the "
      "grid\"\nset ylabel \"posterior density\"\nset key top right samplen 2\n"
      "set style fill solid 1.0 noborder\n";
  for (const Panel& panel : panels) {
    const std::string name = panel.name;
    std::string curve, interval;
    for (std::size_t k = 0; k < panel.nodes.size(); ++k)
      curve += line_of({panel.nodes[k], panel.density[k]});
    for (const auto& [x, y] :
         interval_outline(panel.nodes, panel.density, panel.summary.lower, panel.summary.upper))
      interval += line_of({x, y});
    const double peak = *std::max_element(panel.density.begin(), panel.density.end());
    folder.write(name + "_marginal.dat", curve);
    folder.write(name + "_interval.dat", interval);
    folder.write(name + "_mean.dat",
                 line_of({panel.summary.mean, 0.0}) + line_of({panel.summary.mean, 1.08 * peak}));
    s += range("x", panel.nodes.front(), panel.nodes.back());
    s += "set yrange [0:" + number(1.25 * peak) + "]\n";
    s += std::string("set xlabel \"") + panel.label + "\"\n";
    s += "set title \"" + name + ": mean " + rounded(panel.summary.mean) + "\\n95 % interval " +
         rounded(panel.summary.lower) + " to " + rounded(panel.summary.upper) + "\"\n";
    s += "plot '" + name + "_interval.dat' using 1:2 with filledcurves y1=0 fillcolor rgb " +
         "\"#c6dbef\" title \"95 % interval\", \\\n";
    s += "  '" + name + "_marginal.dat' using 1:2 with lines linewidth 3 linecolor rgb " +
         "\"#08306b\" notitle, \\\n";
    s += "  '" + name + "_mean.dat' using 1:2 with lines linewidth 2 dashtype 2 linecolor rgb " +
         std::string(kAccent) + " title \"mean\"\n";
  }
  return s + "unset multiplot\n";
}

std::string occupancy_figure(const PlotFolder& folder, const DoubleMatrix& patches,
                             bool givenAllSurveys) {
  const std::size_t years = patches.rows(), count = patches.columns();
  std::string known, unknown;
  for (std::size_t y = 0; y < years; ++y)
    for (std::size_t j = 0; j < count; ++j) {
      const double value = patches[y][j];
      const std::string cell =
          number(static_cast<double>(y) + 1.0) + " " + number(static_cast<double>(j) + 1.0);
      if (std::isnan(value))
        unknown += cell + "\n";
      else
        known += cell + " " + number(value) + "\n";
    }
  std::string s = kPalette;
  s += "set cbrange [0:1]\nset style fill solid 1.0 noborder\n";
  s += range("x", 0.5, static_cast<double>(years) + 0.5) +
       range("y", 0.5, static_cast<double>(count) + 0.5);
  s += integer_tics("x", years) + integer_tics("y", count);
  s += "set xlabel \"survey year (line of the patch table)\"\n";
  s += "set ylabel \"patch (column of the patch table)\"\n";
  s += "set cblabel \"probability that the patch is occupied\"\n";
  s += givenAllSurveys
           ? "set title \"Occupancy by patch and year, given all the surveys\"\n"
           : "set title \"Occupancy by patch and year, given the surveys up to that year\"\n";
  s += "set key below\n";
  // A table with every year unexplained has no known cell: it is drawn in grey alone.
  std::vector<std::string> plots;
  if (!known.empty()) {
    folder.write("occupancy.dat", known);
    plots.push_back(
        "'occupancy.dat' using 1:2:(0.5):(0.5):3 with boxxyerror fillcolor palette "
        "notitle");
  }
  if (!unknown.empty()) {
    folder.write("unknown.dat", unknown);
    plots.push_back(
        "'unknown.dat' using 1:2:(0.5):(0.5) with boxxyerror fillcolor rgb "
        "\"#969696\" title \"no state explains the surveys (nan)\"");
  }
  s += "plot ";
  for (std::size_t k = 0; k < plots.size(); ++k) s += (k ? ", \\\n  " : "") + plots[k];
  return s + "\n";
}

std::string risk_figure(const PlotFolder& folder, const std::vector<long>& tally, long replicates) {
  std::string data;
  double top = 0.0;
  for (std::size_t t = 0; t < tally.size(); ++t) {
    const ShareInterval risk = wilson_interval(tally[t], replicates);
    data += line_of({static_cast<double>(t) + 1.0, risk.share, risk.low, risk.high});
    top = std::max(top, risk.high);
  }
  folder.write("risk.dat", data);
  const double years = static_cast<double>(tally.size());
  std::string s = range("x", years > 1 ? 1.0 : 0.5, years > 1 ? years : 1.5);
  s += "set yrange [0:" + number(top > 0 ? std::min(1.0, 1.1 * top) : 0.05) + "]\n";
  s += "set xlabel \"years after the last survey\"\n";
  s += "set ylabel \"extinction risk (no patch occupied)\"\n";
  s += "set title \"Extinction risk by year, " + std::to_string(replicates) + " replicates\"\n";
  s += "set key top left\nset grid ytics\n";
  s += "plot 'risk.dat' using 1:3:4 with filledcurves fillcolor rgb \"#c6dbef\" title \"95 % "
       "Monte Carlo interval\", \\\n";
  s += "  'risk.dat' using 1:2 with linespoints linewidth 3 pointtype 7 linecolor rgb \"#08306b\" "
       "title \"extinct replicates / n\"\n";
  return s;
}

std::string loss_figure(const PlotFolder& folder, const DoubleMatrix& table,
                        const std::vector<double>& strengths,
                        const std::vector<double>& distances) {
  const std::vector<double> relative =
      relative_to_largest(table.data(), table.data() + table.rows() * table.columns());
  DoubleMatrix scaled(table.rows(), table.columns());
  std::copy(relative.begin(), relative.end(), scaled.data());
  folder.write("loss.dat", grid_data(strengths, distances, scaled));
  const std::size_t best = static_cast<std::size_t>(
      std::max_element(relative.begin(), relative.end()) - relative.begin());
  const double sBest = strengths[best / table.columns()], lBest = distances[best % table.columns()];
  folder.write("maximum.dat", line_of({sBest, lBest}));

  std::string s = "set view map\n";
  s += kPalette;
  s += kMapMargins;
  s += "set cbrange [0:1]\nset logscale x\n";
  s += range("x", strengths.front(), strengths.back());
  s += range("y", distances.front(), distances.back());
  s += "set xlabel \"source strength s (log scale)\"\n";
  s += "set ylabel \"source distance L from the first patch (unit of -d)\"\n";
  s += "set cblabel \"likelihood relative to the largest\"\n";
  s += "set title \"Habitat loss: likelihood of the first survey year\\nlargest (dot) at s = " +
       rounded(sBest) + ", L = " + rounded(lBest) + "\"\n";
  s += "unset key\n";
  s += "splot 'loss.dat' using 1:2:3 with pm3d notitle, \\\n";
  s += "  'maximum.dat' using 1:2:(1) with points pointtype 7 pointsize 2 linecolor rgb " +
       std::string(kAccent) + " notitle\n";
  return s;
}

std::string dieoff_figure(const PlotFolder& folder, const std::vector<double>& likelihoods,
                          const std::vector<double>& factors) {
  const std::vector<double> relative =
      relative_to_largest(likelihoods.data(), likelihoods.data() + likelihoods.size());
  std::string data;
  for (std::size_t g = 0; g < factors.size(); ++g) data += line_of({factors[g], relative[g]});
  folder.write("dieoff.dat", data);
  const std::size_t best = static_cast<std::size_t>(
      std::max_element(relative.begin(), relative.end()) - relative.begin());
  folder.write("maximum.dat", line_of({factors[best], 1.0}));

  const double low = std::min(factors.front(), factors.back()),
               high = std::max(factors.front(), factors.back());
  std::string s = "set logscale x\n" + range("x", low, high) + "set yrange [0:1.15]\n";
  s += "set xlabel \"die-off factor r (log scale)\"\n";
  s += "set ylabel \"likelihood relative to the largest\"\n";
  s += "set title \"Die-off: likelihood of the first survey year\\nbefore the die-off: "
       "extinction e / r, colonisation pressure r times today's\"\n";
  s += "set key bottom right opaque box\nset grid xtics ytics\n";
  std::string plots =
      "plot 'dieoff.dat' using 1:2 with linespoints linewidth 3 pointtype 7 "
      "pointsize 0.8 linecolor rgb \"#08306b\" notitle, \\\n"
      "  'maximum.dat' using 1:2 with points pointtype 7 pointsize 2 linecolor "
      "rgb " +
      std::string(kAccent) + " title \"largest: r = " + rounded(factors[best]) + "\"";
  // r = 1 is no change at all: the reference the other factors are read against.
  if (low <= 1.0 && 1.0 <= high) {
    folder.write("unchanged.dat", line_of({1.0, 0.0}) + line_of({1.0, 1.15}));
    plots +=
        ", \\\n  'unchanged.dat' using 1:2 with lines dashtype 2 linewidth 2 linecolor rgb "
        "\"black\" title \"r = 1: no die-off\"";
  }
  return s + plots + "\n";
}

}  // namespace velquorn

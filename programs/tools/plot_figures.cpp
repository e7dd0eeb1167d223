/*
 * Turns posterior grids, occupancy tables, likelihood tables and posterior draws into gnuplot
 * scripts. Each figure function writes its numbers as small text files into the given PlotFolder
 * and returns script text that names those files without a path, so the script has to run with
 * that folder as its working directory. The returned text sets no terminal and no output; those
 * lines have to come before it. Numerical helpers find the region levels, intervals, windows,
 * histograms and thinned indices that the scripts draw. For the traces and pairs, draw_columns
 * comes first, and its result feeds both the picture size and the figure.
 */
#include "plot_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

#include "errors.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

// Numbers in the data files and the scripts: every digit a double holds.
std::string number(double value) { return number_text(value, kExactDigits); }

// Numbers people read in a key.
std::string rounded(double value) { return number_text(value, 3); }

// The separator depends on the text so far, so no space leads the line or ends it; {1, 2} gives "1
// 2" and a newline. The order of the values is the column order that the scripts' "using" clauses
// count from 1.
std::string line_of(const std::vector<double>& values) {
  std::string text;
  for (double value : values) text += (text.empty() ? "" : " ") + number(value);
  return text + "\n";
}

// Light to dark blue: ordered in grey too, so the pictures survive a black-and-white print.
const char* const kPalette =
    "set palette defined (0 \"#ffffff\", 0.25 \"#c6dbef\", 0.5 \"#6baed6\", 0.75 \"#2171b5\", "
    "1 \"#08306b\")\n";
// The double quotes are part of the value, because it is spliced straight after "linecolor rgb "
// in the scripts.
const char* const kAccent = "\"#d95f02\"";

// A map in splot's map view keeps its axis labels and colour box inside the page only with fixed
// margins.
const char* const kMapMargins =
    "set lmargin at screen 0.13\nset rmargin at screen 0.78\nset bmargin at screen 0.13\n"
    "set tmargin at screen 0.88\nset colorbox user origin screen 0.81, screen 0.13 size screen "
    "0.03, screen 0.75\n";

// Whole-number tics one or a few units apart, so that a long axis stays readable.
std::string integer_tics(const char* axis, std::size_t count) {
  // Rounds count / 15 up in whole numbers, so at most 15 tics are drawn: 15 years give a step of
  // 1, 16 give 2 and 40 give 3. The maximum with 1 keeps the step valid for a count of 0.
  const std::size_t step = std::max<std::size_t>(1, (count + 14) / 15);
  return std::string("set ") + axis + "tics 1," + std::to_string(step) + "\n";
}

// Tics at a round step (1, 2 or 5 times a power of ten) that puts at most `most` on the axis: a
// half-width panel has no room for gnuplot's own choice.
std::string round_tics(const char* axis, double low, double high, double most) {
  // Worked example: a width of 0.37 with at most 5 tics gives 0.074, so the power is 0.01. Steps
  // of 0.01, 0.02 and 0.05 would need 37, 18.5 and 7.4 intervals, and 0.1 needs 3.7, so the step
  // is 0.1.
  const double width = std::fabs(high - low);
  // Without a positive width the logarithm below has no finite value. The negated test also
  // catches NaN, and the empty text leaves gnuplot's own tics in force.
  if (!(width > 0)) return "";
  const double power = std::pow(10.0, std::floor(std::log10(width / most)));
  double step = power;
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * power;
    if (width / step <= most) break;
  }
  // The factor 10 ends the search in any case, since width / most lies below ten times the power;
  // if rounding spoils even that test, the step simply stays at the last factor.
  return std::string("set ") + axis + "tics " + number(step) + "\n";
}

// Grid values of a map, one block per row and a blank line after each, as splot reads a grid.
std::string grid_data(const std::vector<double>& x, const std::vector<double>& y,
                      const DoubleMatrix& z) {
  // Rows of z belong to x and columns to y, so z needs x.size() rows and y.size() columns.
  std::string text;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < y.size(); ++j) text += line_of({x[i], y[j], z[i][j]});
    text += "\n";
  }
  return text;
}

// The ends may come in either order. They are sorted because gnuplot draws an axis backwards when
// its range is given from high to low.
std::string range(const char* axis, double low, double high) {
  return std::string("set ") + axis + "range [" + number(std::min(low, high)) + ":" +
         number(std::max(low, high)) + "]\n";
}

}  // namespace

// Finds the density at which the cells at least that dense hold `share` of the mass. Cells are
// taken from the densest down until their summed mass reaches the share: with masses 0.5, 0.3,
// 0.15 and 0.05 in that order and a share of 0.9, the sums are 0.5, 0.8 and 0.95, so the third
// cell's density is returned. The grid must have at least one cell.
double highest_posterior_level(const GridPosterior& p, double share) {
  const std::size_t rows = p.density.rows(), columns = p.density.columns();
  std::vector<std::size_t> order(rows * columns);
  std::iota(order.begin(), order.end(), 0);
  const double* density = p.density.data();
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return density[a] > density[b]; });
  // A cell's number counts along the rows, so with 4 columns cell 6 is row 1, column 2. The
  // density is multiplied by both axis weights because the nodes need not stand for equal areas;
  // ranking goes by density, but the share is counted in mass.
  auto mass = [&](std::size_t cell) {
    return p.eWeights[cell / columns] * p.cWeights[cell % columns] * density[cell];
  };
  // The total is summed in the same order as `held` below, so both run through the same rounding
  // and the last cell brings `held` up to the total even for a share of 1.
  double total = 0.0;
  for (std::size_t cell : order) total += mass(cell);
  double held = 0.0;
  for (std::size_t cell : order) {
    held += mass(cell);
    if (held >= share * total) return density[cell];
  }
  // Reached when the comparison above holds for no cell, as with a share above 1 or a NaN mass;
  // the lowest-ranked cell then sets the level.
  return density[order.back()];
}

// Builds the top edge of the shaded interval: the interpolated density at `lower`, the nodes
// strictly between the limits, and the interpolated density at `upper`. With nodes 0, 1, 2,
// densities 0, 4, 2 and limits 0.5 and 1.5 the points are (0.5, 2), (1, 4) and (1.5, 3). The nodes
// must ascend, and there must be at least one.
std::vector<std::pair<double, double>> interval_outline(const std::vector<double>& nodes,
                                                        const std::vector<double>& density,
                                                        double lower, double upper) {
  auto at = [&](double x) {
    // The search finds the first node strictly above x, so between the end cases nodes[k - 1] <= x
    // < nodes[k] and the division below has a positive divisor. Beyond the grid, and on its last
    // node, the end density is used.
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

// Wilson's 95 % interval for a share. Unlike the plain normal interval it keeps a width when the
// count is 0 or n: 0 of 100 gives a share of 0 and an interval from 0 to about 0.037. n must be
// positive, since it divides.
ShareInterval wilson_interval(long count, long n) {
  const double z = 1.959963984540054, z2 = z * z, size = static_cast<double>(n);
  ShareInterval interval;
  interval.share = static_cast<double>(count) / size;
  const double p = interval.share, scale = 1.0 + z2 / size;
  const double centre = (p + z2 / (2 * size)) / scale;
  const double half = z / scale * std::sqrt(p * (1 - p) / size + z2 / (4 * size * size));
  // The formula stays within 0 and 1 apart from rounding; the two limits cut that rounding off.
  interval.low = std::max(0.0, centre - half);
  interval.high = std::min(1.0, centre + half);
  return interval;
}

// Scales the values so that the largest becomes exactly 1: {2, 8, 4} gives {0.25, 1, 0.5}. The
// range must not be empty, because the maximum is read before the check, and the check demands a
// positive maximum because it divides.
std::vector<double> relative_to_largest(const double* begin, const double* end) {
  const double largest = *std::max_element(begin, end);
  VELQUORN_BUG_CHECK(largest > 0);
  std::vector<double> relative;
  for (const double* value = begin; value != end; ++value) relative.push_back(*value / largest);
  return relative;
}

// Finds the smallest block of rows and columns that holds the cells at or above the level for
// `share`, then stretches it to take in the true value and adds a margin. Both ends of the window
// are inclusive, so loops over it run with <=.
GridWindow zoom_window(const GridPosterior& p, double share,
                       const std::optional<std::pair<double, double>>& truth) {
  const std::size_t rows = p.density.rows(), columns = p.density.columns();
  const double level = highest_posterior_level(p, share);
  // Starts inside out, with the first indices past the end and the last ones at 0, so that the
  // first cell found sets both ends. The level is the density of a cell of this same grid, so at
  // least that cell qualifies.
  GridWindow w{rows, 0, columns, 0};
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j)
      if (p.density[i][j] >= level) {
        w.firstRow = std::min(w.firstRow, i);
        w.lastRow = std::max(w.lastRow, i);
        w.firstColumn = std::min(w.firstColumn, j);
        w.lastColumn = std::max(w.lastColumn, j);
      }
  // The nearest node at or beyond a value, so that the true value stays inside the window.
  auto widen = [](const std::vector<double>& nodes, double value, std::size_t& first,
                  std::size_t& last) {
    // A true value outside the grid leaves the window as it is, and so does NaN, because the test
    // is written as a negated "inside". Past this line the search below is sure to find a node.
    if (!(value >= nodes.front() && value <= nodes.back())) return;
    const std::size_t above = static_cast<std::size_t>(
        std::lower_bound(nodes.begin(), nodes.end(), value) - nodes.begin());
    // For nodes 0.1, 0.2, 0.3 and the value 0.25, `above` is 2 and `below` is 1. Subtracting 1
    // cannot wrap: a value that equals no node lies beyond the first one, so `above` is at least
    // 1.
    const std::size_t below = nodes[above] == value ? above : above - 1;
    first = std::min(first, below);
    last = std::max(last, above);
  };
  if (truth) {
    widen(p.grid.eValues, truth->first, w.firstRow, w.lastRow);
    widen(p.grid.cValues, truth->second, w.firstColumn, w.lastColumn);
  }
  // One node more on each side shows where the density falls off.
  w.firstRow = w.firstRow > 0 ? w.firstRow - 1 : 0;
  // The indices are unsigned, so the test has to come before the subtraction; 0 - 1 would wrap to
  // a huge index.
  w.firstColumn = w.firstColumn > 0 ? w.firstColumn - 1 : 0;
  w.lastRow = std::min(rows - 1, w.lastRow + 1);
  w.lastColumn = std::min(columns - 1, w.lastColumn + 1);
  return w;
}

// Names the grid sides that the maximum lies on where a wider grid could still move it. The e axis
// is excused at 0 and 1 and the column axis at 0, but its upper end is reported wherever it lies.
// On an e grid from 0.05 to 0.6, a maximum in row 0 gives "smallest e". An axis with a single node
// can report both of its sides.
std::vector<std::string> posterior_border_sides(const GridPosterior& p) {
  const std::vector<double>& e = p.grid.eValues;
  const std::vector<double>& c = p.grid.cValues;
  // e = 0, e = 1 and c = 0 bound the parameters themselves: a maximum there is an answer.
  const double near = 1e-9;
  std::vector<std::string> sides;
  if (p.mapRow == 0 && e.front() > near) sides.push_back("smallest e");
  if (p.mapRow + 1 == e.size() && e.back() < 1 - near) sides.push_back("largest e");
  if (p.mapColumn == 0 && c.front() > near) sides.push_back(std::string("smallest ") + p.column);
  if (p.mapColumn + 1 == c.size()) sides.push_back(std::string("largest ") + p.column);
  return sides;
}

namespace {

// Joins parts as in a sentence: "a", "a and b", "a, b and c". No parts give empty text, which
// fixed_line relies on to leave its line out.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k)
    text += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
  return text;
}

// The second line of a title whose table peaks on a side of its grid that cuts the axis off.
std::string border_line(const char* what, const std::vector<std::string>& sides) {
  // Empty text leaves the title at its usual height. Otherwise the text starts with a backslash
  // and an n, which gnuplot turns into a line break inside a double-quoted string, so it has to be
  // added before the title's closing quote.
  if (sides.empty()) return "";
  return std::string("\\n") + what + " on the grid's border (" + joined(sides) +
         "): widen the grid";
}

// The sides of a scenario axis (given either way round) that the largest value lies on.
std::vector<std::string> axis_border_sides(std::size_t best, const std::vector<double>& nodes,
                                           const char* smallest, const char* largest) {
  // `best` is a position in the order given, so its meaning depends on the direction: on the axis
  // 10, 5, 1 position 0 is the largest value. An axis with one node reports both sides.
  const bool rising = nodes.front() < nodes.back();
  std::vector<std::string> sides;
  if (best == 0) sides.push_back(rising ? smallest : largest);
  if (best + 1 == nodes.size()) sides.push_back(rising ? largest : smallest);
  return sides;
}

// The columns' axis: c, or the sigmoid form's half-saturation y.
std::string column_label(const GridPosterior& p) {
  // p.column is a C string; making one side a std::string compares the characters instead of the
  // addresses.
  return p.column == std::string("y") ? "half-saturation y of colonisation"
                                      : "colonisation parameter c";
}

// The ends are inclusive, as in zoom_window, so both axes need at least one node.
GridWindow whole_grid(const GridPosterior& p) {
  return {0, p.grid.eValues.size() - 1, 0, p.grid.cValues.size() - 1};
}

}  // namespace

// Draws the density as a coloured map with the region's outline and the maximum on top. The script
// runs gnuplot twice over posterior.dat: a first splot writes the contour to region.dat, a second
// draws the map and reads that file back, so the order of these parts matters.
std::string posterior_figure(const PlotFolder& folder, const GridPosterior& p,
                             const PosteriorView& view) {
  const ParameterGrid& g = p.grid;
  // The true value is passed on so that its marker falls inside a zoomed frame whenever the grid
  // covers it.
  const GridWindow w = view.wholeWindow ? whole_grid(p) : zoom_window(p, 0.999, view.truth);
  // Only the cells shown: the 95 % region lies inside the 99.9 % one, so its outline is whole.
  std::string data;
  for (std::size_t i = w.firstRow; i <= w.lastRow; ++i) {
    for (std::size_t j = w.firstColumn; j <= w.lastColumn; ++j)
      data += line_of({g.eValues[i], g.cValues[j], p.density[i][j]});
    data += "\n";
  }
  folder.write("posterior.dat", data);
  const double eBest = g.eValues[p.mapRow], cBest = g.cValues[p.mapColumn];
  folder.write("maximum.dat", line_of({eBest, cBest}));
  // The level comes from the whole grid and not from the window, so zooming does not change the
  // region.
  const double level = highest_posterior_level(p, 0.95);

  std::string s;
  // The region's outline is the contour of the density at its level, traced on the grid first.
  s += "set contour base\nset cntrparam levels discrete " + number(level) + "\nunset surface\n";
  // While "set table" is in force gnuplot writes what it would plot as text. With the surface off,
  // only the contour's points reach the file.
  s +=
      "set table 'region.dat'\nsplot 'posterior.dat' using 1:2:3 with lines notitle\nunset table\n";
  // Undoes the settings of the contour pass; left in force, they would keep the second splot from
  // drawing its surface and would add contours to it.
  s += "unset contour\nset surface\nset view map\n";
  s += kPalette;
  s += kMapMargins;
  s += range("x", g.eValues[w.firstRow], g.eValues[w.lastRow]);
  s += range("y", g.cValues[w.firstColumn], g.cValues[w.lastColumn]);
  s += "set xlabel \"extinction probability e (per patch and year)\"\n";
  s += "set ylabel \"" + column_label(p) + "\"\n";
  s += "set cblabel \"posterior density\"\n";
  const std::vector<std::string> sides = posterior_border_sides(p);
  if (!sides.empty()) s += "set title offset 0,0.6\n";  // its second line clears the frame
  const std::string c = p.column;
  s += "set title \"Posterior of (e, " + c + "), flat prior over the grid" +
       std::string(view.wholeWindow ? "" : " (zoomed to 99.9 % of the mass)") +
       border_line("maximum", sides) + "\"\n";
  s += "set key top right opaque box samplen 2\n";
  // Later elements are painted over earlier ones, so the map comes first. splot needs a third
  // coordinate, and the two-column files get the constant (0) for it.
  s += "splot 'posterior.dat' using 1:2:3 with pm3d notitle, \\\n";
  s += "  'region.dat' using 1:2:(0) with lines linewidth 3 linecolor rgb " + std::string(kAccent) +
       " title \"95 % highest-posterior region\", \\\n";
  s += "  'maximum.dat' using 1:2:(0) with points pointtype 7 pointsize 2 linecolor rgb "
       "\"black\" title \"maximum: e = " +
       rounded(eBest) + ", " + c + " = " + rounded(cBest) + "\"";
  // The plot command has no newline yet, so the true value can join it as one more element after a
  // comma and a line continuation. The newline is added on return.
  if (view.truth) {
    folder.write("truth.dat", line_of({view.truth->first, view.truth->second}));
    s += ", \\\n  'truth.dat' using 1:2:(0) with points pointtype 5 pointsize 2 linecolor rgb "
         "\"#1b9e77\" title \"true value: e = " +
         rounded(view.truth->first) + ", " + c + " = " + rounded(view.truth->second) + "\"";
  }
  return s + "\n";
}

// Draws the two marginals side by side. One loop serves both parameters, with everything that
// differs between them held in a Panel; settings made before the loop, such as the key and the
// fill style, hold for both.
std::string marginals_figure(const PlotFolder& folder, const GridPosterior& p,
                             const PosteriorView& view) {
  // The references point into the posterior `p`, so a Panel must not outlive it.
  struct Panel {
    // Kept apart from `shown`: the second panel's files are named after "c" even when its title
    // shows "y".
    const char* name;  // of its files
    const char* shown;
    std::string label;
    const std::vector<double>& nodes;
    const std::vector<double>& density;
    const MarginalSummary& summary;
    std::size_t first, last;
    std::optional<double> truth;
  };
  // The same rule and share as in posterior_figure, so with the same view both pictures cover the
  // same stretch of each axis.
  const GridWindow w = view.wholeWindow ? whole_grid(p) : zoom_window(p, 0.999, view.truth);
  const Panel panels[] = {
      {"e", "e", "extinction probability e (per patch and year)", p.grid.eValues, p.eMarginal, p.e,
       w.firstRow, w.lastRow, view.truth ? std::optional<double>(view.truth->first) : std::nullopt},
      {"c", p.column, column_label(p), p.grid.cValues, p.cMarginal, p.c, w.firstColumn,
       w.lastColumn, view.truth ? std::optional<double>(view.truth->second) : std::nullopt}};
  std::string s =
      "set multiplot layout 1,2 title \"Marginal posteriors, flat prior over the "
      "grid" +
      std::string(view.wholeWindow ? "" : " (zoomed to 99.9 % of the mass)") +
      "\"\nset ylabel \"posterior density\"\nset key top right samplen 2\n"
      "set style fill solid 1.0 noborder\n";
  for (const Panel& panel : panels) {
    const std::string name = panel.name;
    std::string curve, interval;
    // The whole curve is written, though the x range below may show only part of it; the line then
    // runs on to the frame instead of stopping at the last node inside.
    for (std::size_t k = 0; k < panel.nodes.size(); ++k)
      curve += line_of({panel.nodes[k], panel.density[k]});
    for (const auto& [x, y] :
         interval_outline(panel.nodes, panel.density, panel.summary.lower, panel.summary.upper))
      interval += line_of({x, y});
    // The heights in the panel follow from this peak: with a peak of 4 the vertical lines reach
    // 4.32 and the axis ends at 5, which leaves room above the curve for the key.
    const double peak = *std::max_element(panel.density.begin(), panel.density.end());
    folder.write(name + "_marginal.dat", curve);
    folder.write(name + "_interval.dat", interval);
    // Two points with the same x make a vertical line from the axis to just above the peak.
    folder.write(name + "_mean.dat",
                 line_of({panel.summary.mean, 0.0}) + line_of({panel.summary.mean, 1.08 * peak}));
    s += range("x", panel.nodes[panel.first], panel.nodes[panel.last]);
    s += round_tics("x", panel.nodes[panel.first], panel.nodes[panel.last], 5);
    s += "set yrange [0:" + number(1.25 * peak) + "]\n";
    s += std::string("set xlabel \"") + panel.label + "\"\n";
    s += "set title \"" + std::string(panel.shown) + ": mean " + rounded(panel.summary.mean) +
         "\\n95 % interval " + rounded(panel.summary.lower) + " to " +
         rounded(panel.summary.upper) + "\"\n";
    // The filled interval is drawn first, so that the curve and the vertical lines stay visible
    // over it.
    s += "plot '" + name + "_interval.dat' using 1:2 with filledcurves y1=0 fillcolor rgb " +
         "\"#c6dbef\" title \"95 % interval\", \\\n";
    s += "  '" + name + "_marginal.dat' using 1:2 with lines linewidth 3 linecolor rgb " +
         "\"#08306b\" notitle, \\\n";
    s += "  '" + name + "_mean.dat' using 1:2 with lines linewidth 2 dashtype 2 linecolor rgb " +
         std::string(kAccent) + " title \"mean\"";
    if (panel.truth) {
      folder.write(name + "_truth.dat",
                   line_of({*panel.truth, 0.0}) + line_of({*panel.truth, 1.08 * peak}));
      s += ", \\\n  '" + name +
           "_truth.dat' using 1:2 with lines linewidth 3 dashtype 3 linecolor rgb \"#1b9e77\" "
           "title \"true value " +
           rounded(*panel.truth) + "\"";
    }
    s += "\n";
  }
  return s + "unset multiplot\n";
}

// Draws one box per patch and year, coloured by probability, with the survey results as markers on
// top. Rows of `patches` are years and columns are patches. `data` may lack marks or names; when
// it has them they must match the table, since they are indexed by the same year and patch.
// `givenAllSurveys` changes the title and nothing else.
std::string occupancy_figure(const PlotFolder& folder, const DoubleMatrix& patches,
                             bool givenAllSurveys, const OccupancyData& data) {
  const std::size_t years = patches.rows(), count = patches.columns();
  std::string known, unknown;
  // Indexed below by the enumerator's number, so the values of SurveyMark must stay within 0 to 2.
  std::string marks[3];  // by SurveyMark
  for (std::size_t y = 0; y < years; ++y)
    for (std::size_t j = 0; j < count; ++j) {
      const double value = patches[y][j];
      // Years and patches count from 1 in the picture and from 0 in the tables.
      const std::string cell =
          number(static_cast<double>(y) + 1.0) + " " + number(static_cast<double>(j) + 1.0);
      // NaN has no place on the palette, so these cells go to a list of their own, without a
      // value, and are drawn in a fixed grey.
      if (std::isnan(value))
        unknown += cell + "\n";
      else
        known += cell + " " + number(value) + "\n";
      if (!data.marks.empty()) marks[static_cast<int>(data.marks[y][j])] += cell + "\n";
    }
  std::string s = kPalette;
  s += "set cbrange [0:1]\nset style fill solid 1.0 noborder\n";
  // Each box reaches 0.5 to either side of its whole number, so 3 years need the range 0.5 to 3.5
  // for the outer boxes to show in full.
  s += range("x", 0.5, static_cast<double>(years) + 0.5) +
       range("y", 0.5, static_cast<double>(count) + 0.5);
  s += integer_tics("x", years);
  // The parts of the plot command are collected first because several of them can be absent;
  // joining them at the end puts commas only between parts that exist.
  std::vector<std::string> plots;
  if (data.siteNames.empty()) {
    s += integer_tics("y", count);
    s += "set ylabel \"patch\"\n";
  } else {
    // The names label the rows from a data file, as text gnuplot does not interpret; a long list
    // keeps every few names, as the numbered axis keeps every few numbers.
    const std::size_t step = std::max<std::size_t>(1, (count + 29) / 30);
    std::string names;
    for (std::size_t j = 0; j < count; j += step) {
      std::string name = data.siteNames[j];
      // A double quote inside a name would end the quoted field in sites.dat early, so it becomes
      // a single quote.
      std::replace(name.begin(), name.end(), '"', '\'');
      names += number(static_cast<double>(j) + 1.0) + " \"" + name + "\"\n";
    }
    folder.write("sites.dat", names);
    s += "set ytics noenhanced\nset ylabel \"site\"\n";
    // This element exists for its labels: ytic(2) takes the tic text from the second column. Its
    // points lie at x = 0, left of the range that starts at 0.5.
    plots.push_back("'sites.dat' using (0):1:ytic(2) with points pointsize 0 notitle");
  }
  s += "set xlabel \"year\"\n";
  s += "set cblabel \"probability that the patch is occupied\"\n";
  s += givenAllSurveys
           ? "set title \"Occupancy by patch and year, given all the surveys\"\n"
           : "set title \"Occupancy by patch and year, given the surveys up to that year\"\n";
  s += "set key below\n";
  // A table with every year unexplained has no known cell: it is drawn in grey alone.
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
  // The surveys over the map: markers that read on dark and light cells alike.
  const struct {
    SurveyMark mark;
    const char* file;
    const char* style;
    const char* title;
  } overlays[] = {
      {SurveyMark::kDetected, "detected.dat", "pointtype 7 pointsize 2.2 linecolor rgb \"#d95f02\"",
       "detected"},
      {SurveyMark::kNotDetected, "undetected.dat",
       "pointtype 6 pointsize 2.2 linewidth 2 linecolor rgb \"#d95f02\"", "surveyed, not detected"},
      {SurveyMark::kNotSurveyed, "unsurveyed.dat",
       "pointtype 2 pointsize 1.6 linewidth 2 linecolor rgb \"#737373\"", "not surveyed"},
  };
  for (const auto& overlay : overlays) {
    const std::string& cells = marks[static_cast<int>(overlay.mark)];
    // A mark that does not occur, or a run without marks, gets no file and no entry in the key.
    if (cells.empty()) continue;
    folder.write(overlay.file, cells);
    plots.push_back(std::string("'") + overlay.file + "' using 1:2 with points " + overlay.style +
                    " title \"" + overlay.title + "\"");
  }
  s += "plot ";
  for (std::size_t k = 0; k < plots.size(); ++k) s += (k ? ", \\\n  " : "") + plots[k];
  return s + "\n";
}

// Draws the share of extinct replicates for each year with its Wilson interval. tally[t] is the
// count for year t + 1, and `replicates` must be positive because wilson_interval divides by it.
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
  // With a single year the range would run from 1 to 1 and have no width, so half a year is added
  // on each side.
  std::string s = range("x", years > 1 ? 1.0 : 0.5, years > 1 ? years : 1.5);
  // Leaves a tenth of room above the highest upper limit without passing 1: 0.5 gives 0.55, while
  // 0.95 gives 1. The value 0.05 serves when no year has raised `top`.
  s += "set yrange [0:" + number(top > 0 ? std::min(1.0, 1.1 * top) : 0.05) + "]\n";
  s += "set xlabel \"years after the last survey\"\n";
  s += "set ylabel \"extinction risk (no patch occupied)\"\n";
  s += "set title \"Extinction risk by year, " + std::to_string(replicates) + " replicates\"\n";
  s += "set key top left\nset grid ytics\n";
  // With three columns filledcurves shades between the second and the third, here the lower and
  // upper limits. It comes first so that the line lies over the band.
  s += "plot 'risk.dat' using 1:3:4 with filledcurves fillcolor rgb \"#c6dbef\" title \"95 % "
       "Monte Carlo interval\", \\\n";
  s += "  'risk.dat' using 1:2 with linespoints linewidth 3 pointtype 7 linecolor rgb \"#08306b\" "
       "title \"extinct replicates / n\"\n";
  return s;
}

// Draws the likelihood table as a map over s and L, scaled to its largest value. Rows of `table`
// belong to `strengths` and columns to `distances`. The x axis is logarithmic, so the strengths
// must be positive.
std::string loss_figure(const PlotFolder& folder, const DoubleMatrix& table,
                        const std::vector<double>& strengths,
                        const std::vector<double>& distances) {
  const std::vector<double> relative =
      relative_to_largest(table.data(), table.data() + table.rows() * table.columns());
  DoubleMatrix scaled(table.rows(), table.columns());
  std::copy(relative.begin(), relative.end(), scaled.data());
  folder.write("loss.dat", grid_data(strengths, distances, scaled));
  // A position in the table read row by row: with 5 columns, position 13 is row 2, column 3. Among
  // equal largest values the first is taken.
  const std::size_t best = static_cast<std::size_t>(
      std::max_element(relative.begin(), relative.end()) - relative.begin());
  const double sBest = strengths[best / table.columns()], lBest = distances[best % table.columns()];
  folder.write("maximum.dat", line_of({sBest, lBest}));
  std::vector<std::string> sides =
      axis_border_sides(best / table.columns(), strengths, "smallest s", "largest s");
  for (const std::string& side :
       axis_border_sides(best % table.columns(), distances, "smallest L", "largest L"))
    sides.push_back(side);
  // The colours span the values drawn, so that a table of near-equal likelihoods still shows its
  // shape.
  const double smallest = *std::min_element(relative.begin(), relative.end());

  std::string s = "set view map\n";
  s += kPalette;
  s += kMapMargins;
  // Room for the title's third line.
  if (!sides.empty())
    s += "set tmargin at screen 0.82\nset title offset 0,1\nset colorbox user origin screen 0.81, "
         "screen 0.13 size "
         "screen 0.03, screen 0.69\n";
  // If all values are equal, the smallest is 1 too and the range 1 to 1 would have no width; the
  // scale then starts at 0.
  s += "set cbrange [" + number(smallest < 1.0 ? smallest : 0.0) + ":1]\nset logscale x\n";
  s += range("x", strengths.front(), strengths.back());
  s += range("y", distances.front(), distances.back());
  s += "set xlabel \"source strength s (log scale)\"\n";
  s += "set ylabel \"source distance L from the first patch (distance unit)\"\n";
  s += "set cblabel \"likelihood relative to the largest\"\n";
  s += "set title \"Habitat loss: likelihood of the first survey year\\nlargest (dot) at s = " +
       rounded(sBest) + ", L = " + rounded(lBest) + border_line("largest", sides) + "\"\n";
  s += "unset key\n";
  s += "splot 'loss.dat' using 1:2:3 with pm3d notitle, \\\n";
  // The largest value is 1 after scaling, so the constant height (1) puts the dot at the map's
  // highest point.
  s += "  'maximum.dat' using 1:2:(1) with points pointtype 7 pointsize 2 linecolor rgb " +
       std::string(kAccent) + " notitle\n";
  return s;
}

// Draws the likelihood against the die-off factor, scaled to its largest value. likelihoods[g]
// belongs to factors[g], and the factors must be positive for the logarithmic axis.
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

  // The range is taken from the two ends alone, so the factors must be sorted, rising or falling.
  const double low = std::min(factors.front(), factors.back()),
               high = std::max(factors.front(), factors.back());
  std::string s = "set logscale x\n" + range("x", low, high) + "set yrange [0:1.15]\n";
  s += "set xlabel \"die-off factor r (log scale)\"\n";
  s += "set ylabel \"likelihood relative to the largest\"\n";
  s += "set title \"Die-off: likelihood of the first survey year\\nbefore the die-off: "
       "extinction e / r, colonisation pressure r times today's" +
       border_line("largest", axis_border_sides(best, factors, "smallest r", "largest r")) + "\"\n";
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

namespace {

// The member pointer lets draw_columns read any of these parameters with the same loop.
struct DrawParameter {
  const char* name;
  const char* label;
  double PosteriorDraw::*value;
};
// The order here is the order of the columns, and so of the panels in the traces and pairs.
const DrawParameter kDrawParameters[] = {
    {"e", "extinction e", &PosteriorDraw::e},
    {"c", "colonisation c", &PosteriorDraw::c},
    {"f", "detection f", &PosteriorDraw::f},
    {"m", "dispersal distance m", &PosteriorDraw::m},
    {"p", "first-year occupancy p", &PosteriorDraw::p},
};

// Dark2: told apart on screen, and by most colour-blind readers for the first few chains.
const char* const kChainColours[] = {"#1b9e77", "#d95f02", "#7570b3", "#e7298a",
                                     "#66a61e", "#e6ab02", "#a6761d", "#666666"};

// The margins are fractions of the whole picture, measured from its left and bottom edges, so
// panels placed with them line up whatever the width of their labels.
std::string screen_margins(double left, double right, double bottom, double top) {
  return "set lmargin at screen " + number(left) + "\nset rmargin at screen " + number(right) +
         "\nset bmargin at screen " + number(bottom) + "\nset tmargin at screen " + number(top) +
         "\n";
}

// The title's second line: the parameters the plots leave out.
std::string fixed_line(const DrawColumns& columns) {
  const std::string fixed = fixed_parameters_text(columns);
  return fixed.empty() ? "" : "\\n" + fixed + " fixed";
}

// A little room beyond the smallest and largest draw, so that no point sits on the frame; some
// room around a value that never changes.
std::pair<double, double> padded_range(const std::vector<double>& values) {
  // Draws from 0.2 to 0.7 get a pad of 0.015 and the range 0.185 to 0.715. A constant 5 gives 4.95
  // to 5.05, and a constant 0, which has no size to take a share of, gives -1 to 1. There must be
  // at least one value.
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double pad = *high > *low ? 0.03 * (*high - *low) : *low != 0 ? 0.01 * std::fabs(*low) : 1;
  return {*low - pad, *high + pad};
}

}  // namespace

// Sorts the parameters into those that vary over the draws, which get panels, and those that stay
// at one value, which are named in the title. Values keep the order of draws.draws, which
// trace_figure needs to look them up by draw index.
DrawColumns draw_columns(const PosteriorDraws& draws) {
  DrawColumns columns;
  for (const DrawParameter& parameter : kDrawParameters) {
    // c in the sigmoid form and f with one f per year have no column, and no value.
    if (!draws.has_column(parameter.name)) continue;
    std::vector<double> values;
    values.reserve(draws.draws.size());
    for (const PosteriorDraw& draw : draws.draws) values.push_back(draw.*parameter.value);
    if (values.empty()) continue;
    const bool varies = std::any_of(values.begin(), values.end(),
                                    [&](double value) { return value != values.front(); });
    // m sampled uniform in its logarithm is shown on that scale, where its prior is flat.
    const bool logScale = varies && draws.logUniformM && std::string(parameter.name) == "m";
    // A constant m is not converted, so the title quotes it as it was drawn. For a varying m, 100
    // becomes 2, and the label says log10.
    if (logScale)
      for (double& value : values) value = std::log10(value);
    if (varies)
      columns.varying.push_back(
          {parameter.name,
           logScale ? std::string("log10 of ") + parameter.label : std::string(parameter.label),
           std::move(values)});
    else
      columns.fixed.emplace_back(parameter.name, values.front());
  }
  return columns;
}

std::string fixed_parameters_text(const DrawColumns& columns) {
  std::vector<std::string> parts;
  for (const auto& [name, value] : columns.fixed)
    parts.push_back(name + " = " + number_text(value, kTypedDigits));
  return joined(parts);
}

// Picks up to `most` indices spread evenly from 0: 4 out of 10 gives 0, 2, 5 and 7. When count <=
// most every index is kept. No index repeats, because the step count / kept is at least 1, and
// with nothing to keep the loop never reaches the division.
std::vector<std::size_t> even_thinning(std::size_t count, std::size_t most) {
  const std::size_t kept = std::min(count, most);
  std::vector<std::size_t> indices(kept);
  for (std::size_t t = 0; t < kept; ++t) indices[t] = t * count / kept;
  return indices;
}

// Counts the values in equal bins and scales the counts so that the bars' areas add up to 1.
// Values 0, 1 and 4 in 2 bins of width 2 give counts 2 and 1, densities 1/3 and 1/6, and areas 2/3
// and 1/3. The values must not all be equal, as the bins would have no width.
DensityHistogram density_histogram(const std::vector<double>& values, std::size_t bins) {
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  const double span = *highest - *lowest;
  VELQUORN_BUG_CHECK(span > 0 && bins > 0);
  DensityHistogram h;
  h.low = *lowest;
  h.width = span / static_cast<double>(bins);
  h.density.assign(bins, 0.0);
  for (double value : values) {
    const double at = (value - h.low) / span * static_cast<double>(bins);
    // The largest value lands exactly on `bins`, one past the end; the minimum puts it in the last
    // bin.
    h.density[std::min(bins - 1, static_cast<std::size_t>(at))] += 1.0;
  }
  for (double& d : h.density) d /= static_cast<double>(values.size()) * h.width;
  return h;
}

// The Rice rule, twice the cube root of the count, held between 10 and 50: 5000 draws give 35
// bins, 100 draws give 10 and 100000 give 50.
std::size_t histogram_bins(std::size_t count) {
  const double rice = std::ceil(2.0 * std::cbrt(static_cast<double>(count)));
  return static_cast<std::size_t>(std::clamp(rice, 10.0, 50.0));
}

// One panel per varying parameter and one for the log-likelihood: 2 varying parameters give 3
// panels and a height of 910 pixels. trace_figure reads its height from here to place the panels,
// so the picture has to be made at this size.
PictureSize trace_picture_size(const DrawColumns& columns) {
  const int panels = static_cast<int>(columns.varying.size()) + 1;
  return {1200, std::max(900, 160 + 250 * panels)};
}

// Square, with 300 pixels for each parameter: 3 parameters give a side of 1020, and 2 stay at the
// least side of 900.
PictureSize pairs_picture_size(const DrawColumns& columns) {
  const int side = std::max(900, 120 + 300 * static_cast<int>(columns.varying.size()));
  return {side, side};
}

// Stacks one panel per varying parameter and a last one for the log-likelihood, with a line for
// each chain. All panels read trace.dat, each from its own column. `columns` must come from the
// same `draws`, since its values are looked up by draw index, and there must be at least one draw.
std::string trace_figure(const PlotFolder& folder, const PosteriorDraws& draws,
                         const DrawColumns& columns, std::size_t drawsPerChain) {
  const std::vector<PosteriorDraw>& all = draws.draws;
  // Each chain's draws in the order of the file, the chains in ascending order.
  std::vector<std::size_t> order(all.size());
  // Indices are sorted instead of the draws, because the same index also finds a draw's values in
  // the columns. The stable sort is what keeps the file's order within a chain.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a].chain < all[b].chain; });
  // chains[k] is the label of the chain whose draws are in chainDraws[k]. The labels may have
  // gaps, so the plot command uses k for the data block and the label for the key.
  std::vector<unsigned> chains;
  std::vector<std::vector<std::size_t>> chainDraws;
  for (std::size_t k : order) {
    if (chains.empty() || chains.back() != all[k].chain) {
      chains.push_back(all[k].chain);
      chainDraws.emplace_back();
    }
    chainDraws.back().push_back(k);
  }
  std::size_t longest = 0;
  bool thinned = false;
  std::string data;
  for (const std::vector<std::size_t>& chain : chainDraws) {
    if (!data.empty()) data += "\n\n";  // gnuplot's index counts blocks two blank lines apart
    longest = std::max(longest, chain.size());
    thinned |= chain.size() > drawsPerChain;
    for (std::size_t t : even_thinning(chain.size(), drawsPerChain)) {
      const std::size_t k = chain[t];
      // Column 1 is the draw's number, then come the varying parameters and last the
      // log-likelihood. The panels below follow the same order, which is why panel 0 reads column
      // 2.
      std::vector<double> line{static_cast<double>(all[k].draw)};
      for (const DrawColumn& column : columns.varying) line.push_back(column.values[k]);
      line.push_back(all[k].logLikelihood);
      data += line_of(line);
    }
  }
  folder.write("trace.dat", data);
  const auto [first, last] = std::minmax_element(
      all.begin(), all.end(),
      [](const PosteriorDraw& a, const PosteriorDraw& b) { return a.draw < b.draw; });
  const double low = first->draw, high = last->draw;

  // The panels point at value vectors owned by `columns` and by `logLikelihoods` below, so these
  // must stay in place until the script is built.
  std::vector<std::pair<std::string, const std::vector<double>*>> panels;  // (axis label, values)
  for (const DrawColumn& column : columns.varying)
    panels.emplace_back(column.label, &column.values);
  std::vector<double> logLikelihoods;
  for (const PosteriorDraw& draw : all) logLikelihoods.push_back(draw.logLikelihood);
  panels.emplace_back("log-likelihood", &logLikelihoods);
  // One draw a chain makes no line: the draws are dots then.
  const std::string style = longest >= 2 ? "lines linewidth 0.6" : "points pointtype 7";

  // The title's two lines above the panels and the draw axis below them keep their pixels
  // whatever the picture's height.
  const double pixels = trace_picture_size(columns).height;
  // At 900 pixels with 2 panels, top is 0.889, bottom 0.133 and each panel's height 0.378 of the
  // picture.
  const double top = 1 - 100 / pixels, bottom = 120 / pixels,
               height = (top - bottom) / static_cast<double>(panels.size());
  std::string s = "set multiplot title \"Traces of " + std::to_string(chains.size()) +
                  (chains.size() == 1 ? " chain over its draws" : " chains over their draws") +
                  (thinned ? " (at most " + std::to_string(drawsPerChain) +
                                 " of each chain's draws, evenly spaced)"
                           : "") +
                  fixed_line(columns) + "\"\n";
  // If all draws share one number the range would have no width, so it gets half a draw on each
  // side.
  s += high > low ? range("x", low, high) : range("x", low - 0.5, high + 0.5);
  if (high - low < 10) s += "set xtics 1\n";  // whole draws only
  s += "set key outside right top vertical samplen 2\n";
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    const double panelTop = top - static_cast<double>(panel) * height;
    // The panels stop at 0.84 of the width to leave room for the key on their right, and the 0.012
    // keeps a gap between one panel and the next.
    s += screen_margins(0.13, 0.84, panelTop - height + 0.012, panelTop);
    // Few y tics, so that the labels of neighbouring panels do not meet.
    const auto [yLow, yHigh] = padded_range(*panels[panel].second);
    s += range("y", yLow, yHigh) + round_tics("y", yLow, yHigh, 4);
    s += "set ylabel \"" + panels[panel].first + "\"\n";
    // Settings last from one panel to the next, so both cases are written out: only the bottom
    // panel shows the draw numbers and the axis name.
    s += panel + 1 == panels.size() ? "set format x \"% h\"\nset xlabel \"draw\"\n"
                                    : "set format x \"\"\nunset xlabel\n";
    if (panel == 1) s += "unset key\n";  // the first panel names the chains for all
    const std::string column = std::to_string(panel + 2);
    s += "plot ";
    // The colours start over after the eighth chain; the key's label still tells such chains apart
    // by number.
    for (std::size_t k = 0; k < chains.size(); ++k)
      s += std::string(k ? ", \\\n  " : "") + "'trace.dat' index " + std::to_string(k) +
           " using 1:" + column + " with " + style + " linecolor rgb \"" +
           kChainColours[k % std::size(kChainColours)] + "\" title \"chain " +
           std::to_string(chains[k]) + "\"";
    s += "\n";
  }
  return s + "unset multiplot\n";
}

// Draws a triangle of panels with each parameter's histogram on the diagonal and the scatter of
// two parameters below it. It needs at least one varying parameter, and the columns must be of
// equal length, since one list of kept indices serves them all.
std::string pairs_figure(const PlotFolder& folder, const DrawColumns& columns,
                         std::size_t scatterPoints) {
  const std::vector<DrawColumn>& shown = columns.varying;
  VELQUORN_BUG_CHECK(!shown.empty());
  const std::size_t count = shown.front().values.size(), n = shown.size();
  const std::vector<std::size_t> kept = even_thinning(count, scatterPoints);
  // With one parameter there is no panel below the diagonal, so no scatter file is needed.
  if (n >= 2) {
    std::string scatter;
    for (std::size_t k : kept) {
      std::vector<double> line;
      for (const DrawColumn& column : shown) line.push_back(column.values[k]);
      scatter += line_of(line);
    }
    folder.write("scatter.dat", scatter);
  }
  std::vector<std::pair<double, double>> ranges;
  std::vector<double> peaks;
  for (const DrawColumn& column : shown) {
    // The histogram uses all the draws; thinning applies to the scatters alone.
    const DensityHistogram h = density_histogram(column.values, histogram_bins(count));
    std::string bars;
    // Each line holds a bar's centre, height and width, the three columns that "with boxes" reads.
    // With a low end of 2 and a width of 0.5 the first centre is 2.25.
    for (std::size_t b = 0; b < h.density.size(); ++b)
      bars += line_of({h.low + (static_cast<double>(b) + 0.5) * h.width, h.density[b], h.width});
    folder.write("density_" + column.name + ".dat", bars);
    ranges.push_back(padded_range(column.values));
    peaks.push_back(*std::max_element(h.density.begin(), h.density.end()));
  }

  std::string s = "set multiplot title \"Posterior draws: marginal densities";
  s += n >= 2 ? " and pairs\\n" + std::to_string(count) + " draws, " + std::to_string(kept.size()) +
                    " in each scatter"
              : "\\n" + std::to_string(count) + " draws";
  s += (columns.fixed.empty() ? "" : "; " + fixed_parameters_text(columns) + " fixed") + "\"\n";
  s += "unset key\n";
  const double left = 0.14, right = 0.97, bottom = 0.11, top = 0.91, gap = 0.012;
  const double width = (right - left) / static_cast<double>(n),
               height = (top - bottom) / static_cast<double>(n);
  // Row i sets the y parameter and column j the x parameter, with row 0 at the top. Stopping at j
  // = i leaves the upper triangle empty: 3 parameters give 6 panels.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      s += screen_margins(left + static_cast<double>(j) * width + gap / 2,
                          left + static_cast<double>(j + 1) * width - gap / 2,
                          top - static_cast<double>(i + 1) * height + gap / 2,
                          top - static_cast<double>(i) * height - gap / 2);
      s += range("x", ranges[j].first, ranges[j].second);
      s += round_tics("x", ranges[j].first, ranges[j].second, 4);
      // Tic labels and axis names on the outer panels only: a column shares its x, a row its y.
      s += i + 1 == n ? "set format x \"% h\"\nset xlabel \"" + shown[j].label + "\"\n"
                      : "set format x \"\"\nunset xlabel\n";
      // The y axis of a diagonal panel is a density and not the row's parameter, so it has its own
      // range and no tics. These settings last, so the scatter panels after it switch their tics
      // and labels on again.
      if (i == j) {
        s += "set yrange [0:" + number(1.25 * peaks[i]) + "]\nunset ytics\nunset ylabel\n";
        s += "set label 1 \"" + shown[i].name + "\" at graph 0.05, graph 0.9 front\n";
        s += "plot 'density_" + shown[i].name +
             ".dat' using 1:2:3 with boxes fillstyle solid 1.0 border linecolor rgb "
             "\"#08306b\" fillcolor rgb \"#c6dbef\" notitle\n";
        // A label stays in force until it is removed, and would otherwise appear in the next row's
        // panels too.
        s += "unset label 1\n";
        continue;
      }
      s += range("y", ranges[i].first, ranges[i].second);
      s += round_tics("y", ranges[i].first, ranges[i].second, 4) + "set ytics out nomirror\n";
      s += j == 0 ? "set format y \"% h\"\nset ylabel \"" + shown[i].label + "\"\n"
                  : "set format y \"\"\nunset ylabel\n";
      // gnuplot counts columns from 1, hence j + 1 for x and i + 1 for y. The first two hex digits
      // of the colour are its transparency, so crowded points build up to a darker tone.
      s += "plot 'scatter.dat' using " + std::to_string(j + 1) + ":" + std::to_string(i + 1) +
           " with points pointtype 7 pointsize 0.4 linecolor rgb \"#6008306b\" notitle\n";
    }
  return s + "unset multiplot\n";
}

}  // namespace velquorn

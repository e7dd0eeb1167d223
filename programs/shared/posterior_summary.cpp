/*
 * Turns a table of log-likelihoods into a posterior on its grid, judges whether the grid was wide
 * and fine enough, and writes the result as CSV or as weights for a forecast. read_loglik_table
 * supplies the matrix, compute_posterior takes the offset off and normalises, and the checks,
 * warnings and writers work from the GridPosterior it returns. The prior is flat over the window,
 * so the density is the likelihood divided by its integral. For a forecast, forecast_layout must
 * succeed first: forecast_weights relies on the even axes and the two or more rows and columns it
 * ensures.
 */
#include "posterior_summary.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

// How far from a whole number of steps a bound may lie and still count as one.
const double kStepTolerance = 1e-6;

// An option value as a user would type it.
std::string shown(double value) { return number_text(value, kTypedDigits); }

std::string percent(double share) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
  return text;
}

std::string counted(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Carriage return is among the blanks, so a table with CRLF line ends reads the same as one
// without.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

double log_likelihood_value(const std::string& path, long line, const std::string& token) {
  errno = 0;
  char* end = nullptr;
  // strtod stops at a NUL byte, so a token with one inside would pass the *end test below with the
  // rest of it unread.
  refuse_nul_byte(path, line, token);
  const double value = std::strtod(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0')
    throw_input_error(path, line, "'" + token + "' is not a number");
  if (std::isnan(value)) throw_input_error(path, line, "'" + token + "' is not a log-likelihood");
  // -inf passes, as it is how a table marks a cell with no likelihood. strtod also gives +inf for
  // a finite number too large for a double, such as 1e999, and that is refused here as well.
  if (value > 0 && std::isinf(value))
    throw_input_error(path, line,
                      "'" + token +
                          "' is not a usable log-likelihood: the likelihood overflowed the fixed "
                          "scale of the program that wrote the table");
  return value;
}

}  // namespace

DoubleMatrix read_loglik_table(const std::string& path, const ParameterGrid& grid,
                               const GridBounds& bounds) {
  return read_loglik_table(path, grid, bounds, GridOptionNames{});
}

DoubleMatrix read_loglik_table(const std::string& path, const ParameterGrid& grid,
                               const GridBounds& bounds, const GridOptionNames& names) {
  const NumberReader reader(path);
  const std::string& text = reader.text();
  // Values are gathered row after row in one vector because the number of rows is not known until
  // the end; the copy into the matrix relies on the same order.
  std::vector<double> values;
  std::size_t columns = 0;
  long rows = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Blanks after the last newline are ignored. Anything else is refused, since in a file cut
      // short the last number may have lost digits and still read as a number.
      if (std::all_of(text.begin() + static_cast<long>(start), text.end(), is_blank)) break;
      throw_input_error(path, rows + 1,
                        "holds values but does not end with a newline: the estimators end every "
                        "line of the table, the last one too, with one");
    }
    ++rows;
    std::size_t count = 0;
    for (std::size_t at = start; at < end;) {
      if (is_blank(text[at])) {
        ++at;
        continue;
      }
      std::size_t tokenEnd = at;
      while (tokenEnd < end && !is_blank(text[tokenEnd])) ++tokenEnd;
      values.push_back(log_likelihood_value(path, rows, text.substr(at, tokenEnd - at)));
      ++count;
      at = tokenEnd;
    }
    if (rows == 1) columns = count;
    // Tested before the width, so that an empty line is reported as empty. It also keeps a first
    // line without values from setting the width to 0.
    if (count == 0) throw_input_error(path, rows, "holds no values");
    if (count != columns)
      throw_input_error(path, rows,
                        "holds " + counted(count, "value") + " where line 1 holds " +
                            std::to_string(columns) + ": every line holds one value per c value");
    start = end + 1;
  }
  if (rows == 0) throw_input_error(path, 0, "holds no table");
  // Only the shape can be compared, because the table holds no e or c values; the message
  // therefore spells out the bounds and the step that led to the expected shape.
  if (static_cast<std::size_t>(rows) != grid.rowCount || columns != grid.columnCount)
    throw_input_error(path, 0,
                      "holds " + counted(rows, "row") + " of " + counted(columns, "value") +
                          ", but the grid options give " + counted(grid.rowCount, "row") +
                          " (e from " + names.eLow + " " + shown(bounds.eLow) + " to " +
                          names.eHigh + " " + shown(bounds.eHigh) + ") of " +
                          counted(grid.columnCount, "value") + " (c from " + names.cLow + " " +
                          shown(bounds.cLow) + " to " + names.cHigh + " " + shown(bounds.cHigh) +
                          ") with step " + names.step + " " + shown(bounds.step) + ": " +
                          names.advice);

  DoubleMatrix table(static_cast<std::size_t>(rows), columns);
  std::copy(values.begin(), values.end(), table.data());
  return table;
}

// Treats the density as straight lines between the nodes and walks the intervals until the mass
// below reaches the share q of the total. The total is taken here, so the density need not
// integrate to 1. The nodes must increase.
double marginal_quantile(const std::vector<double>& nodes, const std::vector<double>& density,
                         double q) {
  const std::size_t n = nodes.size();
  if (n == 1) return nodes[0];
  double total = 0.0;
  for (std::size_t k = 0; k + 1 < n; ++k)
    total += 0.5 * (nodes[k + 1] - nodes[k]) * (density[k] + density[k + 1]);
  const double target = q * total;
  double below = 0.0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double h = nodes[k + 1] - nodes[k];
    const double mass = 0.5 * h * (density[k] + density[k + 1]);
    // An interval whose two densities are 0 is passed over; the root below would divide by 0 in
    // it.
    if (mass > 0 && below + mass >= target) {
      // Within the interval the density is a + slope t, so the mass up to t is a t + slope t^2 / 2;
      // this root of it loses no digits whatever the sign of the slope.
      const double a = density[k], slope = (density[k + 1] - density[k]) / h;
      const double rest = std::max(0.0, target - below);
      // For nodes 0 and 1 with densities 0 and 2 and q = 0.25, the total is 1, rest 0.25 and slope
      // 2, so t = 0.5 / (0 + sqrt(2 x 2 x 0.25)) = 0.5, and the mass up to there is indeed 0.5 x
      // 0.5. The inner max keeps rounding from putting a negative number under the root.
      const double t = 2.0 * rest / (a + std::sqrt(std::max(0.0, a * a + 2.0 * slope * rest)));
      return nodes[k] + std::min(std::max(t, 0.0), h);
    }
    below += mass;
  }
  // Reached when rounding leaves the running sum just short of the target, or when no interval
  // holds any mass.
  return nodes[n - 1];
}

MarginalSummary summarise_marginal(const std::vector<double>& nodes,
                                   const std::vector<double>& density) {
  // The mean and the sd are sums over the nodes with their trapezoid weights; both are divided by
  // the total, so the scale of the density does not matter.
  const std::vector<double> weights = trapezoid_node_weights(nodes);
  double total = 0.0, first = 0.0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    total += weights[k] * density[k];
    first += weights[k] * nodes[k] * density[k];
  }
  MarginalSummary summary;
  summary.mean = first / total;
  // A second pass around the finished mean: taking the squared mean off the mean square would lose
  // digits when the marginal is narrow.
  double second = 0.0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const double deviation = nodes[k] - summary.mean;
    second += weights[k] * deviation * deviation * density[k];
  }
  summary.sd = std::sqrt(second / total);
  summary.lower = marginal_quantile(nodes, density, 0.025);
  summary.upper = marginal_quantile(nodes, density, 0.975);
  return summary;
}

// Works in two passes over the cells because each needs a number from the one before: the largest
// log-likelihood must be known before exp can be scaled by it, and the integral before the density
// can be normalised and split into marginals and masses.
GridPosterior compute_posterior(const ParameterGrid& grid, const DoubleMatrix& table, double offset,
                                const std::string& path) {
  const std::size_t rows = table.rows(), columns = table.columns();
  GridPosterior p;
  p.grid = grid;
  p.eWeights = trapezoid_node_weights(grid.eValues);
  p.cWeights = trapezoid_node_weights(grid.cValues);
  p.logLikelihood = DoubleMatrix(rows, columns);
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) {
      p.logLikelihood[i][j] = table[i][j] - offset;
      // Strictly greater, so the first of several equal maxima in row order is kept as the best
      // cell, and a cell of -inf is not taken.
      if (p.logLikelihood[i][j] > largest) {
        largest = p.logLikelihood[i][j];
        p.mapRow = i;
        p.mapColumn = j;
      }
    }
  // largest is still -inf when no cell was possible; going on would subtract -inf from -inf and
  // fill the density with NaN.
  if (std::isinf(largest))
    throw_input_error(path, 0,
                      "every cell is -inf: the data are impossible for every (e, c) of the grid, "
                      "so there is no posterior: no cell has a weight to summarise or average");

  // Relative to the largest cell, so that nothing overflows and the best cells keep their digits.
  p.density = DoubleMatrix(rows, columns);
  double integral = 0.0;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) {
      p.density[i][j] = std::exp(p.logLikelihood[i][j] - largest);
      integral += p.eWeights[i] * p.cWeights[j] * p.density[i][j];
    }
  double eWidth = 0.0, cWidth = 0.0;  // 1 for an axis of one value
  for (double w : p.eWeights) eWidth += w;
  for (double w : p.cWeights) cWidth += w;
  const double area = eWidth * cWidth;
  p.logIntegral = std::log(integral) + largest;
  // Dividing the integral by the area of the window gives the mean likelihood under the flat
  // prior. For a window of 0 to 1 on both axes the area is 1 and the two logs agree up to
  // rounding.
  p.logMarginal = p.logIntegral - std::log(area);

  std::vector<double>& eMarginal = p.eMarginal;
  std::vector<double>& cMarginal = p.cMarginal;
  eMarginal.assign(rows, 0.0);
  cMarginal.assign(columns, 0.0);
  std::vector<double> masses;
  masses.reserve(rows * columns);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) {
      // A reference, so the division normalises the stored density itself, and the marginals and
      // masses built in the same pass already use the final value.
      double& value = p.density[i][j];
      value /= integral;
      // Each marginal sums over the other axis and so takes the other axis's weights.
      eMarginal[i] += p.cWeights[j] * value;
      cMarginal[j] += p.eWeights[i] * value;
      const double mass = p.eWeights[i] * p.cWeights[j] * value;
      masses.push_back(mass);
      // An axis of one value is fixed, not a window with a border.
      const bool eSide = rows > 1 && (i == 0 || i == rows - 1);
      const bool cSide = columns > 1 && (j == 0 || j == columns - 1);
      // A corner cell counts toward both of its sides but only once in borderMass, so the four
      // sides can add up to more than the border.
      if (eSide) p.sideMass[i == 0 ? kLowE : kHighE] += mass;
      if (cSide) p.sideMass[j == 0 ? kLowC : kHighC] += mass;
      if (eSide || cSide) p.borderMass += mass;
    }
  p.e = summarise_marginal(grid.eValues, eMarginal);
  p.c = summarise_marginal(grid.cValues, cMarginal);

  // Taking the largest masses first makes the count the smallest number of cells that hold 95 %:
  // masses of 0.6, 0.3 and 0.1 need all three, as the first two hold 0.9. The total is summed
  // again in this order, so that held and total round alike.
  std::sort(masses.begin(), masses.end(), std::greater<double>());
  double total = 0.0;
  for (double mass : masses) total += mass;
  double held = 0.0;
  while (p.cellsFor95 < masses.size() && held < 0.95 * total) held += masses[p.cellsFor95++];
  return p;
}

namespace {

const double kTailShare = 0.01;  // of a marginal beyond a side, above which the window is too small
const double kStepMove = 0.1;    // of the step, by which a summary may move at twice the step

// Mass beyond a side, from the marginal at the side's nodes (`density[0]` at the side, then
// inwards at distances `distance[k]`): the exponential with the density and slope of the log of
// the marginal at the side, integrated outwards over `room`. The slope is that of the parabola
// through three nodes, which a Gaussian tail follows exactly, or of the line through two.
double tail_mass(const double density[3], const double distance[3], std::size_t nodes,
                 double room) {
  const double atSide = density[0];
  // Without density at the side, or without room beyond it, there is no tail, and the logs below
  // would have nothing to work on.
  if (!(atSide > 0.0) || room <= 0.0) return 0.0;
  const double inf = std::numeric_limits<double>::infinity();
  // The log of 0 gives no slope. The density rises toward the side, so it is held at its last
  // value over the room that is left; without a limit to the room the mass has none either.
  if (!(density[1] > 0.0)) return std::isinf(room) ? inf : atSide * room;  // rising from nothing
  const double g0 = std::log(atSide), g1 = std::log(density[1]), d1 = distance[1];
  double rate = (g1 - g0) / d1;  // > 0 when the density falls outwards
  if (nodes >= 3 && density[2] > 0.0) {
    const double g2 = std::log(density[2]), d2 = distance[2];
    // The slope at distance 0 of the parabola through the three logs. With even spacing, d2 = 2
    // d1, it becomes (-3 g0 + 4 g1 - g2) / (2 d1). A third node of density 0 has no log, and the
    // line through two is kept.
    rate = -g0 * (d1 + d2) / (d1 * d2) + g1 * d2 / (d1 * (d2 - d1)) - g2 * d1 / (d2 * (d2 - d1));
  }
  // A level density would make the formula below 0 / 0.
  if (rate == 0.0) return atSide * room;
  // The integral of atSide exp(-rate x) for x from 0 to room. With unlimited room it is atSide /
  // rate for a positive rate and infinite for a negative one, where the density still rises
  // outwards. expm1 keeps the digits when rate x room is small.
  return atSide * -std::expm1(-rate * room) / rate;
}

// The side's nodes of an axis, from the side inwards: at most three.
double side_tail(const std::vector<double>& nodes, const std::vector<double>& marginal, bool low,
                 double room) {
  const std::size_t n = std::min<std::size_t>(nodes.size(), 3);
  double density[3] = {0, 0, 0}, distance[3] = {0, 0, 0};
  for (std::size_t k = 0; k < n; ++k) {
    // The high side is read backwards, so index 0 is the side itself in both cases and the
    // distances grow inwards.
    const std::size_t at = low ? k : nodes.size() - 1 - k;
    density[k] = marginal[at];
    distance[k] = std::fabs(nodes[at] - (low ? nodes.front() : nodes.back()));
  }
  return tail_mass(density, distance, n, room);
}

// The nodes of an axis at twice the step: every other one, and the last.
std::vector<std::size_t> halved_axis(std::size_t count) {
  // Five nodes keep 0, 2, 4; four keep 0, 2, 3, so the window keeps its end although the last
  // interval is then a single step. Two nodes keep both and are no coarser. count must be at least
  // 1, as back() needs an element.
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < count; k += 2) kept.push_back(k);
  if (kept.back() != count - 1) kept.push_back(count - 1);
  return kept;
}

}  // namespace

std::string side_text(Side side, double bound, const char* column) {
  // Indexed by Side, so the texts must stand in the order of its values, as must the letters in
  // side_option. The row texts carry their parameter's name; the column ones stop short of it
  // because it can differ.
  static const char* const where[4] = {"the first row, e", "the last row, e", "the first column, ",
                                       "the last column, "};
  const bool e = side == kLowE || side == kHighE;
  return where[side] + std::string(e ? "" : column) + " = " + shown(bound);
}

const char* side_option(Side side) {
  static const char* const options[4] = {"-l", "-u", "-h", "-v"};
  return options[side];
}

GridChecks check_grid(const GridPosterior& p, const GridBounds& bounds) {
  GridChecks checks;
  const double inf = std::numeric_limits<double>::infinity();
  struct Axis {
    const std::vector<double>& nodes;
    const std::vector<double>& marginal;
    Side low, high;
    double lowRoom, highRoom;  // to the parameter's own bound
  };
  // The room is what lies between the window and the parameter's limits: e can go down to 0 and up
  // to 1, c down to 0 and upwards without end. The upper c side is therefore checked whenever c
  // has more than one value.
  const Axis axes[2] = {
      {p.grid.eValues, p.eMarginal, kLowE, kHighE, bounds.eLow, 1.0 - bounds.eHigh},
      {p.grid.cValues, p.cMarginal, kLowC, kHighC, bounds.cLow, inf}};
  for (const Axis& a : axes) {
    const std::size_t n = a.nodes.size();
    if (n < 2) continue;  // a fixed parameter
    // -1: the side is the parameter's own bound.
    const double low = a.lowRoom > kStepTolerance * bounds.step
                           ? side_tail(a.nodes, a.marginal, true, a.lowRoom)
                           : -1.0;
    const double high = a.highRoom > kStepTolerance * bounds.step
                            ? side_tail(a.nodes, a.marginal, false, a.highRoom)
                            : -1.0;
    // The marginal holds 1 inside the window, so a tail is measured against the window and both
    // tails together: 0.25 beyond one side and nothing beyond the other gives 0.25 / 1.25 = 0.2.
    // An infinite tail would come out as inf / inf, so share passes it on as it is, and a finite
    // tail opposite it becomes 0.
    const double whole = 1.0 + std::max(low, 0.0) + std::max(high, 0.0);
    const auto share = [&](double tail) { return std::isinf(tail) ? inf : tail / whole; };
    if (low >= 0.0) checks.tails.push_back({a.low, a.nodes[0], share(low)});
    if (high >= 0.0) checks.tails.push_back({a.high, a.nodes[n - 1], share(high)});
  }

  StepCheck& step = checks.step;
  // halved_axis keeps both nodes of such an axis, so a comparison would show it unmoved however
  // coarse it is. The return comes before step.done is set, and posterior_warnings reports a step
  // that is not done as one that cannot be checked.
  if ((p.grid.rowCount == 2) || (p.grid.columnCount == 2)) return checks;
  const std::vector<std::size_t> rows = halved_axis(p.grid.rowCount),
                                 columns = halved_axis(p.grid.columnCount);
  ParameterGrid coarse;
  coarse.step = 2.0 * p.grid.step;
  coarse.rowCount = static_cast<unsigned>(rows.size());
  coarse.columnCount = static_cast<unsigned>(columns.size());
  DoubleMatrix table(rows.size(), columns.size());
  for (std::size_t i : rows) coarse.eValues.push_back(p.grid.eValues[i]);
  for (std::size_t j : columns) coarse.cValues.push_back(p.grid.cValues[j]);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < columns.size(); ++j)
      table[i][j] = p.logLikelihood[rows[i]][columns[j]];
  // Every kept cell may be -inf where the finer table has its only possible cells.
  bool possible = false;
  for (std::size_t k = 0; k < table.rows() * table.columns(); ++k)
    possible = possible || !std::isinf(table.data()[k]);
  step.done = true;
  step.coarseStep = coarse.step;
  // compute_posterior throws on a table without a possible cell, so this case is caught first and
  // recorded as an infinite move, which posterior_warnings words in its own way.
  if (!possible) {
    step.largestMove = inf;
    step.moved = "every cell";
    return checks;
  }
  // The offset is 0 because the values come from logLikelihood, which has it taken off already.
  // The path would serve only the error that the test above rules out.
  const GridPosterior halved = compute_posterior(coarse, table, 0.0, "");
  step.e = halved.e;
  step.c = halved.c;
  struct Compared {
    std::string what;
    double fine, coarse;
    bool varies;
  };
  const std::string c = p.column;
  const Compared compared[6] = {
      {"e's mean", p.e.mean, halved.e.mean, p.grid.rowCount > 1},
      {"the lower end of e's interval", p.e.lower, halved.e.lower, p.grid.rowCount > 1},
      {"the upper end of e's interval", p.e.upper, halved.e.upper, p.grid.rowCount > 1},
      {c + "'s mean", p.c.mean, halved.c.mean, p.grid.columnCount > 1},
      {"the lower end of " + c + "'s interval", p.c.lower, halved.c.lower, p.grid.columnCount > 1},
      {"the upper end of " + c + "'s interval", p.c.upper, halved.c.upper, p.grid.columnCount > 1}};
  // Keeps the largest of the six moves together with its description. An axis of one value cannot
  // move and is passed over.
  for (const Compared& k : compared) {
    const double move = std::fabs(k.fine - k.coarse);
    if (k.varies && move > step.largestMove) {
      step.largestMove = move;
      step.moved = k.what + ", " + number_text(k.fine, 6) + " here and " +
                   number_text(k.coarse, 6) + " at twice the step";
    }
  }
  return checks;
}

std::vector<std::string> posterior_warnings(const GridPosterior& p, const GridBounds& bounds) {
  // check_grid computes a second posterior, so a caller that already has the checks should hand
  // them to the other overload instead of repeating that work here.
  return posterior_warnings(p, check_grid(p, bounds), bounds);
}

std::vector<std::string> posterior_warnings(const GridPosterior& p, const GridChecks& checks,
                                            const GridBounds& bounds) {
  std::vector<std::string> warnings;
  for (const SideTail& tail : checks.tails) {
    if (!(tail.share > kTailShare)) continue;
    const std::string parameter = tail.side == kLowE || tail.side == kHighE ? "e" : p.column;
    const bool low = tail.side == kLowE || tail.side == kLowC;
    const std::string move = std::string(low ? "lower " : "raise ") + side_option(tail.side) +
                             " (now " + shown(tail.bound) +
                             (tail.side == kHighE ? ", at most 1)"
                              : low               ? ", at least 0)"
                                                  : ")");
    if (std::isinf(tail.share))
      warnings.push_back("the marginal posterior of " + parameter + " does not fall toward " +
                         side_text(tail.side, tail.bound, p.column) +
                         ", so the window cuts off an unknown share of it: " + move);
    else
      warnings.push_back("an estimated " + percent(tail.share) + " of the marginal posterior of " +
                         parameter + " lies beyond " + side_text(tail.side, tail.bound, p.column) +
                         " (more than 1 %), so the window cuts the posterior off: " + move);
  }
  const std::string around =
      "use a smaller step on a window around e = " + shown(p.grid.eValues[p.mapRow]) + ", " +
      p.column + " = " + shown(p.grid.cValues[p.mapColumn]);
  // The limit goes with the step: at a step of 0.01, a mean or an end of an interval that moves by
  // more than 0.001 at twice the step gives a warning.
  const StepCheck& step = checks.step;
  if (!step.done)
    warnings.push_back("the step -s " + shown(bounds.step) +
                       " cannot be checked: an axis of two values cannot be compared with the "
                       "same table at twice the step: " +
                       around);
  else if (step.largestMove > kStepMove * bounds.step)
    warnings.push_back(
        std::isinf(step.largestMove)
            ? "the step -s " + shown(bounds.step) +
                  " is too coarse to resolve the posterior: at twice the step every cell is "
                  "impossible: " +
                  around
            : "the step -s " + shown(bounds.step) +
                  " is too coarse to resolve the posterior: at twice the step the means and 95 % "
                  "intervals move by up to " +
                  number_text(step.largestMove, 2) + " (more than a tenth of the step; " +
                  step.moved + "): " + around);
  return warnings;
}

void write_posterior_csv(std::FILE* out, const GridPosterior& p) {
  std::fprintf(out, "e,%s,loglik,posterior\n", p.column);
  for (std::size_t i = 0; i < p.grid.rowCount; ++i)
    for (std::size_t j = 0; j < p.grid.columnCount; ++j) {
      const double value = p.logLikelihood[i][j];
      // Infinity is spelled out here instead of being left to number_text. For a table from
      // read_loglik_table it can only be the negative one, since that function refuses the other.
      const std::string logText = std::isinf(value) ? "-Inf" : number_text(value, kExactDigits);
      std::fprintf(out, "%.15g,%.15g,%s,%.17g\n", p.grid.eValues[i], p.grid.cValues[j],
                   logText.c_str(), p.density[i][j]);
    }
}

DoubleMatrix posterior_cell_masses(const ParameterGrid& grid, const DoubleMatrix& table) {
  const std::size_t rows = table.rows(), columns = table.columns();
  DoubleMatrix masses(rows, columns, 0.0);
  const double* cells = table.data();
  // compute_posterior would throw on such a table; here it gives masses of 0. The result therefore
  // sums to 1, up to rounding, or to 0, and a caller can tell the two apart.
  if (std::all_of(cells, cells + rows * columns, [](double value) { return std::isinf(value); }))
    return masses;
  // No offset needs to be taken off: a constant added to every cell cancels when the density is
  // normalised.
  const GridPosterior p = compute_posterior(grid, table, 0.0, "");
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j)
      masses[i][j] = p.eWeights[i] * p.cWeights[j] * p.density[i][j];
  return masses;
}

namespace {

// Whole steps from 0 to `bound`, when it is one (up to kStepTolerance of a step).
std::optional<long> whole_steps(double bound, double step) {
  // 0.3 / 0.1 comes out as 2.9999999999999996 and still counts as 3 steps, while 0.25 / 0.1 = 2.5
  // gives nullopt.
  const double steps = bound / step;
  const double nearest = std::round(steps);
  if (std::fabs(steps - nearest) > kStepTolerance) return std::nullopt;
  return static_cast<long>(nearest);
}

// The grid axis an estimator builds from these bounds: whether its nodes are all one step apart.
bool regular_axis(double lower, double upper, double step) {
  // From 0 to 0.95 by 0.1 there are 9.5 steps but 10 nodes, 9 intervals, so the axis is uneven by
  // half a step; from 0 to 0.9 both numbers are 9.
  const unsigned count = axis_length(lower, upper, step);
  return std::fabs((upper - lower) / step - (count - 1.0)) <= kStepTolerance;
}

// The upper bound nearest to `upper` below it (direction -1) or above it (+1), as it would be
// typed, that gives a regular axis from `lower`; empty when none within a few steps does.
std::string regular_upper(double lower, double upper, double step, int direction) {
  const unsigned count = axis_length(lower, upper, step);
  // count - 1 whole steps stay at or below upper and count steps pass it, so the two directions
  // start on either side of it: for 0 to 0.95 by 0.1 they try 0.9 and 1 first.
  long steps = direction < 0 ? static_cast<long>(count) - 1 : static_cast<long>(count);
  for (int tries = 0; tries < 20 && steps >= 1; ++tries, steps += direction) {
    const std::string text = shown(lower + static_cast<double>(steps) * step);
    // The candidate is judged as its printed text reads back, because that is what a user will
    // type. Where the shorter text makes the axis uneven, the next number of steps is tried.
    const double candidate = std::strtod(text.c_str(), nullptr);
    if (direction < 0 && !(candidate < upper)) continue;
    if (regular_axis(lower, candidate, step) &&
        axis_length(lower, candidate, step) == static_cast<unsigned>(steps + 1))
      return text;
  }
  return "";
}

// What keeps one axis from the forecast's layout, or "" when nothing does. Sets `lead` to the
// zero rows (columns) the layout puts before it.
std::string axis_problem(const char* name, const char* rowWord, char lowOption, char highOption,
                         double lower, double upper, double step, std::size_t count,
                         std::size_t& lead) {
  const std::string low = std::string("-") + lowOption, high = std::string("-") + highOption;
  if (lower < -kStepTolerance * step)
    return low + " " + shown(lower) + " is below " + name + " = 0, where the forecast's " +
           rowWord + "s start: use " + low + " 0 or above";
  const std::optional<long> steps = whole_steps(lower, step);
  if (!steps) {
    // The whole steps on either side are offered: for a lower bound of 0.025 and a step of 0.01
    // these are 0.02 and 0.03.
    const double below = std::floor(lower / step) * step, above = std::ceil(lower / step) * step;
    return low + " " + shown(lower) + " is not a whole number of steps from " + name +
           " = 0: use " + low + " " + shown(below) + " or " + low + " " + shown(above);
  }
  // A lower bound of 0.2 with a step of 0.1 puts two rows, 0 and 0.1, before the window. The first
  // test has refused bounds below 0 by more than the tolerance, so the rounded number of steps is
  // not negative here.
  lead = static_cast<std::size_t>(*steps);
  if (!regular_axis(lower, upper, step)) {
    const double gap = upper - (lower + static_cast<double>(count - 2) * step);
    std::string text = "the last " + std::string(rowWord) + ", " + name + " = " + shown(upper) +
                       " (" + high + "), lies " + shown(gap) +
                       " after the one before it, not one step";
    // Either text is empty when no bound within reach gives an even axis, and then it is not
    // offered.
    const std::string down = regular_upper(lower, upper, step, -1),
                      up = regular_upper(lower, upper, step, +1);
    text += ": use";
    if (!down.empty()) text += " " + high + " " + down;
    if (!down.empty() && !up.empty()) text += " or";
    if (!up.empty()) text += " " + high + " " + up;
    return text;
  }
  // Happens only for an axis of one value at 0, with no zeros before it. forecast_weights scales
  // by the number of intervals, which would be 0.
  if (lead + count < 2)
    return "the table would hold the single " + std::string(rowWord) + " " + name +
           " = 0, and the forecast draws from at least two: use " + high + " above " + low;
  return "";
}

}  // namespace

ForecastLayout forecast_layout(const ParameterGrid& grid, const GridBounds& bounds) {
  ForecastLayout layout;
  std::vector<std::string> problems;
  // Both axes are examined before anything is thrown, so one message names all the bounds to
  // change. The lead counts are set through the references passed here.
  for (const std::string& problem :
       {axis_problem("e", "row", 'l', 'u', bounds.eLow, bounds.eHigh, bounds.step, grid.rowCount,
                     layout.leadRows),
        axis_problem("c", "column", 'h', 'v', bounds.cLow, bounds.cHigh, bounds.step,
                     grid.columnCount, layout.leadColumns)})
    if (!problem.empty()) problems.push_back(problem);
  if (!problems.empty()) {
    std::string text =
        "this grid cannot be written as a forecast table (rows e = i s and "
        "columns c = j s from 0, s = -s " +
        shown(bounds.step) + "): ";
    for (std::size_t k = 0; k < problems.size(); ++k) text += (k == 0 ? "" : "; ") + problems[k];
    throw InputError(text +
                     ". Run the estimator again with the bounds suggested and give the "
                     "same bounds here");
  }
  layout.rows = layout.leadRows + grid.rowCount;
  layout.columns = layout.leadColumns + grid.columnCount;
  return layout;
}

DoubleMatrix forecast_weights(const GridPosterior& p, const ForecastLayout& layout) {
  const std::size_t R = layout.rows, C = layout.columns;
  DoubleMatrix weights(R, C, 0.0);
  // The forecast weighs a cell by the table's trapezoid rule, which counts the window's first row
  // (column) as an inner one when zeros come before it; the posterior gives it half an interval.
  // Halved there, each cell is drawn with its posterior mass.
  const double firstRow = layout.leadRows > 0 ? 0.5 : 1.0;
  const double firstColumn = layout.leadColumns > 0 ? 0.5 : 1.0;
  // Only the cells of the window are filled; the rows and columns before it keep the 0 they were
  // created with.
  for (std::size_t i = 0; i < p.grid.rowCount; ++i)
    for (std::size_t j = 0; j < p.grid.columnCount; ++j)
      weights[layout.leadRows + i][layout.leadColumns + j] =
          (i == 0 ? firstRow : 1.0) * (j == 0 ? firstColumn : 1.0) * p.density[i][j];
  double sum = 0.0;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j) {
      sum += trapezoid_weight(i, R) * trapezoid_weight(j, C) * weights[i][j];
    }
  // After scaling, the trapezoid sum equals (R - 1)(C - 1), the number of grid squares, which is
  // what a table of ones would give. forecast_layout ensures that both factors are above 0.
  const double scale = static_cast<double>(R - 1) * static_cast<double>(C - 1) / sum;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j) weights[i][j] *= scale;
  return weights;
}

void write_forecast_table(std::FILE* out, const DoubleMatrix& weights) {
  // Tabs separate the values and a newline ends each row, the last one too; 17 digits let each
  // double read back unchanged.
  for (std::size_t i = 0; i < weights.rows(); ++i)
    for (std::size_t j = 0; j < weights.columns(); ++j)
      std::fprintf(out, j + 1 < weights.columns() ? "%.17g\t" : "%.17g\n", weights[i][j]);
}

}  // namespace velquorn

// End-to-end runs of VELQUORN_summary, and its forecast table read by VELQUORN_future_MPI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_frame.hpp"
#include "summary_options.hpp"
#include "summary_run.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// The tests run VELQUORN_summary on tables with known answers and compare its console text,
// warnings, CSV, JSON and forecast table with values worked out here. A test usually picks a Grid
// and a Surface, has estimator_table write the log-likelihoods with the offset added, puts that
// file beside the observations in a ScratchDir, and starts the program through run_single or
// run_mpi. expected_summary recomputes the posterior figures by a separate route, and
// hand_written_forecast_table does so for the forecast weights. Some tests then feed the forecast
// table to VELQUORN_future_MPI, so the summary has to run before the forecast in the same
// directory.
const char* kProgram = "VELQUORN_summary";
using Surface = std::function<double(double e, double c)>;

// The nodes an estimator puts on an axis: lower + k s, the last one exactly the upper bound.
std::vector<double> axis(double lower, double upper, double step) {
  // The cast truncates, so a range that is not a whole number of steps gets no extra node: (1 - 0)
  // / 0.3 + 1 = 4.33 gives 4 nodes, 0, 0.3, 0.6 and 1, and the last interval is 0.4 wide instead
  // of 0.3. With upper equal to lower the count is 1 and the axis is that single value.
  const unsigned count = static_cast<unsigned>((upper - lower) / step + 1);
  std::vector<double> nodes;
  for (unsigned k = 0; k + 1 < count; ++k) nodes.push_back(k * step + lower);
  // Pushed as given instead of computed, so the bound carries no rounding from k * step and an
  // uneven remainder ends up in the last interval.
  nodes.push_back(upper);
  return nodes;
}

// The values of e are the table's rows and those of c its columns. Spacing may be uneven, so code
// that integrates over a Grid takes its widths from neighbouring nodes and not from a step.
struct Grid {
  std::vector<double> e, c;
};

// A table as the estimators write it: "%.20lf" and a tab per value, the offset added.
std::string estimator_table(const Grid& g, const Surface& f, double offset) {
  std::string text;
  char value[64];
  for (double e : g.e) {
    for (double c : g.c) {
      // A surface value of -infinity stays -infinity after the offset is added and is printed as
      // "-inf", which is how an impossible cell reaches the program. The tab follows the last
      // value of a row too, unlike in the forecast table.
      std::snprintf(value, sizeof value, "%.20lf\t", f(e, c) + offset);
      text += value;
    }
    text += "\n";
  }
  return text;
}

// Three lines: Y = 3, so the offsets are 40 ln 10 and 64 ln 10.
const char* kObservations = "1\t0\n0\t1\n1\t1\n";
// The program prints these as (15 Y - 5) ln 10 and (24 Y - 8) ln 10. With Y = 3 that is 40 ln 10 =
// 92.103404 and 64 ln 10 = 147.365446, so changing the number of lines in kObservations means
// changing both factors.
const double kPlainOffset = 40 * std::log(10.0), kScreenedOffset = 64 * std::log(10.0);

// e ~ Beta(4, 9) and c ~ Gamma(5, scale 0.08), up to a constant: -inf at e = 0, e = 1 and c = 0.
double beta_gamma(double e, double c) {
  // The coefficients are the shape parameters less one: 3 and 8 for Beta(4, 9), 4 for Gamma(5).
  // Infinities can only be negative here and the other terms are finite, so no sum on the grids
  // becomes NaN. The -20 shifts the log integral without moving the means, deviations or
  // quantiles.
  return 3 * std::log(e) + 8 * std::log(1 - e) + 4 * std::log(c) - c / 0.08 - 20;
}

// What the summary should print, computed here another way: plain sums over the nodes with the
// weights spelled out, and the quantiles by bisection on the distribution function.
struct Expected {
  // In the arrays, index 0 is e and index 1 is c, the order in which the program prints its two
  // lines.
  double mapE, mapC, mapLog, mean[2], sd[2], lower[2], upper[2], logMarginal, logIntegral;
};

// The trapezoid weight of node k: half the distance to each neighbour, with an end node having
// only one. Nodes 0, 0.3, 0.6, 1 weigh 0.15, 0.3, 0.35 and 0.2, which add up to the length 1. An
// axis of one node has no width, so it weighs 1 and its sum is just the value there.
double half_width(const std::vector<double>& x, std::size_t k) {
  if (x.size() == 1) return 1.0;
  double left = k > 0 ? x[k] - x[k - 1] : 0.0, right = k + 1 < x.size() ? x[k + 1] - x[k] : 0.0;
  return (left + right) / 2;
}

// The piecewise-linear density's distribution function at x: whole intervals, then the part of
// the last one, each a trapezoid, which is exact for a linear piece.
double cdf(const std::vector<double>& x, const std::vector<double>& p, double at) {
  // The result is not normalised: it runs from 0 at or below the first node to the full area at or
  // beyond the last one, and callers compare it with a fraction of that area. For nodes 0 and 1
  // with densities 0 and 2, the value at 0.5 is 0.5 * (0 + 1) / 2 = 0.25 of a total of 1.
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < x.size(); ++k) {
    if (at <= x[k]) break;
    const double end = std::min(at, x[k + 1]);
    // The density at the point where the integration stops, interpolated between the interval's
    // ends. For a whole interval, end is x[k + 1] and this is p[k + 1].
    const double pEnd = p[k] + (p[k + 1] - p[k]) * (end - x[k]) / (x[k + 1] - x[k]);
    sum += (end - x[k]) * (p[k] + pEnd) / 2;
  }
  return sum;
}

double bisect_quantile(const std::vector<double>& x, const std::vector<double>& p, double q) {
  const double total = cdf(x, p, x.back());
  double lo = x.front(), hi = x.back();
  // Each pass halves the bracket, so 200 passes go well past the resolution of a double, and lo
  // and hi end up equal or next to each other.
  for (int k = 0; k < 200; ++k) {
    const double mid = (lo + hi) / 2;
    (cdf(x, p, mid) < q * total ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// One pass over the cells finds the maximum, both marginals and the total mass; the moments and
// quantiles then come from the marginals alone. Nothing is rescaled before exp, so a new surface
// must keep its values in a range where exp neither overflows nor vanishes everywhere.
Expected expected_summary(const Grid& g, const Surface& f) {
  Expected x{};
  x.mapLog = -INFINITY;
  std::vector<double> pe(g.e.size(), 0.0), pc(g.c.size(), 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < g.e.size(); ++i)
    for (std::size_t j = 0; j < g.c.size(); ++j) {
      const double value = f(g.e[i], g.c[j]);
      // The strict comparison keeps the first of equal maxima in row order, and a cell of
      // -infinity can never become the maximum.
      if (value > x.mapLog) x.mapLog = value, x.mapE = g.e[i], x.mapC = g.c[j];
      const double like = std::exp(value);  // the surfaces here stay far from the double range
      // The marginal of e integrates over c, so it takes the column's width and leaves out the
      // row's own; the marginal of c does the reverse. The row's width enters later, when the
      // moments are summed over e.
      pe[i] += half_width(g.c, j) * like;
      pc[j] += half_width(g.e, i) * like;
      total += half_width(g.e, i) * half_width(g.c, j) * like;
    }
  x.logIntegral = std::log(total);
  // A flat prior has density 1 / area over the window, so the marginal likelihood is the integral
  // divided by that area. On a window of 1 by 2 the two logs differ by ln 2. Both axes need at
  // least two nodes, or the area is 0.
  x.logMarginal = x.logIntegral - std::log((g.e.back() - g.e.front()) * (g.c.back() - g.c.front()));
  const std::vector<double>* nodes[2] = {&g.e, &g.c};
  const std::vector<double>* marginals[2] = {&pe, &pc};
  for (int a = 0; a < 2; ++a) {
    const auto& n = *nodes[a];
    const auto& p = *marginals[a];
    // m0, m1 and m2 are the sums of weight times density times 1, x and x squared. Dividing by m0
    // normalises them, so the marginals can stay unscaled.
    double m0 = 0, m1 = 0, m2 = 0;
    for (std::size_t k = 0; k < n.size(); ++k) {
      m0 += half_width(n, k) * p[k];
      m1 += half_width(n, k) * p[k] * n[k];
      m2 += half_width(n, k) * p[k] * n[k] * n[k];
    }
    x.mean[a] = m1 / m0;
    // Variance as the mean square less the squared mean, taken over the nodes with trapezoid
    // weights, so it carries the grid's discretisation just as the program's printed value does.
    x.sd[a] = std::sqrt(m2 / m0 - x.mean[a] * x.mean[a]);
    x.lower[a] = bisect_quantile(n, p, 0.025);
    x.upper[a] = bisect_quantile(n, p, 0.975);
  }
  return x;
}

// Reads the number right after the first occurrence of the label, so the label must be unique in
// the text or the wanted one must come first. strtod skips leading blanks and stops at the first
// character that is not part of a number, such as a bracket or comma.
double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label << " in\n" << text;
  // A missing label gives NAN, which fails the caller's EXPECT_NEAR as well instead of passing as
  // some plausible number.
  return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Printed with six significant digits (%.6g) or six decimals (%.6f).
void expect_printed(double printed, double expected, const char* what) {
  // Rounding to six significant digits moves a value by at most 5 parts in a million, just under
  // the relative 6e-6. Rounding to six decimals moves it by at most 5e-7, which the absolute 1e-6
  // covers for small values.
  EXPECT_NEAR(printed, expected, std::max(1e-6, 6e-6 * std::fabs(expected))) << what;
}

// The same surface is written once with each estimator's offset, and both runs are held to one set
// of expected numbers. A wrong offset would shift the three log values but leave the moments
// alone, so both kinds are checked.
TEST(SummaryProgram, MomentsAndIntervalsOfAKnownSurfaceFromEitherEstimator) {
  const Grid g{axis(0, 1, 0.01), axis(0, 2, 0.01)};
  const Expected x = expected_summary(g, beta_gamma);
  for (bool screened : {false, true}) {
    // A fresh directory for each turn, so the second run cannot pick up anything from the first.
    ScratchDir dir;
    write_file(dir.file("input.txt"), kObservations);
    write_file(dir.file("loglik.txt"),
               estimator_table(g, beta_gamma, screened ? kScreenedOffset : kPlainOffset));
    std::vector<std::string> args{"-v", "2"};
    if (screened) args.push_back("--screened");
    const RunResult run = run_single(kProgram, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no warning for a posterior well inside its window";
    const std::vector<std::string> lines = lines_of(run.out);
    // The count is an ASSERT because the code below indexes the lines directly: heading, grid,
    // offset, maximum, e, c and the two log integrals.
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[0], "Posterior of (e, c) from loglik.txt, flat prior over the window:");
    EXPECT_EQ(lines[1], "\tgrid 101x201, e from 0 to 1, c from 0 to 2, step 0.01");
    EXPECT_EQ(lines[2],
              screened
                  ? "\toffset removed: (24 Y - 8) ln 10 = 147.365446, Y = 3 lines of input.txt"
                  : "\toffset removed: (15 Y - 5) ln 10 = 92.103404, Y = 3 lines of input.txt");
    // The modes are 3 / 11 = 0.2727 for e and 4 * 0.08 = 0.32 for c, so the best nodes at step
    // 0.01 are 0.27 and 0.32. The 47 characters stop before the "=", and the value is compared
    // with a tolerance on its own.
    EXPECT_EQ(lines[3].substr(0, 47), "Maximum posterior: e=0.27 c=0.32 log-likelihood");
    expect_printed(number_after(run.out, "log-likelihood="), x.mapLog, "MAP log-likelihood");
    // Checks the wording and order of the line only; the numbers matched by \S+ are compared one
    // by one in the loop.
    EXPECT_TRUE(std::regex_match(
        lines[4], std::regex("e: mean=\\S+ sd=\\S+ 95% credible interval=\\[\\S+, \\S+\\]")));
    const char* names[2] = {"e: ", "c: "};
    for (int a = 0; a < 2; ++a) {
      const std::string line = lines[4 + a];
      ASSERT_EQ(line.substr(0, 3), names[a]);
      expect_printed(number_after(line, "mean="), x.mean[a], "mean");
      expect_printed(number_after(line, "sd="), x.sd[a], "sd");
      expect_printed(number_after(line, "interval=["), x.lower[a], "2.5 %");
      // The first comma followed by a blank in this line is the one between the interval's two
      // ends, so the label finds the upper end.
      expect_printed(number_after(line, ", "), x.upper[a], "97.5 %");
    }
    expect_printed(number_after(run.out, "Log marginal likelihood over the window: "),
                   x.logMarginal, "log marginal likelihood");
    expect_printed(number_after(run.out, "Log likelihood integrated over the window: "),
                   x.logIntegral, "log integral");
  }
  // And near the continuous truth: Beta(4, 9) has mean 4/13, sd sqrt(36/2366); Gamma(5, 0.08)
  // mean 0.4, sd 0.08 sqrt(5); the integral is B(4, 9) 24 0.08^5 e^-20.
  EXPECT_NEAR(x.mean[0], 4.0 / 13, 1e-4);
  // The variance of Beta(4, 9) is 4 * 9 / (13^2 * 14) = 36 / 2366. These last checks tie
  // expected_summary itself to closed forms, so an error shared by it and the program would still
  // show.
  EXPECT_NEAR(x.sd[0], std::sqrt(36.0 / 2366), 1e-4);
  EXPECT_NEAR(x.mean[1], 0.4, 1e-4);
  EXPECT_NEAR(x.sd[1], 0.08 * std::sqrt(5.0), 1e-4);
  // B(4, 9) is 3! 8! / 12! = 6 * 40320 / 479001600, and 24 is 4!, the gamma function at 5. The
  // window's end at c = 2 is 25 scales out, so the tail it cuts off is far below the 1e-3 allowed.
  EXPECT_NEAR(x.logIntegral, std::log(6.0 * 40320 / 479001600 * 24 * std::pow(0.08, 5)) - 20, 1e-3);
}

// The last row interval and the last column interval are both 0.4 wide against a step of 0.3. The
// row weights are then 0.15, 0.3, 0.35 and 0.2, and a program that weighed the nodes by the step
// alone would print other means and intervals.
TEST(SummaryProgram, UnevenLastIntervalsWeighByTheirWidth) {
  // -s 0.3 puts the rows at 0, 0.3, 0.6, 1 and the columns at 0.2, 0.5, 0.8, 1.1, 1.5.
  const Grid g{axis(0, 1, 0.3), axis(0.2, 1.5, 0.3)};
  // 1.3 / 0.3 + 1 = 5.33 truncates to 5. Should the count change, the table would no longer have
  // the shape that the options below describe.
  ASSERT_EQ(g.c.size(), 5u);
  // The logarithm stays finite because the columns start at 0.2. The squared difference ties e to
  // c, so the surface is not a product of its marginals.
  const Surface f = [](double e, double c) { return -3 * e + std::log(c) - (e - c) * (e - c); };
  const Expected x = expected_summary(g, f);
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, f, kPlainOffset));
  const RunResult run = run_single(kProgram, {"-s", "0.3", "-h", "0.2", "-v", "1.5"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  for (int a = 0; a < 2; ++a) {
    expect_printed(number_after(lines[4 + a], "mean="), x.mean[a], "mean");
    expect_printed(number_after(lines[4 + a], "sd="), x.sd[a], "sd");
    expect_printed(number_after(lines[4 + a], "interval=["), x.lower[a], "2.5 %");
    expect_printed(number_after(lines[4 + a], ", "), x.upper[a], "97.5 %");
  }
  expect_printed(number_after(run.out, "Log marginal likelihood over the window: "), x.logMarginal,
                 "log marginal likelihood");
}

TEST(SummaryProgram, CsvInLongFormat) {
  ScratchDir dir;
  const Grid g{axis(0, 1, 0.25), axis(0.5, 1, 0.25)};
  // The row e = 0 is impossible, which shows how the CSV writes such a cell: -Inf for the
  // log-likelihood and exactly 0 for the density.
  const Surface f = [](double e, double c) { return e == 0 ? -INFINITY : -2 * e - c; };
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("t.txt"), estimator_table(g, f, kPlainOffset));
  const RunResult run = run_single(
      kProgram, {"-q", "t.txt", "-s", "0.25", "-h", "0.5", "--csv", "post.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_file(dir.file("post.csv")));
  ASSERT_EQ(lines.size(), 1u + 5 * 3);
  EXPECT_EQ(lines[0], "e,c,loglik,posterior");
  EXPECT_EQ(lines[1], "0,0.5,-Inf,0");
  EXPECT_EQ(lines[3], "0,1,-Inf,0");
  // The density integrates to 1 by the trapezoid rule: (sum of w_e w_c exp(f)) normalises it.
  double total = 0.0;
  for (std::size_t i = 0; i < g.e.size(); ++i)
    for (std::size_t j = 0; j < g.c.size(); ++j)
      total += half_width(g.e, i) * half_width(g.c, j) * std::exp(f(g.e[i], g.c[j]));
  // Starts at the second row because a stream does not read "-Inf" into a double; the first row
  // was compared as text above.
  for (std::size_t i = 1; i < g.e.size(); ++i)
    for (std::size_t j = 0; j < g.c.size(); ++j) {
      std::istringstream in(lines[1 + i * 3 + j]);
      double e, c, loglik, density;
      char comma;
      ASSERT_TRUE(in >> e >> comma >> c >> comma >> loglik >> comma >> density)
          << lines[1 + i * 3 + j];
      // Exact equality holds because multiples of 0.25 have exact binary forms. A step such as 0.1
      // would need a tolerance here.
      EXPECT_EQ(e, g.e[i]);
      EXPECT_EQ(c, g.c[j]);
      // The log-likelihood went through adding the offset, printing and subtracting it again,
      // which costs a few units in the last place of a number near 92, well inside 1e-12.
      EXPECT_NEAR(loglik, f(e, c), 1e-12);
      EXPECT_NEAR(density, std::exp(f(e, c)) / total, 1e-12);
    }
}

// The weights the forecast should get, from the formula: zero below the lower bounds, each cell's
// posterior mass (the density times its trapezoid area in the window) over the weight the
// forecast's walk gives it in the R x C table, scaled so that the walk's sum is (R - 1)(C - 1);
// written as any user would.
std::string hand_written_forecast_table(const Grid& g, const Surface& f, double step) {
  // The number of padding rows between 0 and the window's first row. The quotient is rounded, not
  // truncated, since a division that comes out just under a whole number would otherwise lose a
  // row. A lower bound of 0.2 at step 0.1 gives 2.
  const std::size_t leadR = static_cast<std::size_t>(std::lround(g.e[0] / step));
  const std::size_t leadC = static_cast<std::size_t>(std::lround(g.c[0] / step));
  // With e from 0.2 to 0.8 and c from 0.1 to 0.4 at step 0.1, the table has 2 + 7 = 9 rows and 1 +
  // 4 = 5 columns.
  const std::size_t R = leadR + g.e.size(), C = leadC + g.c.size();
  std::vector<std::vector<double>> w(R, std::vector<double>(C, 0.0));
  double sum = 0.0;
  for (std::size_t i = 0; i < g.e.size(); ++i)
    for (std::size_t j = 0; j < g.c.size(); ++j) {
      const std::size_t r = leadR + i, k = leadC + j;
      // The walk halves the border of the whole table, padding included, not the border of the
      // window. The two first rows coincide only when the window starts at 0.
      const double walk = (r == 0 || r == R - 1 ? 0.5 : 1.0) * (k == 0 || k == C - 1 ? 0.5 : 1.0);
      const double mass = half_width(g.e, i) * half_width(g.c, j) * std::exp(f(g.e[i], g.c[j]));
      // Dividing by the walk's factor makes it cancel when the forecast multiplies it back in. At
      // step 0.1 a first window row sitting behind padding has width 0.05 and walk factor 1, so
      // its weight is half that of an inner row with the same likelihood; without padding it is
      // 0.05 / 0.5, the same as an inner row.
      w[r][k] = mass / walk;
      sum += walk * w[r][k];
    }
  std::ostringstream out;
  out.precision(17);
  // A table of ones has the walk's sum (R - 1)(C - 1), so after this scaling a flat posterior on
  // an unpadded, even grid gets the weight 1 in every cell.
  const double scale = (static_cast<double>(R) - 1.0) * (static_cast<double>(C) - 1.0) / sum;
  for (auto& row : w)
    for (std::size_t k = 0; k < C; ++k) out << row[k] * scale << (k + 1 < C ? "\t" : "\n");
  return out.str();
}

// Splits each line into its numbers. Reading stops at the first thing that is not a number, so a
// damaged line yields a short row and not an error.
std::vector<std::vector<double>> table_values(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const auto& line : lines_of(text)) {
    std::istringstream in(line);
    rows.emplace_back();
    double v;
    while (in >> v) rows.back().push_back(v);
  }
  return rows;
}

TEST(SummaryProgram, ForecastTableDrawsAsAHandWrittenOne) {
  const double step = 0.05;
  const Grid g{axis(0, 1, step), axis(0, 1, step)};
  // The two peaks and widths differ and the e * c term links the axes, so a table with rows and
  // columns swapped would not match.
  const Surface f = [](double e, double c) {
    return -std::pow((e - 0.4) / 0.15, 2) / 2 - std::pow((c - 0.6) / 0.2, 2) / 2 + e * c;
  };
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, f, kPlainOffset));
  const RunResult run =
      run_single(kProgram, {"-s", "0.05", "--forecast-table", "converted.txt"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string converted = read_file(dir.file("converted.txt"));
  write_file(dir.file("hand.txt"), hand_written_forecast_table(g, f, step));

  // The layout: 21 lines, each ending in a newline, values apart by tabs, none after the last.
  const std::vector<std::string> lines = lines_of(converted);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(converted.back(), '\n');
  for (const auto& line : lines) {
    EXPECT_NE(line.back(), '\t');
    // Twenty tabs separate 21 values, which together with the check above rules out a trailing
    // tab.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 20);
  }
  const auto mine = table_values(converted), theirs = table_values(read_file(dir.file("hand.txt")));
  // The tolerance is relative for large weights and absolute for those near zero, since both
  // tables come from sums done in different orders.
  for (std::size_t i = 0; i < 21; ++i)
    for (std::size_t j = 0; j < 21; ++j)
      EXPECT_NEAR(mine[i][j], theirs[i][j], 1e-12 * (1 + theirs[i][j]));

  write_file(dir.file("last.txt"), "0.7\t0.4\t1\n");
  std::string tallies[2], draws[2];
  const char* tables[2] = {"converted.txt", "hand.txt"};
  for (int k = 0; k < 2; ++k) {
    const RunResult forecast = run_mpi(
        2, "VELQUORN_future_MPI",
        {"-q", tables[k], "-u", "0.05", "-i", "last.txt", "-n", "200", "-a", "10", "--seed", "11"},
        dir.path(), true);
    ASSERT_EQ(forecast.status, 0) << forecast.err;
    EXPECT_NE(forecast.out.find("21X21 posterior distribution\n"), std::string::npos);
    // Read before the next turn, because both forecasts run in the same directory and this file
    // has the same name in each.
    tallies[k] = read_file(dir.file("pext_future.txt"));
    for (const std::string& rankOut : forecast.rankOut)
      for (const auto& line : lines_of(rankOut))
        if (line.rfind("e=", 0) == 0) draws[k] += line + "\n";
  }
  // Both forecasts use the seed 11 and differ only in their weight table, so tables that agree
  // must lead to the same draws and the same tallies.
  EXPECT_EQ(tallies[0], tallies[1]);
  EXPECT_EQ(draws[0], draws[1]);
  // One draw for each of the 200 asked for with -n. It also keeps the comparison above from
  // passing on two strings without any draws.
  EXPECT_EQ(std::count(draws[0].begin(), draws[0].end(), '\n'), 200);
}

// The forecast table holds weights alone: the summary names the terms the forecast must be given.
TEST(SummaryProgram, ForecastTableOfAnExtendedModelSaysTheTermsTheForecastNeeds) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("J.txt"), "2\t2\n2\t2\n2\t2\n");
  // The table comes from the real estimator here, because the summary is not told the model's
  // options on its own command line and has to learn them from what the estimator left in the
  // directory.
  const RunResult table = run_single("VELQUORN_MPI",
                                     {"-s", "0.25", "-h", "0.25", "-f", "0.6", "--colonisation",
                                      "sigmoid", "-g", "0.1", "--order", "simultaneous"},
                                     dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  const RunResult run = run_single(
      kProgram, {"-s", "0.25", "-h", "0.25", "--forecast-table", "weights.txt"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Searched for, not compared whole, so further messages about this coarse grid do not matter.
  // The expected text names --rescue 0 although the estimator was not given that option: the value
  // in force counts, not just what was typed.
  EXPECT_NE(run.err.find("weights.txt holds the weights of the table's cells alone, which were "
                         "computed with --colonisation sigmoid -g 0.1 --order simultaneous "
                         "--rescue 0: give VELQUORN_future_MPI the same options"),
            std::string::npos)
      << run.err;
}

TEST(SummaryProgram, LowerBoundsArePaddedWithZeros) {
  // Seven rows and four columns, which the forecast table must extend down to e = 0 and c = 0
  // because its cells stand for whole steps from 0.
  const Grid g{axis(0.2, 0.8, 0.1), axis(0.1, 0.4, 0.1)};
  const Surface f = [](double e, double c) { return -10 * (e - 0.3) * (e - 0.3) - c; };
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, f, kPlainOffset));
  const RunResult run = run_single(kProgram,
                                   {"-s", "0.1", "-l", "0.2", "-u", "0.8", "-h", "0.1", "-v", "0.4",
                                    "--forecast-table", "f.txt"},
                                   dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(dir.file("f.txt"));
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 9u);  // e = 0, 0.1 padded, then 0.2 .. 0.8
  EXPECT_EQ(lines[0], "0\t0\t0\t0\t0");
  EXPECT_EQ(lines[1], "0\t0\t0\t0\t0");
  const auto mine = table_values(text),
             theirs = table_values(hand_written_forecast_table(g, f, 0.1));
  for (std::size_t i = 0; i < 9; ++i) {
    ASSERT_EQ(mine[i].size(), 5u);
    EXPECT_EQ(lines[i].substr(0, 2), "0\t") << "c = 0 padded";
    for (std::size_t j = 0; j < 5; ++j)
      EXPECT_NEAR(mine[i][j], theirs[i][j], 1e-12 * (1 + theirs[i][j]));
  }
  write_file(dir.file("last.txt"), "1\t1\n");
  const RunResult forecast = run_single(
      "VELQUORN_future_MPI",
      {"-q", "f.txt", "-u", "0.1", "-i", "last.txt", "-n", "50", "-a", "2", "--seed", "1"},
      dir.path());
  ASSERT_EQ(forecast.status, 0) << forecast.err;
  EXPECT_NE(forecast.out.find("9X5 posterior distribution\n"), std::string::npos);
  for (const auto& line : lines_of(forecast.out)) {
    if (line.rfind("e=", 0) != 0) continue;
    // The pattern admits only nodes of the window, e from 0.2 to 0.8 and c from 0.1 to 0.4, so a
    // draw from a padded cell, with e or c too low, fails.
    EXPECT_TRUE(std::regex_match(line, std::regex("e=0\\.[2-8]00000,c=0\\.[1-4]00000"))) << line;
  }
}

// The forecast's draws from the summary's table of a window that starts above 0 in e and in c:
// each cell as often as its posterior mass in the summary's CSV says (chi-square).
TEST(SummaryProgram, ForecastDrawsEachCellWithItsPosteriorMass) {
  // The nodes are given literally, so the grid does not depend on how axis truncates its quotient.
  const Grid g{{0.2, 0.3, 0.4, 0.5}, {0.1, 0.2, 0.3, 0.4}};
  const Surface f = [](double e, double c) { return -8 * (e - 0.3) * (e - 0.3) - 3 * c; };
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, f, kPlainOffset));
  const RunResult run = run_single(kProgram,
                                   {"-s", "0.1", "-l", "0.2", "-u", "0.5", "-h", "0.1", "-v", "0.4",
                                    "--forecast-table", "f.txt", "--csv", "post.csv"},
                                   dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> csv = lines_of(read_file(dir.file("post.csv")));
  ASSERT_EQ(csv.size(), 1u + 16);

  // Enough draws that each of the 16 cells expects a good number of them, which the chi-square
  // approximation needs.
  const int n = 20000;
  write_file(dir.file("last.txt"), "1\t1\n");
  const RunResult forecast = run_mpi(2, "VELQUORN_future_MPI",
                                     {"-q", "f.txt", "-u", "0.1", "-i", "last.txt", "-n",
                                      std::to_string(n), "-a", "0", "--seed", "3"},
                                     dir.path());
  ASSERT_EQ(forecast.status, 0) << forecast.err;
  double chiSquare = 0.0, massSum = 0.0;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      std::istringstream in(csv[1 + i * 4 + j]);
      double e, c, loglik, density;
      char comma;
      ASSERT_TRUE(in >> e >> comma >> c >> comma >> loglik >> comma >> density);
      // The CSV gives a density, so it has to be multiplied by the cell's area: 0.05 * 0.05 at a
      // corner, 0.1 * 0.05 along an edge and 0.1 * 0.1 inside.
      const double mass = half_width(g.e, i) * half_width(g.c, j) * density;
      massSum += mass;
      char line[64];
      // Formats the cell the way the forecast prints a draw, such as "e=0.200000,c=0.100000". The
      // newline at the end makes the match cover the line to its end.
      std::snprintf(line, sizeof line, "e=%lf,c=%lf\n", e, c);
      int drawn = 0;
      for (std::size_t at = forecast.out.find(line); at != std::string::npos;
           at = forecast.out.find(line, at + 1))
        ++drawn;
      const double expected = n * mass;
      // Each cell adds its squared deviation over the expected count. The surface is finite
      // everywhere, so no expected count is 0.
      chiSquare += (drawn - expected) * (drawn - expected) / expected;
    }
  // The masses must add up to 1 for the expected counts to add up to n. That constraint is also
  // why 16 cells leave 15 degrees of freedom.
  EXPECT_NEAR(massSum, 1.0, 1e-12);
  // 15 degrees of freedom: above 37.7 one time in a thousand.
  EXPECT_LT(chiSquare, 37.7);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  // The table must have the shape the options give, or the run would stop at the shape check
  // before reaching the forecast grid. For -l 0.05 at step 0.1, 0.95 / 0.1 + 1 = 10.5 gives 10
  // rows.
  int rows, columns;  // of the table written
  // Only the middle of the error: it begins with the step's value, which completes the "s = -s "
  // that ends head, and tail follows it.
  std::string message;
};

TEST(SummaryProgram, RefusesGridsTheForecastTableCannotHold) {
  const std::string head =
      "VELQUORN_summary: error: this grid cannot be written as a forecast table (rows e = i s and "
      "columns c = j s from 0, s = -s ";
  const std::string tail =
      ". Run the estimator again with the bounds suggested and give the same bounds here\n";
  const Case cases[] = {
      {"lower bound between steps",
       {"-s", "0.1", "-l", "0.05"},
       10,
       11,
       "0.1): -l 0.05 is not a whole number of steps from e = 0: use -l 0 or -l 0.1"},
      {"irregular last interval on both axes",
       {"-s", "0.3"},
       4,
       4,
       "0.3): the last row, e = 1 (-u), lies 0.4 after the one before it, not one step: use -u 0.9 "
       "or -u 1.2; the last column, c = 1 (-v), lies 0.4 after the one before it, not one step: "
       "use -v 0.9 or -v 1.2"},
      {"a single row at 0",
       {"-s", "0.1", "-u", "0"},
       1,
       11,
       "0.1): the table would hold the single row e = 0, and the forecast draws from at least two: "
       "use -u above -l"},
  };
  for (const Case& k : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), kObservations);
    Grid g;
    // The node values are placeholders, since the surface written below is constant; only the
    // number of rows and columns reaches the file.
    g.e.assign(k.rows, 0.5), g.c.assign(k.columns, 0.5);
    write_file(dir.file("loglik.txt"), estimator_table(
                                           g, [](double, double) { return 0.0; }, 0));
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--forecast-table", "f.txt", "--csv", "c.csv"});
    const RunResult run = run_single(kProgram, args, dir.path());
    EXPECT_EQ(run.status, 1) << k.name;
    EXPECT_EQ(run.err, head + k.message + tail) << k.name;
    EXPECT_EQ(run.out, "") << k.name;
    // A CSV was asked for as well and this grid could have filled one, yet neither file may
    // appear: the refusal has to come before anything is written.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"input.txt", "loglik.txt"}))
        << k.name;
  }
}

TEST(SummaryProgram, RefusesTablesItCannotUse) {
  // A well-formed table for step 0.5, three rows of three. It serves the run with a missing
  // observation file, so that the table cannot be the reason for the error.
  const std::string grid3 = "-1\t-2\t-3\t\n-1\t-2\t-3\t\n-1\t-2\t-3\t\n";
  // With step 0.5 the options ask for 3 x 3. The ragged, overflowed, text and unterminated tables
  // have only two rows, yet their messages speak of the line at fault, so problems of reading must
  // be reported ahead of the shape. The impossible table has the right shape because its error
  // comes after that check.
  struct Bad {
    const char* name;
    std::string table;
    std::string message;
  } cases[] = {
      {"shape", "-1\t-2\t-3\t\n-1\t-2\t-3\t\n",
       "t.txt: holds 2 rows of 3 values, but the grid options give 3 rows (e from -l 0 to -u 1) "
       "of 3 values (c from -h 0 to -v 1) with step -s 0.5: give -l -u -h -v -s as in the run that "
       "wrote the table"},
      {"ragged", "-1\t-2\t-3\t\n-1\t-2\t\n",
       "t.txt: line 2: holds 2 values where line 1 holds 3: every line holds one value per c "
       "value"},
      {"overflowed", "-1\t-2\t-3\t\n-1\tinf\t-3\t\n",
       "t.txt: line 2: 'inf' is not a usable log-likelihood: the likelihood overflowed the fixed "
       "scale of the program that wrote the table"},
      {"text", "-1\t-2\t-3\t\n-1\t-2\tx3\t\n", "t.txt: line 2: 'x3' is not a number"},
      {"no final newline", "-1\t-2\t-3\t\n-1\t-2\t-3",
       "t.txt: line 2: holds values but does not end with a newline: the estimators end every line "
       "of the table, the last one too, with one"},
      {"every cell impossible", "-inf\t-inf\t-inf\t\n-inf\t-inf\t-inf\t\n-inf\t-inf\t-inf\t\n",
       "t.txt: every cell is -inf: the data are impossible for every (e, c) of the grid, so there "
       "is "
       "no posterior: no cell has a weight to summarise or average"},
  };
  for (const Bad& k : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), kObservations);
    write_file(dir.file("t.txt"), k.table);
    const RunResult run =
        run_single(kProgram, {"-q", "t.txt", "-s", "0.5", "--csv", "c.csv"}, dir.path());
    EXPECT_EQ(run.status, 1) << k.name;
    EXPECT_EQ(run.err, "VELQUORN_summary: error: " + k.message + "\n") << k.name;
    // The CSV asked for must not be left behind, not even empty.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"input.txt", "t.txt"})) << k.name;
  }
  {
    // Under mpirun every process reads the table, and one message speaks for them all.
    ScratchDir dir;
    write_file(dir.file("input.txt"), kObservations);
    // Index 3 is the "text" case. Inserting a case before it changes which table this part uses.
    write_file(dir.file("t.txt"), cases[3].table);
    const RunResult run =
        testing::run_mpi(4, kProgram, {"-q", "t.txt", "-s", "0.5", "--csv", "c.csv"}, dir.path());
    EXPECT_EQ(run.status, 1);
    const std::string line = "VELQUORN_summary: error: " + cases[3].message + "\n";
    ASSERT_NE(run.err.find(line), std::string::npos) << run.err;
    // First and last occurrence at the same place means the message appears exactly once, although
    // four processes met the same error.
    EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << run.err;
    EXPECT_EQ(run.err.find("error:"), run.err.rfind("error:")) << "one message: " << run.err;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"input.txt", "t.txt"}));
  }
  ScratchDir dir;
  write_file(dir.file("t.txt"), grid3);
  const RunResult noInput =
      run_single(kProgram, {"-q", "t.txt", "-s", "0.5", "-i", "none.txt"}, dir.path());
  EXPECT_EQ(noInput.err,
            "VELQUORN_summary: error: none.txt: cannot open: No such file or directory\n");
  const RunResult flag = run_single(kProgram, {"--screened=yes"}, dir.path());
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.err, "Option --screened takes no argument.\n");
}

// A round Gaussian's log density without its constant, so the value at the peak is 0. sd applies
// to both axes.
Surface gauss(double e0, double c0, double sd) {
  return [=](double e, double c) {
    return -(std::pow(e - e0, 2) + std::pow(c - c0, 2)) / (2 * sd * sd);
  };
}

// Covers the three kinds of warning: mass beyond an edge, a marginal that does not fall toward an
// edge, and a step too coarse or impossible to check. The last two cases must stay silent; at
// three sd inside -u a Gaussian has only about 0.13 % beyond the edge, below the 1 % that triggers
// the warning.
TEST(SummaryProgram, WarnsOfAWindowTooSmallAndAStepTooCoarseWhateverTheStep) {
  const std::string prefix = "VELQUORN_summary: warning: ";
  const auto beyond = [&](const std::string& share, const std::string& rest) {
    return prefix + "an estimated " + share + " of the marginal posterior of " + rest + "\n";
  };
  struct Warn {
    const char* name;
    std::vector<std::string> args;
    // The window and step again as numbers, used to write the table. They must agree with args,
    // and with the program's defaults for options that args leaves out, or the run fails on the
    // table's shape.
    double l, u, h, v, s;
    Surface f;
    // For the coarse step, c's marginal is nearly a triangle from 0.4 to 0.6, so 2.5 % lies below
    // 0.4 + 0.1 sqrt(0.05) = 0.42236. At twice the step the nodes 0.4 and 0.6 are equally high
    // with slopes down to 0.2 and 0.8, which puts that end at 0.2 + 0.2 sqrt(0.1) = 0.263246. The
    // move of 0.16 is far above a tenth of the step, 0.01.
    std::string err;
  } cases[] = {
      {"peak on -u",
       {"-u", "0.5"},
       0,
       0.5,
       0,
       1,
       0.01,
       gauss(0.5, 0.5, 0.1),
       beyond("79.96 %",
              "e lies beyond the last row, e = 0.5 (more than 1 %), so the window cuts "
              "the posterior off: raise -u (now 0.5, at most 1)")},
      // A sixth of the marginal lies beyond e = 0.6: told at a fine step as at a coarse one.
      {"one sd beyond -u, step 0.01",
       {"-u", "0.6"},
       0,
       0.6,
       0,
       1,
       0.01,
       gauss(0.5, 0.5, 0.1),
       beyond("@",
              "e lies beyond the last row, e = 0.6 (more than 1 %), so the window cuts the "
              "posterior off: raise -u (now 0.6, at most 1)")},
      {"one sd beyond -u, step 0.005",
       {"-u", "0.6", "-s", "0.005"},
       0,
       0.6,
       0,
       1,
       0.005,
       gauss(0.5, 0.5, 0.1),
       beyond("@",
              "e lies beyond the last row, e = 0.6 (more than 1 %), so the window cuts the "
              "posterior off: raise -u (now 0.6, at most 1)")},
      // e = 0 is e's own bound: only the c side is told.
      {"peak at e = 0 and on -h",
       {"-h", "0.5", "-l", "0"},
       0,
       1,
       0.5,
       1,
       0.01,
       gauss(0, 0.5, 0.1),
       beyond("79.96 %",
              "c lies beyond the first column, c = 0.5 (more than 1 %), so the window "
              "cuts the posterior off: lower -h (now 0.5, at least 0)")},
      {"rising toward -v",
       {"-v", "0.5"},
       0,
       1,
       0,
       0.5,
       0.01,
       [](double e, double c) { return -std::pow(e - 0.5, 2) / 0.02 + 4 * c; },
       prefix + "the marginal posterior of c does not fall toward the last column, c = 0.5, so "
                "the window cuts off an unknown share of it: raise -v (now 0.5)\n"},
      {"step too coarse",
       {"-s", "0.1"},
       0,
       1,
       0,
       1,
       0.1,
       gauss(0.3, 0.5, 0.02),
       prefix + "the step -s 0.1 is too coarse to resolve the posterior: at twice the step the "
                "means and 95 % intervals move by up to 0.16 (more than a tenth of the step; the "
                "lower end of c's interval, 0.42236 here and 0.263246 at twice the step): use a "
                "smaller step on a window around e = 0.3, c = 0.5\n"},
      {"two values of c",
       {"-s", "0.5", "-v", "0.5"},
       0,
       1,
       0,
       0.5,
       0.5,
       [](double e, double c) { return -e - 20 * c; },
       prefix + "the step -s 0.5 cannot be checked: an axis of two values cannot be compared "
                "with the same table at twice the step: use a smaller step on a window around e "
                "= 0, c = 0\n"},
      {"three sd inside -u", {"-u", "0.8"}, 0, 0.8, 0, 1, 0.01, gauss(0.5, 0.5, 0.1), ""},
      {"well inside", {}, 0, 1, 0, 1, 0.01, gauss(0.5, 0.5, 0.1), ""},
  };
  std::vector<std::string> shares;  // of the two steps' runs of one window
  for (const Warn& k : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), kObservations);
    write_file(dir.file("loglik.txt"),
               estimator_table({axis(k.l, k.u, k.s), axis(k.h, k.v, k.s)}, k.f, kPlainOffset));
    const RunResult run = run_single(kProgram, k.args, dir.path());
    EXPECT_EQ(run.status, 0) << k.name;
    // An "@" marks where the share goes in the expected text. Such cases are compared with the
    // number cut out, and the number is kept for the comparison after the loop.
    const std::size_t at = k.err.find('@');
    if (at == std::string::npos) {
      EXPECT_EQ(run.err, k.err) << k.name;
      continue;
    }
    const std::size_t end = run.err.find(" %", at);
    ASSERT_NE(end, std::string::npos) << run.err;
    // Puts "@" in place of the number and its " %", hence the 2 added to end. The texts before the
    // mark are equal in length, so the mark's position in the expected text is also where the
    // number starts in the real one.
    EXPECT_EQ(run.err.substr(0, at) + "@" + run.err.substr(end + 2), k.err) << k.name;
    shares.push_back(run.err.substr(at, end - at));
  }
  // Beyond one sd the Gaussian holds 15.87 %. The exponential with its density and slope there,
  // f = phi(1) / (0.1 Phi(1)) and 10 f, put over the 4 sd up to e = 1, holds
  // t = phi(1) / Phi(1) (1 - e^-4) of the window's mass: t / (1 + t) = 22.02 % at either step.
  // (At the peak the slope is 0: f = 7.979 over 0.5 gives 3.99 / 4.99 = 79.96 %.)
  ASSERT_EQ(shares.size(), 2u);
  // Compared as printed, to two decimals, so halving the step must not change even the last digit
  // shown.
  for (const std::string& share : shares) EXPECT_EQ(share, "22.02") << share;
}

TEST(SummaryProgram, TheJsonHoldsWhatTheConsoleSays) {
  const Grid g{axis(0, 0.6, 0.01), axis(0, 2, 0.01)};
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, beta_gamma, kPlainOffset));
  const RunResult run =
      run_single(kProgram, {"-u", "0.6", "-v", "2", "--json", "summary.json"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json j = nlohmann::json::parse(read_file(dir.file("summary.json")));
  // g6 and f6 use the console's two formats. Rebuilding the text from the JSON and comparing it
  // exactly shows that both outputs come from the same values, and that the JSON is not rounded
  // more coarsely than the console.
  const auto g6 = [](double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return std::string(text);
  };
  const auto f6 = [](double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return std::string(text);
  };
  const nlohmann::json &e = j["e"], &c = j["c"], &top = j["maximum"];
  const std::string expected =
      "Posterior of (e, c) from loglik.txt, flat prior over the window:\n"
      "\tgrid " +
      std::to_string(j["grid"]["rows"].get<int>()) + "x" +
      std::to_string(j["grid"]["columns"].get<int>()) + ", e from " + g6(j["grid"]["e_low"]) +
      " to " + g6(j["grid"]["e_high"]) + ", c from " + g6(j["grid"]["c_low"]) + " to " +
      g6(j["grid"]["c_high"]) + ", step " + g6(j["grid"]["step"]) +
      "\n\toffset removed: " + j["offset"]["formula"].get<std::string>() + " = " +
      f6(j["offset"]["value"]) + ", Y = " + std::to_string(j["years"].get<int>()) + " lines of " +
      j["observation_file"].get<std::string>() + "\n" + "Maximum posterior: e=" + g6(top["e"]) +
      " c=" + g6(top["c"]) + " log-likelihood=" + f6(top["log_likelihood"]) + "\n" +
      "e: mean=" + g6(e["mean"]) + " sd=" + g6(e["sd"]) + " 95% credible interval=[" +
      g6(e["lower"]) + ", " + g6(e["upper"]) + "]\n" + "c: mean=" + g6(c["mean"]) +
      " sd=" + g6(c["sd"]) + " 95% credible interval=[" + g6(c["lower"]) + ", " + g6(c["upper"]) +
      "]\n" + "Log marginal likelihood over the window: " + f6(j["log_marginal_likelihood"]) +
      "\n" + "Log likelihood integrated over the window: " + f6(j["log_integrated_likelihood"]) +
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(j["table"], "loglik.txt");
  EXPECT_EQ(j["screened"], false);

  // Beta(4, 9) beyond e = 0.6: the one warning, and the share it quotes.
  std::string err;
  // Joined in the JSON's order with the console's prefix, so the standard error text must hold the
  // same warnings in the same order and nothing else.
  for (const auto& warning : j["warnings"])
    err += "VELQUORN_summary: warning: " + warning.get<std::string>() + "\n";
  EXPECT_EQ(run.err, err);
  ASSERT_EQ(j["warnings"].size(), 1u) << run.err;
  // The entries left are the last row and the last column, in that order. An edge is listed even
  // when it earns no warning, as the column at c = 2 shows below.
  ASSERT_EQ(j["border"].size(), 2u) << j["border"].dump();  // e = 0 and c = 0 are natural
  EXPECT_EQ(j["border"][0]["side"], "last row");
  EXPECT_EQ(j["border"][0]["option"], "-u");
  const double share = j["border"][0]["share_beyond"];
  char percent[40];
  std::snprintf(percent, sizeof percent, "an estimated %.2f %%", 100 * share);
  // The prefix "VELQUORN_summary: warning: " is 27 characters long, so the share has to open the
  // message.
  EXPECT_EQ(err.find(percent), 27u) << err;
  EXPECT_GT(share, 0.01);
  EXPECT_LT(j["border"][1]["share_beyond"].get<double>(), 0.01);  // Gamma(5, 0.08) beyond c = 2
  EXPECT_EQ(j["twice_the_step"]["step"], 0.02);
  // A tenth of the step 0.01, the limit above which the coarse-step warning is given; only the
  // border warning is expected here.
  EXPECT_LT(j["twice_the_step"]["largest_move"].get<double>(), 0.001);

  // A table whose name is not UTF-8 is still summarised, its stray byte replaced.
  write_file(dir.file("t\xff.txt"), read_file(dir.file("loglik.txt")));
  // The byte 0xff never occurs in valid UTF-8, while JSON text must be UTF-8. The program has to
  // open the file by its real name and write the replacement character U+FFFD in the JSON only.
  const RunResult odd = run_single(
      kProgram, {"-q", "t\xff.txt", "-u", "0.6", "-v", "2", "--json", "odd.json"}, dir.path());
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_EQ(nlohmann::json::parse(read_file(dir.file("odd.json")))["table"], "t\uFFFD.txt");
}

TEST(SummaryProgram, HelpAndVersion) {
  ScratchDir dir;
  const RunResult help = run_single(kProgram, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(help.out.rfind("Usage: VELQUORN_summary", 0), 0u);
  EXPECT_NE(help.out.find("--forecast-table FILE"), std::string::npos);
  const RunResult version = run_single(kProgram, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("VELQUORN_summary 0.", 0), 0u) << version.out;
  // Neither option may need input or leave a file behind: the directory was empty and stays so.
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The run function alone, in the test's own process without mpirun, writes the program's files.
TEST(SummaryProgram, TheRunInThisProcessWritesTheProgramsFiles) {
  const Grid g{axis(0, 1, 0.05), axis(0, 1, 0.05)};
  ScratchDir dir;
  write_file(dir.file("input.txt"), kObservations);
  write_file(dir.file("loglik.txt"), estimator_table(g, beta_gamma, kPlainOffset));
  // The JSON names the table and the data as given: both runs give the same.
  const std::vector<std::string> args = {
      "-q", dir.file("loglik.txt"), "-i", dir.file("input.txt"), "-s", "0.05"};
  expect_run_here_writes_the_programs_files(
      kProgram, args, {"--csv", "--json", "--forecast-table"}, dir, [](CommandLine& line) {
        // The lambda stands in for the program's main: it sets the program name in the context,
        // parses the same command line and hands the options to run_summary, whose result is the
        // status returned.
        RunContext ctx;
        ctx.program = kProgram;
        return run_summary(ctx, parse_summary_options(line.argc(), line.argv()));
      });
}

}  // namespace
}  // namespace velquorn::testing

/*
 * Feeds small tables of ln L(e, c), whose summaries can be worked out by hand, through the
 * posterior code and compares the numbers. The usual path runs from bounds to a grid by
 * build_parameter_grid, from grid and table to a posterior by compute_posterior, and from there to
 * check_grid and posterior_warnings, which are given the same bounds as the grid. The last test
 * needs no table: it goes from a grid straight to its forecast layout.
 */
#include "posterior_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "errors.hpp"

namespace velquorn {
namespace {

TEST(Marginal, MomentsByTheTrapezoidRuleAndExactQuantiles) {
  // Flat on [0, 1]: the nodes' trapezoid weights are 1/8, 1/4, 1/4, 1/4, 1/8.
  const std::vector<double> nodes = {0.0, 0.25, 0.5, 0.75, 1.0};
  const MarginalSummary flat = summarise_marginal(nodes, {1, 1, 1, 1, 1});
  EXPECT_DOUBLE_EQ(flat.mean, 0.5);
  // The variance is 2 x 1/8 x 0.5^2 + 2 x 1/4 x 0.25^2 = 0.09375, not the 1/12 of a continuous
  // uniform density: the moments are expected to carry the trapezoid rule's own error.
  EXPECT_DOUBLE_EQ(flat.sd, std::sqrt(2 * 0.125 * 0.25 + 2 * 0.25 * 0.0625));
  EXPECT_NEAR(flat.lower, 0.025, 1e-15);
  EXPECT_NEAR(flat.upper, 0.975, 1e-15);

  // A triangle on [0, 2] peaking at 1: F(x) = x^2 / 2 below the peak.
  const std::vector<double> triangle = {0.0, 1.0, 2.0}, height = {0.0, 1.0, 0.0};
  // The density is linear between nodes, so its integral is quadratic there: x^2 / 2 = 0.125 gives
  // x = 0.5. A straight line from F(0) = 0 to F(1) = 0.5 would give 0.25 instead.
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.125), 0.5, 1e-15);
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.5), 1.0, 1e-15);
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.875), 1.5, 1e-15);
  // The whole mass must end exactly on the last node, although the density is 0 there.
  EXPECT_EQ(marginal_quantile(triangle, height, 1.0), 2.0);
}

TEST(Posterior, AFlatTableIsAFlatDensityOverTheWindow) {
  const ParameterGrid grid = build_parameter_grid({0.5, 0.0, 1.0, 0.0, 0.5});  // 3 x 2 cells
  const double offset = 10.0;
  const DoubleMatrix table(3, 2, -40.0);
  // The offset is subtracted from the table, -40 - 10 = -50. It cannot change the density, which
  // is normalised over the window.
  const GridPosterior p = compute_posterior(grid, table, offset, "loglik.txt");
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) {
      EXPECT_EQ(p.logLikelihood[i][j], -50.0);
      EXPECT_DOUBLE_EQ(p.density[i][j], 2.0);  // the window is 1 x 0.5
    }
  // All cells tie, so the peak is the first one.
  EXPECT_EQ(p.mapRow, 0u);
  EXPECT_EQ(p.mapColumn, 0u);
  // The integral multiplies the constant likelihood by the window's area, 0.5. The marginal
  // likelihood averages over that area instead, so the area cancels and -50 is left.
  EXPECT_DOUBLE_EQ(p.logIntegral, -50.0 + std::log(0.5));
  EXPECT_DOUBLE_EQ(p.logMarginal, -50.0);
  EXPECT_DOUBLE_EQ(p.e.mean, 0.5);
  EXPECT_DOUBLE_EQ(p.c.mean, 0.25);
  EXPECT_DOUBLE_EQ(p.borderMass, 1.0);  // every cell of a 3 x 2 grid lies on a side
}

TEST(Posterior, ThePeakIsTheFirstLargestCellAndAnImpossibleTableIsRefused) {
  const ParameterGrid grid = build_parameter_grid({0.25, 0.0, 1.0, 0.0, 1.0});  // 5 x 5
  const double inf = std::numeric_limits<double>::infinity();
  DoubleMatrix table(5, 5, -inf);
  // Two equal peaks: a scan row by row meets [2][3] first, while one column by column would meet
  // [3][1].
  table[2][3] = table[3][1] = -1.0;
  table[1][1] = -30.0;
  const GridPosterior p = compute_posterior(grid, table, 0.0, "loglik.txt");
  EXPECT_EQ(p.mapRow, 2u);
  EXPECT_EQ(p.mapColumn, 3u);
  EXPECT_EQ(p.density[0][0], 0.0);
  // The equal peaks hold about half the mass each, so one is too few for 95 % and two are enough.
  // The cell at -30 weighs only e^-29 of a peak and is not needed.
  EXPECT_EQ(p.cellsFor95, 2u);

  try {
    compute_posterior(grid, DoubleMatrix(5, 5, -inf), 0.0, "loglik.txt");
    FAIL() << "an impossible table was summarised";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "loglik.txt: every cell is -inf: the data are impossible for every (e, c) of the "
                 "grid, so there is no posterior: no cell has a weight to summarise or average");
  }
}

// A table of ln L(e, c) over a grid.
template <typename Surface>
DoubleMatrix table_of(const ParameterGrid& grid, Surface f) {
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  // Rows follow e and columns follow c, the layout in which the posterior's logLikelihood and
  // density are indexed.
  for (std::size_t i = 0; i < grid.rowCount; ++i)
    for (std::size_t j = 0; j < grid.columnCount; ++j)
      table[i][j] = f(grid.eValues[i], grid.cValues[j]);
  return table;
}

double trapezoid(const std::vector<double>& x, const std::vector<double>& y) {
  double sum = 0.0;
  // Each interval uses its own width, so the longer last step of an uneven axis is weighted
  // correctly. Testing k + 1 < size, rather than k < size - 1, keeps an empty axis from wrapping
  // around to a huge count.
  for (std::size_t k = 0; k + 1 < x.size(); ++k) sum += (x[k + 1] - x[k]) * (y[k] + y[k + 1]) / 2;
  return sum;
}

TEST(GridChecks, TheShareBeyondEachSideOfAnExponentialMarginal) {
  // ln L = 6 e - 9 c: each marginal is an exponential, whose continuation past a side is exact.
  // The last column lies 0.15 after the one before it (0.3, 0.4, ..., 0.9, 1.05).
  const GridBounds bounds{0.1, 0.2, 0.8, 0.3, 1.05};
  // The c axis spans 0.75 / 0.1 = 7.5 steps. The grid stretches its last step to 1.05 instead of
  // adding a short one after 1.0, so a slope taken at that side has to use the real spacing.
  const ParameterGrid grid = build_parameter_grid(bounds);
  ASSERT_EQ(grid.cValues.size(), 8u);
  ASSERT_NEAR(grid.cValues[7] - grid.cValues[6], 0.15, 1e-12);
  const double a = 6, b = 9;
  const GridPosterior p = compute_posterior(
      grid, table_of(grid, [&](double e, double c) { return a * e - b * c; }), 0.0, "loglik.txt");
  const GridChecks checks = check_grid(p, bounds);
  ASSERT_EQ(checks.tails.size(), 4u);

  // Brute force: the marginal normalised over the nodes, the tail integrated by hand up to e = 0,
  // e = 1 and c = infinity.
  std::vector<double> fe, fc;
  for (double e : grid.eValues) fe.push_back(std::exp(a * e));
  for (double c : grid.cValues) fc.push_back(std::exp(-b * c));
  // The normaliser is the trapezoid sum because the posterior's is. The exact integral would
  // differ by about (6 x 0.1)^2 / 12 = 3 % for e, far outside the 1e-12 allowed below.
  const double ze = trapezoid(grid.eValues, fe), zc = trapezoid(grid.cValues, fc);
  const double beyondLowE = (std::exp(a * 0.2) - std::exp(0.0)) / a / ze;
  const double beyondHighE = (std::exp(a * 1.0) - std::exp(a * 0.8)) / a / ze;
  const double beyondLowC = (std::exp(0.0) - std::exp(-b * 0.3)) / b / zc;
  const double beyondHighC = std::exp(-b * 1.05) / b / zc;
  // The grid itself counts as 1, and a share is taken of grid plus both tails: a lone tail of 0.25
  // would be 0.25 / 1.25 = 0.2 of the whole.
  const double wholeE = 1 + beyondLowE + beyondHighE, wholeC = 1 + beyondLowC + beyondHighC;
  const double expected[4] = {beyondLowE / wholeE, beyondHighE / wholeE, beyondLowC / wholeC,
                              beyondHighC / wholeC};
  const Side sides[4] = {kLowE, kHighE, kLowC, kHighC};
  const double bounds4[4] = {0.2, 0.8, 0.3, 1.05};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(checks.tails[static_cast<std::size_t>(k)].side, sides[k]);
    EXPECT_DOUBLE_EQ(checks.tails[static_cast<std::size_t>(k)].bound, bounds4[k]);
    EXPECT_NEAR(checks.tails[static_cast<std::size_t>(k)].share, expected[k], 1e-12) << k;
  }

  // At e = 0, e = 1 and c = 0 nothing lies beyond: those sides are not checked.
  const GridBounds natural{0.1, 0.0, 1.0, 0.0, 1.0};
  const ParameterGrid whole = build_parameter_grid(natural);
  const GridChecks only = check_grid(
      compute_posterior(whole, table_of(whole, [](double, double c) { return -9 * c; }), 0.0, "t"),
      natural);
  // Only the upper side of c is left, since c has no upper limit.
  ASSERT_EQ(only.tails.size(), 1u);
  EXPECT_EQ(only.tails[0].side, kHighC);
  // About e^-9 of the marginal beyond c = 1: far below 1 %, and not told.
  EXPECT_NEAR(only.tails[0].share, 1.2e-4, 0.2e-4);
  const GridPosterior falling =
      compute_posterior(whole, table_of(whole, [](double, double c) { return -9 * c; }), 0.0, "t");
  // Only warnings that mention a marginal posterior are ruled out here; one about the step would
  // not fail the test.
  for (const std::string& warning : posterior_warnings(falling, only, natural))
    EXPECT_EQ(warning.find("marginal posterior"), std::string::npos) << warning;

  // A density that rises toward the last column leaves an unknown share beyond it.
  const GridPosterior rising =
      compute_posterior(whole, table_of(whole, [](double, double c) { return 3 * c; }), 0.0, "t");
  // Continued past c = 1, e^(3c) has no finite integral, so the share is reported as infinite
  // rather than as a number that looks usable. The upper side of c is again the only entry in
  // tails.
  EXPECT_TRUE(std::isinf(check_grid(rising, natural).tails[0].share));
}

TEST(GridChecks, TheStepCheckReadsTheSameTableAtTwiceTheStep) {
  const auto surface = [](double e, double c) {
    return -(std::pow(e - 0.4, 2) + std::pow(c - 0.6, 2)) / (2 * 0.07 * 0.07);
  };
  // The 11 coarse values on each axis are every second one of the 21 fine values, so a posterior
  // built afresh at step 0.1 shows what the step check should find by thinning the fine table.
  const GridBounds fine{0.05, 0.0, 1.0, 0.0, 1.0}, coarse{0.1, 0.0, 1.0, 0.0, 1.0};
  const ParameterGrid fineGrid = build_parameter_grid(fine),
                      coarseGrid = build_parameter_grid(coarse);
  const GridPosterior p = compute_posterior(fineGrid, table_of(fineGrid, surface), 0.0, "t");
  const GridPosterior twice =
      compute_posterior(coarseGrid, table_of(coarseGrid, surface), 0.0, "t");
  const StepCheck step = check_grid(p, fine).step;
  ASSERT_TRUE(step.done);
  EXPECT_DOUBLE_EQ(step.coarseStep, 0.1);
  EXPECT_NEAR(step.e.mean, twice.e.mean, 1e-12);
  EXPECT_NEAR(step.e.lower, twice.e.lower, 1e-12);
  EXPECT_NEAR(step.c.upper, twice.c.upper, 1e-12);
  // The mean and both interval ends of e and of c: the reported move is the largest of these six
  // in absolute value.
  const double moves[6] = {p.e.mean - twice.e.mean,   p.e.lower - twice.e.lower,
                           p.e.upper - twice.e.upper, p.c.mean - twice.c.mean,
                           p.c.lower - twice.c.lower, p.c.upper - twice.c.upper};
  double largest = 0.0;
  for (double move : moves) largest = std::max(largest, std::fabs(move));
  EXPECT_NEAR(step.largestMove, largest, 1e-12);
  EXPECT_GT(largest, 0.005) << "sd 0.07 at step 0.05 is too coarse";
  const std::vector<std::string> warnings = posterior_warnings(p, fine);
  // The peak lies more than 5 sd from each side, so the step is the only thing to warn about.
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 looks only at the start of the text, so this asks whether the warning
  // begins with these words.
  EXPECT_EQ(warnings[0].rfind("the step -s 0.05 is too coarse to resolve the posterior", 0), 0u)
      << warnings[0];

  // A flat table reads the same at any step; an axis of two values cannot be halved.
  const GridBounds two{0.5, 0.0, 1.0, 0.0, 0.5};
  const ParameterGrid twoGrid = build_parameter_grid(two);
  const GridPosterior flatTwo = compute_posterior(twoGrid, DoubleMatrix(3, 2, 0.0), 0.0, "t");
  // Dropping every second value of c = 0, 0.5 leaves a single node and no interval to integrate
  // over, so the check reports that it was not done.
  EXPECT_FALSE(check_grid(flatTwo, two).step.done);
  const GridPosterior flat = compute_posterior(fineGrid, DoubleMatrix(21, 21, 0.0), 0.0, "t");
  const StepCheck flatStep = check_grid(flat, fine).step;
  EXPECT_TRUE(flatStep.done);
  EXPECT_LT(flatStep.largestMove, 1e-12);
}

TEST(ForecastLayout, ZerosBeforeTheLowerBoundsAndRefusalsThatSayWhatToGive) {
  GridBounds bounds;
  bounds.step = 0.1;
  bounds.eLow = 0.2;
  bounds.eHigh = 0.5;
  bounds.cLow = 0.0;
  bounds.cHigh = 0.3;
  const ParameterGrid grid = build_parameter_grid(bounds);
  const ForecastLayout layout = forecast_layout(grid, bounds);
  // The forecast table starts at e = 0, so 0.2 / 0.1 = 2 rows come before the grid's 4, which
  // makes 6. On the c axis 0.3 / 0.1 falls just below 3 in doubles: a count that truncated would
  // lose the fourth column.
  EXPECT_EQ(layout.leadRows, 2u);
  EXPECT_EQ(layout.leadColumns, 0u);
  EXPECT_EQ(layout.rows, 6u);
  EXPECT_EQ(layout.columns, 4u);

  bounds.eLow = 0.25;
  // The grid itself accepts this bound; it is the layout that refuses it, because 0.25 is 2.5
  // steps from 0. The message has to offer the whole steps on either side, 2 x 0.1 and 3 x 0.1.
  const ParameterGrid off = build_parameter_grid(bounds);
  try {
    forecast_layout(off, bounds);
    FAIL() << "a lower bound between two steps was laid out";
  } catch (const InputError& error) {
    const std::string what = error.what();
    EXPECT_EQ(what.find("this grid cannot be written as a forecast table"), 0u) << what;
    EXPECT_NE(what.find("-l 0.25 is not a whole number of steps from e = 0: use -l 0.2 or -l 0.3"),
              std::string::npos)
        << what;
  }
}

}  // namespace
}  // namespace velquorn

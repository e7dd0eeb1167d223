/*
 * Checks marginal summaries, grid posteriors and forecast layouts against values worked out by
 * hand. The grids have few cells, so each expected number follows from areas and counts. A
 * GridBounds goes through build_parameter_grid first, and the resulting grid is handed to the
 * function under test. Refused input has to arrive as an InputError, and its wording is checked
 * too.
 */
#include "posterior_summary.hpp"

#include <gtest/gtest.h>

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
  // The variance is the weighted sum over the nodes: 2 * 1/8 * 0.5^2 + 2 * 1/4 * 0.25^2 = 0.09375,
  // not the 1/12 of a continuous flat density.
  EXPECT_DOUBLE_EQ(flat.sd, std::sqrt(2 * 0.125 * 0.25 + 2 * 0.25 * 0.0625));
  EXPECT_NEAR(flat.lower, 0.025, 1e-15);
  EXPECT_NEAR(flat.upper, 0.975, 1e-15);

  // A triangle on [0, 2] peaking at 1: F(x) = x^2 / 2 below the peak.
  const std::vector<double> triangle = {0.0, 1.0, 2.0}, height = {0.0, 1.0, 0.0};
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.125), 0.5, 1e-15);
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.5), 1.0, 1e-15);
  // Above the peak F(x) = 1 - (2 - x)^2 / 2, so F(1.5) = 1 - 0.125 = 0.875.
  EXPECT_NEAR(marginal_quantile(triangle, height, 0.875), 1.5, 1e-15);
  EXPECT_EQ(marginal_quantile(triangle, height, 1.0), 2.0);
}

TEST(Posterior, AFlatTableIsAFlatDensityOverTheWindow) {
  const ParameterGrid grid = build_parameter_grid({0.5, 0.0, 1.0, 0.0, 0.5});  // 3 x 2 cells
  const double offset = 10.0;
  const DoubleMatrix table(3, 2, -40.0);
  const GridPosterior p = compute_posterior(grid, table, offset, "loglik.txt");
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) {
      // The offset is subtracted from every table entry: -40 - 10 = -50.
      EXPECT_EQ(p.logLikelihood[i][j], -50.0);
      EXPECT_DOUBLE_EQ(p.density[i][j], 2.0);  // the window is 1 x 0.5
    }
  EXPECT_EQ(p.mapRow, 0u);
  EXPECT_EQ(p.mapColumn, 0u);
  // The integral is e^-50 times the window's area of 0.5; logMarginal divides that area out again,
  // which leaves -50.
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
  // Two equal peaks: row 2 comes before row 3, so the tie goes to (2, 3).
  table[2][3] = table[3][1] = -1.0;
  table[1][1] = -30.0;
  const GridPosterior p = compute_posterior(grid, table, 0.0, "loglik.txt");
  EXPECT_EQ(p.mapRow, 2u);
  EXPECT_EQ(p.mapColumn, 3u);
  EXPECT_EQ(p.density[0][0], 0.0);
  // Each peak holds about half the mass and the -30 cell only e^-29 of a peak, so one cell falls
  // short of 95% and two reach it.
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

TEST(ForecastLayout, ZerosBeforeTheLowerBoundsAndRefusalsThatSayWhatToGive) {
  GridBounds bounds;
  bounds.step = 0.1;
  bounds.eLow = 0.2;
  bounds.eHigh = 0.5;
  bounds.cLow = 0.0;
  bounds.cHigh = 0.3;
  const ParameterGrid grid = build_parameter_grid(bounds);
  const ForecastLayout layout = forecast_layout(grid, bounds);
  // 0.2 / 0.1 = 2 rows precede the window, whose e values 0.2 to 0.5 add 4 more, giving 6 rows; c
  // starts at 0 and needs no lead.
  EXPECT_EQ(layout.leadRows, 2u);
  EXPECT_EQ(layout.leadColumns, 0u);
  EXPECT_EQ(layout.rows, 6u);
  EXPECT_EQ(layout.columns, 4u);

  bounds.eLow = 0.25;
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

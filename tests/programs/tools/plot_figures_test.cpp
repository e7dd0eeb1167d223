// The numbers the plots draw: the highest-posterior level, the shaded interval, the risk interval.
#include "plot_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "grid_estimation.hpp"
#include "posterior_summary.hpp"

namespace velquorn {
namespace {

// The level found the slow way: for every density value of the grid as a candidate, the mass of
// the cells at or above it, each cell weighing its trapezoid area; the highest candidate whose
// set holds the share.
double level_by_trying_every_value(const GridPosterior& p, double share) {
  const std::vector<double>& e = p.grid.eValues;
  const std::vector<double>& c = p.grid.cValues;
  auto area = [](const std::vector<double>& x, std::size_t k) {
    const double left = k > 0 ? x[k] - x[k - 1] : 0.0,
                 right = k + 1 < x.size() ? x[k + 1] - x[k] : 0.0;
    return (left + right) / 2;
  };
  std::set<double> candidates;
  double total = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i)
    for (std::size_t j = 0; j < c.size(); ++j) {
      candidates.insert(p.density[i][j]);
      total += area(e, i) * area(c, j) * p.density[i][j];
    }
  double best = 0.0;
  for (double candidate : candidates) {
    double mass = 0.0;
    for (std::size_t i = 0; i < e.size(); ++i)
      for (std::size_t j = 0; j < c.size(); ++j)
        if (p.density[i][j] >= candidate) mass += area(e, i) * area(c, j) * p.density[i][j];
    if (mass >= share * total) best = std::max(best, candidate);
  }
  return best;
}

TEST(PlotFigures, HighestPosteriorLevelHoldsTheShareOnAnUnevenGrid) {
  // Step 0.3 up to 1: the last interval of each axis is 0.4 long, so the cells weigh unevenly.
  const ParameterGrid grid = build_parameter_grid({0.3, 0.0, 1.0, 0.0, 1.0});
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j) {
      const double e = grid.eValues[i], c = grid.cValues[j];
      table[i][j] = -8 * (e - 0.4) * (e - 0.4) - 3 * (c - 0.7) * (c - 0.7) + e * c;
    }
  const GridPosterior p = compute_posterior(grid, table, 0.0, "t.txt");
  for (double share : {0.5, 0.8, 0.95, 1.0})
    EXPECT_EQ(highest_posterior_level(p, share), level_by_trying_every_value(p, share)) << share;
}

GridPosterior peaked_posterior() {
  // Step 0.05: a peak at e = 0.3, c = 0.6, well inside the window.
  const ParameterGrid grid = build_parameter_grid({0.05, 0.0, 1.0, 0.0, 1.0});
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j) {
      const double e = grid.eValues[i] - 0.3, c = grid.cValues[j] - 0.6;
      table[i][j] = -(e * e) / 0.005 - (c * c) / 0.01;
    }
  return compute_posterior(grid, table, 0.0, "t.txt");
}

TEST(PlotFigures, ZoomHoldsTheRegionAndOneNodeMore) {
  const GridPosterior p = peaked_posterior();
  const double level = highest_posterior_level(p, 0.999);
  const GridWindow w = zoom_window(p, 0.999, std::nullopt);
  // Every cell of the region lies inside, and the region reaches the nodes next to each side.
  double inside = 0.0, total = 0.0;
  bool reaches[4] = {false, false, false, false};
  for (std::size_t i = 0; i < p.density.rows(); ++i)
    for (std::size_t j = 0; j < p.density.columns(); ++j) {
      const double mass = p.eWeights[i] * p.cWeights[j] * p.density[i][j];
      total += mass;
      const bool in = i >= w.firstRow && i <= w.lastRow && j >= w.firstColumn && j <= w.lastColumn;
      if (in) inside += mass;
      if (p.density[i][j] < level) continue;
      EXPECT_TRUE(in) << i << " " << j;
      reaches[0] |= i == w.firstRow + 1;
      reaches[1] |= i + 1 == w.lastRow;
      reaches[2] |= j == w.firstColumn + 1;
      reaches[3] |= j + 1 == w.lastColumn;
    }
  EXPECT_TRUE(reaches[0] && reaches[1] && reaches[2] && reaches[3]);
  EXPECT_GE(inside, 0.999 * total);
  EXPECT_GT(w.firstRow, 0u);
  EXPECT_LT(w.lastColumn, p.density.columns() - 1);

  // A true value off the peak widens the window to the node beyond it, and one more.
  const GridWindow withTruth = zoom_window(p, 0.999, std::make_pair(0.92, 0.6));
  EXPECT_EQ(withTruth.lastRow, 20u);  // 0.92 lies below the node 0.95 (row 19)
  EXPECT_EQ(withTruth.firstRow, w.firstRow);
  EXPECT_EQ(withTruth.firstColumn, w.firstColumn);
  // Off the grid it is not drawn and does not widen anything.
  const GridWindow offGrid = zoom_window(p, 0.999, std::make_pair(0.3, 1.5));
  EXPECT_EQ(offGrid.lastColumn, w.lastColumn);
}

TEST(PlotFigures, BorderSidesLeaveTheParametersOwnBounds) {
  using Sides = std::vector<std::string>;
  auto sides = [](double eLow, double eHigh, double cHigh, double eBest, double cBest) {
    const ParameterGrid grid = build_parameter_grid({0.25, eLow, eHigh, 0.0, cHigh});
    DoubleMatrix table(grid.rowCount, grid.columnCount);
    for (unsigned i = 0; i < grid.rowCount; ++i)
      for (unsigned j = 0; j < grid.columnCount; ++j)
        table[i][j] = -std::fabs(grid.eValues[i] - eBest) - std::fabs(grid.cValues[j] - cBest);
    return posterior_border_sides(compute_posterior(grid, table, 0.0, "t.txt"));
  };
  EXPECT_EQ(sides(0, 1, 1, 0.5, 0.5), Sides{});
  EXPECT_EQ(sides(0, 1, 1, 0, 0), Sides{});  // e = 0 and c = 0 are answers
  EXPECT_EQ(sides(0, 1, 1, 1, 0.5), Sides{});
  EXPECT_EQ(sides(0, 1, 1, 0.5, 1), Sides{"largest c"});
  EXPECT_EQ(sides(0.25, 0.75, 1, 0.1, 0.5), Sides{"smallest e"});
  EXPECT_EQ(sides(0.25, 0.75, 0.5, 0.9, 0.9), (Sides{"largest e", "largest c"}));
}

TEST(PlotFigures, IntervalOutlineInterpolatesItsEnds) {
  const std::vector<double> nodes{0, 1, 2, 4}, density{0, 2, 0, 1};
  using Points = std::vector<std::pair<double, double>>;
  EXPECT_EQ(interval_outline(nodes, density, 0.5, 1.5), (Points{{0.5, 1}, {1, 2}, {1.5, 1}}));
  EXPECT_EQ(interval_outline(nodes, density, 0, 3), (Points{{0, 0}, {1, 2}, {2, 0}, {3, 0.5}}));
  EXPECT_EQ(interval_outline(nodes, density, 1, 4), (Points{{1, 2}, {2, 0}, {4, 1}}));
}

TEST(PlotFigures, WilsonIntervalMatchesPublishedValues) {
  // 5 of 10: (0.2366, 0.7634); 0 of 10: (0, 0.2775); 10 of 10: (0.7225, 1).
  const ShareInterval half = wilson_interval(5, 10), none = wilson_interval(0, 10),
                      all = wilson_interval(10, 10);
  EXPECT_DOUBLE_EQ(half.share, 0.5);
  EXPECT_NEAR(half.low, 0.2366, 5e-5);
  EXPECT_NEAR(half.high, 0.7634, 5e-5);
  EXPECT_NEAR(none.low, 0.0, 1e-12);
  EXPECT_NEAR(none.high, 0.2775, 5e-5);
  EXPECT_NEAR(all.low, 0.7225, 5e-5);
  EXPECT_NEAR(all.high, 1.0, 1e-12);
}

}  // namespace
}  // namespace velquorn

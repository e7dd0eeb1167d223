// The region of --adaptive on likelihoods of our own: the cells it computes against the whole
// table of the same function.
#include "adaptive_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "posterior_summary.hpp"

namespace velquorn {
namespace {

const double kMinusInf = -std::numeric_limits<double>::infinity();

using LogLikelihood = std::function<double(double e, double c)>;

ParameterGrid default_grid() { return build_parameter_grid(GridBounds{}); }

DoubleMatrix whole_table(const ParameterGrid& grid, const LogLikelihood& f) {
  DoubleMatrix table(grid.rowCount, grid.columnCount);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j)
      table[i][j] = f(grid.eValues[i], grid.cValues[j]);
  return table;
}

// The passes of the region, each cell computed by f as the estimators do, the others -inf.
struct Filled {
  DoubleMatrix table;
  std::vector<std::size_t> passSizes;
  std::size_t computed = 0;
};

Filled adaptive_table(const ParameterGrid& grid, const LogLikelihood& f,
                      const AdaptiveSettings& settings = AdaptiveSettings{}) {
  AdaptiveRegion region(grid, settings);
  Filled filled{DoubleMatrix(grid.rowCount, grid.columnCount, kMinusInf), {}, 0};
  for (std::vector<std::size_t> cells = region.next_cells(filled.table); !cells.empty();
       cells = region.next_cells(filled.table)) {
    filled.passSizes.push_back(cells.size());
    for (std::size_t k : cells) {
      const unsigned i = static_cast<unsigned>(k / grid.columnCount);
      const unsigned j = static_cast<unsigned>(k % grid.columnCount);
      EXPECT_EQ(filled.table[i][j], kMinusInf) << "cell " << k << " computed twice";
      filled.table[i][j] = f(grid.eValues[i], grid.cValues[j]);
    }
  }
  filled.computed = region.computed_count();
  EXPECT_EQ(region.cell_count(), static_cast<std::size_t>(grid.rowCount) * grid.columnCount);
  return filled;
}

// Every cell that holds the tolerance of the largest cell's mass in the whole table is computed,
// and the summaries agree: means within a tenth of a step, interval ends within half a step.
void expect_region_complete(const ParameterGrid& grid, const DoubleMatrix& whole,
                            const DoubleMatrix& adaptive, double tolerance) {
  const DoubleMatrix mass = posterior_cell_masses(grid, whole);
  double largest = 0.0;
  for (std::size_t k = 0; k < mass.rows() * mass.columns(); ++k)
    largest = std::fmax(largest, mass.data()[k]);
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j)
      if (mass[i][j] >= tolerance * largest) {
        EXPECT_NE(adaptive[i][j], kMinusInf) << "e=" << grid.eValues[i] << " c=" << grid.cValues[j];
      }
  const GridPosterior full = compute_posterior(grid, whole, 0.0, "whole");
  const GridPosterior part = compute_posterior(grid, adaptive, 0.0, "adaptive");
  const double s = grid.step;
  EXPECT_NEAR(part.e.mean, full.e.mean, 0.1 * s);
  EXPECT_NEAR(part.c.mean, full.c.mean, 0.1 * s);
  EXPECT_NEAR(part.e.lower, full.e.lower, 0.5 * s);
  EXPECT_NEAR(part.e.upper, full.e.upper, 0.5 * s);
  EXPECT_NEAR(part.c.lower, full.c.lower, 0.5 * s);
  EXPECT_NEAR(part.c.upper, full.c.upper, 0.5 * s);
}

double gaussian(double e, double c, double e0, double c0, double se, double sc) {
  const double de = (e - e0) / se, dc = (c - c0) / sc;
  return std::exp(-0.5 * (de * de + dc * dc));
}

TEST(AdaptiveGrid, CoarseAxesKeepTheirLastNode) {
  struct Case {
    unsigned count, every;
    std::vector<unsigned> nodes;
  };
  const Case cases[] = {
      {12, 5, {0, 5, 10, 11}}, {11, 5, {0, 5, 10}}, {1, 5, {0}},
      {4, 1, {0, 1, 2, 3}},    {3, 7, {0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(coarse_axis(c.count, c.every), c.nodes) << c.count;
  EXPECT_EQ(coarse_axis(101, 5).size(), 21u);
}

TEST(AdaptiveGrid, TwoSeparatedModesAreBothKept) {
  const ParameterGrid grid = default_grid();
  const LogLikelihood f = [](double e, double c) {
    return std::log(gaussian(e, c, 0.25, 0.3, 0.03, 0.04) +
                    0.3 * gaussian(e, c, 0.7, 0.77, 0.02, 0.015)) +
           250.0;  // an offset, as the estimators' tables carry one
  };
  const DoubleMatrix whole = whole_table(grid, f);
  const Filled adaptive = adaptive_table(grid, f);
  ASSERT_FALSE(adaptive.passSizes.empty());
  EXPECT_EQ(adaptive.passSizes[0], 441u);  // the coarse nodes first
  EXPECT_LT(adaptive.computed, whole.rows() * whole.columns() / 2);
  // Each computed cell is the function's own value.
  for (std::size_t k = 0; k < whole.rows() * whole.columns(); ++k)
    if (adaptive.table.data()[k] != kMinusInf) {
      EXPECT_EQ(adaptive.table.data()[k], whole.data()[k]);
    }
  EXPECT_NE(adaptive.table[25][30], kMinusInf);
  EXPECT_NE(adaptive.table[70][77], kMinusInf);
  expect_region_complete(grid, whole, adaptive.table, 1e-6);
}

// A narrow ridge that runs between the coarse nodes from the main mode to a narrow second mode no
// coarse node sees: the growth from the border follows it to its end.
TEST(AdaptiveGrid, ARidgeBetweenTheCoarseNodesIsFollowedToASecondMode) {
  const ParameterGrid grid = default_grid();
  const LogLikelihood f = [](double e, double c) {
    // The ridge c = e + 0.023, 0.003 wide across, from e = 0.2 to e = 0.72: a coarse node lies
    // at least 0.016 across from it.
    const double across = (c - e - 0.023) / std::sqrt(2.0) / 0.003;
    const double ridge = e >= 0.2 && e <= 0.72 ? 1e-2 * std::exp(-0.5 * across * across) : 0.0;
    return std::log(gaussian(e, c, 0.2, 0.223, 0.02, 0.02) + ridge +
                    0.05 * gaussian(e, c, 0.72, 0.743, 0.004, 0.004));
  };
  const DoubleMatrix whole = whole_table(grid, f);
  const Filled adaptive = adaptive_table(grid, f);
  EXPECT_GT(adaptive.passSizes.size(), 10u) << "the ridge is followed cell by cell";
  EXPECT_NE(adaptive.table[72][74], kMinusInf) << "the second mode";
  expect_region_complete(grid, whole, adaptive.table, 1e-6);
}

TEST(AdaptiveGrid, AFlatOrImpossibleLikelihoodComputesEveryCell) {
  const ParameterGrid grid = default_grid();
  const std::size_t cells = static_cast<std::size_t>(grid.rowCount) * grid.columnCount;
  for (const double value : {12.5, kMinusInf}) {
    const Filled adaptive = adaptive_table(grid, [value](double, double) { return value; });
    EXPECT_EQ(adaptive.computed, cells) << value;
    EXPECT_EQ(adaptive.passSizes.size(), 2u) << value;
  }
}

TEST(AdaptiveGrid, EveryCellCoarseIsOnePassAndAModeOnTheBorderIsKept) {
  const ParameterGrid grid = build_parameter_grid(GridBounds{0.02, 0.0, 1.0, 0.0, 1.0});
  const LogLikelihood corner = [](double e, double c) {
    return std::log(gaussian(e, c, 0.0, 1.0, 0.08, 0.1));
  };
  const Filled every = adaptive_table(grid, corner, AdaptiveSettings{1, 1e-6});
  EXPECT_EQ(every.passSizes, std::vector<std::size_t>{51u * 51u});

  const DoubleMatrix whole = whole_table(grid, corner);
  const Filled adaptive = adaptive_table(grid, corner, AdaptiveSettings{4, 1e-4});
  EXPECT_LT(adaptive.computed, whole.rows() * whole.columns());
  expect_region_complete(grid, whole, adaptive.table, 1e-4);
}

}  // namespace
}  // namespace velquorn

/*
 * Checks the grid over e and c and the log of a trapezoid total over a matrix of log values: exact
 * axis values and refusals for the first, a directly computed sum for the second.
 */
#include "grid_estimation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "errors.hpp"

namespace velquorn {
namespace {

TEST(ParameterGrid, AxesEndExactlyAtTheirUpperBound) {
  ParameterGrid grid = build_parameter_grid(0.3, 0.0, 1.0, 0.0, 1.0);
  // The last value is the upper bound itself, so the final gap is 0.4 here, not 0.3.
  EXPECT_EQ(grid.eValues, std::vector<double>({0.0, 0.3, 0.6, 1.0}));
  EXPECT_EQ(grid.rowCount, 4u);

  ParameterGrid defaults = build_parameter_grid(0.01, 0.0, 1.0, 0.0, 1.0);
  EXPECT_EQ(defaults.rowCount, 101u);
  EXPECT_EQ(defaults.columnCount, 101u);
  EXPECT_EQ(defaults.cValues[37], 37 * 0.01);
  EXPECT_EQ(defaults.cValues[100], 1.0);

  // A range of zero width, and one narrower than the step, each give a single value: the upper
  // bound.
  ParameterGrid point = build_parameter_grid(0.1, 0.2, 0.2, 0.5, 0.55);
  EXPECT_EQ(point.eValues, std::vector<double>({0.2}));
  EXPECT_EQ(point.cValues, std::vector<double>({0.55}));
}

TEST(ParameterGrid, RefusesEmptyOrStepless) {
  EXPECT_THROW(build_parameter_grid(0.0, 0.0, 1.0, 0.0, 1.0), InputError);
  EXPECT_THROW(build_parameter_grid(-0.1, 0.0, 1.0, 0.0, 1.0), InputError);
  EXPECT_THROW(build_parameter_grid(0.1, 0.5, 0.4, 0.0, 1.0), InputError);
  EXPECT_THROW(build_parameter_grid(0.1, 0.0, 1.0, 0.5, 0.4), InputError);
  EXPECT_THROW(build_parameter_grid(1e-9, 0.0, 1.0, 0.0, 1.0), InputError);
}

TEST(TrapezoidTotal, WeighsEdgesAndCornersAndCannotOverflow) {
  DoubleMatrix values(3, 4);
  double direct = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      values[i][j] = 0.1 * i - 0.2 * j;
      const double w = (i == 0 || i == 2 ? 0.5 : 1.0) * (j == 0 || j == 3 ? 0.5 : 1.0);
      direct += w * std::exp(values[i][j]);
    }
  EXPECT_NEAR(trapezoid_log_total(values, 0.1), std::log(0.01 * direct), 1e-14);

  // Values whose exponentials overflow a double: the total is the same shifted formula.
  DoubleMatrix large = values;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) large[i][j] += 1000.0;
  EXPECT_NEAR(trapezoid_log_total(large, 0.1), std::log(0.01 * direct) + 1000.0, 1e-11);

  // With no finite cell, subtracting the largest value would be -inf minus -inf, which is nan; the
  // total must be -inf.
  DoubleMatrix impossible(2, 2, -INFINITY);
  EXPECT_EQ(trapezoid_log_total(impossible, 0.1), -INFINITY);
}

}  // namespace
}  // namespace velquorn

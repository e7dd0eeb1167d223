/*
 * Pins two sets of trapezoid weights to hand-worked values: those for equally spaced points, which
 * leave the step out, and those for nodes at given positions, which include the interval lengths.
 */
#include "trapezoid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velquorn {
namespace {

TEST(TrapezoidWeight, HalfAtEitherEndOfAnAxis) {
  EXPECT_EQ(trapezoid_weight(0, 1), 0.5);
  for (std::size_t k : {0u, 1u}) EXPECT_EQ(trapezoid_weight(k, 2), 0.5);
  const std::vector<double> five{0.5, 1.0, 1.0, 1.0, 0.5};
  for (std::size_t k = 0; k < five.size(); ++k) EXPECT_EQ(trapezoid_weight(k, 5), five[k]) << k;
}

TEST(TrapezoidWeight, IntegratesALinearFunctionExactly) {
  // f(x) = 3 + 2x on [0, 1] in 4 steps: the integral is 4.
  const double x[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  double sum = 0.0;
  for (std::size_t k = 0; k < 5; ++k) sum += trapezoid_weight(k, 5) * (3.0 + 2.0 * x[k]);
  // The weighted terms 1.5, 3.5, 4, 4.5 and 2.5 sum to 16, and the step 0.25 brings that to 4.
  EXPECT_DOUBLE_EQ(0.25 * sum, 4.0);
}

TEST(TrapezoidNodeWeights, HalfOfEachIntervalToEitherEnd) {
  // A single node has no interval to share and gets weight 1.
  EXPECT_EQ(trapezoid_node_weights({0.3}), std::vector<double>({1.0}));
  // The intervals are 0.25, 0.25 and 0.5, so the third node gets 0.125 + 0.25 = 0.375.
  const std::vector<double> weights = trapezoid_node_weights({0.0, 0.25, 0.5, 1.0});
  const std::vector<double> expected{0.125, 0.25, 0.375, 0.25};
  ASSERT_EQ(weights.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_DOUBLE_EQ(weights[k], expected[k]);
  // On even nodes they are the step times the equal-spacing weights.
  const std::vector<double> even = trapezoid_node_weights({0.0, 0.5, 1.0, 1.5});
  for (std::size_t k = 0; k < even.size(); ++k)
    EXPECT_DOUBLE_EQ(even[k], 0.5 * trapezoid_weight(k, even.size()));
}

}  // namespace
}  // namespace velquorn

#include "hmm_factors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velquorn {
namespace {

TEST(Ylik, EachBranch) {
  struct Case {
    std::vector<int> y, J, state;
    double p, expected;
  };
  const Case cases[] = {
      {{1}, {2}, {1}, 0.5, 0.25},  // detected once in two surveys
      {{1}, {2}, {0}, 0.5, 0.0},   // a detection rules out an empty patch
      {{0}, {2}, {1}, 0.5, 0.25},  // occupied and missed twice
      {{0}, {2}, {0}, 0.5, 1.0},
      {{2}, {2}, {1}, 1.0, 1.0},  // certain detection, found every time
      {{1}, {2}, {1}, 1.0, 0.0},  // certain detection, missed once
      {{0}, {2}, {0}, 1.0, 1.0},
      {{1}, {2}, {1}, 0.0, 0.0},  // no survey can detect
      {{0}, {2}, {1}, 0.0, 1.0},
      {{0, 0}, {0, 0}, {1, 0}, 0.3, 1.0},  // nothing surveyed that year
      {{2, 0, 0}, {3, 3, 0}, {1, 1, 0}, 0.4, 0.4 * 0.4 * 0.6 * 0.6 * 0.6 * 0.6},
  };
  for (const Case& c : cases) {
    const unsigned n = static_cast<unsigned>(c.y.size());
    IntMatrix y(1, n), J(1, n);
    for (unsigned k = 0; k < n; ++k) y[0][k] = c.y[k], J[0][k] = c.J[k];
    EXPECT_NEAR(ylik(y, J, 0, n, c.state.data(), c.p), c.expected, 1e-15)
        << "p = " << c.p << ", first patch " << c.y[0] << "/" << c.J[0];
  }
  IntMatrix none(1, 0);
  EXPECT_EQ(ylik(none, none, 0, 0, nullptr, 0.5), 1.0);
}

}  // namespace
}  // namespace velquorn

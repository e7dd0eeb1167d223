// The latent sampler's variates: the Beta and the Beta truncated to bounds, against its CDF
// integrated numerically from the density; the tails of the incomplete Beta function.
#include "random_draws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "latent_reference.hpp"
#include "mcmc.hpp"

namespace velquorn {
namespace {

struct TruncatedCase {
  const char* name;
  double a, b, lower, upper;
};

TEST(RandomDraws, TruncatedBetaFollowsItsRestrictedDistribution) {
  const TruncatedCase cases[] = {
      {"whole range", 3.0, 7.0, 0.0, 1.0},
      {"most of the mass (rejection)", 3.0, 7.0, 0.1, 0.9},
      {"the lower tail", 40.0, 60.0, 0.05, 0.2},
      {"the upper tail", 40.0, 60.0, 0.7, 0.72},
      {"far in the upper tail", 2000.0, 8000.0, 0.5, 0.6},
      {"far in the lower tail", 6000.0, 4000.0, 0.01, 0.3},
      {"across the mode, narrow", 50.0, 50.0, 0.499, 0.501},
      {"flat", 1.0, 1.0, 0.2, 0.3},
  };
  for (const TruncatedCase& k : cases) {
    std::mt19937_64 stream = chain_stream(11, 0);
    std::vector<double> draws;
    for (int r = 0; r < 20000; ++r) {
      const double x = truncated_beta_draw(k.a, k.b, k.lower, k.upper, stream);
      ASSERT_GE(x, k.lower) << k.name;
      ASSERT_LE(x, k.upper) << k.name;
      draws.push_back(x);
    }
    // 1.95: the 0.1 % point of the Kolmogorov distribution.
    // The density relative to its value at the mode within the bounds, so that no far tail
    // underflows.
    const double mode = std::min(k.upper, std::max(k.lower, (k.a - 1) / (k.a + k.b - 2)));
    const auto logDensity = [&](double x) {
      return (k.a - 1) * std::log(x) + (k.b - 1) * std::log1p(-x);
    };
    const double top = k.a + k.b == 2 ? 0.0 : logDensity(mode);
    const double statistic = kolmogorov_smirnov(draws, k.lower, k.upper, [&](double x) {
      return k.a + k.b == 2 ? 1.0 : std::exp(logDensity(x) - top);
    });
    EXPECT_LT(statistic, 1.95) << k.name;
  }
}

TEST(RandomDraws, BetaTailsAreTheIncompleteBetaFunctionInEitherTail) {
  // I_x(1, 1) = x, I_x(2, 1) = x^2, I_x(1, 3) = 1 - (1 - x)^3.
  for (double x : {1e-300, 1e-8, 0.3, 0.5, 0.9, 1 - 1e-9}) {
    EXPECT_NEAR(beta_tails(x, 1, 1).logLower, std::log(x), 1e-12);
    EXPECT_NEAR(beta_tails(x, 1, 1).logUpper, std::log1p(-x), 1e-12);
    EXPECT_NEAR(beta_tails(x, 2, 1).logLower, 2 * std::log(x), 1e-12);
    EXPECT_NEAR(beta_tails(x, 1, 3).logUpper, 3 * std::log1p(-x), 1e-11);
  }
  // A far tail keeps its size: Beta(2000, 8000) above 0.5 is about 1e-1000.
  const BetaTails far = beta_tails(0.5, 2000, 8000);
  EXPECT_TRUE(std::isfinite(far.logUpper));
  EXPECT_LT(far.logUpper, -1000.0);
  EXPECT_EQ(far.logLower, 0.0);
}

}  // namespace
}  // namespace velquorn

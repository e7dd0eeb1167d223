/*
 * Checks the convergence figures of Markov chains, R-hat and effective sample size, against
 * reference values, and then the steps such figures build on: splitting chains, rank scores and
 * the normal quantile. The steps have small inputs that can be worked by hand, which helps to
 * place a fault when a reference value is missed. The last tests fix the edge cases: NaN for
 * constant chains, an exception for unusable shapes.
 */
#include "chain_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velquorn {
namespace {

// Four AR(1) chains of 21 draws, one shifted, rounded to one decimal so that ranks tie; the
// expected values come from chain_diagnostics_reference.R, an implementation of the published
// definitions in base R.
const ChainDraws kChains = {
    {-1.0, -0.7, -0.6, -1.2, 0.0, -0.1, 0.9, 2.3, 1.6, 1.3, 2.0,
     1.8,  2.4,  1.6,  2.6,  1.5, 1.7,  1.2, 1.3, 1.4, 1.5},
    {-0.7, -1.1, 1.0,  0.0,  1.2,  0.8,  0.7,  0.8,  -0.2, -1.3, -1.7,
     -1.9, -4.7, -4.2, -3.0, -2.6, -2.4, -1.4, -1.4, -0.6, -0.7},
    {0.6, 1.9, 3.3, 2.4, 3.5, 2.2, 2.2, 0.6, 1.0, 3.4, 2.9,
     2.0, 0.7, 2.0, 0.1, 0.1, 1.3, 3.3, 2.3, 0.9, 1.2},
    {-0.9, -0.3, 0.0,  -0.4, 0.7,  1.3, 0.2,  0.7,  -1.4, -2.4, -4.8,
     -2.7, -2.0, -3.6, -1.8, -1.7, 0.8, -1.4, -0.2, 1.1,  0.5},
};

// With 21 draws a chain splits into two halves of 10 without its eleventh draw.
TEST(ChainDiagnostics, AgreeWithAnIndependentImplementationOfTheDefinitions) {
  const double tolerance = 1e-12;
  EXPECT_NEAR(rhat_bulk(kChains), 1.61679676618892, tolerance);
  EXPECT_NEAR(rhat_tail(kChains), 1.12433970817735, tolerance);
  EXPECT_NEAR(ess_bulk(kChains), 6.98454396252865, tolerance);
  EXPECT_NEAR(ess_mean(kChains), 6.96401833481342, tolerance);
  EXPECT_NEAR(ess_tail(kChains), 33.4146341463415, tolerance);
}

TEST(ChainDiagnostics, SplitDropsTheMiddleDrawOfAnOddChain) {
  const ChainDraws halves = split_chains({{1, 2, 3, 4, 5}});
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0], (std::vector<double>{1, 2}));
  EXPECT_EQ(halves[1], (std::vector<double>{4, 5}));
}

TEST(ChainDiagnostics, RanksAreNormalScoresWithTiesAveraged) {
  // Ranks 1, 2.5, 2.5, 4 of four draws.
  const ChainDraws z = rank_normalise({{0.1, 0.5}, {0.5, 0.9}});
  // For four draws in all, rank 1 gives 0.625 / 4.25 = 0.147 and the tied rank 2.5 gives exactly
  // 0.5, a score of 0. Ranks run over both chains together.
  const auto score = [](double rank) { return normal_quantile((rank - 0.375) / 4.25); };
  EXPECT_DOUBLE_EQ(z[0][0], score(1));
  EXPECT_DOUBLE_EQ(z[0][1], score(2.5));
  EXPECT_DOUBLE_EQ(z[1][0], score(2.5));
  EXPECT_DOUBLE_EQ(z[1][1], score(4));
}

TEST(ChainDiagnostics, NormalQuantileToTheLastBits) {
  // From R's qnorm.
  const struct {
    double p, z;
  } cases[] = {{0.975, 1.95996398454005},
               {1e-10, -6.36134090240406},
               {0.3, -0.524400512708041},
               {0.5 + 1e-9, 2.50662820373871e-09},
               {1 - 1e-12, 7.03448691004784}};
  // The tolerance is absolute near zero and relative in the tails: about 7.4e-13 at z = -6.36.
  for (const auto& c : cases) EXPECT_NEAR(normal_quantile(c.p), c.z, 1e-13 * (1 + std::fabs(c.z)));
  EXPECT_EQ(normal_quantile(0.5), 0.0);
}

TEST(ChainDiagnostics, ChainsThatNeverMoveHaveNoDiagnostics) {
  // Constant chains have no variance to divide by, so callers must expect NaN here rather than an
  // exception.
  const ChainDraws still = {{0.3, 0.3, 0.3, 0.3}, {0.3, 0.3, 0.3, 0.3}};
  EXPECT_TRUE(std::isnan(rhat_bulk(still)));
  EXPECT_TRUE(std::isnan(ess_mean(still)));
  EXPECT_TRUE(std::isnan(ess_tail(still)));
}

TEST(ChainDiagnostics, RefusesChainsTooShortOrUneven) {
  // Three draws are too few, while the four of the test above are accepted.
  EXPECT_THROW(rhat_bulk({{1, 2, 3}}), std::invalid_argument);
  EXPECT_THROW(ess_bulk({{1, 2, 3, 4}, {1, 2, 3, 4, 5}}), std::invalid_argument);
  EXPECT_THROW(ess_tail({}), std::invalid_argument);
}

}  // namespace
}  // namespace velquorn

// The vector recursions of the scenario programs against the dense matrix powers they replace, on
// random small cases: all 2^N states and state lists, die-off factors and source strengths.
#include "scenario_operators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "reference/transition_kernel.hpp"
#include "scenario.hpp"

namespace velquorn {
namespace {

using Matrix = std::vector<double>;

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The tolerance scales with the expected value, so an expected 0 demands exactly 0.
void expect_relative(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-10 * std::fabs(expected)) << what;
}

// Random lists: distinct or not, the empty and the full vector among them or not.
IntMatrix random_list(std::mt19937& rng, unsigned N, std::size_t n) {
  // Rows are states and columns patches. Repeated rows are allowed and, for one patch and 40 rows,
  // unavoidable.
  std::uniform_int_distribution<int> bit(0, 1);
  IntMatrix list(n, N);
  for (std::size_t x = 0; x < n; ++x)
    for (unsigned j = 0; j < N; ++j) list[x][j] = bit(rng);
  // Row 1 is made full and row n / 2 empty: rows 1 and 3 for n = 7. For n = 3 both are row 1,
  // which ends up empty.
  if (n > 2)
    for (unsigned j = 0; j < N; ++j) list[1][j] = 1, list[n / 2][j] = 0;
  return list;
}

// One landscape for the recursions. When everyVector is true, list must hold all 2^N vectors,
// because steps() then builds the year from N alone while the dense matrices still come from the
// list.
struct Case {
  IntMatrix list;
  bool everyVector;  // the steps over all 2^N states; otherwise over the list
  // The limit of their colonisation table: 0 for none, a few KiB for one in groups.
  double tabulatedBytes = ColonisationOperator::kDefaultTabulatedBytes;
};

std::vector<Case> random_cases(std::mt19937& rng) {
  std::vector<Case> cases;
  for (unsigned N = 1; N <= 8; ++N) cases.push_back({all_occupancy_vectors(N), true});
  cases.push_back({all_occupancy_vectors(5), true, 0.0});
  // At 8 patches: no table, the probabilities only, the products over at most five free patches
  // of a group, all of them.
  for (double bytes : {0.0, 20480.0, 33280.0, 40960.0})
    cases.push_back({all_occupancy_vectors(8), true, bytes});
  // Lists of 1, 7 and 40 states, from one patch, where vectors repeat, to twelve, where 40 rows
  // are a small part of the 4096 possible.
  for (unsigned N : {1u, 3u, 5u, 8u, 12u})
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{40}})
      cases.push_back({random_list(rng, N, n), false});
  return cases;
}

// Returns both kinds of year behind one interface, so the tests run the same steps on either. The
// table limit matters only for the full space.
std::unique_ptr<ScenarioYear> steps(const Case& c, const DoubleMatrix& D) {
  const unsigned N = static_cast<unsigned>(c.list.columns());
  if (c.everyVector) return std::make_unique<FullSpaceYear>(D, N, c.tabulatedBytes);
  return std::make_unique<ListYear>(c.list, D,
                                    count_nested_pairs(c.list, "piall.txt", "the state list"));
}

// 1' (E_r C_r)^b (E C)^a w and 1' (E C_s)^b (E C)^a w as the programs first computed them.
TEST(ScenarioOperators, LikelihoodsEqualTheDenseMatrixPowers) {
  std::mt19937 rng(81);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const Case& c : random_cases(rng)) {
    const unsigned N = static_cast<unsigned>(c.list.columns());
    const int n = static_cast<int>(c.list.rows());
    std::vector<double> q(N);
    for (double& value : q) value = u(rng);
    const std::vector<float> w = observation_weights(c.list, q);
    DoubleMatrix D = build_dispersal_matrix(N, 1.0 / (100.0 + 500.0 * u(rng)), 200.0, true);
    // This fills row N of D, the source row that is read as D[N][k] further down.
    write_source_row(D, 0.003, 200.0, 1000.0 * u(rng));
    const std::unique_ptr<ScenarioYear> year = steps(c, D);
    ASSERT_EQ(year->state_count(), c.list.rows());
    // One to six years before the change and none to three after it, so an empty second period is
    // covered as well.
    const int before = 1 + static_cast<int>(6 * u(rng)), after = static_cast<int>(4 * u(rng));
    // c up to 2 caps many pressures; r below 1 caps e / r.
    const double e = u(rng), col = 2.0 * u(rng), r = 0.3 + 3.0 * u(rng), s = 5.0 * u(rng);
    SCOPED_TRACE(testing::Message()
                 << "N=" << N << " n=" << n << " table " << c.tabulatedBytes << " b=" << before
                 << " a=" << after << " e=" << e << " c=" << col << " r=" << r << " s=" << s);

    // The dense matrices have one row and one column per state, up to 256 x 256 here. P is working
    // space for multi_year_matrix.
    const std::size_t size = c.list.rows() * c.list.rows();
    Matrix E(size), C(size), P(size), A(size), B(size), M(size);
    fill_extinction_matrix(E.data(), c.list, e);
    fill_colonisation_matrix(C.data(), c.list, D, col);
    multi_year_matrix(E.data(), C.data(), P.data(), n, after, A.data());
    long unscaled = 0;
    year->set_dynamics({capped_extinction(e), {col, nullptr}});
    // Starts as the weights w and becomes (E C)^a w. Both variants share these later years, so it
    // is computed once and copied for each.
    std::vector<double> afterColumn(w.begin(), w.end());
    backward_years(*year, after, 1.0, false, afterColumn, unscaled);

    // E and C are overwritten from here on. That is possible because A already holds the power of
    // the later years.
    fill_extinction_matrix(E.data(), c.list, e, r);
    fill_colonisation_matrix(C.data(), c.list, D, col, r);
    multi_year_matrix(E.data(), C.data(), P.data(), n, before, B.data());
    multiply_square(B.data(), A.data(), M.data(), n);
    // The same change as in the dense matrices: extinction e / r, capped at 1, and the pressure
    // scale multiplied by r.
    year->set_dynamics({capped_extinction(e, r), {col * r, nullptr}});
    std::vector<double> v = afterColumn;
    backward_years(*year, before, 1.0, false, v, unscaled);
    expect_relative(sum(v), weighted_total(M.data(), w), "die-off");

    std::vector<double> source(N);
    // The source is not multiplied by col, since the scale of the pressure is applied to it
    // together with the sums.
    for (unsigned k = 0; k < N; ++k) source[k] = s * D[N][k];
    fill_extinction_matrix(E.data(), c.list, e);
    fill_source_colonisation_matrix(C.data(), c.list, D, col, s);
    multi_year_matrix(E.data(), C.data(), P.data(), n, before, B.data());
    multiply_square(B.data(), A.data(), M.data(), n);
    // The dynamics get a pointer into source, which therefore has to outlive the backward years
    // and the forward step at the end of the loop.
    year->set_dynamics({capped_extinction(e), {col, source.data()}});
    v = afterColumn;
    backward_years(*year, before, 1.0, false, v, unscaled);
    expect_relative(sum(v), weighted_total(M.data(), w), "habitat loss");
    // With rescaling switched off, the exponent must not move in any of the three calls.
    EXPECT_EQ(unscaled, 0);

    // One forward step is the row vector of the same matrix.
    multiply_square(E.data(), C.data(), P.data(), n);
    std::vector<double> row(w.begin(), w.end()), expected(c.list.rows(), 0.0);
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) expected[y] += row[x] * P[static_cast<std::size_t>(x) * n + y];
    year->forward(row);
    // Single entries may be 0 or tiny, so the tolerance is taken from the sum of the whole row.
    for (int y = 0; y < n; ++y) EXPECT_NEAR(row[y], expected[y], 1e-13 * sum(expected)) << y;
  }
}

// ln(mantissa x 2^exponent), whatever the range.
double log_scaled(double mantissa, long exponent) {
  // Needs a positive mantissa. For 0.75 x 2^302 it gives -0.288 + 209.330 = 209.043 without
  // forming the large number.
  return std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0);
}

// The simulated habitat-loss variant: every year's matrix and the final product scaled by 100,
// powers far beyond the double range, the sums it traces.
TEST(ScenarioOperators, ScaledRecursionsEqualTheScaledMatrixPowers) {
  std::mt19937 rng(82);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Records whether any forward run moved its exponent. Without that, the test could pass without
  // reaching the rescaling.
  bool rescaled = false;
  for (unsigned N : {2u, 4u, 6u})
    for (std::size_t n : {std::size_t{3}, std::size_t{25}}) {
      const IntMatrix list = random_list(rng, N, n);
      const int ni = static_cast<int>(n);
      DoubleMatrix D = build_dispersal_matrix(N, 0.002, 200.0, true);
      write_source_row(D, 0.002, 200.0, 400.0);
      ListYear year(list, D, count_nested_pairs(list, "piall.txt", "the state list"));
      const double e = 0.2 + 0.5 * u(rng), col = 0.5 * u(rng), s = 3.0 * u(rng);
      // Seventy factors of 100 alone make 10^140, while the range that keep_in_range leaves
      // untouched ends at 2^256, about 10^77.
      const int before = 70, after = 3 + static_cast<int>(40 * u(rng));
      SCOPED_TRACE(testing::Message() << "N=" << N << " n=" << n << " a=" << after);
      const std::size_t size = n * n;
      Matrix E(size), C(size), P(size), Base(size), Q(size), M(size);

      fill_extinction_matrix(E.data(), list, e);
      fill_colonisation_matrix(C.data(), list, D, col);
      multiply_square(E.data(), C.data(), P.data(), ni, 100.0);
      long baseExponent = 0;
      scaled_matpow(P.data(), ni, after, Base.data(), baseExponent);
      year.set_dynamics({capped_extinction(e), {col, nullptr}});
      // Two columns are carried through the later years: reach marks the last vector of the list,
      // and ones gives the total over all final vectors.
      std::vector<double> reach(n, 0.0), ones(n, 1.0);
      reach[n - 1] = 1.0;
      long reachExponent = 0, onesExponent = 0;
      // Both columns must be taken through the later years before set_dynamics adds the source
      // below, since those years run without it.
      backward_years(year, after, 100.0, true, reach, reachExponent);
      backward_years(year, after, 100.0, true, ones, onesExponent);

      std::vector<double> source(N);
      for (unsigned k = 0; k < N; ++k) source[k] = s * D[N][k];
      fill_source_colonisation_matrix(C.data(), list, D, col, s);
      multiply_square(E.data(), C.data(), P.data(), ni, 100.0);
      year.set_dynamics({capped_extinction(e), {col, source.data()}});
      expect_relative(year.colonisation_sum(), sum(C), "sum of C");
      // year_sum() leaves out the factor of 100 that P already contains.
      expect_relative(100.0 * year.year_sum(), sum(P), "sum of 100 E C");
      long powerExponent = 0;
      scaled_matpow(P.data(), ni, before, Q.data(), powerExponent);
      // The final product gets one more factor of 100, which is why the inner products below are
      // multiplied by 100 too.
      multiply_square(Q.data(), Base.data(), M.data(), ni, 100.0);
      double denseReach = 0.0;
      for (int x = 0; x < ni; ++x) denseReach += M[static_cast<std::size_t>(x) * n + (n - 1)];

      // A row of ones starts from every listed vector at once. After the forward years its sum is
      // the sum of all entries of the power Q.
      std::vector<double> row(n, 1.0);
      long rowExponent = 0;
      forward_years(year, before, 100.0, true, row, rowExponent);
      rescaled = rescaled || rowExponent != 0;
      expect_relative(log_scaled(sum(row), rowExponent), log_scaled(sum(Q), powerExponent),
                      "ln of the sum of the power");
      // Row and column were scaled separately, so their exponents add up, as do those of the two
      // dense powers.
      expect_relative(
          log_scaled(100.0 * std::inner_product(row.begin(), row.end(), reach.begin(), 0.0),
                     rowExponent + reachExponent),
          log_scaled(denseReach, powerExponent + baseExponent),
          "ln of the probability of reaching the final vector");
      expect_relative(
          log_scaled(100.0 * std::inner_product(row.begin(), row.end(), ones.begin(), 0.0),
                     rowExponent + onesExponent),
          log_scaled(sum(M), powerExponent + baseExponent), "ln of the total");
    }
  EXPECT_TRUE(rescaled) << "no case left the double range";
}

TEST(ScenarioOperators, KeepInRangeMovesOnlyWhatLeavesTheBoundsByAnExactPowerOfTwo) {
  long exponent = 3;
  // The bounds 2^256 and 2^-256 themselves still count as within range, and a 0 does not trigger
  // scaling.
  std::vector<double> within = {std::ldexp(1.0, 256), -std::ldexp(1.0, -256), 0.0};
  const std::vector<double> before = within;
  keep_in_range(within.data(), within.size(), exponent);
  EXPECT_EQ(within, before);
  EXPECT_EQ(exponent, 3);

  std::vector<double> large = {std::ldexp(3.0, 300), -std::ldexp(1.0, 290)};
  keep_in_range(large.data(), large.size(), exponent);
  // The largest entry is 3 x 2^300 = 0.75 x 2^302, so everything is divided by 2^302 and 2^290
  // becomes 2^-12. The signs are kept.
  EXPECT_EQ(large, (std::vector<double>{0.75, -std::ldexp(1.0, -12)}));
  EXPECT_EQ(exponent, 3 + 302);

  std::vector<double> small = {std::ldexp(1.0, -400)};
  keep_in_range(small.data(), small.size(), exponent);
  EXPECT_EQ(small, std::vector<double>{0.5});
  // 2^-400 is 0.5 x 2^-399, so the exponent goes down by 399, on top of the 305 left by the
  // previous call.
  EXPECT_EQ(exponent, 3 + 302 - 399);
}

TEST(ScenarioOperators, ANegativeNumberOfYearsIsRefusedBeforeAnyStep) {
  const DoubleMatrix D = build_dispersal_matrix(2, 0.0025, 200.0);
  FullSpaceYear year(D, 2);
  year.set_dynamics({0.3, {0.2, nullptr}});
  std::vector<double> v = {1.0, 2.0, 3.0, 4.0};
  long exponent = 0;
  for (bool forward : {false, true}) {
    try {
      if (forward)
        forward_years(year, -1, 1.0, true, v, exponent);
      else
        backward_years(year, -1, 1.0, true, v, exponent);
      // FAIL() records the failure and returns from the test, so the handler below does not take
      // it for the expected error.
      FAIL() << "a negative number of years was taken";
    } catch (const InputError& error) {
      EXPECT_STREQ(error.what(),
                   "power must be a positive integer; use solve() directly for negative powers");
    }
  }
  // Checked after both directions: a refused call leaves the vector and its exponent as they were.
  EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(exponent, 0);
}

// The pairs a list's steps keep, counted before they are allocated, against every pair tried.
TEST(ScenarioOperators, NestedPairsAreCountedBeforeTheStepsAreBuilt) {
  std::mt19937 rng(17);
  // 70 patches do not fit into one 64-bit word, so counting has to work for states wider than
  // that.
  for (unsigned N : {1u, 4u, 70u}) {
    // The full row 1 and the empty row 15 guarantee nested pairs even for 70 patches. With the 30
    // pairs of a state with itself there are at least 30 + 29 + 29 - 1 = 87.
    const IntMatrix list = random_list(rng, N, 30);
    std::size_t subsets = 0;
    for (std::size_t x = 0; x < list.rows(); ++x)
      for (std::size_t y = 0; y < list.rows(); ++y) {
        // True when every patch occupied in y is also occupied in x. A state therefore pairs with
        // itself, and equal rows pair in both directions.
        bool inside = true;
        for (unsigned j = 0; j < N; ++j) inside = inside && (list[y][j] == 0 || list[x][j] == 1);
        subsets += inside;
      }
    const NestedPairs pairs = count_nested_pairs(list, "piall.txt", "the state list");
    EXPECT_EQ(pairs.states, list.rows());
    // Extinction leads from x down to y and colonisation from y up to x, so one count serves both.
    EXPECT_EQ(pairs.extinction, subsets) << N;
    EXPECT_EQ(pairs.colonisation, subsets) << N;
    // That is 20 bytes a pair and 8(N + 4) a state. For N = 70 the states take 30 x 592 = 17760
    // bytes. A change to what a list's steps store has to be made in this formula too.
    EXPECT_EQ(pairs.bytes, static_cast<double>(subsets) * (2 * 4 + 4 + 8) + 30.0 * (N + 4) * 8)
        << N;
  }
}

}  // namespace
}  // namespace velquorn

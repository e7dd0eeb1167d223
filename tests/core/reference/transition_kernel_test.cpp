/*
 * Tests the one-year transition kernel from its smallest pieces upwards. Matrix powers are checked
 * against a naive product, and the scaled power against matpow and, beyond the range of a double,
 * against logarithms. The pair functions pije, pijc and pijcsource are pinned by cases worked out
 * by hand. The fills of whole matrices must then reproduce those pair values bit for bit, so the
 * hand-checked cases carry over to them. Extinction and colonisation are separate steps, and their
 * matrix product is the transition of one year.
 */
#include "reference/transition_kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "state_space.hpp"

namespace velquorn {
namespace {

using Square = std::vector<double>;

// The textbook product, for checking the BLAS route.
Square naive_product(const Square& a, const Square& b, int n) {
  // Matrices are row-major, n x n. The sum goes into a fresh vector, so the result may be assigned
  // back to an argument, as naive_power does.
  Square c(a.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) c[i * n + j] += a[i * n + k] * b[k * n + j];
  return c;
}

Square naive_power(const Square& x, int n, int k) {
  Square result(x.size(), 0.0);
  // Starting from the identity makes k = 0 come out right without a special case.
  for (int i = 0; i < n; ++i) result[i * n + i] = 1.0;
  for (int step = 0; step < k; ++step) result = naive_product(result, x, n);
  return result;
}

// Bitwise equality: the fast fills must give the same doubles, not nearly the same.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Serves both as the side of the 3 x 3 matrices below and as the number of patches in the kernel
// tests, where it gives 2^3 = 8 vectors.
const int kN = 3;
// The largest row sum is 3, so no entry of the 20th power exceeds 3^20 = 3486784401, far below
// 2^53. Products and sums are then exact in whatever order they are taken, and EXPECT_EQ is
// justified.
const Square kSmallIntegers = {1, 2, 0, 0, 1, 1, 1, 0, 1};  // integer powers stay exact

TEST(MatpowTest, PowersAndWhatTheyLeaveInX) {
  // k, then the power of the original x left in x: x^(2^q) with q = floor(log2(k - 1)) squarings.
  const struct {
    int k;
    // For k = 20, floor(log2(19)) = 4 squarings leave x^16; for k = 3, one squaring leaves x^2.
    // The formula has no value at k = 1, where nothing is squared and x stays as it was.
    int leftInX;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {20, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k));
    // matpow overwrites x, so each case starts from a new copy. The -7.0 in z cannot occur in a
    // power of this matrix, so an entry left unwritten would show.
    Square x = kSmallIntegers, z(9, -7.0);
    matpow(x.data(), kN, c.k, z.data());
    EXPECT_EQ(z, naive_power(kSmallIntegers, kN, c.k));
    EXPECT_EQ(x, naive_power(kSmallIntegers, kN, c.leftInX));
  }
}

TEST(MatpowTest, PowerZeroIsTheIdentityWithoutReadingX) {
  // Any arithmetic on x would carry the NaN into z, so a clean identity shows that x was not used.
  Square x(9, std::nan("")), z(9, -7.0);
  matpow(x.data(), kN, 0, z.data());
  EXPECT_EQ(z, (Square{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(std::isnan(x[4]));
}

TEST(MatpowTest, NegativePowerIsRefusedBeforeWritingAnything) {
  Square x = kSmallIntegers, z(9, -7.0);
  try {
    matpow(x.data(), kN, -1, z.data());
    FAIL() << "a negative power was accepted";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "power must be a positive integer; use solve() directly for negative powers");
  }
  // Both buffers must be as they were, so the check on the power has to come before the first
  // write.
  EXPECT_EQ(z, Square(9, -7.0));
  EXPECT_EQ(x, kSmallIntegers);
}

TEST(ScaledMatpowTest, WithinRangeItIsMatpowBitForBit) {
  // Rows of probabilities scaled by 100, as the A-variant habitat-loss program takes them.
  const Square x0 = {31.5, 20.25, 0.125, 48.0, 7.0, 60.0, 13.0, 0.5,
                     2.0,  3.0,   90.0,  4.75, 0.0, 1.0,  9.0,  88.5};
  for (int k : {0, 1, 2, 3, 7, 20}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    // Each routine gets its own x, because matpow leaves a power behind in it.
    Square x = x0, z(16, -7.0), scaledX = x0, scaledZ(16, -7.0);
    matpow(x.data(), 4, k, z.data());
    // An output only: -99 must be replaced by 0, which means that no scaling was needed. The true
    // power is z times 2^exponent. Row sums here stay below 100, so even k = 20 stays below 1e40.
    long exponent = -99;
    scaled_matpow(scaledX.data(), 4, k, scaledZ.data(), exponent);
    EXPECT_EQ(exponent, 0);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(same_bits(scaledZ[i], z[i])) << i;
  }
}

TEST(ScaledMatpowTest, PowersBeyondTheDoubleRangeKeepTheirLogarithm) {
  // Every row sums to `rowSum`, so every row of x^k sums to rowSum^k.
  const struct {
    Square x;
    // 100^400 = 1e800 overflows a double and 0.01^400 = 1e-800 underflows to zero, so the two
    // cases cover both ends of the range.
    double rowSum;
  } cases[] = {{{60.0, 40.0, 30.0, 70.0}, 100.0}, {{0.006, 0.004, 0.003, 0.007}, 0.01}};
  for (const auto& c : cases) {
    for (int k : {400, 1001}) {
      SCOPED_TRACE("row sum " + std::to_string(c.rowSum) + ", k = " + std::to_string(k));
      Square x = c.x, z(4), plainX = c.x, plainZ(4);
      matpow(plainX.data(), 2, k, plainZ.data());
      // Confirms that plain matpow fails to represent the result; otherwise the case would not
      // exercise the scaling.
      EXPECT_TRUE(std::isinf(plainZ[0]) || plainZ[0] + plainZ[1] == 0.0);  // out of range
      long exponent = 0;
      scaled_matpow(x.data(), 2, k, z.data(), exponent);
      const double expected = k * std::log(c.rowSum);
      // The logarithm of a row sum of z, plus exponent times log 2, must equal k log(rowSum),
      // about 1842.07 for 100^400. The tolerance is relative, since the expected value grows with
      // k.
      for (int row = 0; row < 2; ++row)
        EXPECT_NEAR(
            std::log(z[2 * row] + z[2 * row + 1]) + static_cast<double>(exponent) * std::log(2.0),
            expected, 1e-12 * std::fabs(expected));
    }
  }
}

TEST(KernelTest, ExtinctionAboveOneActsAsOne) {
  const IntMatrix all = all_occupancy_vectors(kN);
  for (std::size_t x = 0; x < all.rows(); ++x)
    for (std::size_t y = 0; y < all.rows(); ++y) {
      EXPECT_EQ(pije(all[x], all[y], kN, 1.5), pije(all[x], all[y], kN, 1.0));
      // Only the all-empty vector can follow when every occupied patch goes extinct.
      EXPECT_EQ(pije(all[x], all[y], kN, 1.5), y == 0 ? 1.0 : 0.0);
    }
}

TEST(KernelTest, NoExtinctionKeepsEveryVector) {
  const IntMatrix all = all_occupancy_vectors(kN);
  // With e = 0 the extinction step is the identity, exactly and not just nearly.
  for (std::size_t x = 0; x < all.rows(); ++x)
    for (std::size_t y = 0; y < all.rows(); ++y)
      EXPECT_EQ(pije(all[x], all[y], kN, 0.0), x == y ? 1.0 : 0.0);
}

TEST(KernelTest, ExtinctionStepByHand) {
  const int from[] = {1, 1, 0}, to[] = {1, 0, 0}, colonised[] = {1, 1, 1};
  // Patch 0 survives (0.8), patch 1 dies (0.2) and patch 2, empty before and after, contributes a
  // factor of 1.
  EXPECT_DOUBLE_EQ(pije(from, to, 3, 0.2), 0.2 * 0.8);
  EXPECT_DOUBLE_EQ(pije(from, to, 3, 0.5, 2.0), 0.25 * 0.75);  // die-off form: e / r
  // Patch 2 would have to fill up, which the extinction step cannot do, so the whole product is 0.
  EXPECT_EQ(pije(from, colonised, 3, 0.2), 0.0);
}

TEST(KernelTest, NothingColonisesFromTheAllEmptyVectorWithoutASource) {
  const IntMatrix all = all_occupancy_vectors(kN);
  const DoubleMatrix D = build_dispersal_matrix(kN, 0.0025, 100.0);
  for (std::size_t y = 0; y < all.rows(); ++y) {
    // Pressure comes from occupied patches, so even c = 5 colonises nothing here.
    EXPECT_EQ(pijc(all[0], all[y], D, kN, 5.0), y == 0 ? 1.0 : 0.0);
    EXPECT_EQ(pije(all[0], all[y], kN, 0.3), y == 0 ? 1.0 : 0.0);
  }
}

TEST(KernelTest, SourceColonisesFromTheAllEmptyVector) {
  // The rows of the two patches stay zero and the start is empty, so the source row, at index n =
  // 2, supplies all the pressure: 0.3 x 2 x 0.5 = 0.3 on patch 0 and 0.3 x 2 x 0.25 = 0.15 on
  // patch 1.
  DoubleMatrix D(3, 2, 0.0);  // two patches and the source row
  D[2][0] = 0.5;
  D[2][1] = 0.25;
  const int empty[] = {0, 0};
  const int to[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  // s = 2, c = 0.3: g = (0.3, 0.15).
  const double expected[4] = {0.7 * 0.85, 0.7 * 0.15, 0.3 * 0.85, 0.3 * 0.15};
  for (int y = 0; y < 4; ++y)
    EXPECT_DOUBLE_EQ(pijcsource(empty, to[y], D, 2, 0.3, 2.0), expected[y]);
}

TEST(KernelTest, PressureOfOneOrMoreColonisesForCertain) {
  DoubleMatrix D(2, 2, 0.0);
  D[0][1] = D[1][0] = 0.5;
  const int from[] = {1, 0}, stays[] = {1, 0}, colonised[] = {1, 1}, emptied[] = {0, 1};
  // The pressure on patch 1 is 0.5 x 3 = 1.5, capped at 1. Staying empty then has probability
  // exactly 0.
  EXPECT_EQ(pijc(from, colonised, D, 2, 3.0), 1.0);
  EXPECT_EQ(pijc(from, stays, D, 2, 3.0), 0.0);
  EXPECT_EQ(pijc(from, colonised, D, 2, 1.0, 2.0), 1.0);  // die-off form: (0.5 x 1) x 2
  // The colonisation step never empties a patch, so losing patch 0 is impossible whatever c is.
  EXPECT_EQ(pijc(from, emptied, D, 2, 0.1), 0.0);
}

TEST(KernelTest, NoPatchesGiveOne) {
  // With no patches the product is empty and equals 1, and the null vectors are never read. D
  // keeps a single row without columns, the place where pijcsource has its source row.
  const DoubleMatrix D(1, 0);
  EXPECT_EQ(pije(nullptr, nullptr, 0, 0.5), 1.0);
  EXPECT_EQ(pije(nullptr, nullptr, 0, 0.5, 2.0), 1.0);
  EXPECT_EQ(pijc(nullptr, nullptr, D, 0, 0.5), 1.0);
  EXPECT_EQ(pijc(nullptr, nullptr, D, 0, 0.5, 2.0), 1.0);
  EXPECT_EQ(pijcsource(nullptr, nullptr, D, 0, 0.5, 3.0), 1.0);
}

// Parameters of the table tests: ordinary ones, the caps and a negative colonisation.
struct Parameters {
  double e, c, r, s;
};
// Set 2 goes past the caps directly, while set 3 does so through the die-off form, where e / r =
// 0.2 / 0.1 = 2. Set 4 has s = 0, which switches the source off.
const Parameters kParameters[] = {{0.3, 0.4, 1.0, 2.0},
                                  {1.5, 3.0, 1.0, 50.0},
                                  {0.2, 0.7, 0.1, 0.5},
                                  {0.9, 0.05, 7.0, 0.0},
                                  {0.0, -0.2, 2.0, 1.0}};

TEST(KernelTest, DieOffFormsWithFactorOneAreTheHabitatLossForms) {
  const IntMatrix all = all_occupancy_vectors(kN);
  const DoubleMatrix D = build_dispersal_matrix(kN, 0.0025, 200.0);
  for (const Parameters& p : kParameters)
    for (std::size_t x = 0; x < all.rows(); ++x)
      for (std::size_t y = 0; y < all.rows(); ++y) {
        // Dividing or multiplying by 1.0 leaves a double unchanged, so equality down to the bits
        // is a fair demand.
        EXPECT_TRUE(same_bits(pije(all[x], all[y], kN, p.e, 1.0), pije(all[x], all[y], kN, p.e)));
        EXPECT_TRUE(
            same_bits(pijc(all[x], all[y], D, kN, p.c, 1.0), pijc(all[x], all[y], D, kN, p.c)));
      }
}

TEST(KernelTest, RowsOfTheOneYearMatrixSumToOne) {
  const IntMatrix all = all_occupancy_vectors(kN);
  const int n = static_cast<int>(all.rows());
  DoubleMatrix D = build_dispersal_matrix(kN, 0.0025, 200.0, true);
  // Must come before the loop, since form 1 reads the source row.
  write_source_row(D, 0.0025, 200.0, 300.0);
  Square E(n * n), C(n * n), P(n * n);
  for (const Parameters& p : kParameters) {
    // Leaves three of the five sets.
    if (p.c < 0.0 || p.e > 1.0) continue;  // the sums hold for probabilities only
    for (int form = 0; form < 3; ++form) {
      // Form 0 is plain colonisation, form 1 adds the source and form 2 is the die-off form, where
      // r enters both steps. The factor 1.0 of the other two changes nothing.
      fill_extinction_matrix(E.data(), all, p.e, form == 2 ? p.r : 1.0);
      if (form == 0) fill_colonisation_matrix(C.data(), all, D, p.c);
      if (form == 1) fill_source_colonisation_matrix(C.data(), all, D, p.c, p.s);
      if (form == 2) fill_colonisation_matrix(C.data(), all, D, p.c, p.r);
      // Extinction comes first, then colonisation. Matrix products do not commute, so swapping E
      // and C would describe another process. If the rows of both sum to one, so do the rows of P.
      multiply_square(E.data(), C.data(), P.data(), n);
      for (int x = 0; x < n; ++x) {
        double sum = 0.0;
        for (int z = 0; z < n; ++z) sum += P[x * n + z];
        EXPECT_NEAR(sum, 1.0, 1e-14) << "form " << form << ", row " << x;
      }
    }
  }
}

TEST(KernelTest, MatrixFillsGiveThePerPairValues) {
  // All vectors in id order, and a list out of order with a repeated vector.
  const IntMatrix all = all_occupancy_vectors(4);
  // Rows 0 and 3 hold the same vector and the order is arbitrary, so a fill may neither take a
  // row's position for its state id nor assume that vectors are distinct.
  IntMatrix list(6, 4);
  const int rows[6][4] = {{1, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1},
                          {1, 0, 1, 1}, {0, 1, 0, 0}, {0, 1, 1, 0}};
  for (int x = 0; x < 6; ++x)
    for (int j = 0; j < 4; ++j) list[x][j] = rows[x][j];
  DoubleMatrix D = build_dispersal_matrix(4, 1.0 / 300.0, 150.0, true);
  write_source_row(D, 1.0 / 300.0, 150.0, 250.0);

  for (const IntMatrix* states : std::vector<const IntMatrix*>{&all, &list})
    for (const Parameters& p : kParameters) {
      const std::size_t n = states->rows();
      Square E(n * n), C(n * n), Cr(n * n), Cs(n * n);
      fill_extinction_matrix(E.data(), *states, p.e, p.r);
      fill_colonisation_matrix(C.data(), *states, D, p.c);
      fill_colonisation_matrix(Cr.data(), *states, D, p.c, p.r);
      fill_source_colonisation_matrix(Cs.data(), *states, D, p.c, p.s);
      for (std::size_t x = 0; x < n; ++x)
        for (std::size_t y = 0; y < n; ++y) {
          const int* a = (*states)[x];
          const int* b = (*states)[y];
          // same_bits tells 0.0 from -0.0, which EXPECT_EQ would take as equal. ASSERT stops at
          // the first mismatch instead of reporting one for each pair.
          ASSERT_TRUE(same_bits(E[x * n + y], pije(a, b, 4, p.e, p.r)));
          ASSERT_TRUE(same_bits(C[x * n + y], pijc(a, b, D, 4, p.c)));
          ASSERT_TRUE(same_bits(Cr[x * n + y], pijc(a, b, D, 4, p.c, p.r)));
          ASSERT_TRUE(same_bits(Cs[x * n + y], pijcsource(a, b, D, 4, p.c, p.s)));
        }
    }
}

TEST(OccupancyVectors, AllOccupancyVectorsAreInStateIdOrder) {
  const IntMatrix all = all_occupancy_vectors(3);
  ASSERT_EQ(all.rows(), 8u);
  // Id 5 is 101 in binary, with patch 0 as the highest bit. The loop below checks that pi_to_id
  // undoes this numbering.
  EXPECT_EQ(std::vector<int>(all[5], all[5] + 3), (std::vector<int>{1, 0, 1}));
  for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(pi_to_id(all[x], 3), x);
}

TEST(WeightedTotal, SumsEveryRowWeighedByColumn) {
  // Two weights go with a 2 x 2 matrix, row by row: 0.5 + 0.125 from the first row and 2 + 2 from
  // the second, 4.625 in all. These values are exact in binary, so no tolerance is needed.
  const double M[] = {0.5, 0.25, 2.0, 4.0};
  EXPECT_EQ(weighted_total(M, {1.0f, 0.5f}), 0.5 + 0.125 + 2.0 + 2.0);
}

TEST(ListMatrices, RefusesWhatCannotBeHeld) {
  // One square matrix of doubles over 50000 states takes 50000 x 50000 x 8 bytes = 20 GB, over 3
  // states just 72 bytes.
  EXPECT_THROW(require_list_matrices("piall.txt", "the state list", 50000, 6), InputError);
  EXPECT_NO_THROW(require_list_matrices("piall.txt", "the state list", 3, 6));
}

}  // namespace
}  // namespace velquorn

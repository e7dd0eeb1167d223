/*
 * Tests the forecast's yearly step, its parameter and occupancy draws, the replicate loop and the
 * rank seeds, partly against slow reference versions written here. The references and the code
 * under test draw from the global std::rand stream, so reseeding with one value shows both the
 * same draws. Exact comparisons of that kind cover the order and number of draws as well as the
 * results. Where only a probability is known, a test counts hits over many trials and passes them
 * to expect_frequency.
 */
#include "forecast_replicate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "dispersal.hpp"

namespace velquorn {
namespace {

DoubleMatrix kernel_with_source(unsigned N, double sourceDistance) {
  DoubleMatrix W = build_dispersal_matrix(N, 1.0 / 400.0, 200.0, true);
  write_source_row(W, 1.0 / 400.0, 200.0, sourceDistance);
  return W;
}

// The year written out step by step from its description: all extinction draws, then a pressure
// for every patch from the survivors, then a draw for each patch that did not survive.
int reference_year(const std::vector<int>& x, std::vector<int>& next, const DoubleMatrix& W,
                   double e, double c, double D, double S) {
  const std::size_t N = x.size();
  // With e = 1.2 and D = 0.5 the ratio is 2.4, cut to 1; a draw is at most 1, so the strict
  // comparison below then leaves no survivor.
  const double pe = std::min(e / D, 1.0);
  std::vector<int> survivor(N, 0);
  for (std::size_t i = 0; i < N; ++i)
    if (x[i] == 1) survivor[i] = std::rand() / 2147483647.0 > pe;
  std::vector<double> pressure(N);
  for (std::size_t i = 0; i < N; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < N; ++j)
      if (j != i) sum += static_cast<double>(survivor[j]) * W[j][i] * D;
    // The source term is scaled by S and not by D, while c multiplies both terms.
    pressure[i] = std::min((W[N][i] * S + sum) * c, 1.0);
  }
  int occupied = 0;
  for (std::size_t i = 0; i < N; ++i) {
    // A survivor short-circuits past std::rand, and a patch that has just died can be filled again
    // in the same year. For x = {1, 0} with patch 0 dying, the year takes 1 + 2 = 3 draws.
    next[i] = survivor[i] == 1 ? 1 : (pressure[i] > std::rand() / 2147483647.0 ? 1 : 0);
    occupied += next[i];
  }
  return occupied;
}

TEST(Simpij, MatchesTheYearDrawForDraw) {
  const unsigned N = 5;
  const DoubleMatrix W = kernel_with_source(N, 100.0);
  std::srand(11);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<int> x(N);
    for (int& v : x) v = std::rand() % 2;
    const double e = (std::rand() % 100) / 80.0, c = (std::rand() % 100) / 60.0;
    const double D = 0.5 + (std::rand() % 4) * 0.5, S = (std::rand() % 3) * 0.7;
    const unsigned seed = static_cast<unsigned>(std::rand());

    // The -7 filler makes an entry that simpij leaves unwritten show up as a mismatch.
    std::vector<int> expected(N), got(N, -7);
    std::srand(seed);
    const int expectedCount = reference_year(x, expected, W, e, c, D, S);
    // The draw after the year marks the stream position, and simpij must leave the generator at
    // the same place.
    const int expectedNext = std::rand();
    std::srand(seed);
    ASSERT_EQ(simpij(x.data(), got.data(), W, static_cast<int>(N), e, c, D, S), expectedCount);
    ASSERT_EQ(got, expected) << "trial " << trial;
    ASSERT_EQ(std::rand(), expectedNext) << "another number of draws, trial " << trial;
    std::srand(seed + 1);
  }
}

// Within five binomial standard errors of p.
void expect_frequency(long hits, long trials, double p) {
  // For p = 0.25 and 40000 trials the error is about 0.0022, so the band is about 0.011 either
  // way.
  const double se = std::sqrt(p * (1 - p) / trials);
  EXPECT_NEAR(static_cast<double>(hits) / trials, p, 5 * se) << hits << " of " << trials;
}

TEST(Simpij, ZeroExtinctionKeepsEveryOccupiedPatch) {
  const DoubleMatrix W = kernel_with_source(4, 200.0);
  std::srand(3);
  std::vector<int> x{1, 1, 1, 1}, next(4);
  for (int year = 0; year < 20000; ++year) {
    ASSERT_EQ(simpij(x.data(), next.data(), W, 4, 0.0, 0.0, 1.0, 0.0), 4);
    ASSERT_EQ(next, x);
  }
}

TEST(Simpij, HalfExtinctionWithFactorTwoIsAQuarter) {
  const DoubleMatrix W = kernel_with_source(1, 200.0);
  std::srand(5);
  const int x = 1;
  long extinct = 0;
  const long trials = 40000;
  for (long k = 0; k < trials; ++k) {
    int next = -1;
    // Extinction runs at e / D = 0.5 / 2 = 0.25, and c = 0 rules out recolonisation.
    extinct += simpij(&x, &next, W, 1, 0.5, 0.0, 2.0, 0.0) == 0;
  }
  expect_frequency(extinct, trials, 0.25);
}

TEST(Simpij, EmptyStaysEmptyWithoutSourceAndIsRecolonisedWithOne) {
  const DoubleMatrix W = kernel_with_source(2, 200.0);
  std::srand(9);
  const std::vector<int> empty{0, 0};
  std::vector<int> next(2);
  const long trials = 20000;
  long colonised = 0;
  for (long k = 0; k < trials; ++k) {
    ASSERT_EQ(simpij(empty.data(), next.data(), W, 2, 0.3, 1.0, 1.0, 0.0), 0);
    ASSERT_EQ(next, empty);
    simpij(empty.data(), next.data(), W, 2, 0.3, 0.5, 1.0, 1.0);
    colonised += next[0];
  }
  expect_frequency(colonised, trials, W[2][0] * 1.0 * 0.5);
}

TEST(Simpij, NoPatchesIsExtinctWithoutDrawing) {
  const DoubleMatrix W = kernel_with_source(0, 200.0);
  std::srand(1);
  const int first = std::rand();
  std::srand(1);
  // Even with S = 5 there is no patch to colonise, and the next draw must still be the first of
  // the stream.
  EXPECT_EQ(simpij(nullptr, nullptr, W, 0, 0.1, 0.1, 1.0, 5.0), 0);
  EXPECT_EQ(std::rand(), first);
}

// The walk as described: cell by cell until the running sum exceeds the target.
long walked_cell(const DoubleMatrix& table, int X) {
  const std::size_t R = table.rows(), C = table.columns();
  // The target is X's share of T = (R - 1)(C - 1), which is also the sum of the trapezoid weights
  // below when both sides exceed one cell.
  const double target = X * static_cast<double>(static_cast<int>((R - 1) * (C - 1))) / 2147483647.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j) {
      double w = (i == 0 || i + 1 == R) ? 0.5 : 1.0;
      if (j == 0 || j + 1 == C) w *= 0.5;
      sum += w * table[i][j];
      // Strictly greater, so a zero cell is never chosen, even for X = 0.
      if (sum > target) return static_cast<long>(i * C + j);
    }
  return -1;
}

TEST(ParameterDraw, FindsTheCellTheWalkFinds) {
  std::srand(21);
  for (int shape = 0; shape < 6; ++shape) {
    // Shape 0 is a 1 x 2 table with T = 0; its scale factor below is 0 too, so the walk finds no
    // cell in it.
    DoubleMatrix table(1 + shape, 2 + 2 * shape);
    double sum = 0.0;
    for (std::size_t k = 0; k < table.rows() * table.columns(); ++k)
      sum += table.data()[k] = (std::rand() % 4 == 0) ? 0.0 : std::rand() % 1000 / 7.0;
    // Scaled a little short of T, so that some draws find no cell.
    for (std::size_t k = 0; k < table.rows() * table.columns(); ++k)
      table.data()[k] *= 1.6 * shape * (1 + 2 * shape) / (sum + 1);
    const ParameterDraw draw(table, 0.1);
    for (int X : {0, 1, 1073741823, 2147483646, 2147483647}) EXPECT_EQ(draw.cell_for(X), walked_cell(table, X));
    for (int k = 0; k < 2000; ++k) {
      const int X = std::rand();
      ASSERT_EQ(draw.cell_for(X), walked_cell(table, X)) << "shape " << shape << ", X " << X;
    }
  }
}

TEST(ParameterDraw, SingleCellTablesAndCarryOver) {
  double e = 0.7, c = 0.9;
  ParameterDraw(DoubleMatrix(1, 1, 3.0), 0.01).draw(e, c);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(c, 0.0);

  DoubleMatrix spike(5, 9, 0.0);
  spike[3][7] = 1000.0;  // above T = 32 on its own
  const ParameterDraw onlyOne(spike, 0.05);
  for (int k = 0; k < 50; ++k) {
    onlyOne.draw(e, c);
    // The spike sits at row 3, column 7, and each index times the step 0.05 gives e and c.
    ASSERT_EQ(e, 3 * 0.05);
    ASSERT_EQ(c, 7 * 0.05);
  }

  // An all-zero table yields no cell, and draw then leaves e and c as the previous draw set them.
  const ParameterDraw none(DoubleMatrix(5, 9, 0.0), 0.05);
  none.draw(e, c);
  EXPECT_EQ(e, 3 * 0.05);
  EXPECT_EQ(c, 7 * 0.05);
}

TEST(PresentOccupancy, AtLeastTheDraw) {
  std::srand(17);
  // The value 1.0 must hold even against the largest draw, and -1.0 fails against 0. The last
  // value, 0.0, has no assertion: under the at-least rule a draw of exactly 0 would occupy it.
  const std::vector<double> last{0.3, 1.0, -1.0, 0.0};
  const long trials = 20000;
  long first = 0;
  int occupancy[4];
  for (long k = 0; k < trials; ++k) {
    draw_present_occupancy(last, occupancy);
    first += occupancy[0];
    ASSERT_EQ(occupancy[1], 1);
    ASSERT_EQ(occupancy[2], 0);
  }
  expect_frequency(first, trials, 0.3);
}

TEST(Replicate, EmptyStartWithoutSourceIsExtinctEveryYear) {
  ForecastModel model{ParameterDraw(DoubleMatrix(1, 1, 1.0), 0.01), {0.0, 0.0, 0.0},
                      kernel_with_source(3, 200.0), 1.0, 0.0};
  ReplicateState state = start_replicates(model, 6);
  std::srand(2);
  for (int k = 0; k < 3; ++k) run_replicate(model, state, nullptr);
  // The tally has one entry per year, and three runs on the same state add up to 3 in each.
  EXPECT_EQ(state.tally, std::vector<int>(6, 3));
}

TEST(RankSeed, DistinctAndNeverZeroAcrossRanks) {
  // The run seeds cover 0, both sides of 2^31 and the largest 32-bit value, where wrapping
  // arithmetic could make ranks collide or reach 0.
  for (unsigned run : {0u, 1u, 2u, 1700000000u, 2147483647u, 2147483648u, 4294967295u}) {
    std::set<unsigned> seeds;
    for (int rank = 0; rank < 4096; ++rank) {
      const unsigned seed = rank_seed(run, rank);
      ASSERT_NE(seed, 0u);
      seeds.insert(seed);
    }
    EXPECT_EQ(seeds.size(), 4096u) << "run seed " << run;
  }
  EXPECT_NE(rank_seed(1, 0), rank_seed(2, 0));
  EXPECT_EQ(rank_seed(123, 5), rank_seed(123, 5));
}

}  // namespace
}  // namespace velquorn

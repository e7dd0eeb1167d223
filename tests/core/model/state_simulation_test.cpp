/*
 * Checks the random extinction and colonisation steps, in their die-off and habitat-loss forms,
 * first with scripted draws and then with the C library generator. ScriptedDraws fixes the draws,
 * so tests can pin both the outcome of a tie and the number of draws taken; CountedRand lets two
 * forms run from one seed and be compared by their counts and by what the generator yields next. A
 * frequency test holds the steps against the exact reference kernel. Tests that use std::rand
 * share its global state and seed it themselves.
 */
#include "state_simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "reference/transition_kernel.hpp"

namespace velquorn {
namespace {

using Vector = std::vector<int>;

// Hands out the given draws in order and counts them; running past the end fails the test.
struct ScriptedDraws {
  std::vector<double> values;
  std::size_t taken = 0;
  double operator()() {
    if (taken >= values.size()) {
      ADD_FAILURE() << "more than the " << values.size() << " draws expected";
      // ADD_FAILURE does not stop the test, so the caller still needs some value to go on with.
      return 0.5;
    }
    return values[taken++];
  }
};

// The C library generator, counted.
struct CountedRand {
  long taken = 0;
  double operator()() {
    ++taken;
    return uniform_draw();
  }
};

// Row N of the matrix is the outside source, beyond the N patches; patch i lies sourceDistance +
// 150 i from it, so its entry is exp(-(sourceDistance + 150 i) / 300).
DoubleMatrix landscape(unsigned N, double sourceDistance) {
  DoubleMatrix D = build_dispersal_matrix(N, 1.0 / 300.0, 150.0, true);
  write_source_row(D, 1.0 / 300.0, 150.0, sourceDistance);
  return D;
}

// An unseeded C generator behaves as if seeded with 1, which gives the two expected values. The
// generator is then moved to another seed and advanced, so that only a real restart can bring
// those values back.
TEST(UniformDrawTest, IsTheUnseededCLibraryStream) {
  std::srand(1);
  const int first = std::rand(), second = std::rand();
  std::srand(77);
  std::rand();
  restart_unseeded_draws();
  EXPECT_EQ(uniform_draw(), first / 2147483647.0);
  EXPECT_EQ(uniform_draw(), second / 2147483647.0);
}

// Four of the six patches hold exactly 1, hence four draws. The target starts out as 7 everywhere,
// so an entry the step failed to write would show.
TEST(SimETest, CertainExtinctionEmptiesEveryPatchAndStillDrawsPerOccupiedPatch) {
  // A value other than 1 counts as empty and takes no draw.
  const Vector from = {1, 0, 1, 1, 2, 1};
  const struct {
    const char* form;
    double e, r;  // r = 0: the habitat-loss form
  } cases[] = {{"die-off, e / r = 1", 0.5, 0.5},
               {"die-off, e / r above 1", 3.0, 1.0},
               {"habitat loss, e = 1", 1.0, 0.0},
               {"habitat loss, e above 1", 1.7, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    ScriptedDraws draws{{1.0, 1.0, 1.0, 1.0}};  // the largest draw still goes extinct
    Vector to(from.size(), 7);
    const int result = c.r > 0.0 ? dieoff::simE(from.data(), to.data(), 6, c.e, c.r, draws)
                                 : habitat_loss::simE(from.data(), to.data(), 6, c.e, draws);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(to, Vector(6, 0));
    EXPECT_EQ(draws.taken, 4u);
  }
}

// Extinction includes the tie, draw <= e, so even at e = 0 a draw of exactly 0 loses the patch
// while 1e-300 keeps it.
TEST(SimETest, NoExtinctionLosesAPatchOnlyToADrawOfZero) {
  ScriptedDraws draws{{0.0, 1e-300, 0.6}};
  const Vector from = {1, 1, 1};
  Vector to(3);
  habitat_loss::simE(from.data(), to.data(), 3, 0.0, draws);
  EXPECT_EQ(to, (Vector{0, 1, 1}));
  // e' = e / r: 0.2 / 0.5 = 0.4, extinct when the draw is at most 0.4.
  ScriptedDraws dieOffDraws{{0.4, 0.40000001, 0.1}};
  // Dividing by 0.5 only doubles 0.2, which is exact in binary, so the ratio is the same double as
  // the literal 0.4 and the first draw is a true tie.
  dieoff::simE(from.data(), to.data(), 3, 0.2, 0.5, dieOffDraws);
  EXPECT_EQ(to, (Vector{0, 1, 0}));
}

TEST(SimCTest, CappedPressureColonisesUnlessTheDrawIsExactlyOne) {
  const DoubleMatrix D = landscape(3, 100.0);
  const Vector from = {1, 0, 0};
  Vector to(3);
  ScriptedDraws draws{{1.0, 0.9999999999}};
  EXPECT_EQ(dieoff::simC(from.data(), to.data(), D, 3, 50.0, 1.0, draws), 0);
  EXPECT_EQ(to, (Vector{1, 0, 1}));
  // The habitat-loss form, driven by the source alone.
  const Vector empty = {0, 0, 0};
  ScriptedDraws sourceDraws{{0.9999999999, 1.0, 0.0}};
  // The value returned matches the number of patches occupied afterwards, 2 here; the full vector
  // in the next test gives 4 although nothing is newly colonised.
  EXPECT_EQ(habitat_loss::simC(empty.data(), to.data(), D, 3, 1.0, 1e6, sourceDraws), 2);
  EXPECT_EQ(to, (Vector{1, 0, 1}));
}

TEST(SimCTest, AllEmptyAndAllOccupiedVectors) {
  const DoubleMatrix D = landscape(4, 100.0);
  const Vector empty(4, 0), full(4, 1);
  Vector to(4, 7);

  // Nothing to colonise from, yet every empty patch draws.
  ScriptedDraws zeros{{0.0, 0.0, 0.0, 0.0}};
  dieoff::simC(empty.data(), to.data(), D, 4, 5.0, 3.0, zeros);
  EXPECT_EQ(to, empty);
  EXPECT_EQ(zeros.taken, 4u);

  // The source alone: patch i is colonised when D[N][i] s c exceeds its draw.
  const double s = 2.0, c = 0.5;
  // Since s c = 1, patch 0 has pressure exp(-100 / 300), about 0.7165, and a draw 0.1% below it,
  // so it is colonised; patch 1 has about 0.4346 and a draw 0.1% above it, so it stays empty. The
  // narrow margins pin the formula, not just its direction.
  std::vector<double> values;
  Vector expected;
  for (int i = 0; i < 4; ++i) {
    const double g = std::exp(-(100.0 + 150.0 * i) / 300.0) * s * c;
    values.push_back(i % 2 == 0 ? g * 0.999 : g * 1.001);
    expected.push_back(i % 2 == 0 ? 1 : 0);
  }
  ScriptedDraws sourceDraws{values};
  EXPECT_EQ(habitat_loss::simC(empty.data(), to.data(), D, 4, c, s, sourceDraws), 2);
  EXPECT_EQ(to, expected);
  EXPECT_EQ(sourceDraws.taken, 4u);

  // All occupied: copied, no draw.
  ScriptedDraws none{{}};
  dieoff::simC(full.data(), to.data(), D, 4, 0.3, 1.0, none);
  EXPECT_EQ(to, full);
  EXPECT_EQ(habitat_loss::simC(full.data(), to.data(), D, 4, 0.3, 2.0, none), 4);
  EXPECT_EQ(to, full);
  EXPECT_EQ(none.taken, 0u);
}

// With a count of 0 the vectors must be neither read for a draw nor written: the 7 in the target
// survives and a null value array is accepted. The extinction steps still return 1, as they do
// when they leave no patch occupied.
TEST(SimulationDrawsTest, NoPatchesDrawNothing) {
  const DoubleMatrix D = landscape(1, 100.0);
  ScriptedDraws none{{}};
  int from = 1, to = 7;
  EXPECT_EQ(dieoff::simE(&from, &to, 0, 0.5, 1.0, none), 1);
  EXPECT_EQ(habitat_loss::simE(&from, &to, 0, 0.5, none), 1);
  EXPECT_EQ(dieoff::simC(&from, &to, D, 0, 0.5, 1.0, none), 0);
  EXPECT_EQ(habitat_loss::simC(&from, &to, D, 0, 0.5, 3.0, none), 0);
  draw_initial_vector(&to, 0, none);
  draw_vector_from_values(nullptr, &to, 0, none);
  EXPECT_EQ(to, 7);
  EXPECT_EQ(none.taken, 0u);
}

TEST(SimulationDrawsTest, DieOffFormsWithFactorOneAreTheHabitatLossFormsWithoutSource) {
  const unsigned N = 6;
  const DoubleMatrix D = landscape(N, 50.0);
  std::srand(5);
  for (int trial = 0; trial < 300; ++trial) {
    Vector from(N);
    for (int& v : from) v = std::rand() % 2;
    const double e = (std::rand() % 100) / 90.0, c = (std::rand() % 100) / 70.0;
    // Drawn before the reseeding below, because both forms must start from this one seed to see
    // the same stream.
    const unsigned seed = static_cast<unsigned>(std::rand());
    Vector dieOffMid(N), dieOffTo(N), lossMid(N), lossTo(N);

    std::srand(seed);
    CountedRand dieOffDraws;
    dieoff::simE(from.data(), dieOffMid.data(), N, e, 1.0, dieOffDraws);
    dieoff::simC(dieOffMid.data(), dieOffTo.data(), D, N, c, 1.0, dieOffDraws);
    // The next value of the stream is kept as a second check that both forms used the same number
    // of draws.
    const int dieOffNext = std::rand();

    std::srand(seed);
    CountedRand lossDraws;
    habitat_loss::simE(from.data(), lossMid.data(), N, e, lossDraws);
    habitat_loss::simC(lossMid.data(), lossTo.data(), D, N, c, 0.0, lossDraws);
    ASSERT_EQ(lossMid, dieOffMid) << "trial " << trial;
    ASSERT_EQ(lossTo, dieOffTo) << "trial " << trial;
    ASSERT_EQ(lossDraws.taken, dieOffDraws.taken);
    ASSERT_EQ(std::rand(), dieOffNext);
    // The inputs of the next trial come from the generator that the runs have just reseeded, so it
    // is moved to a new seed first.
    std::srand(seed + 1);
  }
}

// The random steps against the exact step probabilities: the frequency of every to-vector over
// many draws lies within five binomial standard errors of pije, pijc or pijcsource.
TEST(SimulationDrawsTest, FrequenciesFollowTheExactKernel) {
  const int N = 4;
  const DoubleMatrix D = landscape(N, 80.0);
  const Vector from = {1, 0, 1, 0};
  const double e = 0.7, c = 0.35, r = 1.6, s = 1.3;
  const struct {
    const char* step;
    std::function<void(Vector&)> simulate;
    std::function<double(const Vector&)> exact;
  } cases[] = {
      {"die-off extinctions", [&](Vector& to) { dieoff::simE(from.data(), to.data(), N, e, r); },
       [&](const Vector& to) { return pije(from.data(), to.data(), N, e, r); }},
      {"die-off colonisations",
       [&](Vector& to) { dieoff::simC(from.data(), to.data(), D, N, c, r); },
       [&](const Vector& to) { return pijc(from.data(), to.data(), D, N, c, r); }},
      {"habitat-loss colonisations with the source",
       [&](Vector& to) { habitat_loss::simC(from.data(), to.data(), D, N, c, s); },
       [&](const Vector& to) { return pijcsource(from.data(), to.data(), D, N, c, s); }},
  };
  const long trials = 40000;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.step);
    std::srand(19);
    std::map<Vector, long> hits;
    Vector to(N);
    for (long t = 0; t < trials; ++t) {
      test.simulate(to);
      ++hits[to];
    }
    for (int id = 0; id < (1 << N); ++id) {
      Vector v(N);
      // Patch 0 is the most significant bit: id 10 is 1010 in binary and gives {1, 0, 1, 0}, the
      // from-vector.
      for (int j = 0; j < N; ++j) v[j] = (id >> (N - 1 - j)) & 1;
      const double p = test.exact(v);
      // For p = 0.5 the standard error is 0.0025, so the frequency may be off by 0.0125. For p = 0
      // only the 1e-12 remains, and a single hit, 1 / 40000, already fails.
      const double se = std::sqrt(p * (1 - p) / trials);
      EXPECT_NEAR(static_cast<double>(hits[v]) / trials, p, 5 * se + 1e-12) << "vector " << id;
    }
  }
}

TEST(SimulationDrawsTest, VectorDrawsTakeOneDrawPerPatch) {
  Vector v(4);
  ScriptedDraws initial{{0.5, 0.5000001, 0.0, 1.0}};  // occupied above 0.5
  draw_initial_vector(v.data(), 4, initial);
  EXPECT_EQ(v, (Vector{0, 1, 0, 1}));
  const double q[4] = {1.0, 0.0, 0.3, 0.3};
  // A tie leaves the patch empty, so even q = 1 is not occupied against a draw of 1.
  ScriptedDraws fromValues{{1.0, 0.0, 0.3, 0.2999}};  // occupied when q exceeds the draw
  draw_vector_from_values(q, v.data(), 4, fromValues);
  EXPECT_EQ(v, (Vector{0, 0, 0, 1}));
  EXPECT_EQ(initial.taken + fromValues.taken, 8u);
}

// N is passed separately because an empty list has no vector to take the width from; each vector
// must hold at least N entries.
IntMatrix rows_of(const std::vector<Vector>& vectors, std::size_t N) {
  IntMatrix m(vectors.size(), N);
  for (std::size_t x = 0; x < vectors.size(); ++x)
    for (std::size_t j = 0; j < N; ++j) m[x][j] = vectors[x][j];
  return m;
}

std::vector<Vector> vectors_of(const IntMatrix& m) {
  std::vector<Vector> vectors;
  for (std::size_t x = 0; x < m.rows(); ++x) vectors.emplace_back(m[x], m[x] + m.columns());
  return vectors;
}

// Without the flag each vector stays where it first occurs. With it the last candidate ends the
// result and its earlier copies are dropped: {a, b, a, c, b} gives {a, c, b}, not {a, b, c}.
TEST(DistinctVectorsTest, FirstOccurrencesInOrderOrTheLastOneKeptLast) {
  const Vector a = {1, 0, 1}, b = {0, 0, 0}, c = {1, 1, 1};
  // 40 patches: vectors that differ only beyond the 32 bits of an int id stay apart.
  Vector wideA(40, 0), wideB(40, 0), wideC(40, 0);
  wideB[39] = 1;
  wideC[0] = 1;
  const struct {
    std::vector<Vector> candidates;
    bool lastStaysLast;
    std::vector<Vector> expected;
  } cases[] = {
      {{a, b, a, c, b}, false, {a, b, c}},
      {{a, b, a, c, b}, true, {a, c, b}},
      {{b, b, b}, true, {b}},
      {{c}, false, {c}},
      {{wideA, wideB, wideC, wideB, wideA}, false, {wideA, wideB, wideC}},
      {{}, true, {}},
  };
  for (const auto& test : cases) {
    const std::size_t N = test.candidates.empty() ? 3 : test.candidates[0].size();
    EXPECT_EQ(vectors_of(distinct_vectors(rows_of(test.candidates, N), test.lastStaysLast)),
              test.expected);
  }
}

}  // namespace
}  // namespace velquorn

// The structured operators against the dense matrices they stand for, on random small cases.
#include "transition_operators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "reference/dense_factors.hpp"
#include "reference/dense_forward.hpp"
#include "reference/transition_kernel.hpp"
#include "state_space.hpp"
#include "threads.hpp"

namespace velquorn {
namespace {

// Lists the states so that the row number is the state id, with patch 0 in the most significant
// bit: for n = 3, row 4 is {1, 0, 0}. The dense matrices are indexed by row number and the
// operators' vectors by id, so this order is what lets the two be compared entry by entry.
IntMatrix all_states(unsigned n) {
  IntMatrix states(std::size_t{1} << n, n);
  for (std::size_t s = 0; s < states.rows(); ++s)
    for (unsigned k = 0; k < n; ++k) states[s][k] = static_cast<int>((s >> (n - 1 - k)) & 1);
  return states;
}

// Row vector times matrix and matrix times column vector, plainly.
std::vector<double> row_times(const std::vector<double>& v, const std::vector<double>& M) {
  // The matrix is row-major with source states as rows: M[i * S + j] is the step from i to j. S is
  // taken from v alone, so M must hold S * S entries.
  const std::size_t S = v.size();
  std::vector<double> out(S, 0.0);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j < S; ++j) out[j] += v[i] * M[i * S + j];
  return out;
}
// The backward counterpart: out[i] adds up v over the targets j, weighted by the probability of
// going from i to j.
std::vector<double> times_column(const std::vector<double>& M, const std::vector<double>& v) {
  const std::size_t S = v.size();
  std::vector<double> out(S, 0.0);
  for (std::size_t i = 0; i < S; ++i)
    for (std::size_t j = 0; j < S; ++j) out[i] += M[i * S + j] * v[j];
  return out;
}

// The tolerance is absolute, 1e-13 times the largest expected entry, so tiny entries are not held
// to a relative precision that rounding in the sums cannot give. If the expected vector is all 0,
// the actual one must be exactly 0. A failed ASSERT leaves only this helper; the calling test goes
// on.
void expect_close(const std::vector<double>& actual, const std::vector<double>& expected,
                  const char* what) {
  ASSERT_EQ(actual.size(), expected.size());
  double scale = 0.0;
  for (double x : expected) scale = std::max(scale, std::fabs(x));
  for (std::size_t s = 0; s < expected.size(); ++s)
    ASSERT_NEAR(actual[s], expected[s], 1e-13 * scale) << what << ", state " << s;
}

std::vector<double> random_vector(std::mt19937& rng, std::size_t S) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(S);
  // The first draw makes about one entry in five exactly 0, and a second draw gives the value of
  // the others, so the steps also meet source states that contribute nothing.
  for (double& x : v) x = u(rng) < 0.2 ? 0.0 : u(rng);
  return v;
}

// Fills dense matrices entry by entry from the reference kernel and holds each structured step
// against the plain product. Up to 8 patches this stays cheap: 256 states, 65536 entries a matrix.
TEST(TransitionOperators, EachStepEqualsItsDenseMatrixBothWays) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (unsigned n = 1; n <= 8; ++n) {
    const std::size_t S = std::size_t{1} << n;
    const IntMatrix states = all_states(n);
    DoubleMatrix D = build_dispersal_matrix(n, 1.0 / (50.0 + 400.0 * u(rng)), 100.0, true);
    // Row n of the matrix holds the outside source. It is filled here because the source pressures
    // below are read from it.
    write_source_row(D, 0.004, 100.0, 150.0);
    const PressureTable pressures(D, n);
    // Free patches in the table, in the walk above it, or all in the walk; source states one by
    // one or in groups.
    ColonisationOperator colonisation(pressures,
                                      n % 3 == 0   ? 0
                                      : n % 3 == 1 ? 2
                                                   : 10,
                                      n % 2 == 0 ? 0 : 64);
    // c near 3 caps most pressures at 1; the die-off factor and the source scale them.
    for (double c : {0.0, 0.4 * u(rng), 3.0 * u(rng)}) {
      // e / r can pass 1, for example 0.9 / 0.6 = 1.5, so the cap on extinction is exercised too.
      const double e = u(rng), r = 0.5 + u(rng), s = 2.0 * u(rng);
      std::vector<double> E(S * S), C(S * S), Cd(S * S), Cs(S * S);
      for (std::size_t x = 0; x < S; ++x)
        for (std::size_t y = 0; y < S; ++y) {
          E[x * S + y] = pije(states[x], states[y], n, e, r);
          C[x * S + y] = pijc(states[x], states[y], D, n, c);
          Cd[x * S + y] = pijc(states[x], states[y], D, n, c, r);
          Cs[x * S + y] = pijcsource(states[x], states[y], D, n, c, s);
        }
      std::vector<double> source(n);
      // The entries carry the strength s but not c, because the scale of the pressure applies to
      // the source as well as to the patches.
      for (unsigned k = 0; k < n; ++k) source[k] = s * D[n][k];
      // Pairs each dense matrix with the pressure that must reproduce it. The die-off factor needs
      // no field of its own: it multiplies the scale, c * r.
      const struct {
        const char* name;
        const std::vector<double>& matrix;
        ColonisationPressure pressure;
      } forms[] = {{"estimator", C, {c, nullptr}},
                   {"die-off", Cd, {c * r, nullptr}},
                   {"source", Cs, {c, source.data()}}};

      const std::vector<double> v = random_vector(rng, S);
      std::vector<double> w = v;
      extinction_forward(w.data(), n, capped_extinction(e, r));
      expect_close(w, row_times(v, E), "extinction, forward");
      // The extinction steps work in place, so v is copied again before the backward one; the
      // colonisation steps write to a separate vector.
      w = v;
      extinction_backward(w.data(), n, capped_extinction(e, r));
      expect_close(w, times_column(E, v), "extinction, backward");

      for (const auto& form : forms) {
        std::vector<double> out(S);
        colonisation.forward(v.data(), out.data(), form.pressure);
        expect_close(out, row_times(v, form.matrix), form.name);
        colonisation.backward(v.data(), out.data(), form.pressure);
        expect_close(out, times_column(form.matrix, v), form.name);
        // The factors multiplied out once for many steps.
        EXPECT_FALSE(colonisation.tabulate(form.pressure, 0.0));
        // The tabulated steps take no pressure and use what the last successful call stored, so
        // the table has to be built again for each form. The limit of 0 just above must be refused
        // at any size, even for a single patch.
        ASSERT_TRUE(colonisation.tabulate(form.pressure));
        colonisation.forward_tabulated(v.data(), out.data());
        expect_close(out, row_times(v, form.matrix), form.name);
        colonisation.backward_tabulated(v.data(), out.data());
        expect_close(out, times_column(form.matrix, v), form.name);
      }

      // A diagonal of patch factors, some of them 0, after (forward) or before (backward).
      PatchFactors factors;
      for (unsigned k = 0; k < n; ++k) {
        // One pick decides both zeros: below 0.3 the empty factor is 0, above 0.8 the occupied
        // one. A patch therefore never has both set to 0, which would make the whole diagonal 0
        // and the comparison empty.
        const double pick = u(rng);
        factors.empty.push_back(pick < 0.3 ? 0.0 : u(rng));
        factors.occupied.push_back(pick > 0.8 ? 0.0 : u(rng));
      }
      std::vector<double> diagonal(S, 1.0);
      // Each diagonal entry is the product of one factor per patch: for n = 2, state 1 is {0, 1}
      // and gets empty[0] * occupied[1].
      for (std::size_t z = 0; z < S; ++z)
        for (unsigned k = 0; k < n; ++k)
          diagonal[z] *= states[z][k] ? factors.occupied[k] : factors.empty[k];
      std::vector<double> expected = row_times(v, C), out(S);
      for (std::size_t z = 0; z < S; ++z) expected[z] *= diagonal[z];
      colonisation.forward(v.data(), out.data(), {c, nullptr}, &factors);
      expect_close(out, expected, "forward with factors");
      // In both directions the diagonal belongs to the target states. Forward it multiplies the
      // result of the step; backward the targets are the input, so it is applied before the
      // matrix.
      std::vector<double> scaled = v;
      for (std::size_t z = 0; z < S; ++z) scaled[z] *= diagonal[z];
      colonisation.backward(v.data(), out.data(), {c, nullptr}, &factors);
      expect_close(out, times_column(C, scaled), "backward with factors");
    }
  }
}

// Shared among threads, every step gives the bits of one thread: free patches in the table, in
// the walk above it or in both, source states one by one or in groups (from 17 patches by
// default), with and without a diagonal and an outside source.
TEST(TransitionOperators, ThreadsGiveTheBitsOfOneThread) {
  // The operators are run on one shared set of inputs with 1, 2, 3 and 7 threads. Floating-point
  // sums depend on the order of the additions, so equal bits mean that sharing the work leaves
  // that order as it is within each result.
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const struct {
    // A threshold of 0 puts source states in groups at 8 and 12 patches; with the threshold of 16
    // only the 18-patch shape is above it. The 7-patch shape has fewer patches than its low block
    // of 10.
    unsigned n, lowBlockPatches, groupedAbovePatches;
  } cases[] = {{7, 10, 16}, {8, 2, 0},   {12, 10, 16}, {12, 0, 16},
               {12, 3, 16}, {12, 10, 0}, {18, 10, 16}};
  for (const auto& shape : cases) {
    const unsigned n = shape.n;
    const std::size_t S = std::size_t{1} << n;
    DoubleMatrix D = build_dispersal_matrix(n, 1.0 / (50.0 + 400.0 * u(rng)), 100.0, true);
    write_source_row(D, 0.004, 100.0, 150.0);
    const PressureTable pressures(D, n);
    ColonisationOperator colonisation(pressures, shape.lowBlockPatches, shape.groupedAbovePatches);
    std::vector<double> source(n);
    PatchFactors factors;
    for (unsigned k = 0; k < n; ++k) {
      source[k] = 2.0 * u(rng) * D[n][k];
      const double pick = u(rng);
      factors.empty.push_back(pick < 0.2 ? 0.0 : u(rng));
      factors.occupied.push_back(pick > 0.9 ? 0.0 : u(rng));
    }
    const std::vector<double> v = random_vector(rng, S);
    // c near 3 caps most pressures at 1.
    const double c = n > 12 ? 0.2 * u(rng) : 3.0 * u(rng), ep = u(rng);
    // Runs the six steps under the given thread count and returns their results end to end, 6 * S
    // values, so that one comparison covers them all.
    auto steps = [&](unsigned threads) {
      set_thread_count(threads);
      std::vector<double> all, out(S);
      auto keep = [&] { all.insert(all.end(), out.begin(), out.end()); };
      colonisation.forward(v.data(), out.data(), {c, nullptr});
      keep();
      colonisation.forward(v.data(), out.data(), {c, source.data()}, &factors);
      keep();
      colonisation.backward(v.data(), out.data(), {c, nullptr});
      keep();
      colonisation.backward(v.data(), out.data(), {c, source.data()}, &factors);
      keep();
      // Extinction overwrites its argument, so out is loaded with v again before each of the two
      // calls.
      out = v;
      extinction_forward(out.data(), n, ep);
      keep();
      out = v;
      extinction_backward(out.data(), n, ep);
      keep();
      return all;
    };
    const std::vector<double> one = steps(1);
    for (unsigned threads : {2u, 3u, 7u}) {
      const std::vector<double> shared = steps(threads);
      // Checked first, because the byte comparison below reads one.size() values from both
      // vectors.
      ASSERT_EQ(shared.size(), one.size());
      EXPECT_EQ(std::memcmp(shared.data(), one.data(), one.size() * sizeof(double)), 0)
          << n << " patches, " << threads << " threads";
    }
    // The last run leaves the thread count at 7; it is put back so that the setting does not carry
    // over to later tests.
    set_thread_count(1);
  }
}

// The steps that take source states in groups (tabulated whole, over the lowest free patches
// only, as probabilities only, or with no table) against the plain walk, on cases large enough
// for groups with more free patches than are multiplied out at once; the dense matrices up to 7
// patches. Table limits from 1 KiB up in steps of a quarter reach every kind of table.
TEST(TransitionOperators, GroupedStepsEqualThePlainWalkWhateverTheirTable) {
  // The reference is built in two stages. The plain walk is checked against dense matrices up to 7
  // patches, and its results then serve as the expected values for the grouped steps at all sizes,
  // including 9 and 10 patches, where no dense matrix is built.
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (unsigned n : {1u, 2u, 3u, 6u, 9u, 10u}) {
    const std::size_t S = std::size_t{1} << n;
    const IntMatrix states = all_states(n);
    DoubleMatrix D = build_dispersal_matrix(n, 1.0 / (50.0 + 400.0 * u(rng)), 100.0, true);
    write_source_row(D, 0.004, 100.0, 150.0);
    const PressureTable pressures(D, n);
    ColonisationOperator colonisation(pressures);
    // The strength is kept by itself because the two sides take the source differently: the
    // reference kernel wants the number, while the operator wants the strength already multiplied
    // into each patch's entry of row n.
    const double weak = 2.0 * u(rng);
    std::vector<double> source(n), strong(n);
    for (unsigned k = 0; k < n; ++k) {
      source[k] = weak * D[n][k];
      // At the scale of 0.2 the source alone presses with 8 * exp(-0.004 * (150 + 100 k)): about
      // 4.4 on patch 0 and 1.3 on patch 3, both capped at 1 whatever the state, but 0.89 on patch
      // 4, where the neighbours still count.
      strong[k] = 40.0 * D[n][k];
    }
    // No pressure, little, most pressures capped, a source, a source that caps some patches in
    // every state.
    const struct {
      const char* name;
      ColonisationPressure pressure;
      double strength;
    } forms[] = {{"no pressure", {0.0, nullptr}, 0.0},
                 {"estimator", {0.3 * u(rng), nullptr}, 0.0},
                 {"capped", {3.0, nullptr}, 0.0},
                 {"source", {0.2, source.data()}, weak},
                 {"strong source", {0.2, strong.data()}, 40.0}};
    std::vector<double> v = random_vector(rng, S);
    // A group of four source states with nothing in them.
    if (S >= 8) std::fill(v.begin() + 4, v.begin() + 8, 0.0);
    for (const auto& form : forms) {
      SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name);
      std::vector<double> rowExpected(S), columnExpected(S), out(S);
      colonisation.forward(v.data(), rowExpected.data(), form.pressure);
      colonisation.backward(v.data(), columnExpected.data(), form.pressure);
      if (n <= 7) {
        std::vector<double> C(S * S);
        for (std::size_t x = 0; x < S; ++x)
          for (std::size_t y = 0; y < S; ++y)
            C[x * S + y] =
                form.pressure.source
                    ? pijcsource(states[x], states[y], D, n, form.pressure.scale, form.strength)
                    : pijc(states[x], states[y], D, n, form.pressure.scale);
        expect_close(rowExpected, row_times(v, C), "plain walk, forward");
        expect_close(columnExpected, times_column(C, v), "plain walk, backward");
      }
      colonisation.forward_blocked(v.data(), out.data(), form.pressure);
      expect_close(out, rowExpected, "no table, forward");
      colonisation.backward_blocked(v.data(), out.data(), form.pressure);
      expect_close(out, columnExpected, "no table, backward");
      // The limit grows by a quarter from 1 KiB to just under 16 MiB, 44 values in all. Where the
      // call returns false the tabulated steps are not run for that limit; where it returns true
      // they must give the result of the plain walk, whichever kind of table fitted.
      for (double limit = 1024.0; limit < 16.0 * 1024 * 1024; limit *= 1.25)
        if (colonisation.tabulate_in_groups(form.pressure, limit)) {
          SCOPED_TRACE(testing::Message() << "limit " << limit);
          colonisation.forward_tabulated(v.data(), out.data());
          expect_close(out, rowExpected, "tabulated, forward");
          colonisation.backward_tabulated(v.data(), out.data());
          expect_close(out, columnExpected, "tabulated, backward");
        }
    }
  }
}

// Shows that a step over a subset of states can be run on full-length vectors by zeroing the
// dropped states. The dense side works on K kept states only, and list translates its row numbers
// into full ids.
TEST(TransitionOperators, RestrictionIsTheProductOfTheRestrictedMatrices) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const unsigned n = 6;
  const std::size_t S = std::size_t{1} << n;
  const DoubleMatrix D = build_dispersal_matrix(n, 0.0025, 100.0);
  std::vector<unsigned char> kept(S);
  std::vector<std::size_t> list;
  // The ids are collected in ascending order, so row i of the small matrices is the i-th kept id.
  for (std::size_t s = 0; s < S; ++s)
    if ((kept[s] = u(rng) < 0.5)) list.push_back(s);
  IntMatrix keptStates(list.size(), n);
  for (std::size_t i = 0; i < list.size(); ++i)
    for (unsigned k = 0; k < n; ++k)
      keptStates[i][k] = static_cast<int>((list[i] >> (n - 1 - k)) & 1);
  const std::size_t K = list.size();
  std::vector<double> T(K * K), E(K * K), C(K * K);
  // The transition matrix is the product of an extinction and a colonisation matrix that both
  // cover the kept states only, so the state between the two events has to be a kept one as well.
  build_transition_matrix(T.data(), E.data(), C.data(), keptStates, D, 0.3, 0.7);

  std::vector<double> v = random_vector(rng, S), small(K);
  restrict_to_kept(v.data(), kept);
  for (std::size_t i = 0; i < K; ++i) small[i] = v[list[i]];
  const PressureTable pressures(D, n);
  ColonisationOperator colonisation(pressures);
  std::vector<double> out(S);
  extinction_forward(v.data(), n, 0.3);
  // Needed between the two steps: extinction moves weight into dropped states, and colonisation
  // would carry it on into kept ones. The dense product has no such paths, so the result would
  // come out too large.
  restrict_to_kept(v.data(), kept);
  colonisation.forward(v.data(), out.data(), {0.7, nullptr});
  // Colonisation spreads to dropped states again, so the result is cut once more; the last loop
  // checks that those entries are exactly 0.
  restrict_to_kept(out.data(), kept);
  const std::vector<double> expected = row_times(small, T);
  std::vector<double> actual(K);
  for (std::size_t i = 0; i < K; ++i) actual[i] = out[list[i]];
  expect_close(actual, expected, "restricted step");
  for (std::size_t s = 0; s < S; ++s)
    if (!kept[s]) {
      EXPECT_EQ(out[s], 0.0);
    }
}

// Random field data: J in 0..3 surveys (0: not surveyed), detections up to J.
SurveyData random_data(std::mt19937& rng, unsigned n, unsigned years) {
  SurveyData data;
  data.patchCount = n;
  data.yearCount = years;
  data.detections = IntMatrix(years, n);
  data.surveys = IntMatrix(years, n);
  data.observed = IntMatrix(years, n);
  // All patches vary, so the state space is the full 2^n.
  data.varies.assign(n, 1);
  for (unsigned t = 0; t < years; ++t)
    for (unsigned k = 0; k < n; ++k) {
      const int J = static_cast<int>(rng() % 4);
      // Two out of three surveyed patch-years get no detection, the rest 1 to J of them. J == 0 is
      // tested first, which also keeps the remainder by J from dividing by 0.
      const int y = J == 0 || rng() % 3 != 0 ? 0 : 1 + static_cast<int>(rng() % J);
      data.surveys[t][k] = J;
      data.detections[t][k] = y;
      // Three values: -1 not surveyed, 0 surveyed without a detection, 1 detected at least once.
      data.observed[t][k] = J == 0 ? -1 : y > 0;
    }
  return data;
}

// Certain detection: each surveyed patch found in all or none of its surveys, so that some
// states explain every year.
void make_detection_certain(SurveyData& data) {
  // With detection certain, a count such as 1 out of 3 has probability 0 whether the patch is
  // occupied or empty, and a single one would make the whole likelihood 0. Raising positive counts
  // to J avoids that and leaves observed valid, since it only records whether y is above 0.
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (unsigned k = 0; k < data.patchCount; ++k)
      if (data.detections[t][k] > 0) data.detections[t][k] = data.surveys[t][k];
}

void expect_relatively_close(double actual, double expected, const std::string& what) {
  // An infinite expected value would make the relative tolerance infinite, and NaN compares
  // unequal to itself, so both are handled apart: NaN must meet NaN, and an infinity must be
  // matched exactly, sign included.
  if (std::isinf(expected) || std::isnan(expected)) {
    EXPECT_EQ(std::isnan(actual), std::isnan(expected)) << what;
    if (!std::isnan(expected)) {
      EXPECT_EQ(actual, expected) << what;
    }
    return;
  }
  EXPECT_NEAR(actual, expected, 1e-10 * std::fabs(expected)) << what;
}

// Compares the log-likelihood of the structured recursion with the dense one over 8 sizes, 4
// variants and 9 pairs of e and c. Variant 0 is the plain model, variant 1 has certain detection,
// and variants 2 and 3 keep a random subset of the states.
TEST(StructuredForward, EqualsTheDenseRecursionOnRandomCases) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int finite = 0;
  for (unsigned n = 1; n <= 8; ++n)
    for (int variant = 0; variant < 4; ++variant) {
      const bool certain = variant == 1, screened = variant >= 2;
      SurveyData data = random_data(rng, n, 2 + static_cast<unsigned>(rng() % 5));
      if (certain) make_detection_certain(data);
      const double f = certain ? 1.0 : 0.2 + 0.7 * u(rng);
      const float prior = static_cast<float>(0.1 + 0.8 * u(rng));
      const FirstYearPrior kind =
          screened ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches;
      const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / (100.0 + 500.0 * u(rng)), 100.0);

      // The dense reference over the states kept (all of them unless screened).
      const std::size_t all = std::size_t{1} << n;
      // Left empty when nothing is screened, which the structured recursion takes as no
      // restriction.
      std::vector<unsigned char> kept;
      IntMatrix states = all_states(n);
      if (screened) {
        kept.assign(all, 0);
        // State 0, with all patches empty, is kept whatever the draw, so the list cannot end up
        // empty.
        std::vector<std::size_t> list;
        for (std::size_t s = 0; s < all; ++s)
          if (s == 0 || u(rng) < 0.6) kept[s] = 1, list.push_back(s);
        states = IntMatrix(list.size(), n);
        for (std::size_t i = 0; i < list.size(); ++i)
          for (unsigned k = 0; k < n; ++k)
            states[i][k] = static_cast<int>((list[i] >> (n - 1 - k)) & 1);
      }
      const std::size_t S = states.rows();
      // The dense side has one emission and one weight per kept state, in list order. The
      // structured side below gets weights for all 2^n ids together with the kept flags, so the
      // two must be built from the same list.
      const EmissionTable emissions = build_emission_table(data, states, f);
      const std::vector<float> weights = first_year_weights(data, states, prior, kind);

      const PressureTable pressures(D, n);
      const PatchEmissions patchEmissions = build_patch_emissions(data, f);
      StructuredForward structured(pressures, patchEmissions,
                                   first_year_weights_by_id(data, prior, kind), kept);
      std::vector<double> T(S * S), E(S * S), C(S * S), work;
      for (double e : {0.0, u(rng), 1.0})
        for (double c : {0.0, u(rng), 2.5 * u(rng)}) {
          // E and C are only work space here; the dense recursion reads T alone.
          build_transition_matrix(T.data(), E.data(), C.data(), states, D, e, c);
          const double expected = forward_log_likelihood(T.data(), emissions, weights, work);
          finite += std::isfinite(expected);
          expect_relatively_close(structured.log_likelihood(e, c), expected,
                                  "N = " + std::to_string(n) + ", variant " +
                                      std::to_string(variant) + ", e = " + std::to_string(e) +
                                      ", c = " + std::to_string(c));
        }
    }
  // Two equal infinities also pass the comparison, so this makes sure that more than half of the 8
  // * 4 * 9 = 288 cells compare real numbers.
  EXPECT_GT(finite, 150);
}

// A cell with its colonisation factors multiplied out for its years and one that folds each
// year's detection factors into the enumeration give the same likelihood.
TEST(StructuredForward, TabulatedAndFoldedYearsAgree) {
  // Both objects get identical inputs and differ only in the tabulation limit, so a difference can
  // only come from the route through the colonisation step.
  std::mt19937 rng(89);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (unsigned n = 1; n <= 8; ++n) {
    const SurveyData data = random_data(rng, n, 3 + static_cast<unsigned>(rng() % 4));
    const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / (100.0 + 500.0 * u(rng)), 100.0);
    const PressureTable pressures(D, n);
    const PatchEmissions emissions = build_patch_emissions(data, 0.3 + 0.6 * u(rng));
    const std::vector<float> weights =
        first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches);
    StructuredForward tabulated(pressures, emissions, weights, {});
    StructuredForward folded(pressures, emissions, weights, {});
    // No table fits a limit of 0, so this recursion has to fold the detection factors into each
    // step.
    folded.set_tabulation_limit(0.0);
    // e and c include their ends: at 0 nothing goes extinct or nothing is colonised, and at e = 1
    // each occupied patch is lost. The random c is drawn anew for each e.
    for (double e : {0.0, u(rng), 1.0})
      for (double c : {0.0, u(rng), 2.5 * u(rng)})
        expect_relatively_close(tabulated.log_likelihood(e, c), folded.log_likelihood(e, c),
                                "N = " + std::to_string(n));
  }
}

}  // namespace
}  // namespace velquorn

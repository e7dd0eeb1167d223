#include "batched_forward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "model_terms.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "threads.hpp"
#include "transition_operators.hpp"

namespace velquorn {
namespace {

// A small random case: patches not surveyed in some years, detections in some, a random
// landscape, and on request a random kept mask.
struct Case {
  SurveyData data;
  DoubleMatrix D;
  double f;
  std::vector<float> weights;
  std::vector<unsigned char> kept;
};

Case random_case(std::mt19937_64& random, unsigned n, unsigned years, bool withMask) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Case k;
  k.data.patchCount = n;
  k.data.yearCount = years;
  k.data.detections = IntMatrix(years, n);
  k.data.surveys = IntMatrix(years, n);
  k.data.observed = IntMatrix(years, n);
  k.data.varies.assign(n, 1);
  for (unsigned t = 0; t < years; ++t)
    for (unsigned p = 0; p < n; ++p) {
      const int J = static_cast<int>(random() % 4);  // 0: not surveyed
      const int y = J > 0 && unit(random) < 0.3 ? 1 + static_cast<int>(random() % J) : 0;
      k.data.surveys[t][p] = J;
      k.data.detections[t][p] = y;
      k.data.observed[t][p] = J == 0 ? -1 : (y > 0 ? 1 : 0);
    }
  k.D = DoubleMatrix(n, n, 0.0);
  for (unsigned l = 0; l < n; ++l)
    for (unsigned p = 0; p < n; ++p)
      if (l != p) k.D[l][p] = unit(random) < 0.2 ? 0.0 : unit(random);
  k.f = 0.05 + 0.9 * unit(random);
  k.weights = first_year_weights_by_id(
      k.data, static_cast<float>(unit(random)),
      random() % 2 ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches);
  if (withMask) {
    k.kept.resize(full_state_count(n));
    for (auto& flag : k.kept) flag = unit(random) < 0.7 ? 1 : 0;
  }
  return k;
}

// Each lane against the one-cell recursion: bit for bit on the portable path, to 1e-12 relative
// on the vector path; the impossible years alike.
void expect_lanes_match(LaneArithmetic arithmetic, double tolerance) {
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double specialE[] = {0.0, 1.0};
  const double specialC[] = {0.0, 1.0, 7.5, 40.0};  // the last two cap most pressures
  for (int trial = 0; trial < 160; ++trial) {
    const unsigned n = 1 + static_cast<unsigned>(trial % 8);
    const unsigned years = 1 + static_cast<unsigned>(random() % 5);
    const Case k = random_case(random, n, years, trial % 3 == 0);
    // A quarter of the cases with areas on extinction and emigration, another form and
    // colonisation from outside.
    ModelTerms terms;
    if (trial % 4 == 1) {
      std::vector<double> areas(n);
      for (double& a : areas) a = 0.1 + 5 * unit(random);
      set_relative_areas(terms, areas);
      terms.extinctionExponent = 2 * unit(random);
      terms.emigrationExponent = unit(random);
      terms.form = trial % 8 == 1 ? ColonisationForm::kExponential : ColonisationForm::kSigmoid;
      terms.outside = unit(random) < 0.5 ? 0.0 : 0.2 * unit(random);
    }
    const PressureTable pressures(emigration_weighted(k.D, terms, n), n);
    const PatchEmissions emissions = build_patch_emissions(k.data, k.f);
    StructuredForward single(pressures, emissions, k.weights, k.kept, terms);
    // Half the cases walk the supersets every year instead of tabulating them.
    if (trial % 2 == 1) single.set_tabulation_limit(0.0);
    BatchedForward batched(single, arithmetic);
    for (int draw = 0; draw < 3; ++draw) {
      const unsigned count = 1 + static_cast<unsigned>(random() % BatchedForward::kMaxLanes);
      double e[BatchedForward::kMaxLanes], value[BatchedForward::kMaxLanes];
      for (unsigned l = 0; l < count; ++l)
        e[l] = random() % 4 == 0 ? specialE[random() % 2] : unit(random);
      double c = random() % 3 == 0 ? specialC[random() % 4] : unit(random);
      if (terms.form == ColonisationForm::kSigmoid && c == 0.0) c = 0.5;  // y above 0
      batched.log_likelihoods(e, count, c, value);
      for (unsigned l = 0; l < count; ++l) {
        const double expected = single.log_likelihood(e[l], c);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", Y " +
                     std::to_string(years) + ", e " + std::to_string(e[l]) + ", c " +
                     std::to_string(c));
        EXPECT_EQ(batched.impossible_year(l), single.impossible_year());
        if (!std::isfinite(expected) || tolerance == 0.0)
          EXPECT_TRUE(value[l] == expected || (std::isnan(value[l]) && std::isnan(expected)))
              << value[l] << " against " << expected;
        else
          EXPECT_NEAR(value[l], expected, tolerance * std::fabs(expected));
      }
    }
  }
}

// Vectors beyond one block of the extinction step: its two-bit sweeps, with an odd bit left over
// at 15 patches, each bit with its patch's own extinction probability at 15.
TEST(BatchedForward, LargeStateSpacesGiveEachCellsRecursionExactly) {
  std::mt19937_64 random(23);
  for (const unsigned n : {14u, 15u}) {
    const Case k = random_case(random, n, 3, false);
    ModelTerms terms;
    if (n == 15) {
      std::vector<double> areas(n);
      for (unsigned i = 0; i < n; ++i) areas[i] = 0.2 + 0.3 * i;
      set_relative_areas(terms, areas);
      terms.extinctionExponent = 0.8;
    }
    const PressureTable pressures(k.D, n);
    const PatchEmissions emissions = build_patch_emissions(k.data, k.f);
    StructuredForward single(pressures, emissions, k.weights, k.kept, terms);
    single.set_tabulation_limit(0.0);
    for (const LaneArithmetic arithmetic : {LaneArithmetic::kPortable, LaneArithmetic::kVector}) {
      if (!lane_arithmetic_available(arithmetic)) continue;
      BatchedForward batched(single, arithmetic);
      const double e[] = {0.1, 0.3, 0.5, 0.7, 0.9};
      double value[5];
      batched.log_likelihoods(e, 5, 0.4, value);
      for (unsigned l = 0; l < 5; ++l)
        EXPECT_EQ(value[l], single.log_likelihood(e[l], 0.4)) << "N " << n << ", lane " << l;
    }
  }
}

TEST(BatchedForward, PortableLanesGiveEachCellsRecursionExactly) {
  expect_lanes_match(LaneArithmetic::kPortable, 0.0);
}

TEST(BatchedForward, VectorLanesGiveEachCellsRecursionExactly) {
  if (!lane_arithmetic_available(LaneArithmetic::kVector)) GTEST_SKIP() << "no AVX2 here";
  expect_lanes_match(LaneArithmetic::kVector, 0.0);
}

TEST(BatchedForward, FusedLanesGiveEachCellsRecursionToRounding) {
  if (!lane_arithmetic_available(LaneArithmetic::kFused)) GTEST_SKIP() << "no AVX2 with FMA here";
  expect_lanes_match(LaneArithmetic::kFused, 1e-12);
}

// Beyond 16 patches, where the operators can take source states in groups, the batched pass and
// the one-cell recursion, alone or on threads, give the same bits.
TEST(BatchedForward, LanesGiveTheOneCellRecursionExactlyBeyondSixteenPatches) {
  const unsigned n = 17, years = 10;
  const SurveyData data = synthetic_data(n, years);
  const PressureTable pressures(build_dispersal_matrix(n, 1.0 / 400.0, 100.0, false), n);
  const PatchEmissions emissions = build_patch_emissions(data, 0.5);
  StructuredForward single(pressures, emissions,
                           first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches),
                           {});
  BatchedForward batched(single);
  const double e[] = {0.05, 0.25, 0.9, 1.0};
  const double c = 0.25;
  double value[4];
  batched.log_likelihoods(e, 4, c, value);
  for (unsigned l = 0; l < 4; ++l) {
    const double alone = single.log_likelihood(e[l], c);
    set_thread_count(3);
    const double threaded = single.log_likelihood(e[l], c);
    set_thread_count(1);
    EXPECT_EQ(value[l], alone) << "e " << e[l];
    EXPECT_EQ(threaded, alone) << "e " << e[l];
  }
}

}  // namespace
}  // namespace velquorn

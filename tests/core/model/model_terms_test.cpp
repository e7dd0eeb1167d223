/*
 * Checks the optional terms of the model by computing each result a second way. StructuredForward,
 * fed by a pressure table, patch emissions and first-year weights, is compared with PathSum, which
 * adds up hidden paths from the same data and dispersal matrix. Both sides must be given the same
 * terms, and emigration weights enter the matrix before the pressure table is built from it.
 * SimultaneousStep is tested on its own, first against a transition matrix written out patch by
 * patch, then against itself with another number of threads.
 */
#include "model_terms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "path_sum.hpp"
#include "simultaneous_step.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "threads.hpp"

namespace velquorn {
namespace {

// 3 patches and 4 years with partial detection and unsurveyed patch-years (two in the first year,
// so the prior counts).
SurveyData three_patches() {
  // Rows are years and columns patches, detections first and surveys second. A zero in the second
  // table marks an unsurveyed patch-year, and no detection count may exceed its number of surveys.
  return make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                   {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
}

// One combination of terms. The flags areas, byYear, caps and isolated only choose between fixed
// values in the test that reads them, so what they stand for is decided there.
struct FamilyCase {
  ColonisationForm form;
  EventOrder order;
  bool rescue;
  bool areas;
  double g;
  bool byYear;
  bool caps;  // e a^-x and the linear pressure above 1 for some patches
  bool isolated;

  // Labels a failed expectation. The loop runs through hundreds of combinations, and the numbers
  // alone would not tell which one broke.
  std::string name() const {
    std::ostringstream s;
    s << form_name(form) << ' ' << order_name(order) << (rescue ? " rescue" : "")
      << (areas ? " areas" : "") << " g=" << g << (byYear ? " f by year" : "")
      << (caps ? " capped" : "") << (isolated ? " m=0" : "");
    return s.str();
  }
};

// Builds 3 forms x 3 orders x 2^5 flags = 288 cases. The order index folds two fields into one: 0
// is sequential, 1 simultaneous, 2 simultaneous with rescue. Rescue is therefore never paired with
// the sequential order.
std::vector<FamilyCase> every_case() {
  std::vector<FamilyCase> cases;
  for (ColonisationForm form :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    for (int order = 0; order < 3; ++order)
      for (bool areas : {false, true})
        for (double g : {0.0, 0.2})
          for (bool byYear : {false, true})
            for (bool caps : {false, true})
              for (bool isolated : {false, true})
                cases.push_back({form,
                                 order == 0 ? EventOrder::kSequential : EventOrder::kSimultaneous,
                                 order == 2, areas, g, byYear, caps, isolated});
  return cases;
}

TEST(ModelTerms, EveryCombinationEqualsTheSumOverEveryHiddenPath) {
  const SurveyData data = three_patches();
  // Their geometric mean is the cube root of 1.2, about 1.063, so the relative areas are about
  // 0.28, 0.94 and 3.76.
  const std::vector<double> areas = {0.3, 1.0, 4.0};
  for (const FamilyCase& k : every_case()) {
    ModelTerms terms;
    terms.form = k.form;
    terms.order = k.order;
    terms.rescue = k.rescue;
    terms.outside = k.g;
    if (k.areas) {
      set_relative_areas(terms, areas);
      terms.extinctionExponent = 0.7;
      terms.emigrationExponent = 0.5;
    }
    if (k.byYear) terms.detectionByYear = {0.3, 0.8, 0.55, 0.95};
    // With areas, the smallest patch has 0.28^-0.7, about 2.42. At e = 0.9 its extinction would be
    // 2.18 and is capped at 1, at 0.35 it is 0.85 and stays below. The two larger patches stay
    // below 1 in both cases.
    const double e = k.caps ? 0.9 : 0.35;
    // The capped cases take the larger c in the linear and exponential forms but the smaller one
    // in the sigmoid form.
    const double c =
        k.form == ColonisationForm::kSigmoid ? (k.caps ? 0.2 : 0.9) : (k.caps ? 2.5 : 0.45);
    const double f = 0.6, m = k.isolated ? 0.0 : 180.0;
    // Products of three factors 0.25 or 0.75 are exact in single precision, for example 0.75 x
    // 0.75 x 0.25 = 0.140625. The float weights therefore cost nothing against the tolerance of
    // 1e-12 below.
    const float p = 0.25f;

    const DoubleMatrix D = build_dispersal_matrix(3, 1.0 / m, 100.0);
    // The table is built from the weighted matrix, whereas the path sum gets the plain D and takes
    // the emigration exponent from the terms. Weighting D for both would count emigration twice in
    // the reference.
    const PressureTable pressures(emigration_weighted(D, terms, 3), 3);
    const PatchEmissions emissions = build_patch_emissions(data, f, terms.detectionByYear);
    StructuredForward forward(pressures, emissions,
                              first_year_weights_by_id(data, p, FirstYearPrior::kUnsurveyedPatches),
                              {}, terms);

    // The false stands for the prior on unsurveyed patches and must match the one given to
    // first_year_weights_by_id above.
    PathSum reference{data, D, e, c, f, p, false, {}};
    reference.take_terms(terms);
    const double expected = std::log(reference.likelihood()), value = forward.log_likelihood(e, c);
    // Where the caps bind, a few data sets become impossible.
    if (std::isinf(expected))
      EXPECT_EQ(value, expected) << k.name();
    else
      EXPECT_NEAR(value, expected, 1e-12) << k.name();
  }
}

TEST(ModelTerms, TheScreenedStatesSumOnlyThePathsThroughThem) {
  const SurveyData data = three_patches();
  const DoubleMatrix D = build_dispersal_matrix(3, 1.0 / 180, 100.0);
  // States 2 and 5 are dropped: the middle patch alone, and the two outer patches without it.
  // State 2 fits the detections of the second year and state 5 those of the first and third, so
  // leaving them out really removes paths from the sum.
  const std::vector<unsigned char> kept = {1, 1, 0, 1, 1, 0, 1, 1};
  for (int order = 0; order < 3; ++order) {
    ModelTerms terms;
    terms.order = order == 0 ? EventOrder::kSequential : EventOrder::kSimultaneous;
    terms.rescue = order == 2;
    terms.form = ColonisationForm::kExponential;
    set_relative_areas(terms, {2.0, 0.5, 1.0});
    terms.extinctionExponent = 1.0;
    const PressureTable pressures(emigration_weighted(D, terms, 3), 3);
    const PatchEmissions emissions = build_patch_emissions(data, 0.7);
    std::vector<float> w = first_year_weights_by_id(data, 0.4f, FirstYearPrior::kEveryPatch);
    // A dropped state must not start a path either, so its first-year weight is cleared before the
    // recursion is built. The path sum gets the unmodified prior and applies kept itself.
    for (unsigned s = 0; s < 8; ++s)
      if (!kept[s]) w[s] = 0.0f;
    StructuredForward forward(pressures, emissions, w, kept, terms);
    PathSum reference{data, D, 0.3, 0.6, 0.7, 0.4f, true, kept};
    // The terms are copied one at a time here, so any further term given to the recursion in this
    // test has to be added to the reference too.
    reference.areas = terms.relativeAreas;
    reference.extinctionExponent = 1.0;
    reference.form = terms.form;
    reference.simultaneous = order > 0;
    reference.rescue = order == 2;
    // The first-year weights are products in single precision.
    EXPECT_NEAR(forward.log_likelihood(0.3, 0.6), std::log(reference.likelihood()), 1e-6)
        << order_name(terms.order) << (terms.rescue ? " rescue" : "");
  }
}

TEST(ModelTerms, TheSpecifiedTermsGiveTheSpecifiedModelToTheBit) {
  // Neutral terms that still take the general paths: areas with both exponents 0, g = 0, f by
  // year all equal to f.
  const SurveyData data = synthetic_data(7, 6);
  const DoubleMatrix D = build_dispersal_matrix(7, 1.0 / 250, 100.0);
  ModelTerms neutral;
  // Any area to the power 0 is exactly 1, so the weights and the extinction probabilities come out
  // unchanged to the last bit.
  set_relative_areas(neutral, {0.5, 2, 3, 1, 1, 7, 0.1});
  neutral.detectionByYear.assign(6, 0.7);
  const PressureTable plain(D, 7), weighted(emigration_weighted(D, neutral, 7), 7);
  const PatchEmissions a = build_patch_emissions(data, 0.7),
                       b = build_patch_emissions(data, 0.7, neutral.detectionByYear);
  const std::vector<float> w = first_year_weights_by_id(data, 0.5f, FirstYearPrior::kEveryPatch);
  // The first recursion runs on default terms and the second on the neutral ones. Exact equality
  // holds only while both paths round alike, so reordering the arithmetic in one of them breaks
  // this test.
  StructuredForward specified(plain, a, w, {}), general(weighted, b, w, {}, neutral);
  for (double e : {0.05, 0.4, 1.0})
    for (double c : {0.0, 0.3, 3.0})
      EXPECT_EQ(specified.log_likelihood(e, c), general.log_likelihood(e, c));
  EXPECT_TRUE(ModelTerms{}.specified());
}

TEST(ModelTerms, RelativeAreasHaveAGeometricMeanOfOne) {
  ModelTerms terms;
  set_relative_areas(terms, {1e300, 1e300, 4.0});  // their product overflows
  // The cube root of 4 x 10^600 is about 1.587 x 10^200. The tolerance of 1e188 is a relative
  // error of about 6e-13.
  EXPECT_NEAR(terms.areaGeometricMean, std::cbrt(4.0) * 1e200, 1e188);
  // The first two areas are equal, so one logarithm counts twice: 2 x 229.80 - 459.59 = 0.
  EXPECT_NEAR(std::log(terms.relativeAreas[0]) * 2 + std::log(terms.relativeAreas[2]), 0.0, 1e-9);
}

// The simultaneous step against its matrix, forward and backward, on 6 patches and random
// vectors: every form with and without rescue, extinction certain for one patch.
TEST(SimultaneousStep, AppliesTheMatrixOfTheYearBothWays) {
  const unsigned n = 6;
  const SurveyData data = synthetic_data(n, 2);
  const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / 150, 100.0);
  const PressureTable pressures(D, n);
  const unsigned S = 1u << n;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> v(S), u(S);
  for (unsigned s = 0; s < S; ++s) v[s] = uniform(random), u[s] = uniform(random);
  // The values 1.0 and 0.0 are the edges: without rescue the second patch is certain to be empty
  // after the year if it was occupied, and the fifth is certain to stay occupied.
  const std::vector<double> ep = {0.2, 1.0, 0.05, 0.6, 0.0, 0.35};
  for (bool rescue : {false, true})
    for (ColonisationForm form :
         {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid}) {
      ModelTerms terms;
      terms.form = form;
      terms.outside = 0.1;
      const ColonisationPressure pressure = colonisation_pressure(terms, 0.8);
      // Only colonisation() and bit() of this object are used, so its e of 0, detection of 1 and
      // prior of 0.5 play no part. Its 0.8 and g = 0.1 must match the pressure above.
      PathSum model{data, D, 0.0, 0.8, 1.0, 0.5, false, {}};
      model.form = form;
      model.g = 0.1;
      model.simultaneous = true;
      model.rescue = rescue;
      SimultaneousStep step(pressures, rescue);
      std::vector<double> forward(S), backward(S);
      step.forward(v.data(), forward.data(), ep.data(), pressure);
      step.backward(u.data(), backward.data(), ep.data(), pressure);
      for (unsigned to = 0; to < S; ++to) {
        double expected = 0.0, expectedBack = 0.0;
        for (unsigned from = 0; from < S; ++from) {
          // The path sum's extinction is e for every patch: the matrix entry written out here.
          double q = 1.0;
          for (unsigned k = 0; k < n; ++k) {
            const double C = model.colonisation(from, k);
            // Rescue lets a patch that went extinct be recolonised in the same year. With ep = 0.2
            // and C = 0.5 it stays occupied with probability 1 - 0.2 x 0.5 = 0.9, without rescue
            // with 0.8.
            const double occupied = model.bit(from, k) ? 1 - ep[k] * (1 - (rescue ? C : 0.0)) : C;
            q *= model.bit(to, k) ? occupied : 1 - occupied;
          }
          // Forward multiplies the row vector v by the matrix, summing over source states.
          expected += v[from] * q;
          double qBack = 1.0;
          for (unsigned k = 0; k < n; ++k) {
            // The roles swap here: the outer index is the source state and the inner one the
            // target, so the sum is the matrix times the column u.
            const double C = model.colonisation(to, k);
            const double occupied = model.bit(to, k) ? 1 - ep[k] * (1 - (rescue ? C : 0.0)) : C;
            qBack *= model.bit(from, k) ? occupied : 1 - occupied;
          }
          expectedBack += qBack * u[from];
        }
        EXPECT_NEAR(forward[to], expected, 1e-12) << "rescue " << rescue << " to " << to;
        EXPECT_NEAR(backward[to], expectedBack, 1e-12) << "rescue " << rescue << " from " << to;
      }
    }
}

}  // namespace
}  // namespace velquorn

namespace velquorn {
namespace {

// Shared among threads, both ways and with and without rescue, the same bits as on one thread.
TEST(SimultaneousStep, GivesTheSameBitsOnAnyNumberOfThreads) {
  // 2^11 = 2048 states cannot be shared evenly among 3 threads, so uneven shares are covered.
  const unsigned n = 11;
  const PressureTable pressures(build_dispersal_matrix(n, 1.0 / 250, 100.0), n);
  const StateId S = full_state_count(n);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> v(S), ep(n);
  for (double& x : v) x = uniform(random);
  for (double& x : ep) x = uniform(random);
  ModelTerms terms;
  terms.outside = 0.05;
  const ColonisationPressure pressure = colonisation_pressure(terms, 0.7);
  for (bool rescue : {false, true}) {
    std::vector<std::vector<double>> results;
    for (unsigned threads : {1u, 3u}) {
      set_thread_count(threads);
      SimultaneousStep step(pressures, rescue);
      std::vector<double> forward(S), backward(S);
      step.forward(v.data(), forward.data(), ep.data(), pressure);
      step.backward(v.data(), backward.data(), ep.data(), pressure);
      // The order is forward then backward for one thread, then the same for three, hence the
      // pairs 0 with 2 and 1 with 3 below.
      results.push_back(forward);
      results.push_back(backward);
    }
    // The thread count is set outside any object and would otherwise carry over to the tests that
    // run afterwards.
    set_thread_count(1);
    EXPECT_EQ(results[0], results[2]) << "forward, rescue " << rescue;
    EXPECT_EQ(results[1], results[3]) << "backward, rescue " << rescue;
  }
}

}  // namespace
}  // namespace velquorn

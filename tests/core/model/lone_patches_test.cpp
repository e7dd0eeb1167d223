// The two-state recursion of lone patches against the recursion over each patch's group of one,
// and against the sum over every hidden path of a landscape of isolated patches.
#include "lone_patches.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "isolated_groups.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// One row of the case table. The tests hand e and c straight to log_likelihood, while terms_of
// turns g into terms.outside and x into terms.extinctionExponent. The flags areas and byYear carry
// no values themselves: they make terms_of generate some for the size of the landscape.
struct LoneCase {
  const char* name;
  ColonisationForm form;
  EventOrder order;
  bool rescue, areas, byYear;
  double e, c, g, x;
  FirstYearPrior prior;
};

const ColonisationForm kLinear = ColonisationForm::kLinear;
const ColonisationForm kSigmoid = ColonisationForm::kSigmoid;
const EventOrder kSequential = EventOrder::kSequential;
const EventOrder kSimultaneous = EventOrder::kSimultaneous;
const FirstYearPrior kEvery = FirstYearPrior::kEveryPatch;

// The rows are filled by position, so they must follow the field order of LoneCase. The first row
// is also the starting point of the recursion moved in AreTheGroupsOfOnePatch. It has to stay
// without areas and with x = 0, since neither is set again there.
const std::vector<LoneCase> kCases = {
    {"sequential", kLinear, kSequential, false, false, false, 0.3, 0.5, 0.2, 0.0, kEvery},
    {"simultaneous", kLinear, kSimultaneous, false, false, false, 0.3, 0.5, 0.2, 0.0, kEvery},
    {"rescue", ColonisationForm::kExponential, kSimultaneous, true, false, false, 0.6, 2.0, 0.35,
     0.0, kEvery},
    {"sigmoid, areas, capped", kSigmoid, kSequential, false, true, false, 0.7, 0.4, 0.1, 1.5,
     kEvery},
    {"areas simultaneous by year", kLinear, kSimultaneous, false, true, true, 0.25, 0.5, 0.3, 0.8,
     kEvery},
    {"unsurveyed prior, no g", kLinear, kSequential, false, false, false, 0.2, 0.5, 0.0, 0.0,
     FirstYearPrior::kUnsurveyedPatches},
    {"e = 1, rescue", kLinear, kSimultaneous, true, false, false, 1.0, 0.5, 0.9, 0.0, kEvery},
};

ModelTerms terms_of(const LoneCase& k, unsigned patches, unsigned years) {
  ModelTerms terms;
  terms.form = k.form;
  terms.order = k.order;
  terms.rescue = k.rescue;
  terms.outside = k.g;
  terms.extinctionExponent = k.x;
  if (k.areas) {
    std::vector<double> areas;
    // Unequal areas, so that a nonzero extinction exponent gives the patches different extinction:
    // three patches get 0.2, 0.65 and 1.1.
    for (unsigned i = 0; i < patches; ++i) areas.push_back(0.2 + 0.45 * i);
    set_relative_areas(terms, areas);
  }
  // Detection rises from 0.35 by 0.1 a year, to 0.65 over four years and 0.85 over six. An eighth
  // year would get 1.05, which is no probability.
  if (k.byYear)
    for (unsigned t = 0; t < years; ++t) terms.detectionByYear.push_back(0.35 + 0.1 * t);
  return terms;
}

// Every patch apart (m = 0): the lone patches against the groups of one, each by its recursion
// over its two states, in every case and from a recursion moved through the cases' parameters.
TEST(LonePatches, AreTheGroupsOfOnePatch) {
  const unsigned patches = 12, years = 6;
  const SurveyData data = varied_data(patches, years, 7);
  const DoubleMatrix D = build_dispersal_matrix(patches, kernel_rate(0.0), 100.0);
  const IsolatedGroups groups = find_isolated_groups(D, patches);
  // Were two patches joined in a group, the reference would no longer be a product of two-state
  // recursions, so the test stops here.
  ASSERT_EQ(groups.count(), patches);
  // 0.375 is 3/8 and exact in single precision, so p is the same number wherever it is widened to
  // double.
  const float p = 0.375f;
  const double f = 0.6;
  ModelTerms moved = terms_of(kCases[0], patches, years);
  for (const LoneCase& k : kCases) {
    const ModelTerms terms = terms_of(k, patches, years);
    GroupedForward grouped(groups, data, D, terms, f, p, k.prior);
    const double expected = grouped.log_likelihood(k.e, k.c);
    ASSERT_TRUE(std::isfinite(expected)) << k.name;
    LonePatches lone(data, terms);
    lone.set_detection(f, terms.detectionByYear);
    lone.set_first_year(p, k.prior);
    lone.set_extinction_exponent(k.x);
    lone.set_outside_colonisation(k.g);
    EXPECT_NEAR(lone.log_likelihood(k.e, k.c), expected, 1e-12 * std::fabs(expected)) << k.name;
    // Built once without areas or another form, a recursion takes only what a fit moves.
    if (k.form != moved.form || k.order != moved.order || k.rescue != moved.rescue || k.areas)
      continue;
    // Two rows get this far, "sequential" and "unsurveyed prior, no g". The second also moves g,
    // from the 0.2 of the first row to 0.
    LonePatches walked(data, moved);
    walked.set_detection(0.2, {});
    walked.set_first_year(0.9f, k.prior);
    // Evaluating before the move lets anything kept from the first parameters show up in the
    // second value. The inequality proves that the move had something to change.
    EXPECT_NE(walked.log_likelihood(k.e, k.c), expected);
    walked.set_detection(f, terms.detectionByYear);
    walked.set_first_year(p, k.prior);
    walked.set_outside_colonisation(k.g);
    EXPECT_NEAR(walked.log_likelihood(k.e, k.c), expected, 1e-12 * std::fabs(expected)) << k.name;
  }
}

TEST(LonePatches, AreTheSumOverEveryHiddenPath) {
  // Three patches have 8 states, so four years have 8^4 = 4096 hidden paths, few enough to sum one
  // by one.
  const unsigned patches = 3, years = 4;
  const SurveyData data = varied_data(patches, years, 11);
  const DoubleMatrix D = build_dispersal_matrix(patches, kernel_rate(0.0), 100.0);
  for (const LoneCase& k : kCases) {
    const ModelTerms terms = terms_of(k, patches, years);
    // The seventh value is true when the prior covers every patch and false for the unsurveyed
    // ones. The empty list at the end leaves no state screened out.
    PathSum reference{data, D, k.e, k.c, 0.6, 0.375, k.prior == kEvery, {}};
    reference.areas = terms.relativeAreas;
    reference.extinctionExponent = k.x;
    reference.form = k.form;
    reference.g = k.g;
    reference.simultaneous = k.order == kSimultaneous;
    reference.rescue = k.rescue;
    reference.fByYear = terms.detectionByYear;
    LonePatches lone(data, terms);
    lone.set_detection(0.6, terms.detectionByYear);
    lone.set_first_year(0.375f, k.prior);
    lone.set_extinction_exponent(k.x);
    lone.set_outside_colonisation(k.g);
    EXPECT_NEAR(lone.log_likelihood(k.e, k.c), std::log(reference.likelihood()), 1e-12) << k.name;
  }
}

// Data no parameter explains give -inf, and parameters outside their range NaN, as the groups of
// one give them.
TEST(LonePatches, ImpossibleDataAndUndefinedParameters) {
  // With f = 0 a detection is impossible.
  const SurveyData data = make_data({{1, 0}, {0, 0}, {0, 2}}, {{2, 1}, {1, 1}, {1, 3}});
  const DoubleMatrix D = build_dispersal_matrix(2, kernel_rate(0.0), 100.0);
  const IsolatedGroups groups = find_isolated_groups(D, 2);
  ModelTerms terms;
  terms.order = kSimultaneous;
  for (double f : {0.0, 0.5}) {
    // No first-year prior is set on this object, so the finite comparisons also need its initial
    // prior to agree with the 0.5 and kEvery given to the groups.
    LonePatches lone(data, terms);
    lone.set_detection(f, {});
    GroupedForward grouped(groups, data, D, terms, f, 0.5f, kEvery);
    for (double g : {0.0, 0.4}) {
      lone.set_outside_colonisation(g);
      // The two patches are two groups with a recursion each, so g has to be changed in both
      // before the sum is taken.
      grouped.forward(0).set_outside_colonisation(g);
      grouped.forward(1).set_outside_colonisation(g);
      const double expected = grouped.log_likelihood(0.3, 0.5);
      const double value = lone.log_likelihood(0.3, 0.5);
      // At f = 0 both values are -inf. Their difference would be NaN and fail EXPECT_NEAR, whereas
      // equal infinities compare equal.
      if (std::isfinite(expected))
        EXPECT_NEAR(value, expected, 1e-12 * std::fabs(expected)) << f << ' ' << g;
      else
        EXPECT_EQ(value, expected) << f << ' ' << g;
    }
  }
  LonePatches lone(data, terms);
  lone.set_detection(0.5, {});
  // NaN is unequal even to itself, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(lone.log_likelihood(-0.5, 0.5)));
}

}  // namespace
}  // namespace velquorn

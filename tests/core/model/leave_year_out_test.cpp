// Each year's term left out of the others against the sum over every hidden path with and without
// the year's observations, in both orders of a year's events, with and without the sites'
// covariates; the lone patches' terms against the groups of one and, with covariates, against the
// sum over every path; and a long series that the rescaling carries through.
#include "leave_year_out.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "isolated_groups.hpp"
#include "lone_patches.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

struct YearCase {
  const char* name;
  ColonisationForm form;
  EventOrder order;
  bool rescue, areas, byYear;
  double e, c, g, x, b;
};

const ColonisationForm kLinear = ColonisationForm::kLinear;
const EventOrder kSequential = EventOrder::kSequential;
const EventOrder kSimultaneous = EventOrder::kSimultaneous;

const std::vector<YearCase> kCases = {
    {"sequential", kLinear, kSequential, false, false, false, 0.3, 0.02, 0.0, 0.0, 0.0},
    {"simultaneous", kLinear, kSimultaneous, false, false, false, 0.3, 0.02, 0.0, 0.0, 0.0},
    {"simultaneous rescue, exponential, g", ColonisationForm::kExponential, kSimultaneous, true,
     false, false, 0.5, 0.03, 0.15, 0.0, 0.0},
    {"sequential sigmoid, areas", ColonisationForm::kSigmoid, kSequential, false, true, false, 0.4,
     0.6, 0.05, 0.8, 0.5},
    {"sequential, capped, by year", kLinear, kSequential, false, true, true, 0.8, 0.05, 0.1, 1.5,
     0.0},
    {"simultaneous, areas, by year", kLinear, kSimultaneous, false, true, true, 0.25, 0.04, 0.2,
     0.7, 1.2},
    // f = 1 in the last year: a patch surveyed then and not found is empty.
    {"simultaneous rescue, by year", kLinear, kSimultaneous, true, false, true, 0.4, 0.05, 0.1, 0.0,
     0.0},
};

ModelTerms terms_of(const YearCase& k, unsigned patches, unsigned years) {
  ModelTerms terms;
  terms.form = k.form;
  terms.order = k.order;
  terms.rescue = k.rescue;
  terms.outside = k.g;
  terms.extinctionExponent = k.x;
  terms.emigrationExponent = k.b;
  if (k.areas) {
    std::vector<double> areas;
    for (unsigned i = 0; i < patches; ++i) areas.push_back(0.3 + 0.8 * i);
    set_relative_areas(terms, areas);
  }
  if (k.byYear)
    for (unsigned t = 0; t < years; ++t) terms.detectionByYear.push_back(0.4 + 0.5 * t / years);
  if (k.byYear && k.rescue) terms.detectionByYear.back() = 1.0;
  return terms;
}

// The same data with year t unsurveyed.
SurveyData without_year(SurveyData data, unsigned t) {
  for (unsigned k = 0; k < data.patchCount; ++k) {
    data.detections[t][k] = data.surveys[t][k] = 0;
    data.observed[t][k] = -1;
  }
  return data;
}

const float kP = 0.375f;  // exact in single precision, as the first-year weights are kept
const double kF = 0.6;

std::vector<double> year_terms(const SurveyData& data, const DoubleMatrix& D,
                               const ModelTerms& terms, double e, double c) {
  const unsigned n = data.patchCount;
  const PressureTable pressures(emigration_weighted(D, terms, n), n);
  const PatchEmissions emissions = build_patch_emissions(data, kF, terms);
  std::vector<double> values(data.yearCount, 0.0);
  LeaveYearOut().add_terms(
      pressures, emissions,
      first_year_weights_by_id(data, first_year_priors(terms, kP, n), FirstYearPrior::kEveryPatch),
      terms, e, c, values);
  return values;
}

// The orders of a year's events (and a form) that the covariate cases are taken through.
struct OrderCase {
  const char* name;
  ColonisationForm form;
  EventOrder order;
  bool rescue;
  double g;
};
const std::vector<OrderCase> kOrders = {
    {"sequential", kLinear, kSequential, false, 0.1},
    {"simultaneous", kLinear, kSimultaneous, false, 0.1},
    {"simultaneous rescue", kLinear, kSimultaneous, true, 0.1},
    {"sequential sigmoid", ColonisationForm::kSigmoid, kSequential, false, 0.05},
};

ModelTerms order_terms(const OrderCase& o) {
  ModelTerms terms;
  terms.form = o.form;
  terms.order = o.order;
  terms.rescue = o.rescue;
  terms.outside = o.g;
  return terms;
}

// ln L - ln L_{-t} for every year t by the sum over every path under `terms`.
std::vector<double> path_sum_year_terms(const SurveyData& data, const DoubleMatrix& D,
                                        const ModelTerms& terms, double e, double c) {
  const auto log_likelihood = [&](const SurveyData& of) {
    PathSum sum{of, D, e, c, kF, kP, true, {}};
    sum.take_terms(terms);
    return std::log(sum.likelihood());
  };
  const double whole = log_likelihood(data);
  std::vector<double> values;
  for (unsigned t = 0; t < data.yearCount; ++t)
    values.push_back(whole - log_likelihood(without_year(data, t)));
  return values;
}

// The first-year prior's covariates move p in single precision, as the weights are kept; the
// sums take each patch's p in double.
double covariate_tolerance(const CovariateCase& k) {
  return k.targets & kFirstYearBit ? 1e-6 : 1e-11;
}

// ln p(year t | the other years) = ln L - ln L_{-t}, both by the sum over every path.
TEST(LeaveYearOut, IsTheSumOverEveryPathWithAndWithoutTheYear) {
  const unsigned patches = 3, years = 4;
  const SurveyData data = varied_data(patches, years, 5);
  const DoubleMatrix D = build_dispersal_matrix(patches, kernel_rate(150.0), 100.0);
  for (const YearCase& k : kCases) {
    const ModelTerms terms = terms_of(k, patches, years);
    const auto log_likelihood = [&](const SurveyData& of) {
      PathSum sum{of, D, k.e, k.c, kF, kP, true, {}};
      sum.take_terms(terms);
      return std::log(sum.likelihood());
    };
    const double whole = log_likelihood(data);
    ASSERT_TRUE(std::isfinite(whole)) << k.name;
    const std::vector<double> values = year_terms(data, D, terms, k.e, k.c);
    ASSERT_EQ(values.size(), years);
    for (unsigned t = 0; t < years; ++t) {
      const double expected = whole - log_likelihood(without_year(data, t));
      EXPECT_NEAR(values[t], expected, 1e-11 * std::fabs(whole)) << k.name << ", year " << t;
    }
  }
}

// With m = 0, over the lone patches' two states and over the recursions of the groups of one.
TEST(LeaveYearOut, TheLonePatchesTermsAreTheGroupsOfOne) {
  const unsigned patches = 7, years = 6;
  const SurveyData data = varied_data(patches, years, 9);
  const DoubleMatrix D = build_dispersal_matrix(patches, kernel_rate(0.0), 100.0);
  const IsolatedGroups groups = find_isolated_groups(D, patches);
  ASSERT_EQ(groups.count(), patches);
  for (const YearCase& k : kCases) {
    // These data have years that f = 1 cannot give (a patch found in some surveys only).
    if (k.byYear && k.rescue) continue;
    const ModelTerms terms = terms_of(k, patches, years);
    std::vector<double> expected(years, 0.0);
    LeaveYearOut out;
    const DoubleMatrix weighted = emigration_weighted(D, terms, patches);
    for (const std::vector<unsigned>& members : groups.members) {
      const IsolatedGroup group(members, data, weighted, terms, kF, kP,
                                FirstYearPrior::kEveryPatch);
      out.add_terms(group.pressures, group.emissions, group.firstYearWeight, group.terms, k.e, k.c,
                    expected);
    }
    LonePatches lone(data, terms);
    lone.set_detection(kF, terms.detectionByYear);
    lone.set_first_year(kP, FirstYearPrior::kEveryPatch);
    lone.set_extinction_exponent(k.x);
    lone.set_outside_colonisation(k.g);
    std::vector<double> values(years, 0.0);
    lone.add_year_terms(k.e, k.c, values);
    for (unsigned t = 0; t < years; ++t) {
      ASSERT_TRUE(std::isfinite(expected[t])) << k.name << ", year " << t;
      EXPECT_NEAR(values[t], expected[t], 1e-12 * std::fabs(expected[t]) + 1e-13)
          << k.name << ", year " << t;
    }
  }
}

// Each parameter's covariates, numeric and text, all four, the caps binding: every year's term is
// the sum over every path with and without the year, in both orders and with rescue.
TEST(LeaveYearOut, WithTheSitesCovariatesIsTheSumOverEveryPathWithAndWithoutTheYear) {
  const SurveyData data = covariate_case_data();
  const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(180.0), 100.0);
  for (const OrderCase& o : kOrders)
    for (const CovariateCase& k : kCovariateCases) {
      const ModelTerms terms = with_case_covariates(order_terms(o), k);
      const std::vector<double> expected = path_sum_year_terms(data, D, terms, k.e, k.c);
      const std::vector<double> values = year_terms(data, D, terms, k.e, k.c);
      ASSERT_EQ(values.size(), data.yearCount);
      for (unsigned t = 0; t < data.yearCount; ++t) {
        ASSERT_TRUE(std::isfinite(expected[t])) << o.name << ", " << k.name << ", year " << t;
        EXPECT_NEAR(values[t], expected[t], covariate_tolerance(k))
            << o.name << ", " << k.name << ", year " << t;
      }
    }
}

// With m = 0, the lone patches' pairs under covariates whose coefficients are set after the
// patches are made, as a fit moves them: the sum over every path with and without the year.
TEST(LeaveYearOut, TheLonePatchesTermsWithTheSitesCovariates) {
  const SurveyData data = covariate_case_data();
  const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(0.0), 100.0);
  for (const OrderCase& o : kOrders)
    for (const CovariateCase& k : kCovariateCases) {
      const ModelTerms terms = with_case_covariates(order_terms(o), k);
      ModelTerms unset = terms;
      set_all_coefficients(unset.covariates,
                           std::vector<double>(terms.covariates.coefficient_count(), 0.0));
      LonePatches lone(data, unset);
      lone.set_detection(kF, {});
      lone.set_first_year(kP, FirstYearPrior::kEveryPatch);
      for (CovariateTarget target : kCovariateTargets)
        if (terms.covariates.of(target).present())
          lone.set_coefficients(target, terms.covariates.of(target).coefficients);
      std::vector<double> values(data.yearCount, 0.0);
      lone.add_year_terms(k.e, k.c, values);
      const std::vector<double> expected = path_sum_year_terms(data, D, terms, k.e, k.c);
      for (unsigned t = 0; t < data.yearCount; ++t) {
        ASSERT_TRUE(std::isfinite(expected[t])) << o.name << ", " << k.name << ", year " << t;
        EXPECT_NEAR(values[t], expected[t], covariate_tolerance(k))
            << o.name << ", " << k.name << ", year " << t;
      }
    }
}

// 2000 years: the likelihood is far below the smallest double, and every year's term is still
// the ratio of two sums of numbers near 1; the lone patches' pairs give the same terms.
TEST(LeaveYearOut, ALongSeriesNeitherUnderflowsNorOverflows) {
  const unsigned patches = 3, years = 2000;
  const SurveyData data = varied_data(patches, years, 3);
  const DoubleMatrix D = build_dispersal_matrix(patches, kernel_rate(0.0), 100.0);
  for (const YearCase& k : {kCases[0], kCases[2]}) {
    ModelTerms terms = terms_of(k, patches, years);
    const std::vector<double> values = year_terms(data, D, terms, k.e, k.c);
    LonePatches lone(data, terms);
    lone.set_detection(kF, {});
    lone.set_first_year(kP, FirstYearPrior::kEveryPatch);
    lone.set_outside_colonisation(k.g);
    std::vector<double> pairs(years, 0.0);
    lone.add_year_terms(k.e, k.c, pairs);
    double sum = 0.0;
    for (unsigned t = 0; t < years; ++t) {
      ASSERT_TRUE(std::isfinite(values[t])) << k.name << ", year " << t;
      EXPECT_NEAR(values[t], pairs[t], 1e-11) << k.name << ", year " << t;
      sum += values[t];
    }
    EXPECT_LT(sum, -800.0) << k.name;
  }
}

}  // namespace
}  // namespace velquorn

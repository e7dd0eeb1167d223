// The likelihood with the sites' covariates on extinction, colonisation, detection and the
// first-year prior against the sum over every hidden path, through the one-cell recursion, the
// batched pass, the groups of an isolated landscape and the lone patches; and the covariates'
// neutral values against the model without them, to the bit.
#include "site_covariates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "isolated_groups.hpp"
#include "lone_patches.hpp"
#include "model_rules.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

struct Dynamics {
  const char* name;
  ColonisationForm form;
  EventOrder order;
  bool rescue;
  double g;
};

const std::vector<Dynamics> kDynamics = {
    {"linear sequential", ColonisationForm::kLinear, EventOrder::kSequential, false, 0.0},
    {"exponential simultaneous, g", ColonisationForm::kExponential, EventOrder::kSimultaneous,
     false, 0.15},
    {"sigmoid simultaneous with rescue", ColonisationForm::kSigmoid, EventOrder::kSimultaneous,
     true, 0.0},
    {"linear sequential, areas, g", ColonisationForm::kLinear, EventOrder::kSequential, false, 0.2},
};

ModelTerms dynamics_terms(const Dynamics& d, unsigned index) {
  ModelTerms terms;
  terms.form = d.form;
  terms.order = d.order;
  terms.rescue = d.rescue;
  terms.outside = d.g;
  if (index == 3) {
    set_relative_areas(terms, {0.4, 1.0, 2.5});
    terms.extinctionExponent = 0.6;
    terms.emigrationExponent = 0.4;
  }
  return terms;
}

const double kF = 0.6;
const float kP = 0.25f;

TEST(SiteCovariates, TheLikelihoodIsTheSumOverEveryHiddenPath) {
  const SurveyData data = covariate_case_data();
  for (std::size_t d = 0; d < kDynamics.size(); ++d)
    for (const CovariateCase& k : kCovariateCases)
      for (bool isolated : {false, true}) {
        const std::string name =
            std::string(kDynamics[d].name) + ", " + k.name + (isolated ? ", m = 0" : "");
        const ModelTerms terms =
            with_case_covariates(dynamics_terms(kDynamics[d], static_cast<unsigned>(d)), k);
        const double c = kDynamics[d].form == ColonisationForm::kSigmoid ? 0.6 : k.c;
        const DoubleMatrix D =
            build_dispersal_matrix(3, kernel_rate(isolated ? 0.0 : 180.0), 100.0);
        const DoubleMatrix weighted = emigration_weighted(D, terms, 3);
        const PressureTable pressures(weighted, 3);
        const PatchEmissions emissions = build_patch_emissions(data, kF, terms);
        const std::vector<float> weights = first_year_weights_by_id(
            data, first_year_priors(terms, kP, 3), FirstYearPrior::kUnsurveyedPatches);
        StructuredForward forward(pressures, emissions, weights, {}, terms);

        PathSum reference{data, D, k.e, c, kF, kP, false, {}};
        reference.take_terms(terms);
        const double expected = std::log(reference.likelihood());
        // The first-year priors are kept in single precision.
        const double tolerance = k.targets & kFirstYearBit ? 1e-6 : 1e-12;
        const auto expect_near = [&](double value, const char* how) {
          // Where the caps bind and nothing colonises, some data become impossible.
          if (std::isinf(expected))
            EXPECT_EQ(value, expected) << name << how;
          else
            EXPECT_NEAR(value, expected, tolerance) << name << how;
        };
        const double value = forward.log_likelihood(k.e, c);
        expect_near(value, "");

        if (forward.takes_lanes()) {
          BatchedForward batched(forward, LaneArithmetic::kPortable);
          const double e[2] = {k.e, 0.5 * k.e};
          double both[2];
          batched.log_likelihoods(e, 2, c, both);
          EXPECT_EQ(both[0], value) << name;
          EXPECT_EQ(both[1], forward.log_likelihood(0.5 * k.e, c)) << name;
        }
        if (!isolated) continue;
        const IsolatedGroups groups = find_isolated_groups(weighted, 3);
        ASSERT_EQ(groups.count(), 3u) << name;
        GroupedForward grouped(groups, data, weighted, terms, kF, kP,
                               FirstYearPrior::kUnsurveyedPatches);
        expect_near(grouped.log_likelihood(k.e, c), ", by groups");
        LonePatches lone(data, terms);
        lone.set_detection(kF, {});
        lone.set_first_year(kP, FirstYearPrior::kUnsurveyedPatches);
        expect_near(lone.log_likelihood(k.e, c), ", lone patches");
      }
}

// A recursion built without covariates and moved to a case's coefficients gives what one built
// with them gives, to the bit; and so do the lone patches.
TEST(SiteCovariates, CoefficientsMovedBetweenCallsGiveTheRecursionBuiltWithThem) {
  const SurveyData data = covariate_case_data();
  const CovariateCase& k = kCovariateCases[8];  // all four
  const ModelTerms built = with_case_covariates(ModelTerms{}, k);
  ModelTerms zero = built;
  for (CovariateTarget target : kCovariateTargets)
    set_coefficients(zero.covariates, target,
                     std::vector<double>(zero.covariates.of(target).size(), 0.0));
  const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(180.0), 100.0);
  const PressureTable pressures(D, 3);
  const PatchEmissions emissions = build_patch_emissions(data, kF, built);
  const std::vector<float> weights =
      first_year_weights_by_id(data, first_year_priors(built, kP, 3), FirstYearPrior::kEveryPatch);
  StructuredForward fresh(pressures, emissions, weights, {}, built),
      moved(pressures, emissions, weights, {}, zero);
  for (CovariateTarget target : {CovariateTarget::kExtinction, CovariateTarget::kColonisation})
    moved.set_coefficients(target, built.covariates.of(target).coefficients);
  EXPECT_EQ(moved.log_likelihood(0.4, 0.7), fresh.log_likelihood(0.4, 0.7));

  LonePatches freshLone(data, built), movedLone(data, zero);
  for (LonePatches* lone : {&freshLone, &movedLone}) {
    lone->set_detection(kF, {});
    lone->set_first_year(kP, FirstYearPrior::kEveryPatch);
  }
  for (CovariateTarget target : kCovariateTargets)
    movedLone.set_coefficients(target, built.covariates.of(target).coefficients);
  EXPECT_EQ(movedLone.log_likelihood(0.4, 0.7), freshLone.log_likelihood(0.4, 0.7));
}

// Covariates whose coefficients are 0 leave extinction and colonisation as they are without them,
// to the bit (their factors are exactly 1); detection and the first year go through the logit and
// back, so they are the same within rounding.
TEST(SiteCovariates, CoefficientsOfZeroLeaveTheModelAsItIs) {
  const SurveyData data = varied_data(3, 4, 5);
  const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(250.0), 100.0);
  const PressureTable pressures(D, 3);
  ModelTerms plain;
  ModelTerms zero = with_case_covariates(ModelTerms{}, kCovariateCases[8]);
  for (CovariateTarget target : kCovariateTargets)
    set_coefficients(zero.covariates, target,
                     std::vector<double>(zero.covariates.of(target).size(), 0.0));
  const PatchEmissions a = build_patch_emissions(data, kF, plain);
  const std::vector<float> w = first_year_weights_by_id(data, kP, FirstYearPrior::kEveryPatch);
  StructuredForward specified(pressures, a, w, {}, plain);
  ModelTerms dynamicsOnly = zero;
  dynamicsOnly.covariates.of(CovariateTarget::kDetection) = CovariateEffect{};
  dynamicsOnly.covariates.of(CovariateTarget::kFirstYear) = CovariateEffect{};
  StructuredForward withZero(pressures, a, w, {}, dynamicsOnly);
  for (double e : {0.0, 0.3, 1.0})
    for (double c : {0.0, 0.4, 3.0})
      EXPECT_EQ(withZero.log_likelihood(e, c), specified.log_likelihood(e, c));

  const PatchEmissions b = build_patch_emissions(data, kF, zero);
  StructuredForward general(
      pressures, b,
      first_year_weights_by_id(data, first_year_priors(zero, kP, 3), FirstYearPrior::kEveryPatch),
      {}, zero);
  EXPECT_NEAR(general.log_likelihood(0.3, 0.4), specified.log_likelihood(0.3, 0.4), 1e-12);
  EXPECT_FALSE(zero.specified());
}

// The rules at their edges: a probability of 0 or 1 stays where it is, an overflowing predictor
// gives a factor that 0 still takes to 0, and the tails keep their digits.
TEST(SiteCovariates, TheRulesHoldAtTheirEdges) {
  EXPECT_EQ(patch_detection(0.0, 3.0), 0.0);
  EXPECT_EQ(patch_detection(1.0, -3.0), 1.0);
  EXPECT_NEAR(patch_detection(0.5, std::log(3.0)), 0.75, 1e-15);
  EXPECT_NEAR(patch_detection(0.2, -40.0), 0.25 * std::exp(-40.0), 1e-30);
  EXPECT_EQ(patch_first_year_prior(0.25f, 0.0), 0.25f);
  EXPECT_EQ(patch_extinction(0.0, covariate_extinction_factor(1.0, 1e4)), 0.0);
  EXPECT_EQ(patch_extinction(0.01, covariate_extinction_factor(1.0, 1e4)), 1.0);
  EXPECT_EQ(quality_connectivity(0.0, colonisation_quality(1e4)), 0.0);
  EXPECT_EQ(covariate_extinction_factor(2.0, 0.0), 2.0);
}

}  // namespace
}  // namespace velquorn

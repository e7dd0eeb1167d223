#include "forward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "path_sum.hpp"
#include "reference/dense_factors.hpp"
#include "reference/dense_forward.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

double forward(const SurveyData& data, const DoubleMatrix& D, double e, double c, double f,
               float prior) {
  StateSpace space = build_state_space(data, prior, FirstYearPrior::kUnsurveyedPatches);
  const std::size_t S = space.stateCount;
  std::vector<double> T(S * S), E(S * S), C(S * S), work;
  build_transition_matrix(T.data(), E.data(), C.data(), space.states, D, e, c);
  return forward_log_likelihood(T.data(), build_emission_table(data, space.states, f),
                                space.firstYearWeight, work);
}

TEST(ForwardLogLikelihood, EqualsTheSumOverEveryHiddenPath) {
  // Partial detection, patch-years without a survey (one in the first year, so the prior counts).
  const SurveyData data =
      make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}, {{2, 2, 0}, {0, 3, 2}, {2, 2, 1}});
  const DoubleMatrix D = build_dispersal_matrix(3, 1.0 / 180, 100.0);
  for (double e : {0.15, 0.6})
    for (double c : {0.0, 0.45, 2.0}) {
      const PathSum reference{data, D, e, c, 0.6, 0.25, false, {}};
      EXPECT_NEAR(forward(data, D, e, c, 0.6, 0.25f), std::log(reference.likelihood()), 1e-12)
          << "e = " << e << ", c = " << c;
    }
}

TEST(ForwardLogLikelihood, StaysFiniteOverLongSeries) {
  // Nothing surveyed for 400 years: every path explains the data, so L = 1.
  const SurveyData blank = make_data(std::vector<std::vector<int>>(400, {0, 0}),
                                     std::vector<std::vector<int>>(400, {0, 0}));
  const DoubleMatrix D = build_dispersal_matrix(2, 0.0025, 100.0);
  EXPECT_NEAR(forward(blank, D, 0.3, 0.5, 0.7, 0.5f), 0.0, 1e-12);

  // One year whose factor alone is 0.5^2000, far below the smallest double.
  const SurveyData many = make_data({{1000}}, {{2000}});
  const DoubleMatrix one = build_dispersal_matrix(1, 0.0025, 100.0);
  EXPECT_NEAR(forward(many, one, 0.3, 0.5, 0.5, 0.5f), 2000 * std::log(0.5), 1e-9);
}

TEST(ForwardLogLikelihood, ALikelihoodOfZeroIsMinusInfinity) {
  // Detected in year 1 although extinction is certain and nothing can recolonise a lone patch.
  const SurveyData data = make_data({{1}, {1}}, {{1}, {1}});
  const DoubleMatrix D = build_dispersal_matrix(1, 0.0025, 100.0);
  EXPECT_EQ(forward(data, D, 1.0, 0.5, 0.5, 0.5f), -INFINITY);
}

}  // namespace
}  // namespace velquorn

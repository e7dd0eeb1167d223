#include "forward.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "reference/dense_factors.hpp"
#include "reference/dense_forward.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// The model written out from its definition, state by state and path by path, sharing no code
// with the library.
struct BruteForce {
  const SurveyData& data;
  const DoubleMatrix& D;
  double e, c, f, prior;
  unsigned n() const { return data.patchCount; }
  int bit(unsigned state, unsigned k) const { return (state >> (n() - 1 - k)) & 1; }

  double emission(unsigned t, unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k) {
      const int y = data.detections[t][k], J = data.surveys[t][k];
      value *= bit(x, k) ? std::pow(f, y) * std::pow(1 - f, J - y) : (y > 0 ? 0.0 : 1.0);
    }
    return value;
  }
  double first_year(unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k)
      if (data.surveys[0][k] == 0) value *= bit(x, k) ? prior : 1 - prior;
    return value;
  }
  // Extinctions take x to y, then colonisation from the survivors y takes y to z.
  double step(unsigned x, unsigned z) const {
    double total = 0.0;
    for (unsigned y = 0; y < (1u << n()); ++y) {
      double p = 1.0;
      for (unsigned k = 0; k < n(); ++k) {
        if (bit(x, k))
          p *= bit(y, k) ? 1 - e : e;
        else
          p *= bit(y, k) ? 0.0 : 1.0;
        double pressure = 0.0;
        for (unsigned l = 0; l < n(); ++l)
          if (l != k) pressure += bit(y, l) * D[l][k];
        const double g = std::min(1.0, c * pressure);
        if (bit(y, k))
          p *= bit(z, k) ? 1.0 : 0.0;
        else
          p *= bit(z, k) ? g : 1 - g;
      }
      total += p;
    }
    return total;
  }
  double likelihood() const {
    const unsigned S = 1u << n(), Y = data.yearCount;
    double total = 0.0;
    std::vector<unsigned> path(Y, 0);
    for (unsigned index = 0; index < std::pow(S, Y); ++index) {
      unsigned rest = index;
      for (unsigned t = 0; t < Y; ++t) path[t] = rest % S, rest /= S;
      double p = first_year(path[0]) * emission(0, path[0]);
      for (unsigned t = 1; t < Y; ++t) p *= step(path[t - 1], path[t]) * emission(t, path[t]);
      total += p;
    }
    return total;
  }
};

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
      BruteForce reference{data, D, e, c, 0.6, 0.25};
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

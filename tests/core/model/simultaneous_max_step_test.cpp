/*
 * Checks one forward step of SimultaneousMaxStep by brute force on 5 patches. For each of the 32
 * target states the test takes the maximum, over all 32 source states, of the input score plus the
 * log transition probability, which it multiplies out patch by patch from PathSum's colonisation.
 * The reported source is judged by the score of its own path, not by its id, so a tie may be
 * broken either way.
 */
#include "simultaneous_max_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dispersal.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// The step against the maximum over every row of its matrix, written out patch by patch, on 5
// patches: every form with and without rescue, colonisation from outside, extinction certain for
// one patch and impossible for another, some scores impossible.
TEST(SimultaneousMaxStep, TakesTheBestSourceOfEveryTarget) {
  const unsigned n = 5, S = 1u << n;
  const SurveyData data = synthetic_data(n, 2);
  const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / 150, 100.0);
  const PressureTable pressures(D, n);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(-30.0, 0.0);
  std::vector<double> in(S);
  // Ids 3, 10, 17, 24 and 31 score minus infinity, so no finite path can start from them.
  for (unsigned s = 0; s < S; ++s) in[s] = s % 7 == 3 ? -INFINITY : uniform(random);
  const std::vector<double> ep = {0.2, 1.0, 0.05, 0.0, 0.35};
  for (bool rescue : {false, true})
    for (ColonisationForm form :
         {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
      for (double g : {0.0, 0.1}) {
        ModelTerms terms;
        terms.form = form;
        terms.outside = g;
        const double c = form == ColonisationForm::kLinear ? 1.6 : 0.8;
        PathSum model{data, D, 0.0, c, 1.0, 0.5, false, {}};
        model.form = form;
        model.g = g;
        auto log_entry = [&](unsigned x, unsigned z) {
          double q = 1.0;
          for (unsigned k = 0; k < n; ++k) {
            const double C = model.colonisation(x, k);
            // With rescue, colonisation offsets extinction: ep = 0.2 and C = 0.5 keep the patch
            // with probability 0.9, against 0.8 without it.
            const double occupied = model.bit(x, k) ? 1 - ep[k] * (1 - (rescue ? C : 0.0)) : C;
            q *= model.bit(z, k) ? occupied : 1 - occupied;
          }
          return std::log(q);
        };
        SimultaneousMaxStep step(pressures, rescue);
        std::vector<double> out(S);
        std::vector<std::uint32_t> from(S);
        step.forward(in.data(), out.data(), from.data(), ep.data(),
                     colonisation_pressure(terms, c));
        for (unsigned z = 0; z < S; ++z) {
          double best = -INFINITY;
          for (unsigned x = 0; x < S; ++x) best = std::max(best, in[x] + log_entry(x, z));
          const auto what = ::testing::Message() << form_name(form) << " g=" << g
                                                 << (rescue ? " rescue" : "") << " into " << z;
          // The relative tolerance would be infinite here, so the score is compared exactly, and
          // there is no finite path whose source could be checked.
          if (std::isinf(best)) {
            EXPECT_EQ(out[z], best) << what;
            continue;
          }
          EXPECT_NEAR(out[z], best, 1e-12 * std::fabs(best)) << what;
          EXPECT_NEAR(in[from[z]] + log_entry(from[z], z), best, 1e-12 * std::fabs(best)) << what;
        }
      }
}

}  // namespace
}  // namespace velquorn

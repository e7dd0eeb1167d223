// The model with m = 0 against independent two-state chains, one a site, written from scratch.
#include "independent_sites.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dispersal.hpp"
#include "isolated_groups.hpp"
#include "model_terms.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// 50 sites over 6 years drawn from the chains themselves: 0 to 4 visits a site-year (some
// unvisited, the first year's included), each detecting an occupied site with f.
SurveyData sites_data(const IndependentSites& chain, unsigned sites, unsigned years) {
  std::mt19937_64 stream(2024);
  const auto uniform = [&stream] { return static_cast<double>(stream() >> 11) * 0x1p-53; };
  std::vector<std::vector<int>> detections(years, std::vector<int>(sites)),
      surveys(years, std::vector<int>(sites));
  for (unsigned k = 0; k < sites; ++k) {
    bool occupied = uniform() < chain.p;
    for (unsigned t = 0; t < years; ++t) {
      if (t > 0) occupied = occupied ? uniform() >= chain.epsilon : uniform() < chain.gamma;
      surveys[t][k] = static_cast<int>(stream() % 5);
      for (int visit = 0; visit < surveys[t][k]; ++visit)
        if (occupied && uniform() < chain.f) ++detections[t][k];
    }
  }
  return make_data(detections, surveys);
}

// Simultaneous, no rescue: an occupied site is lost with e, an empty one colonised with g alone.
// Sequential: an occupied site that goes extinct is colonised again with g the same year, so it
// is lost with e (1 - g). Every form of colonisation from inside gives 0 with m = 0.
TEST(IndependentSites, AreTheModelWithIsolatedPatches) {
  const unsigned sites = 50, years = 6;
  const double e = 0.35, g = 0.2, f = 0.6, c = 0.7;
  const float p = 0.375f;  // exact in single precision, as the first-year weights are kept
  const IndependentSites simulated{p, e, g, f};
  const SurveyData data = sites_data(simulated, sites, years);
  const DoubleMatrix D = build_dispersal_matrix(sites, kernel_rate(0.0), 1.0);
  const IsolatedGroups groups = find_isolated_groups(D, sites);
  ASSERT_EQ(groups.count(), sites);
  for (ColonisationForm form :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    for (EventOrder order : {EventOrder::kSimultaneous, EventOrder::kSequential}) {
      ModelTerms terms;
      terms.form = form;
      terms.order = order;
      terms.outside = g;
      GroupedForward grouped(groups, data, D, terms, f, p, FirstYearPrior::kEveryPatch);
      const double epsilon = order == EventOrder::kSimultaneous ? e : e * (1.0 - g);
      const IndependentSites chains{p, epsilon, g, f};
      EXPECT_NEAR(grouped.log_likelihood(e, c), chains.log_likelihood(data), 1e-10)
          << form_name(form) << ' ' << order_name(order);
    }
}

}  // namespace
}  // namespace velquorn

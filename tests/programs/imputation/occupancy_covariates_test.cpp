// The imputation's tables with the sites' covariates, the patches together and apart, against
// the sum over every hidden path: ln L of the filter, and each year's smoothed occupancy of every
// patch and count of occupied patches as shares of the paths' total.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "isolated_groups.hpp"
#include "occupancy_filter.hpp"
#include "occupancy_groups.hpp"
#include "occupancy_smoother.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// Each covariate case runs with dispersal between patches and with m = 0. The reference adds up
// hidden paths directly, so it shares no recursion with the filter and smoother it checks.
TEST(OccupancyCovariates, TablesFollowTheSumOverEveryHiddenPathTogetherAndApart) {
  const SurveyData data = covariate_case_data();
  const double f = 0.6;
  const float p = 0.25f;
  const FirstYearPrior prior = FirstYearPrior::kUnsurveyedPatches;
  for (const CovariateCase& k : kCovariateCases)
    for (double m : {180.0, 0.0}) {
      const std::string name = std::string(k.name) + (m == 0.0 ? ", m = 0" : "");
      ModelTerms terms = with_case_covariates(ModelTerms{}, k);
      // With m = 0 the patches are treated apart, and the outside term gives colonisation a source
      // that does not depend on the other patches.
      terms.outside = m == 0.0 ? 0.2 : 0.0;
      const DoubleMatrix D = build_dispersal_matrix(3, kernel_rate(m), 100.0);
      PathSum reference{data, D, k.e, k.c, f, p, false, {}};
      reference.take_terms(terms);
      const double total = reference.likelihood();
      if (total == 0.0) continue;  // the caps can make a data set impossible
      // First-year weights are held as floats. The plain prior 0.25 is exact in a float, but one
      // shifted by covariates is rounded, which leaves about seven digits.
      const double tolerance = k.targets & kFirstYearBit ? 1e-6 : 1e-10;

      std::vector<OccupancyTables> smoothed;
      const PressureTable pressures(D, 3);
      const FilteredStates states =
          filter_states(data, first_year_weights_by_id(data, first_year_priors(terms, p, 3), prior),
                        pressures, k.e, k.c, f, terms);
      EXPECT_NEAR(states.tables.logLikelihood, std::log(total), tolerance) << name;
      smoothed.push_back(smoothed_occupancy_sums(states, pressures, k.e, k.c, terms));
      // The grouped computation is compared only where the patches are isolated; its tables then
      // pass the same checks as the joint ones.
      if (m == 0.0) {
        const IsolatedGroups groups = find_isolated_groups(D, 3);
        GroupedLandscape landscape(groups, data, D);
        landscape.set_first_year(p, prior, terms);
        smoothed.push_back(grouped_occupancy_tables(landscape, k.e, k.c, f, terms, true).smoothed);
      }
      for (OccupancyTables& tables : smoothed) {
        normalise_occupancy_tables(tables);
        for (unsigned t = 0; t < 4; ++t) {
          for (unsigned i = 0; i < 3; ++i) {
            // The likelihood of just the paths with patch i occupied in year t; divided by total
            // it is the smoothed probability.
            const double share = reference.likelihood_where(
                [&](const std::vector<unsigned>& z) { return reference.bit(z[t], i) == 1; });
            EXPECT_NEAR(tables.patchOccupancy[t][i], share / total, tolerance)
                << name << ", year " << t << ", patch " << i;
          }
          for (unsigned count = 0; count <= 3; ++count) {
            // z[t] holds a year's state as bits, so the number of set bits is the number of
            // occupied patches: binary 101 counts as 2.
            const double share = reference.likelihood_where([&](const std::vector<unsigned>& z) {
              return static_cast<unsigned>(__builtin_popcount(z[t])) == count;
            });
            EXPECT_NEAR(tables.occupiedCounts[t][count], share / total, tolerance)
                << name << ", year " << t << ", " << count << " occupied";
          }
        }
      }
    }
}

}  // namespace
}  // namespace velquorn

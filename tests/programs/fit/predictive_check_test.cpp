// The predictive check's counts on a design with unsurveyed cells, its p-value and range, and its
// replicates against the distribution enumerated exactly for one patch over two years.
#include "predictive_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velquorn {
namespace {

IntMatrix matrix_of(const std::vector<std::vector<int>>& rows) {
  IntMatrix m(rows.size(), rows[0].size());
  for (std::size_t t = 0; t < rows.size(); ++t)
    for (std::size_t k = 0; k < rows[t].size(); ++k) m[t][k] = rows[t][k];
  return m;
}

TEST(PredictiveCheck, CountsOnlyTheSurveyedCells) {
  // Patch 0: found, not surveyed, not found, found. Patch 1: not found, found, found, not
  // surveyed. A detection where no survey was made is not counted.
  const IntMatrix surveys = matrix_of({{2, 3}, {0, 3}, {2, 3}, {2, 0}});
  const IntMatrix detections = matrix_of({{1, 0}, {1, 2}, {0, 1}, {2, 1}});
  const CheckCounts counts = check_counts(detections, surveys);
  EXPECT_EQ(counts.detections, (std::vector<double>{1, 2, 1, 2}));
  EXPECT_EQ(counts.detectedPatches, (std::vector<double>{1, 1, 1, 1}));
  // Patch 0 turns over in year 2 (against year 0) and in year 3; patch 1 in year 1.
  EXPECT_EQ(counts.turnovers, (std::vector<double>{0, 1, 1, 1}));
}

TEST(PredictiveCheck, MidPValueAndRange) {
  const std::vector<double> replicated = {1, 2, 2, 3};
  const std::pair<double, double> cases[] = {{2, 0.5}, {0, 1.0}, {1, 0.875}, {3, 0.125}, {4, 0}};
  for (const auto& [observed, p] : cases)
    EXPECT_DOUBLE_EQ(predictive_p_value(observed, replicated), p) << observed;

  // 40 replicates of two years, turnovers 0 .. 39 in year 1: the 2.5 % point is the 1st value
  // (0), the 97.5 % point the 39th (38); year 1's line and the total agree.
  std::vector<CheckCounts> replicates;
  for (int r = 0; r < 40; ++r) replicates.push_back({{0, 0}, {0, 0}, {0, double(r)}});
  const std::vector<CheckLine> lines = summarise_check({{0, 0}, {0, 0}, {0, 10}}, replicates);
  ASSERT_EQ(lines.size(), 3u + 3u + 2u);
  for (const CheckLine& line : {lines[6], lines[7]}) {
    EXPECT_EQ(line.statistic, "turnovers");
    EXPECT_EQ(line.low, 0);
    EXPECT_EQ(line.high, 38);
    EXPECT_DOUBLE_EQ(line.mean, 19.5);
    EXPECT_DOUBLE_EQ(line.pValue, 29.5 / 40);
  }
  EXPECT_EQ(lines[6].year, 1);
  EXPECT_EQ(lines[7].year, -1);
  EXPECT_EQ(lines[0].statistic, "detections");
  EXPECT_EQ(lines[3].statistic, "detected patches");
}

double binomial(int n, int k, double f) {
  return std::tgamma(n + 1.0) / (std::tgamma(k + 1.0) * std::tgamma(n - k + 1.0)) * std::pow(f, k) *
         std::pow(1.0 - f, n - k);
}

// One patch over two years, 2 and 3 surveys: every (state, state, count, count) enumerated, the
// patch occupied first with p, surviving with 1 - e (no other patch colonises it). The
// replicates' p-values of every possible total of detections and of turnovers match the exact
// ones within four of their Monte Carlo errors.
TEST(PredictiveCheck, ReplicatesMatchTheExactDistributionOfOnePatch) {
  const double e = 0.35, f = 0.55, p = 0.6;
  const int J[2] = {2, 3};
  SurveyData data;
  data.patchCount = 1;
  data.yearCount = 2;
  data.surveys = matrix_of({{J[0]}, {J[1]}});
  data.detections = matrix_of({{0}, {0}});
  std::vector<double> totalLaw(6, 0.0), turnoverLaw(2, 0.0);
  for (int x0 = 0; x0 <= 1; ++x0)
    for (int x1 = 0; x1 <= x0; ++x1) {
      const double states = (x0 ? p : 1 - p) * (x0 ? (x1 ? 1 - e : e) : 1.0);
      for (int d0 = 0; d0 <= J[0]; ++d0)
        for (int d1 = 0; d1 <= J[1]; ++d1) {
          const double pd0 = x0 ? binomial(J[0], d0, f) : (d0 == 0 ? 1.0 : 0.0);
          const double pd1 = x1 ? binomial(J[1], d1, f) : (d1 == 0 ? 1.0 : 0.0);
          totalLaw[static_cast<std::size_t>(d0 + d1)] += states * pd0 * pd1;
          turnoverLaw[(d0 > 0) != (d1 > 0) ? 1 : 0] += states * pd0 * pd1;
        }
    }

  const unsigned count = 20000;
  std::vector<double> totals, turnovers;
  const Landscape landscape = Landscape::on_line(1, 100.0);
  for (unsigned r = 0; r < count; ++r) {
    const CheckCounts c = replicate_counts(data, landscape, {}, {e, 0.3, f, 400.0, p}, 17, r);
    totals.push_back(c.detections[0] + c.detections[1]);
    turnovers.push_back(c.turnovers[1]);
  }
  const auto exact_p = [](const std::vector<double>& law, std::size_t observed) {
    double above = 0.0;
    for (std::size_t v = observed + 1; v < law.size(); ++v) above += law[v];
    return above + 0.5 * law[observed];
  };
  const auto check = [&](const std::vector<double>& law, const std::vector<double>& replicated) {
    for (std::size_t observed = 0; observed < law.size(); ++observed) {
      const double exact = exact_p(law, observed);
      const double error = std::sqrt(exact * (1 - exact) / count) + 1e-12;
      EXPECT_NEAR(predictive_p_value(double(observed), replicated), exact, 4 * error) << observed;
    }
  };
  check(totalLaw, totals);
  check(turnoverLaw, turnovers);
  // A replicate depends on (seed, replicate) alone.
  const CheckCounts again = replicate_counts(data, landscape, {}, {e, 0.3, f, 400.0, p}, 17, 5);
  EXPECT_EQ(again.detections[0] + again.detections[1], totals[5]);
}

// The replicates follow the fitted model's terms: colonisation from outside at g = 1 refills
// every patch that goes extinct within its year, and a year of f = 0 detects nothing.
TEST(PredictiveCheck, ReplicatesTheFittedModelsTerms) {
  SurveyData data;
  data.patchCount = 3;
  data.yearCount = 4;
  data.surveys = matrix_of({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}});
  data.detections = matrix_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  const Landscape landscape = Landscape::on_line(3, 100.0);
  FitParameters x{0.5, 0.0, 1.0, 0.0, 1.0};  // m = 0: isolated; p = 1: all occupied at first
  x.g = 1.0;
  const CheckCounts refilled = replicate_counts(data, landscape, ModelTerms{}, x, 3, 0);
  for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(refilled.detectedPatches[t], 3.0) << t;

  ModelTerms byYear;
  byYear.detectionByYear = {1.0, 0.0, 1.0, 0.0};
  x.fByYear = byYear.detectionByYear;
  const CheckCounts seen = replicate_counts(data, landscape, byYear, x, 3, 0);
  EXPECT_EQ(seen.detections[0], 6.0);
  EXPECT_EQ(seen.detections[1], 0.0);
  EXPECT_EQ(seen.detections[2], 6.0);
  EXPECT_EQ(seen.detections[3], 0.0);

  // Without the outside source some patch stays empty in some replicate.
  x = FitParameters{0.5, 0.0, 1.0, 0.0, 1.0};
  double detected = 0.0;
  for (unsigned r = 0; r < 20; ++r)
    detected += replicate_counts(data, landscape, ModelTerms{}, x, 3, r).detectedPatches[3];
  EXPECT_LT(detected, 20 * 3.0);
}

}  // namespace
}  // namespace velquorn

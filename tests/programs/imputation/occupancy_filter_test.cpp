#include "occupancy_filter.hpp"

#include <cblas.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "occupancy_reference.hpp"
#include "reference/dense_factors.hpp"

namespace velquorn {
namespace {

using namespace occupancy_reference;

// The structured pass on the full state space of `space`.
OccupancyTables structured_occupancy_sums(const SurveyData& data, const StateSpace& space,
                                          const DoubleMatrix& D, double e, double c, double f) {
  const PressureTable pressures(D, data.patchCount);
  return forward_occupancy_sums(data, space.firstYearWeight, pressures, e, c, f);
}

// The same pass with a dense transition matrix T (S x S, row-major, from-state rows): the
// reference the structured pass is checked against.
OccupancyTables dense_occupancy_sums(const SurveyData& data, const StateSpace& space,
                                     const double* T, double f) {
  const std::size_t S = space.stateCount;
  const unsigned N = data.patchCount;
  OccupancyTables tables;
  tables.occupiedCounts = DoubleMatrix(data.yearCount, N + 1, 0.0);
  tables.patchOccupancy = DoubleMatrix(data.yearCount, N, 0.0);

  std::vector<unsigned> occupied(S, 0);
  for (std::size_t s = 0; s < S; ++s)
    for (unsigned l = 0; l < N; ++l) occupied[s] += space.states[s][l] != 0 ? 1 : 0;

  // F is the forward vector divided by its largest entry, G the weights carried into a year.
  std::vector<double> F(S, 0.0), G(S, 0.0), logWeight(S, 0.0);
  const int n = static_cast<int>(S);
  for (unsigned t = 0; t < data.yearCount; ++t) {
    if (t == 0) {
      for (std::size_t s = 0; s < S; ++s) G[s] = static_cast<double>(space.firstYearWeight[s]);
    } else {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, n, n, 1.0, F.data(), n, T, n, 0.0,
                  G.data(), n);
    }

    // Weights times the year's detection factors, in logarithms: a factor far below the others
    // must not underflow to 0 when the states it favours cannot be reached. A negative weight
    // (parameters outside [0, 1]) gives NaN, and the year's values with it.
    double largest = -std::numeric_limits<double>::infinity();
    bool undefined = false;
    for (std::size_t s = 0; s < S; ++s) {
      logWeight[s] = std::log(G[s]) + log_ylik(data.detections, data.surveys, static_cast<int>(t),
                                               N, space.states[s], f);
      if (std::isnan(logWeight[s]))
        undefined = true;
      else if (logWeight[s] > largest)
        largest = logWeight[s];
    }
    if (largest == -std::numeric_limits<double>::infinity() && !undefined) {
      // Every state has weight 0 from here on; the normalisation makes these years NaN.
      F.assign(S, 0.0);
      if (tables.firstUnexplainedYear < 0) tables.firstUnexplainedYear = static_cast<int>(t);
    } else {
      for (std::size_t s = 0; s < S; ++s) F[s] = std::exp(logWeight[s] - largest);
    }

    double* counts = tables.occupiedCounts[t];
    double* patches = tables.patchOccupancy[t];
    for (std::size_t s = 0; s < S; ++s) {
      counts[occupied[s]] += F[s];
      for (unsigned l = 0; l < N; ++l)
        if (space.states[s][l] != 0) patches[l] += F[s];
    }
  }
  return tables;
}

OccupancyTables filter(const Model& m) {
  SurveyData data = make_data(m.detections, m.surveys);
  StateSpace space = build_state_space(data, m.p, FirstYearPrior::kUnsurveyedPatches);
  DoubleMatrix D = build_dispersal_matrix(data.patchCount, m.alpha, m.spacing);
  OccupancyTables tables = structured_occupancy_sums(data, space, D, m.e, m.c, m.f);
  normalise_occupancy_tables(tables);
  return tables;
}

class SmallModel : public ::testing::TestWithParam<Model> {};

TEST_P(SmallModel, MatchesTheSumOverHiddenPaths) {
  const Model& m = GetParam();
  const Reference reference(m);
  const OccupancyTables tables = filter(m);
  EXPECT_EQ(tables.firstUnexplainedYear, -1);
  for (int t = 0; t < static_cast<int>(m.detections.size()); ++t) {
    reference.expect_year(tables, t, reference.by_paths(t), 1e-12);
    double rowSum = 0.0;
    for (int n = 0; n <= reference.N; ++n) rowSum += tables.occupiedCounts[t][n];
    EXPECT_NEAR(rowSum, 1.0, 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(OccupancyFilter, SmallModel, ::testing::ValuesIn(kSmallModels),
                         [](const auto& instance) { return instance.param.name; });

TEST(OccupancyFilter, SingleYearIsFirstYearWeightTimesLikelihood) {
  // Patch 0 detected once in two surveys (f = 0.5: factor 0.25 when occupied), patch 1 not
  // surveyed (weights 0.8 empty, 0.2 occupied).
  const OccupancyTables tables = filter({"", {{1, 0}}, {{2, 0}}, 0.7, 0.3, 0.5, 0.2f});
  const double empty = 0.25 * double(0.8f), occupied = 0.25 * double(0.2f);
  const double total = empty + occupied;
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][0], 0.0);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][1], empty / total);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][2], occupied / total);
  EXPECT_DOUBLE_EQ(tables.patchOccupancy[0][0], 1.0);
  EXPECT_DOUBLE_EQ(tables.patchOccupancy[0][1], occupied / total);
}

TEST(OccupancyFilter, WithoutExtinctionOrColonisationStatesKeepTheirWeights) {
  // f = 0.5; state (a, b) keeps its first-year weight times every year's factor so far.
  const Model m{"", {{0, 1}, {0, 0}, {1, 0}}, {{0, 1}, {2, 1}, {1, 0}}, 0.0, 0.0, 0.5, 0.4f};
  const OccupancyTables tables = filter(m);
  const double w0 = 0.6f, w1 = 0.4f;  // patch 0 unsurveyed in year 0
  // Year factors of the states (0,1) and (1,1); a state with patch 1 empty is excluded by year 0.
  const std::vector<std::vector<double>> factor = {{0.5, 0.5}, {0.5, 0.5 * 0.25}, {0.0, 0.5}};
  double a = w0, b = w1;
  for (int t = 0; t < 3; ++t) {
    a *= factor[t][0];
    b *= factor[t][1];
    EXPECT_NEAR(tables.occupiedCounts[t][1], a / (a + b), 1e-15) << t;
    EXPECT_NEAR(tables.occupiedCounts[t][2], b / (a + b), 1e-15) << t;
    EXPECT_NEAR(tables.patchOccupancy[t][0], b / (a + b), 1e-15) << t;
    EXPECT_NEAR(tables.patchOccupancy[t][1], 1.0, 1e-15) << t;
  }
}

TEST(OccupancyFilter, PriorOfOneOccupiesAPatchUnsurveyedInTheFirstYear) {
  const OccupancyTables tables = filter({"", {{1, 0, 0}}, {{2, 0, 3}}, 0.1, 0.5, 0.6, 1.0f});
  EXPECT_NEAR(tables.patchOccupancy[0][1], 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][0], 0.0);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][1], 0.0);
}

TEST(OccupancyFilter, LongSeriesStayFiniteAndExact) {
  // Likelihoods near 1 (certain detection) and tiny ones (0.5^100 per occupied patch and year):
  // fixed scale factors would take the first beyond the double range after about twenty years
  // and the second below it.
  for (const Model& m : {long_series(60, 1, 1.0), long_series(30, 100, 0.5)}) {
    const Reference reference(m);
    const OccupancyTables tables = filter(m);
    EXPECT_EQ(tables.firstUnexplainedYear, -1);
    const auto weights = reference.by_recursion();
    for (int t = 0; t < static_cast<int>(m.detections.size()); ++t)
      reference.expect_year(tables, t, weights[t], 1e-11);
  }
}

TEST(OccupancyFilter, ReachableStateExplainsAYearBeyondTheDoubleRangeOfItsFactor) {
  // The patch is known occupied and cannot go extinct; 2000 surveys without a detection have
  // probability 0.5^2000 for it, far below the smallest double, yet it is the only state left.
  const OccupancyTables tables = filter({"", {{1}, {0}}, {{1}, {2000}}, 0.0, 0.0, 0.5, 0.5f});
  EXPECT_EQ(tables.firstUnexplainedYear, -1);
  EXPECT_DOUBLE_EQ(tables.patchOccupancy[1][0], 1.0);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[1][1], 1.0);
}

TEST(OccupancyFilter, UnexplainedYearMakesItAndLaterYearsNaN) {
  // Certain detection and no extinction: patch 0 seen in year 0 cannot be missed in year 1.
  const OccupancyTables tables =
      filter({"", {{1, 0}, {0, 0}, {1, 0}}, {{1, 1}, {1, 1}, {1, 1}}, 0.0, 0.0, 1.0, 0.5f});
  EXPECT_EQ(tables.firstUnexplainedYear, 1);
  EXPECT_DOUBLE_EQ(tables.occupiedCounts[0][1], 1.0);
  EXPECT_DOUBLE_EQ(tables.patchOccupancy[0][0], 1.0);
  EXPECT_DOUBLE_EQ(tables.patchOccupancy[0][1], 0.0);
  for (int t = 1; t < 3; ++t) {
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(std::isnan(tables.occupiedCounts[t][n])) << t;
    for (int l = 0; l < 2; ++l) EXPECT_TRUE(std::isnan(tables.patchOccupancy[t][l])) << t;
  }
}

TEST(OccupancyFilter, StructuredPassEqualsTheDenseMatrixPass) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (unsigned n = 1; n <= 8; ++n)
    for (bool certain : {false, true}) {
      Rows detections, surveys;
      for (int t = 0, years = 2 + static_cast<int>(rng() % 4); t < years; ++t) {
        std::vector<int> seen(n), made(n);
        for (unsigned k = 0; k < n; ++k) {
          made[k] = static_cast<int>(rng() % 4);  // 0: not surveyed
          const bool detected = made[k] > 0 && rng() % 3 == 0;
          seen[k] = !detected ? 0 : certain ? made[k] : 1 + static_cast<int>(rng() % made[k]);
        }
        detections.push_back(seen);
        surveys.push_back(made);
      }
      const Model m{"",
                    detections,
                    surveys,
                    u(rng),
                    2.0 * u(rng),
                    certain ? 1.0 : 0.2 + 0.7 * u(rng),
                    static_cast<float>(0.1 + 0.8 * u(rng))};
      SurveyData data = make_data(m.detections, m.surveys);
      StateSpace space = build_state_space(data, m.p, FirstYearPrior::kUnsurveyedPatches);
      DoubleMatrix D = build_dispersal_matrix(n, m.alpha, m.spacing);
      const std::size_t S = space.stateCount;
      std::vector<double> T(S * S), E(S * S), C(S * S);
      build_transition_matrix(T.data(), E.data(), C.data(), space.states, D, m.e, m.c);
      OccupancyTables dense = dense_occupancy_sums(data, space, T.data(), m.f);
      OccupancyTables structured = structured_occupancy_sums(data, space, D, m.e, m.c, m.f);
      EXPECT_EQ(structured.firstUnexplainedYear, dense.firstUnexplainedYear);
      normalise_occupancy_tables(dense);
      normalise_occupancy_tables(structured);
      auto expect_same = [&](const DoubleMatrix& a, const DoubleMatrix& b) {
        for (std::size_t t = 0; t < b.rows(); ++t)
          for (std::size_t k = 0; k < b.columns(); ++k) {
            if (std::isnan(b[t][k])) {
              EXPECT_TRUE(std::isnan(a[t][k])) << "N = " << n << ", year " << t;
              continue;
            }
            EXPECT_NEAR(a[t][k], b[t][k], 1e-10 * std::fabs(b[t][k]))
                << "N = " << n << ", year " << t << ", column " << k;
          }
      };
      expect_same(structured.occupiedCounts, dense.occupiedCounts);
      expect_same(structured.patchOccupancy, dense.patchOccupancy);
    }
}

}  // namespace
}  // namespace velquorn

/*
 * Checks the smoothed tables, the most probable history and the drawn histories, against a slower
 * reference built from the same Model or against outcomes known in advance. A Fixture turns a
 * Model into the inputs of the code under test, and filtered_states runs the forward pass over
 * them. That result feeds both the backward pass and draw_histories, while most_probable_history
 * starts from the Fixture directly. Short series with few patches are compared path by path;
 * longer or wider ones are compared with recursions over the states.
 */
#include "occupancy_smoother.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "dispersal.hpp"
#include "occupancy_reference.hpp"
#include "state_space.hpp"

namespace velquorn {
namespace {

using namespace occupancy_reference;

// Members are initialised in the order they are declared, and the later ones are built from the
// earlier: D and weights read data, and pressures reads D. Moving a member up would make its
// initialiser read an object not yet constructed.
struct Fixture {
  SurveyData data;
  DoubleMatrix D;
  std::vector<float> weights;
  PressureTable pressures;

  explicit Fixture(const Model& m)
      : data(make_data(m.detections, m.surveys)),
        D(build_dispersal_matrix(data.patchCount, m.alpha, m.spacing)),
        weights(first_year_weights_by_id(data, m.p, FirstYearPrior::kUnsurveyedPatches)),
        pressures(D, data.patchCount) {}
};

// The Fixture does not keep e, c and f, so m must be the Model that run was built from; otherwise
// the inputs and the rates belong to different models.
FilteredStates filtered_states(const Model& m, const Fixture& run) {
  return filter_states(run.data, run.weights, run.pressures, m.e, m.c, m.f);
}

OccupancyTables smoothed(const Model& m) {
  const Fixture run(m);
  OccupancyTables tables =
      smoothed_occupancy_sums(filtered_states(m, run), run.pressures, m.e, m.c);
  // The backward pass returns sums, so they are normalised before a test reads them as
  // probabilities.
  normalise_occupancy_tables(tables);
  return tables;
}

// Years of up to two surveys per patch (0: not surveyed), a surveyed patch detected once with
// chance 1 / oneIn.
void add_random_surveys(Model& m, int patches, int years, unsigned oneIn, std::mt19937& rng) {
  for (int t = 0; t < years; ++t) {
    std::vector<int> seen(patches), made(patches);
    for (int k = 0; k < patches; ++k) {
      made[k] = static_cast<int>(rng() % 3);
      // A patch that was not surveyed short-circuits the test and takes no second number from rng,
      // so reordering the two conditions would change the patches and models that follow. With
      // oneIn 4, a surveyed patch is detected when the number drawn is a multiple of 4; seen stays
      // at most 1 and so never exceeds made.
      seen[k] = made[k] > 0 && rng() % oneIn == 0 ? 1 : 0;
    }
    m.detections.push_back(seen);
    m.surveys.push_back(made);
  }
}

class SmallModelGivenAllYears : public ::testing::TestWithParam<Model> {};

TEST_P(SmallModelGivenAllYears, SmoothedMatchesTheSumOverHiddenPathsGivenAllYears) {
  const Model& m = GetParam();
  const Reference reference(m);
  const OccupancyTables tables = smoothed(m);
  const auto weights = reference.smoothed_by_paths();
  for (int t = 0; t < static_cast<int>(m.detections.size()); ++t)
    reference.expect_year(tables, t, weights[t], 1e-12);
}

// Nothing is observed after the last year, so the backward pass has nothing to add there. The
// comparison is exact, not within a tolerance: that year must come through with the same bits.
TEST_P(SmallModelGivenAllYears, LastYearSmoothedIsTheFilteredYear) {
  const Model& m = GetParam();
  const Fixture run(m);
  const FilteredStates filtered = filtered_states(m, run);
  // A copy, because normalising changes the tables in place while the backward pass below still
  // needs the filtered ones as the forward pass left them.
  OccupancyTables forward = filtered.tables;
  OccupancyTables backward = smoothed_occupancy_sums(filtered, run.pressures, m.e, m.c);
  normalise_occupancy_tables(forward);
  normalise_occupancy_tables(backward);
  const std::size_t last = m.detections.size() - 1;
  for (std::size_t n = 0; n < forward.occupiedCounts.columns(); ++n)
    EXPECT_EQ(backward.occupiedCounts[last][n], forward.occupiedCounts[last][n]) << n;
  for (std::size_t l = 0; l < forward.patchOccupancy.columns(); ++l)
    EXPECT_EQ(backward.patchOccupancy[last][l], forward.patchOccupancy[last][l]) << l;
}

TEST_P(SmallModelGivenAllYears, MostProbableHistoryIsTheBestHiddenPath) {
  const Model& m = GetParam();
  const Reference reference(m);
  double best = 0.0;
  std::map<std::vector<int>, double> weight;
  reference.each_path([&](const std::vector<int>& path, double w) {
    weight[path] = w;
    best = std::max(best, w);
  });
  const Fixture run(m);
  const OccupancyHistory history =
      most_probable_history(run.data, run.weights, run.pressures, m.e, m.c, m.f);
  // The tolerance scales with the size of the logarithm. For a best weight of 1e-6 the logarithm
  // is about -13.8, so the two may differ by about 1.4e-11.
  EXPECT_NEAR(history.logProbability, std::log(best), 1e-12 * std::fabs(std::log(best)));
  // The probability of the observations, which turns it into P(history | observations).
  double total = 0.0;
  for (const auto& [path, w] : weight) total += w;
  EXPECT_NEAR(filtered_states(m, run).tables.logLikelihood, std::log(total),
              1e-12 * std::fabs(std::log(total)));
  // Ties aside, the path it gives is one of the best.
  const std::vector<int> path(history.states.begin(), history.states.end());
  // Stops the test if the path is not among those visited, since weight[path] below would
  // otherwise insert it with weight 0.
  ASSERT_EQ(weight.count(path), 1u);
  EXPECT_NEAR(weight[path], best, 1e-12 * best);
}

// Compares K draws with the exact path probabilities, first for whole paths and then patch by
// patch. The seed is fixed, so the outcome does not vary from run to run.
TEST_P(SmallModelGivenAllYears, DrawnHistoriesFollowTheirDistributionGivenAllYears) {
  const Model& m = GetParam();
  const Reference reference(m);
  double total = 0.0;
  std::map<std::vector<int>, double> probability;
  reference.each_path([&](const std::vector<int>& path, double w) {
    probability[path] = w;
    total += w;
  });
  const Fixture run(m);
  const unsigned K = 20000;
  const auto draws = draw_histories(filtered_states(m, run), run.pressures, m.e, m.c, K, 7);
  std::map<std::vector<int>, unsigned> drawn;
  for (const auto& draw : draws) ++drawn[std::vector<int>(draw.begin(), draw.end())];
  for (const auto& [path, count] : drawn)
    EXPECT_EQ(probability.count(path), 1u) << "a path of weight 0";
  // Every path's frequency within five standard errors of its probability, so the marginals of
  // the smoothed tables are matched too.
  for (const auto& [path, w] : probability) {
    const double p = w / total;
    // A path that was never drawn is inserted here with count 0, so its frequency of 0 is still
    // held against its probability.
    const double frequency = static_cast<double>(drawn[path]) / K;
    // For p = 0.25 the standard error is sqrt(0.25 * 0.75 / 20000), about 0.0031, so frequencies
    // from about 0.235 to 0.265 pass. The max keeps a p rounded to just above 1 from giving the
    // square root of a negative number, and 1e-12 leaves room for rounding when p is 0 or 1.
    EXPECT_NEAR(frequency, p, 5.0 * std::sqrt(std::max(0.0, p * (1.0 - p)) / K) + 1e-12);
  }
  const OccupancyTables tables = smoothed(m);
  for (std::size_t t = 0; t < m.detections.size(); ++t)
    for (int l = 0; l < reference.N; ++l) {
      double occupied = 0.0;
      for (const auto& draw : draws) occupied += reference.bit(static_cast<int>(draw[t]), l);
      const double p = tables.patchOccupancy[t][l];
      EXPECT_NEAR(occupied / K, p, 5.0 * std::sqrt(std::max(0.0, p * (1.0 - p)) / K) + 1e-12)
          << "year " << t << ", patch " << l;
    }
}

INSTANTIATE_TEST_SUITE_P(OccupancySmoother, SmallModelGivenAllYears,
                         ::testing::ValuesIn(kSmallModels),
                         [](const auto& instance) { return instance.param.name; });

TEST(OccupancySmoother, CertainDetectionMakesADetectedPatchOccupied) {
  const Model m{"",
                {{1, 0, 0, 1}, {0, 0, 2, 0}, {0, 1, 0, 0}, {1, 0, 0, 1}},
                {{1, 1, 0, 1}, {1, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
                0.4,
                0.6,
                1.0,
                0.5f};
  const OccupancyTables tables = smoothed(m);
  // A patch without a survey, such as patch 1 in year 1, meets neither condition: its occupancy is
  // uncertain even with certain detection.
  for (std::size_t t = 0; t < m.detections.size(); ++t)
    for (std::size_t l = 0; l < 4; ++l) {
      if (m.detections[t][l] > 0) {
        // A probability of 1 is a quotient of two sums that may round differently, hence the small
        // tolerance; the 0 below has no such rounding and is compared exactly.
        EXPECT_NEAR(tables.patchOccupancy[t][l], 1.0, 1e-15) << t << l;
      } else if (m.surveys[t][l] > 0) {
        // Certain detection also empties a surveyed patch that was not found.
        EXPECT_EQ(tables.patchOccupancy[t][l], 0.0) << t << l;
      }
    }
}

TEST(OccupancySmoother, LongSeriesStayFiniteAndExact) {
  // Likelihoods near 1 over 60 years and tiny ones (0.5^100 per occupied patch and year) over 30:
  // an unscaled backward pass would leave the double range in both.
  for (const Model& m : {long_series(60, 1, 1.0), long_series(30, 100, 0.5)}) {
    const Reference reference(m);
    const OccupancyTables tables = smoothed(m);
    // The number of paths grows exponentially with the years, so the reference uses its recursion
    // here instead of summing over paths.
    const auto weights = reference.smoothed_by_recursion();
    for (int t = 0; t < static_cast<int>(m.detections.size()); ++t)
      reference.expect_year(tables, t, weights[t], 1e-11);
  }
}

TEST(OccupancySmoother, UnexplainedYearMakesEverySmoothedYearNaN) {
  // No extinction and certain detection: patch 0, seen in year 0, cannot be missed in year 1.
  const OccupancyTables tables =
      smoothed({"", {{1, 0}, {0, 0}, {1, 0}}, {{1, 1}, {1, 1}, {1, 1}}, 0.0, 0.0, 1.0, 0.5f});
  // Year 0 comes before the contradiction but is conditioned on it too, so it is NaN as well. Two
  // patches give three occupied counts: 0, 1 and 2.
  for (int t = 0; t < 3; ++t) {
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(std::isnan(tables.occupiedCounts[t][n])) << t;
    for (int l = 0; l < 2; ++l) EXPECT_TRUE(std::isnan(tables.patchOccupancy[t][l])) << t;
  }
}

TEST(OccupancySmoother, HistoriesOnRandomModelsMatchBruteForce) {
  // Extinction of 0 and above 1 (used as 1), colonisation capped at 1, up to four patches.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double extinctions[] = {0.0, 0.3, 0.7, 1.2};
  for (int round = 0; round < 16; ++round) {
    // Over 16 rounds each extinction value meets each patch count from 1 to 4 once. Round 7, for
    // example, has 4 patches, 3 years and extinction 0.3.
    const int n = 1 + round % 4, years = 2 + round % 3;
    // A braced list is evaluated from left to right, so the draws from rng fall to the same
    // members on every run.
    Model m{"",
            {},
            {},
            extinctions[round / 4],
            3.0 * u(rng),
            0.3 + 0.6 * u(rng),
            static_cast<float>(0.2 + 0.6 * u(rng))};
    add_random_surveys(m, n, years, 4, rng);
    const Reference reference(m);
    double best = 0.0;
    reference.each_path([&](const std::vector<int>&, double w) { best = std::max(best, w); });
    const Fixture run(m);
    const OccupancyHistory history =
        most_probable_history(run.data, run.weights, run.pressures, m.e, m.c, m.f);
    // No path explains these observations. The logarithm would be infinite and so would the
    // tolerance, so this case is checked apart.
    if (best == 0.0) {
      EXPECT_EQ(history.logProbability, -INFINITY) << round;
      continue;
    }
    // The added 1e-13 matters when best is near 1, where the logarithm and with it the relative
    // tolerance shrink towards 0.
    EXPECT_NEAR(history.logProbability, std::log(best), 1e-11 * std::fabs(std::log(best)) + 1e-13)
        << "round " << round;
  }
}

TEST(OccupancySmoother, MostProbableHistoryMatchesADenseViterbiOnMorePatches) {
  std::mt19937 rng(9);
  for (int n = 5; n <= 6; ++n) {
    Model m{"", {}, {}, 0.25, 0.6, 0.5, 0.4f};
    add_random_surveys(m, n, 4, 3, rng);
    // The recursion over the full matrix, straight from its definition.
    const Reference reference(m);
    const int S = reference.S;
    // An impossible transition has logarithm minus infinity, which the maximum below passes over
    // whenever another state can lead to z.
    std::vector<std::vector<double>> logT(S, std::vector<double>(S));
    for (int x = 0; x < S; ++x)
      for (int z = 0; z < S; ++z) logT[x][z] = std::log(reference.transition(x, z));
    std::vector<double> score(S), next(S);
    for (int s = 0; s < S; ++s)
      score[s] = std::log(reference.first_weight(s) * reference.emission(0, s));
    for (int t = 1; t < 4; ++t) {
      for (int z = 0; z < S; ++z) {
        double top = -INFINITY;
        for (int x = 0; x < S; ++x) top = std::max(top, score[x] + logT[x][z]);
        // Written to next and not to score, because the remaining states z still need the scores
        // of the year before.
        next[z] = top + std::log(reference.emission(t, z));
      }
      score = next;
    }
    const double best = *std::max_element(score.begin(), score.end());
    const Fixture run(m);
    const OccupancyHistory history =
        most_probable_history(run.data, run.weights, run.pressures, m.e, m.c, m.f);
    EXPECT_NEAR(history.logProbability, best, 1e-12 * std::fabs(best)) << n;
    // The path it gives has that probability.
    double path = std::log(reference.first_weight(static_cast<int>(history.states[0])) *
                           reference.emission(0, static_cast<int>(history.states[0])));
    for (int t = 1; t < 4; ++t)
      path += logT[history.states[t - 1]][history.states[t]] +
              std::log(reference.emission(t, static_cast<int>(history.states[t])));
    EXPECT_NEAR(path, best, 1e-12 * std::fabs(best)) << n;
  }
}

TEST(OccupancySmoother, SameSeedGivesTheSameDraws) {
  const Model& m = kSmallModels[0];
  const Fixture run(m);
  const FilteredStates filtered = filtered_states(m, run);
  const auto first = draw_histories(filtered, run.pressures, m.e, m.c, 50, 12345);
  EXPECT_EQ(draw_histories(filtered, run.pressures, m.e, m.c, 50, 12345), first);
  EXPECT_NE(draw_histories(filtered, run.pressures, m.e, m.c, 50, 12346), first);
  // The generator and the order of the states are fixed, so these draws are the same anywhere.
  const std::vector<std::vector<StateId>> expected = {{5, 6, 4}, {7, 7, 4}, {5, 6, 6}, {5, 3, 7}};
  // Each inner list is one history with a state for each year. A change to the generator, to the
  // order of the states or to how many random numbers a draw uses changes these values.
  EXPECT_EQ(draw_histories(filtered, run.pressures, m.e, m.c, 4, 1), expected);
}

}  // namespace
}  // namespace velquorn

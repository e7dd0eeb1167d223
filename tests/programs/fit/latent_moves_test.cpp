// The latent sampler's moves of the hidden states, with the parameters held: long runs of sweeps
// visit every hidden path as often as its probability given the data says, the enumeration of
// every path written from the model's rules (latent_reference.hpp); and the complete-data
// likelihood of every path is that probability.
#include "latent_moves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "latent_reference.hpp"
#include "latent_states.hpp"
#include "mcmc.hpp"

namespace velquorn {
namespace {

const ColonisationForm kLinear = ColonisationForm::kLinear;
const ColonisationForm kExponential = ColonisationForm::kExponential;
const ColonisationForm kSigmoid = ColonisationForm::kSigmoid;

// e, c, f, m, p, x, b, y, g: x = 1.2 caps the small patch's extinction at 1 wherever e >= 0.25;
// the linear form's c = 2.5 caps a colonisation at 1 where the nearest neighbour is a source.
const std::vector<LatentCase> kCases = {
    {"sequential linear", kLinear, false, false, {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"sequential exponential", kExponential, false, false, {0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"sequential sigmoid", kSigmoid, false, false, {0.3, 0, 0.6, 150.0, 0.375, 1.2, 0.7, 0.4}},
    {"simultaneous linear", kLinear, true, false, {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"simultaneous exponential",
     kExponential,
     true,
     false,
     {0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"simultaneous sigmoid", kSigmoid, true, false, {0.3, 0, 0.6, 150.0, 0.375, 1.2, 0.7, 0.4}},
    {"rescue linear", kLinear, true, true, {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"rescue exponential", kExponential, true, true, {0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7}},
    {"rescue sigmoid", kSigmoid, true, true, {0.3, 0, 0.6, 150.0, 0.375, 1.2, 0.7, 0.4}},
    {"sequential g, years' f",
     kLinear,
     false,
     false,
     {0.3, 2.5, 0, 150.0, 0.375, 1.2, 0.7, 1, 0.15, {0.5, 0.8, 0.35}}},
    {"rescue g, years' f",
     kExponential,
     true,
     true,
     {0.3, 1.5, 0, 150.0, 0.375, 1.2, 0.7, 1, 0.15, {0.5, 0.8, 0.35}}},
    {"sequential locked", kLinear, false, false, {0.3, 8.0, 0.6, 150.0, 0.375, 1.2, 0.7}, true},
    {"simultaneous locked", kLinear, true, false, {0.3, 8.0, 0.6, 150.0, 0.375, 1.2, 0.7}, true},
    {"rescue locked", kLinear, true, true, {0.3, 8.0, 0.6, 150.0, 0.375, 1.2, 0.7}, true},
    // Each parameter's covariates: e's (capped for the small patch), each target's quality, each
    // patch-year's f and each patch's p; then all four with rescue.
    {"extinction covariates",
     kLinear,
     false,
     false,
     {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0, {}, {0.9}},
     false,
     kExtinctionBit},
    {"colonisation covariates",
     kExponential,
     true,
     false,
     {0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0, {}, {-1.1}},
     false,
     kColonisationBit},
    {"detection covariates",
     kSigmoid,
     false,
     false,
     {0.3, 0, 0.6, 150.0, 0.375, 1.2, 0.7, 0.4, 0, {}, {1.3}},
     false,
     kDetectionBit},
    {"first-year covariates",
     kLinear,
     true,
     false,
     {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0, {}, {-1.4}},
     false,
     kFirstYearBit},
    {"every covariate, rescue",
     kLinear,
     true,
     true,
     {0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0.1, {}, {0.9, -1.1, 1.3, -1.4}},
     false,
     kEveryTarget},
};

LatentModel model_of(const LatentCase& k) {
  LatentModel model(case_data(k), latent_landscape(), latent_terms(k));
  model.set_parameters(k.x);
  return model;
}

// Pearson's chi-square of the visits against the probabilities, the cells expected fewer than
// 10 times pooled into one; and its degrees of freedom.
struct ChiSquare {
  double statistic = 0.0;
  unsigned freedom = 0;
};
ChiSquare chi_square(const std::vector<double>& probabilities, const std::vector<double>& visits,
                     double total) {
  ChiSquare result;
  double pooledExpected = 0.0, pooledVisits = 0.0;
  unsigned cells = 0;
  for (std::size_t k = 0; k < probabilities.size(); ++k) {
    const double expected = probabilities[k] * total;
    if (expected < 10.0) {
      pooledExpected += expected;
      pooledVisits += visits[k];
      continue;
    }
    result.statistic += (visits[k] - expected) * (visits[k] - expected) / expected;
    ++cells;
  }
  if (pooledExpected > 0.0) {
    result.statistic += (pooledVisits - pooledExpected) * (pooledVisits - pooledExpected) /
                        std::max(pooledExpected, 1.0);
    ++cells;
  }
  result.freedom = cells - 1;
  return result;
}

std::vector<double> path_probabilities(const PathReference& reference) {
  std::vector<double> probabilities(reference.path_count());
  double total = 0.0;
  for (unsigned k = 0; k < probabilities.size(); ++k)
    total += probabilities[k] = reference.probability(k);
  for (double& q : probabilities) q /= total;
  return probabilities;
}

TEST(LatentStates, TheCompleteDataLikelihoodOfEveryPathIsItsProbability) {
  for (const LatentCase& k : kCases) {
    const LatentModel model = model_of(k);
    const PathReference reference(k, case_data(k));
    double total = 0.0;
    for (unsigned index = 0; index < reference.path_count(); ++index) {
      LatentStates states = reference.states(index);
      states.rebuild_sums(model);
      const double expected = reference.probability(index);
      total += expected;
      const double got = complete_log_likelihood(model, states);
      if (expected == 0.0) {
        EXPECT_EQ(got, -INFINITY) << k.name << " path " << index;
      } else {
        EXPECT_NEAR(got, std::log(expected), 1e-12) << k.name << " path " << index;
      }
    }
    // The paths of z alone sum to the likelihood.
    EXPECT_NEAR(total / reference.likelihood(), 1.0, 1e-12) << k.name;
  }
}

// Every patch's history given the others', then the locked patch-years, sweep after sweep.
TEST(LatentMoves, SweepsVisitEveryPathAsOftenAsItsProbabilityGivenTheData) {
  const unsigned kSweeps = 400000, kThin = 5;
  for (const LatentCase& k : kCases) {
    const LatentModel model = model_of(k);
    const PathReference reference(k, case_data(k));
    const std::vector<double> probabilities = path_probabilities(reference);
    LatentStates states = starting_states(model);
    std::mt19937_64 stream = chain_stream(7, 0);
    HistorySampler history;
    ASSERT_TRUE(repair_states(model, states, history, stream)) << k.name;
    std::vector<double> visits(reference.path_count(), 0.0);
    for (unsigned sweep = 0; sweep < kSweeps + 1000; ++sweep) {
      for (unsigned i = 0; i < model.patch_count(); ++i) history.update(model, states, i, stream);
      locked_event_moves(model, states, stream);
      states.rebuild_sums(model);
      if (sweep >= 1000 && sweep % kThin == 0) visits[reference.index_of(states)] += 1.0;
    }
    for (unsigned index = 0; index < visits.size(); ++index) {
      if (probabilities[index] == 0.0) {
        EXPECT_EQ(visits[index], 0.0) << k.name << " " << index;
      }
    }
    const ChiSquare test = chi_square(probabilities, visits, kSweeps / kThin);
    // Every fifth sweep is counted, nearly independent of the last; the bound is five standard
    // deviations above the statistic's mean (and 10 for what correlation remains), and a wrong
    // factor anywhere, or a lock the moves cannot pass, moves it far beyond.
    const double df = test.freedom;
    EXPECT_LT(test.statistic, df + 5.0 * std::sqrt(2.0 * df) + 10.0)
        << k.name << ": chi-square " << test.statistic << " on " << test.freedom << " degrees";
  }
}

}  // namespace
}  // namespace velquorn

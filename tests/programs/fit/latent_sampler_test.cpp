// The latent sampler's moves of the parameters and the whole sweep: each parameter drawn with the
// states held follows its exact conditional (the complete-data probability of latent_reference.hpp
// times the prior, integrated on a fine grid); and chains started at parameters drawn from the
// prior and at states and data simulated from them keep the prior after their sweeps, the
// calibration of the whole sampler.
#include "latent_sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "latent_reference.hpp"
#include "mcmc.hpp"

namespace velquorn {
namespace {

const ColonisationForm kLinear = ColonisationForm::kLinear;
const ColonisationForm kExponential = ColonisationForm::kExponential;
const ColonisationForm kSigmoid = ColonisationForm::kSigmoid;

// The fit's order: e, c, f, m, p, x, b, y, g, then each year's f.
constexpr unsigned kE = 0, kC = 1, kF = 2, kM = 3, kP = 4, kX = 5, kB = 6, kY = 7, kG = 8;

// Every parameter of the case fixed at its value but those of `free`, within their bounds.
struct FreeBound {
  unsigned index;
  double lower, upper;
  Prior prior = Prior::kFlat;
};
LatentProblem problem_of(const LatentCase& k, const SurveyData& data,
                         const std::vector<FreeBound>& free) {
  LatentProblem problem{data, latent_landscape(), latent_terms(k), {}, {}, k.x};
  const unsigned named = kFitParameterCount;
  std::vector<unsigned> indices;
  for (unsigned index = 0; index < named + k.x.fByYear.size(); ++index) indices.push_back(index);
  for (unsigned j = 0; j < k.x.coefficients.size(); ++j) indices.push_back(coefficient_index(j));
  const std::vector<std::string> names = problem.terms.covariates.coefficient_names();
  for (unsigned index : indices) {
    SampledParameter s;
    s.name = parameter_name(index, names);
    s.value = parameter(k.x, index);
    for (const FreeBound& b : free)
      if (b.index == index) {
        s.free = true;
        s.lower = b.lower;
        s.upper = b.upper;
        s.prior = b.prior;
      }
    problem.sampled.push_back(s);
    problem.indices.push_back(index);
  }
  return problem;
}

std::vector<double> values_of(const LatentProblem& problem, const FitParameters& x) {
  std::vector<double> values;
  for (unsigned index : problem.indices) values.push_back(parameter(x, index));
  return values;
}

struct ConditionalCase {
  const char* name;
  LatentCase model;
  FreeBound free;
  bool beta;  // drawn from its Beta conditional, not by the walk
};

const FitParameters kSequential{0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7};
const FitParameters kPlainAreas{0.3, 2.5, 0.6, 150.0, 0.375, 0.0, 0.7};
const FitParameters kSigmoidX{0.3, 0, 0.6, 150.0, 0.375, 1.2, 0.7, 0.4};
const FitParameters kIsolated{0.3, 2.5, 0.6, 0.0, 0.375, 0.0, 0.0, 1, 0.2};
const FitParameters kOutside{0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0.2};
const FitParameters kYears{0.3, 2.5, 0, 150.0, 0.375, 1.2, 0.7, 1, 0, {0.5, 0.8, 0.35}};
// The elevation's coefficient on each parameter, and every parameter's at once.
const FitParameters kOneCoefficient{0.3, 2.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0, {}, {0.9}};
const FitParameters kEveryCoefficient{
    0.3, 1.5, 0.6, 150.0, 0.375, 1.2, 0.7, 1, 0, {}, {0.9, -1.1, 1.3, -1.4}};
const unsigned kFirstCoefficient = coefficient_index(0);

const std::vector<ConditionalCase> kConditionals = {
    {"e, Beta", {"", kLinear, false, false, kPlainAreas}, {kE, 0.0, 1.0}, true},
    {"e, areas capped", {"", kLinear, false, false, kSequential}, {kE, 0.05, 0.9}, false},
    {"e, simultaneous Beta", {"", kExponential, true, false, kPlainAreas}, {kE, 0.0, 0.8}, true},
    {"e, rescue", {"", kExponential, true, true, kPlainAreas}, {kE, 0.0, 1.0}, false},
    {"c, linear", {"", kLinear, false, false, kSequential}, {kC, 0.0, 5.0}, false},
    {"c, simultaneous exponential",
     {"", kExponential, true, false, kSequential},
     {kC, 0.0, 5.0},
     false},
    {"y, rescue sigmoid", {"", kSigmoid, true, true, kSigmoidX}, {kY, 0.01, 3.0}, false},
    {"m, flat", {"", kExponential, false, false, kSequential}, {kM, 10.0, 1000.0}, false},
    {"m, log-uniform",
     {"", kExponential, false, false, kSequential},
     {kM, 10.0, 1000.0, Prior::kLogUniform},
     false},
    {"x", {"", kLinear, false, false, kSequential}, {kX, 0.0, 3.0}, false},
    {"b", {"", kExponential, true, true, kSequential}, {kB, 0.0, 3.0}, false},
    {"g, connected", {"", kExponential, false, false, kOutside}, {kG, 0.0, 1.0}, false},
    {"g, isolated Beta", {"", kLinear, false, false, kIsolated}, {kG, 0.05, 0.95}, true},
    {"g, isolated rescue", {"", kLinear, true, true, kIsolated}, {kG, 0.0, 1.0}, false},
    {"p, Beta", {"", kLinear, false, false, kSequential}, {kP, 0.1, 0.9}, true},
    {"f, Beta", {"", kLinear, true, false, kSequential}, {kF, 0.2, 0.95}, true},
    {"year 1's f, Beta",
     {"", kLinear, false, false, kYears},
     {kYearDetectionIndex + 1, 0.0, 1.0},
     true},
    // With covariates, flat on the coefficients' range; e, f and p by the walk, their
    // conditional no longer a Beta.
    {"beta_e",
     {"", kLinear, false, false, kOneCoefficient, false, kExtinctionBit},
     {kFirstCoefficient, -3.0, 3.0},
     false},
    {"beta_c, simultaneous",
     {"", kExponential, true, false, kOneCoefficient, false, kColonisationBit},
     {kFirstCoefficient, -3.0, 3.0},
     false},
    {"beta_f",
     {"", kLinear, false, false, kOneCoefficient, false, kDetectionBit},
     {kFirstCoefficient, -3.0, 3.0},
     false},
    {"beta_p, rescue",
     {"", kLinear, true, true, kOneCoefficient, false, kFirstYearBit},
     {kFirstCoefficient, -3.0, 3.0},
     false},
    {"beta_f among every covariate",
     {"", kExponential, false, false, kEveryCoefficient, false, kEveryTarget},
     {coefficient_index(2), -3.0, 3.0},
     false},
    {"e, extinction covariates",
     {"",
      kLinear,
      false,
      false,
      {0.3, 2.5, 0.6, 150.0, 0.375, 0.0, 0.7, 1, 0, {}, {0.9}},
      false,
      kExtinctionBit},
     {kE, 0.0, 1.0},
     false},
    {"f, detection covariates",
     {"", kLinear, true, false, kOneCoefficient, false, kDetectionBit},
     {kF, 0.2, 0.95},
     false},
    {"p, first-year covariates",
     {"", kLinear, false, false, kOneCoefficient, false, kFirstYearBit},
     {kP, 0.1, 0.9},
     false},
};

TEST(LatentSampler, EachParameterWithTheStatesHeldFollowsItsExactConditional) {
  for (const ConditionalCase& k : kConditionals) {
    const SurveyData data = latent_data();
    const LatentProblem problem = problem_of(k.model, data, {k.free});
    const LatentPlan plan = latent_plan(problem);
    EXPECT_EQ(plan.beta.size(), k.beta ? 1u : 0u) << k.name;
    // The states held: the most probable path of the case's own parameters.
    const PathReference reference(k.model, data);
    unsigned path = 0;
    for (unsigned index = 1; index < reference.path_count(); ++index)
      if (reference.probability(index) > reference.probability(path)) path = index;
    LatentSettings settings;
    settings.carriedStates = false;
    settings.walkSteps = 1;
    settings.warmup = 2000;
    LatentChain chain(problem, settings, 0);
    chain.hold(values_of(problem, k.model.x), reference.states(path));
    std::size_t place = 0;
    while (problem.indices[place] != k.free.index) ++place;
    std::vector<double> draws;
    for (int sweep = 0; sweep < 2000; ++sweep) chain.move_parameters(true);
    for (int sweep = 0; sweep < 200000; ++sweep) {
      chain.move_parameters(false);
      if (sweep % 20 == 0) draws.push_back(chain.values()[place]);
    }
    const FreeBound& b = k.free;
    const double statistic = kolmogorov_smirnov(draws, b.lower, b.upper, [&](double v) {
      LatentCase at = k.model;
      parameter(at.x, b.index) = v;
      const double prior = b.prior == Prior::kLogUniform ? 1.0 / v : 1.0;
      return PathReference(at, data).probability(path) * prior;
    });
    // The 0.1 % point of the Kolmogorov distribution, for draws thinned to near independence.
    EXPECT_LT(statistic, 1.95) << k.name;
  }
}

// Chains from the truth: parameters from the prior, states and data simulated from them, then
// sweeps of every move, many times over; the swept parameters must have the prior's distribution.
// Thirty sweeps, each with its many proposals of the walks, leave the truth far enough behind
// that a wrong factor anywhere (a Jacobian left out, a patch's weight on the others forgotten)
// shows.
struct CalibrationCase {
  const char* name;
  LatentCase model;
  std::vector<FreeBound> free;
};

const FitParameters kTruthPlain{0.3, 1.0, 0.6, 150.0, 0.5};
const FitParameters kTruthOutside{0.3, 0, 0.6, 150.0, 0.5, 0, 0, 1, 0.1};
const FitParameters kTruthYears{0.3, 1.0, 0, 150.0, 0.5, 0, 0, 1, 0, {0.6, 0.6, 0.6, 0.6, 0.6}};
const FitParameters kTruthIsolated{0.3, 1.0, 0.6, 0.0, 0.5, 0, 0, 1, 0.2};

// Built one case at a time: GCC 12 sees an uninitialised vector in a long list of them.
std::vector<CalibrationCase> calibration_cases() {
  std::vector<CalibrationCase> cases;
  const auto add = [&cases](const char* name, ColonisationForm form, bool simultaneous, bool rescue,
                            const FitParameters& x, std::vector<FreeBound> free) {
    CalibrationCase k;
    k.name = name;
    k.model.name = name;
    k.model.form = form;
    k.model.simultaneous = simultaneous;
    k.model.rescue = rescue;
    k.model.x = x;
    k.free = std::move(free);
    cases.push_back(std::move(k));
  };
  add("sequential linear e c f", kLinear, false, false, kTruthPlain,
      {{kE, 0.0, 1.0}, {kC, 0.0, 5.0}, {kF, 0.0, 1.0}});
  add("sequential exponential areas", kExponential, false, false, kTruthPlain,
      {{kE, 0.0, 1.0}, {kC, 0.0, 4.0}, {kP, 0.1, 0.9}, {kX, 0.0, 2.0}, {kB, 0.0, 2.0}});
  add("rescue sigmoid g m", kSigmoid, true, true, kTruthOutside,
      {{kE, 0.0, 1.0}, {kY, 0.05, 2.0}, {kG, 0.0, 0.5}, {kM, 50.0, 400.0}});
  add("simultaneous linear, years' f", kLinear, true, false, kTruthYears,
      {{kE, 0.0, 1.0},
       {kC, 0.0, 5.0},
       {kYearDetectionIndex, 0.0, 1.0},
       {kYearDetectionIndex + 3, 0.2, 1.0}});
  add("isolated g", kLinear, false, false, kTruthIsolated,
      {{kE, 0.0, 1.0}, {kG, 0.0, 1.0}, {kF, 0.0, 1.0}});
  add("log-uniform m", kLinear, false, false, kTruthPlain,
      {{kE, 0.0, 1.0}, {kC, 0.0, 3.0}, {kM, 30.0, 600.0, Prior::kLogUniform}});
  return cases;
}

TEST(LatentSampler, SweepsFromTheTruthKeepThePrior) {
  const unsigned kReplicates = 2000, kSweeps = 60, kBins = 10;
  const std::vector<std::vector<int>> surveys = {
      {2, 2, 0}, {2, 1, 2}, {0, 2, 2}, {2, 2, 1}, {1, 2, 2}};
  for (const CalibrationCase& k : calibration_cases()) {
    std::vector<std::vector<double>> counts(k.free.size(), std::vector<double>(kBins, 0.0));
    for (unsigned r = 0; r < kReplicates; ++r) {
      std::mt19937_64 stream = chain_stream(5, r);
      LatentCase truth = k.model;
      for (const FreeBound& b : k.free) {
        const double q = (static_cast<double>(stream() >> 11) + 0.5) / 9007199254740992.0;
        parameter(truth.x, b.index) =
            b.prior == Prior::kLogUniform
                ? std::exp(std::log(b.lower) + q * (std::log(b.upper) - std::log(b.lower)))
                : b.lower + q * (b.upper - b.lower);
      }
      const auto [states, data] =
          PathReference(truth, make_data(surveys, surveys)).simulate(surveys, stream);
      const LatentProblem problem = problem_of(k.model, data, k.free);
      LatentSettings settings;
      settings.seed = 9;
      LatentChain chain(problem, settings, r);
      chain.hold(values_of(problem, truth.x), states);
      for (unsigned sweep = 0; sweep < kSweeps; ++sweep) chain.sweep(false);
      for (std::size_t j = 0; j < k.free.size(); ++j) {
        const FreeBound& b = k.free[j];
        std::size_t place = 0;
        while (problem.indices[place] != b.index) ++place;
        const double v = chain.values()[place];
        const double q = b.prior == Prior::kLogUniform
                             ? std::log(v / b.lower) / std::log(b.upper / b.lower)
                             : (v - b.lower) / (b.upper - b.lower);
        counts[j][std::min(kBins - 1, static_cast<unsigned>(q * kBins))] += 1.0;
      }
    }
    for (std::size_t j = 0; j < k.free.size(); ++j) {
      double statistic = 0.0;
      const double expected = static_cast<double>(kReplicates) / kBins;
      for (double c : counts[j]) statistic += (c - expected) * (c - expected) / expected;
      // The 0.01 % point of the chi-square on 9 degrees is 33.7.
      EXPECT_LT(statistic, 33.7) << k.name << ": " << parameter_name(k.free[j].index);
    }
  }
}

}  // namespace
}  // namespace velquorn

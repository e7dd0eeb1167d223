/*
 * Checks simulated surveys against the model they are drawn from. The first tests run
 * simulate_surveys from a settings struct with a seed; the later ones run simulate_on_design,
 * which takes its random numbers and survey counts from callables. Random results are compared
 * with their expected values within about four standard deviations, and the seeds are fixed so
 * that a run can be repeated. The one-year test goes further and sets the counts of simulated
 * transitions against probabilities from PathSum.
 */
#include "survey_simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "path_sum.hpp"
#include "uniform_stream.hpp"

namespace velquorn {
namespace {

bool same(const IntMatrix& a, const IntMatrix& b) {
  // The sizes must be compared first, since the loops index b by the bounds of a.
  if (a.rows() != b.rows() || a.columns() != b.columns()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.columns(); ++j)
      if (a[i][j] != b[i][j]) return false;
  return true;
}

TEST(SurveySimulation, TheSameSeedGivesTheSameData) {
  SimulationSettings settings;
  settings.seed = 42;
  // With some patch-years left out at random, the survey counts also depend on the seed, so
  // comparing them below has something to show.
  settings.unsurveyedShare = 0.2;
  const SimulatedSurveys first = simulate_surveys(settings), again = simulate_surveys(settings);
  EXPECT_TRUE(same(first.detections, again.detections));
  EXPECT_TRUE(same(first.surveys, again.surveys));
  settings.seed = 43;
  EXPECT_FALSE(same(first.occupancy, simulate_surveys(settings).occupancy));
}

TEST(SurveySimulation, FollowsTheModel) {
  SimulationSettings settings;
  settings.patchCount = 6;
  settings.yearCount = 2000;
  settings.surveysPerYear = 4;
  settings.detection = 0.25;
  settings.unsurveyedShare = 0.1;
  settings.extinction = 0.3;
  settings.colonisation = 0.2;
  settings.seed = 7;
  const SimulatedSurveys data = simulate_surveys(settings);
  long occupiedSurveys = 0, detections = 0, unsurveyed = 0, survived = 0, occupied = 0;
  for (unsigned t = 0; t < settings.yearCount; ++t)
    for (unsigned k = 0; k < settings.patchCount; ++k) {
      // J is the number of surveys of the patch that year and y the number that detected it.
      const int J = data.surveys[t][k], y = data.detections[t][k];
      ASSERT_TRUE(J == 0 || J == 4);
      ASSERT_TRUE(y >= 0 && y <= J);
      if (data.occupancy[t][k] == 0) {
        ASSERT_EQ(y, 0) << "an empty patch is never detected";
      }
      unsurveyed += J == 0;
      // Detections are set against the surveys of occupied patches only; counting empty patches
      // too would pull the share below 0.25.
      if (data.occupancy[t][k] == 1) occupiedSurveys += J, detections += y;
      if (t > 0 && data.occupancy[t - 1][k] == 1) occupied += 1, survived += data.occupancy[t][k];
    }
  const double cells = 2000.0 * 6;
  const double surveys = double(occupiedSurveys), wereOccupied = double(occupied);
  // The variance of one yes-or-no draw is 0.1 x 0.9 = 0.09, so over 12000 cells the tolerance is 4
  // x 0.0027, about 0.011.
  EXPECT_NEAR(double(unsurveyed) / cells, 0.1, 4 * std::sqrt(0.09 / cells));
  EXPECT_NEAR(double(detections) / surveys, 0.25, 4 * std::sqrt(0.25 * 0.75 / surveys));
  // An occupied patch stays occupied when it survives, or when it is recolonised at once.
  EXPECT_GT(double(survived) / wereOccupied, 0.7 - 4 * std::sqrt(0.21 / wereOccupied));

  // Without extinction or colonisation the first year's states persist.
  settings.extinction = 0.0;
  settings.colonisation = 0.0;
  const SimulatedSurveys frozen = simulate_surveys(settings);
  for (unsigned t = 1; t < settings.yearCount; ++t)
    for (unsigned k = 0; k < settings.patchCount; ++k)
      ASSERT_EQ(frozen.occupancy[t][k], frozen.occupancy[0][k]);
}

// The chi-square bound that a sum over `df` degrees of freedom exceeds with a chance of about
// 3e-5 (the Wilson-Hilferty approximation at z = 4).
double chi_square_bound(double df) {
  // For example, 8 starting states with 8 reachable next states each give df = 8 x 7 = 56, h =
  // 0.00397 and a bound of about 108.9.
  const double h = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - h + 4.0 * std::sqrt(h), 3.0);
}

// One case of the model's further terms on 3 patches, the areas 0.5, 1 and 3 where it has them.
struct TermsCase {
  const char* name;
  double e, c;  // c is y in the sigmoid form
  bool areas;
  // The exponents of area for extinction and emigration; the cases without areas keep both at 0.
  double x, b;
  ColonisationForm form;
  // The colonisation from outside, copied to terms.outside and to PathSum's g.
  double g;
  bool simultaneous, rescue;
};

// From each of the 8 states, many one-year steps: the counts of the 8 next states against the
// transition probabilities PathSum writes out from the model's formulas.
TEST(SurveySimulation, OneYearTransitionsFollowTheModel) {
  const double m = 120.0;
  const double points[3][2] = {{0, 0}, {100, 0}, {0, 150}};
  // The diagonal stays 0, so a patch adds nothing to its own colonisation.
  DoubleMatrix D(3, 3, 0.0);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      if (i != j)
        D[i][j] =
            std::exp(-std::hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]) / m);
  const std::vector<double> areas = {0.5, 1.0, 3.0};
  // The geometric mean, about 1.145. The simulation gets the raw areas through set_relative_areas
  // while PathSum gets them divided by this mean, so the two agree only if both scale alike.
  const double mean = std::cbrt(0.5 * 1.0 * 3.0);
  const TermsCase cases[] = {
      {"the model without further terms", 0.3, 0.8, false, 0, 0, ColonisationForm::kLinear, 0,
       false, false},
      {"areas on extinction (capped) and emigration", 0.5, 0.9, true, 1.0, 1.5,
       ColonisationForm::kLinear, 0, false, false},
      {"exponential from inside and outside", 0.4, 1.2, false, 0, 0, ColonisationForm::kExponential,
       0.1, false, false},
      {"sigmoid with areas", 0.35, 0.3, true, 0.5, 1.0, ColonisationForm::kSigmoid, 0.05, false,
       false},
      {"simultaneous", 0.45, 0.7, false, 0, 0, ColonisationForm::kLinear, 0.1, true, false},
      {"simultaneous with rescue and areas", 0.6, 1.0, true, 0.8, 0.5,
       ColonisationForm::kExponential, 0.0, true, true},
  };
  const long steps = 20000;
  for (const TermsCase& k : cases) {
    // Each setting is written twice, into terms for the simulation and into exact for the
    // reference. A term added to one alone would make the two describe different models.
    ModelTerms terms;
    if (k.areas) set_relative_areas(terms, areas);
    terms.extinctionExponent = k.x;
    terms.emigrationExponent = k.b;
    terms.form = k.form;
    terms.outside = k.g;
    terms.order = k.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
    terms.rescue = k.rescue;

    SurveyData shape;
    shape.patchCount = 3;
    PathSum exact{shape, D, k.e, k.c, 0.5, 0.5, false, {}};
    if (k.areas)
      for (double a : areas) exact.areas.push_back(a / mean);
    exact.extinctionExponent = k.x;
    exact.emigrationExponent = k.b;
    exact.form = k.form;
    exact.g = k.g;
    exact.simultaneous = k.simultaneous;
    exact.rescue = k.rescue;

    UniformStream stream(2024);
    // The stream is captured by reference, so each simulated step carries on where the last one
    // stopped. Restarting it would repeat one outcome 20000 times.
    const std::function<double()> uniform = [&] { return stream(); };
    double chiSquare = 0.0, df = 0.0;
    for (unsigned from = 0; from < 8; ++from) {
      std::vector<double> start(3);
      // Starting probabilities of 0 or 1 fix the first year's state, so the second year is one
      // step from a known state.
      for (unsigned i = 0; i < 3; ++i) start[i] = exact.bit(from, i);
      std::vector<long> counts(8, 0);
      for (long s = 0; s < steps; ++s) {
        // Two years make one transition. No surveys are made, since only the occupancy is read.
        const SimulatedSurveys year = simulate_on_design(
            D, k.e, k.c, 0.5, start, 2, uniform, [](unsigned, unsigned) { return 0; }, terms);
        unsigned to = 0;
        // Patch 0 becomes the highest bit: occupancy 1, 0, 1 gives 5. This has to match the order
        // in which bit() takes a state apart, or the counts would be compared with the wrong
        // probabilities.
        for (unsigned i = 0; i < 3; ++i) to = 2 * to + static_cast<unsigned>(year.occupancy[1][i]);
        ++counts[to];
      }
      int possible = 0;
      for (unsigned to = 0; to < 8; ++to) {
        const double expected = exact.step(from, to) * static_cast<double>(steps);
        // An impossible step must never occur, and its expected count of 0 could not be divided by
        // below.
        if (expected == 0.0) {
          EXPECT_EQ(counts[to], 0) << k.name << ": " << from << " -> " << to << " cannot happen";
          continue;
        }
        ++possible;
        const double off = static_cast<double>(counts[to]) - expected;
        chiSquare += off * off / expected;
      }
      // The counts from one starting state add up to steps, which takes away one degree of
      // freedom. A state with a single possible successor adds none.
      df += possible - 1;
    }
    EXPECT_LT(chiSquare, chi_square_bound(df)) << k.name << ", " << df << " degrees of freedom";
  }
}

// One f a year: with every patch occupied for good, each year's share of detections is its f.
TEST(SurveySimulation, DetectionByYear) {
  ModelTerms terms;
  // The 0.7 passed below differs from all three values, so a simulation that used it in place of
  // the yearly ones would fail.
  terms.detectionByYear = {0.2, 0.9, 0.5};
  const DoubleMatrix D(4, 4, 0.0);
  UniformStream stream(5);
  const std::function<double()> uniform = [&] { return stream(); };
  const SimulatedSurveys data = simulate_on_design(
      D, 0.0, 0.0, 0.7, std::vector<double>(4, 1.0), 3, uniform,
      [](unsigned, unsigned) { return 5000; }, terms);
  for (unsigned t = 0; t < 3; ++t) {
    long found = 0;
    for (unsigned k = 0; k < 4; ++k) found += data.detections[t][k];
    // 4 patches x 5000 surveys. At f = 0.5 the tolerance is about 0.014, far less than the gaps
    // between the years, so values given to the wrong year would show.
    const double f = terms.detectionByYear[t], n = 20000.0;
    EXPECT_NEAR(static_cast<double>(found) / n, f, 4 * std::sqrt(f * (1 - f) / n)) << "year " << t;
  }
}

}  // namespace
}  // namespace velquorn

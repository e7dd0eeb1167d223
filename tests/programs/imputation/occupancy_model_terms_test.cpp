// The filter, the smoother, the most probable history and the drawn histories under the model's
// further terms, for a table of cases against the sums over every hidden path of
// occupancy_reference.hpp, which states each rule itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "model_terms.hpp"
#include "occupancy_filter.hpp"
#include "occupancy_reference.hpp"
#include "occupancy_smoother.hpp"
#include "state_space.hpp"

namespace velquorn {
namespace {

using namespace occupancy_reference;

// One combination of the model's terms. model_of() turns it into the numbers of a Model, and
// name() labels a failure with the combination that caused it, since the cases all run inside a
// single test.
struct TermsCase {
  ColonisationForm form;
  int order;  // 0 sequential, 1 simultaneous, 2 simultaneous with rescue
  bool areas;
  double g;
  bool byYear;
  bool isolated;  // m = 0

  std::string name() const {
    std::ostringstream s;
    s << form_name(form) << (order == 0 ? " sequential" : " simultaneous")
      << (order == 2 ? " rescue" : "") << (areas ? " areas" : "") << " g=" << g
      << (byYear ? " f by year" : "") << (isolated ? " m=0" : "");
    return s.str();
  }
};

// The full product of the settings: 3 forms, 3 orders and 2 values each of areas, g, byYear and
// isolated give 3 * 3 * 16 = 144 cases, so each term is also met in combination with the others.
std::vector<TermsCase> every_case() {
  std::vector<TermsCase> cases;
  for (ColonisationForm form :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    for (int order = 0; order < 3; ++order)
      for (bool areas : {false, true})
        for (double g : {0.0, 0.15})
          for (bool byYear : {false, true})
            for (bool isolated : {false, true})
              cases.push_back({form, order, areas, g, byYear, isolated});
  return cases;
}

// 3 patches and 4 years with partial detection and patch-years not surveyed (two in the first
// year, so the prior counts). With areas the smallest patch's extinction is capped at 1; the
// linear form's pressure passes 1 where two neighbours are occupied.
Model model_of(const TermsCase& k) {
  // The first table holds detections and the second surveys, by year and then patch. A detection
  // count may not exceed its survey count, and 0 surveys marks a patch-year without information,
  // as for patches 1 and 2 in year 0. The prior 0.25 and its complement 0.75 are exact in single
  // precision. The infinite rate at the end is how m = 0 is passed on.
  Model m{k.name(),
          {{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
          {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}},
          k.areas ? 0.45 : 0.35,
          k.form == ColonisationForm::kSigmoid  ? 0.5
          : k.form == ColonisationForm::kLinear ? 1.5
                                                : 0.9,
          0.6,
          0.25f,
          k.isolated ? std::numeric_limits<double>::infinity() : 1.0 / 180.0,
          100.0};
  if (k.areas) {
    m.areas = {0.3, 1.0, 4.0};
    m.x = 0.7;
    m.b = 0.5;
  }
  m.form = k.form;
  m.g = k.g;
  // Orders 1 and 2 are both simultaneous and only 2 adds rescue, so rescue is never combined with
  // the sequential order.
  m.simultaneous = k.order > 0;
  m.rescue = k.order == 2;
  // One value for each of the 4 years. In the other cases the vector stays empty and the constant
  // 0.6 is the only detection probability given.
  if (k.byYear) m.fByYear = {0.3, 0.8, 0.55, 0.95};
  return m;
}

// The program's side: the terms as the options resolve them, the pressures of their connectivity.
struct TermsRun {
  // The declaration order matters: members are initialised in this order, whatever the
  // constructor's list says, and pressures reads terms while weights reads data.
  SurveyData data;
  ModelTerms terms;
  PressureTable pressures;
  std::vector<float> weights;

  // Static because the constructor's initialiser list calls it before the object is complete; it
  // depends on the Model alone.
  static ModelTerms terms_of(const Model& m) {
    ModelTerms terms;
    if (!m.areas.empty()) set_relative_areas(terms, m.areas);
    terms.extinctionExponent = m.x;
    terms.emigrationExponent = m.b;
    terms.form = m.form;
    terms.outside = m.g;
    terms.order = m.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
    terms.rescue = m.rescue;
    terms.detectionByYear = m.fByYear;
    return terms;
  }

  // The emigration weights go into the dispersal matrix before the pressures are tabulated from
  // it. The patch count is fixed at 3, so this fits only models of the size model_of() makes.
  explicit TermsRun(const Model& m)
      : data(make_data(m.detections, m.surveys)),
        terms(terms_of(m)),
        pressures(emigration_weighted(build_dispersal_matrix(3, m.alpha, m.spacing), terms, 3), 3),
        weights(first_year_weights_by_id(data, m.p, FirstYearPrior::kUnsurveyedPatches)) {}
};

TEST(OccupancyModelTerms, TablesHistoryAndDrawsFollowTheSumsOverEveryHiddenPath) {
  for (const TermsCase& k : every_case()) {
    SCOPED_TRACE(k.name());
    const Model m = model_of(k);
    const Reference reference(m);
    const TermsRun run(m);
    const FilteredStates filtered =
        filter_states(run.data, run.weights, run.pressures, m.e, m.c, m.f, run.terms);
    // A copy, because normalisation works in place and the smoother and the draws below take the
    // filter's result as filter_states() returned it.
    OccupancyTables forward = filtered.tables;
    normalise_occupancy_tables(forward);
    OccupancyTables plain =
        forward_occupancy_sums(run.data, run.weights, run.pressures, m.e, m.c, m.f, run.terms);
    normalise_occupancy_tables(plain);

    // A path's weight is the joint probability of that history and the observations. Their sum is
    // therefore the likelihood and their maximum the weight of the most probable history. With 8
    // states and 4 years there are at most 8^4 = 4096 paths, few enough to keep in a map.
    double best = 0.0, total = 0.0;
    std::map<std::vector<int>, double> weight;
    reference.each_path([&](const std::vector<int>& path, double w) {
      weight[path] = w;
      best = std::max(best, w);
      total += w;
    });
    const OccupancyHistory history =
        most_probable_history(run.data, run.weights, run.pressures, m.e, m.c, m.f, run.terms);
    // No history explains the data, so there is no distribution to compare and log(total) below
    // would be minus infinity.
    if (total == 0.0) {
      // Where the caps bind a data set can be impossible.
      EXPECT_GE(filtered.tables.firstUnexplainedYear, 0);
      EXPECT_EQ(history.logProbability, -INFINITY);
      continue;
    }
    // Filtered values for year t depend on the observations up to t only, unlike the smoothed ones
    // checked further down, which are given all 4 years.
    for (int t = 0; t < 4; ++t) {
      reference.expect_year(forward, t, reference.by_paths(t), 1e-12);
      reference.expect_year(plain, t, reference.by_paths(t), 1e-12);
    }
    EXPECT_NEAR(filtered.tables.logLikelihood, std::log(total), 1e-12 * std::fabs(std::log(total)));

    OccupancyTables smoothed =
        smoothed_occupancy_sums(filtered, run.pressures, m.e, m.c, run.terms);
    normalise_occupancy_tables(smoothed);
    const auto given_all = reference.smoothed_by_paths();
    for (int t = 0; t < 4; ++t) reference.expect_year(smoothed, t, given_all[t], 1e-12);

    EXPECT_NEAR(history.logProbability, std::log(best), 1e-12 * std::fabs(std::log(best)));
    // State ids are converted to int to match the map's keys.
    const std::vector<int> path(history.states.begin(), history.states.end());
    // This must come before the lookup below, since operator[] would insert a missing path with
    // weight 0. The weight is compared and not the path itself, because two paths may tie.
    ASSERT_EQ(weight.count(path), 1u);
    EXPECT_NEAR(weight[path], best, 1e-12 * best) << "ties aside, the path is one of the best";

    // Every drawn path possible, and each year's patch frequencies within five standard errors of
    // the smoothed table.
    const unsigned K = 4000;
    const auto draws = draw_histories(filtered, run.pressures, m.e, m.c, K, 3, run.terms);
    for (const auto& draw : draws)
      ASSERT_EQ(weight.count(std::vector<int>(draw.begin(), draw.end())), 1u) << "weight 0";
    for (int t = 0; t < 4; ++t)
      for (int l = 0; l < 3; ++l) {
        double occupied = 0.0;
        for (const auto& draw : draws) occupied += reference.bit(static_cast<int>(draw[t]), l);
        const double p = smoothed.patchOccupancy[t][l];
        // For p = 0.5 the allowance is 5 * sqrt(0.25 / 4000), about 0.04. The max keeps the root
        // real when rounding leaves p just outside [0, 1], and the 1e-12 covers p at 0 or 1, where
        // the standard error vanishes.
        EXPECT_NEAR(occupied / K, p, 5.0 * std::sqrt(std::max(0.0, p * (1.0 - p)) / K) + 1e-12)
            << "year " << t << ", patch " << l;
      }
  }
}

// The simultaneous order's history on more patches and years than the paths can be listed for,
// against the recursion over the whole matrix written out from the reference.
TEST(OccupancyModelTerms, SimultaneousHistoryMatchesADenseViterbi) {
  // Five patches give 32 states, so 5 years have 32^5, about 34 million, paths, while the
  // recursion needs only 4 * 32 * 32 = 4096 transitions.
  for (bool rescue : {false, true}) {
    Model m{"",
            {{1, 0, 0, 1, 0}, {0, 0, 2, 0, 0}, {0, 1, 0, 0, 1}, {1, 0, 0, 1, 0}, {0, 0, 1, 1, 0}},
            {{1, 1, 0, 2, 1}, {1, 0, 2, 1, 1}, {0, 1, 1, 1, 2}, {1, 1, 1, 1, 0}, {2, 2, 2, 2, 2}},
            0.3,
            0.7,
            0.55,
            0.4f};
    m.areas = {2.0, 0.5, 1.0, 3.0, 0.8};
    m.x = 0.5;
    m.form = ColonisationForm::kExponential;
    m.g = 0.05;
    m.simultaneous = true;
    m.rescue = rescue;
    const Reference reference(m);
    const int S = reference.S, years = 5;
    // score[s] is the log weight of the best path ending in state s in the current year. next is
    // separate because every z still reads all the old scores.
    std::vector<double> score(S), next(S);
    for (int s = 0; s < S; ++s)
      score[s] = std::log(reference.first_weight(s) * reference.emission(0, s));
    for (int t = 1; t < years; ++t) {
      for (int z = 0; z < S; ++z) {
        // Impossible steps have logarithm minus infinity, so a state that cannot be reached keeps
        // that score and loses to any possible one.
        double top = -INFINITY;
        for (int x = 0; x < S; ++x)
          top = std::max(top, score[x] + std::log(reference.transition(x, z)));
        next[z] = top + std::log(reference.emission(t, z));
      }
      score = next;
    }
    const double best = *std::max_element(score.begin(), score.end());
    const SurveyData data = make_data(m.detections, m.surveys);
    ModelTerms terms;
    set_relative_areas(terms, m.areas);
    terms.extinctionExponent = m.x;
    terms.form = m.form;
    terms.outside = m.g;
    terms.order = EventOrder::kSimultaneous;
    terms.rescue = rescue;
    // This model sets no b, so the dispersal matrix is used without emigration weights.
    const PressureTable pressures(build_dispersal_matrix(5, m.alpha, m.spacing), 5);
    const OccupancyHistory history = most_probable_history(
        data, first_year_weights_by_id(data, m.p, FirstYearPrior::kUnsurveyedPatches), pressures,
        m.e, m.c, m.f, terms);
    EXPECT_NEAR(history.logProbability, best, 1e-12 * std::fabs(best)) << rescue;
    // Scores the returned states again with the reference's own factors, so that a correct maximum
    // reported with the wrong history would still fail.
    double path = std::log(reference.first_weight(static_cast<int>(history.states[0])) *
                           reference.emission(0, static_cast<int>(history.states[0])));
    for (int t = 1; t < years; ++t)
      path += std::log(reference.transition(static_cast<int>(history.states[t - 1]),
                                            static_cast<int>(history.states[t])) *
                       reference.emission(t, static_cast<int>(history.states[t])));
    EXPECT_NEAR(path, best, 1e-12 * std::fabs(best)) << rescue;
  }
}

}  // namespace
}  // namespace velquorn

// The occupancy model written out patch by patch, straight from its description, for the tests of
// the imputation: sums over every hidden path and a plain long-double recursion, no code shared
// with the programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "model_rules.hpp"
#include "survey_data.hpp"
#include "survey_fixture.hpp"

namespace velquorn::occupancy_reference {

using Rows = std::vector<std::vector<int>>;

struct Model {
  std::string name;
  Rows detections;
  Rows surveys;
  double e, c, f;
  float p;
  double alpha = 0.0025, spacing = 100.0;
  // The model's further terms, each from its formula: the areas A_i (empty: all 1), taken
  // relative to their geometric mean, with E_i = min(1, e a_i^-x) and connectivity S_i = sum over
  // j != i of exp(-alpha d_ij) a_j^b z_j; the form of colonisation from inside (the sigmoid's y is
  // c); colonisation from outside g; both events from last year's occupancy, with rescue; one f a
  // year (empty: f).
  std::vector<double> areas = {};
  double x = 0.0, b = 0.0;
  ColonisationForm form = ColonisationForm::kLinear;
  double g = 0.0;
  bool simultaneous = false, rescue = false;
  std::vector<double> fByYear = {};
};

inline void PrintTo(const Model& m, std::ostream* out) { *out << m.name; }

// The model written out patch by patch, straight from its description: extinctions first, then
// colonisation driven by the patches that survived them (or both from last year's occupancy).
struct Reference {
  explicit Reference(const Model& model)
      : m(model), N(static_cast<int>(model.detections[0].size())), S(1 << N) {}

  const Model& m;
  int N, S;

  int bit(int state, int patch) const { return (state >> (N - 1 - patch)) & 1; }

  double detection(int t) const { return m.fByYear.empty() ? m.f : m.fByYear[t]; }
  double relative_area(int patch) const {
    if (m.areas.empty()) return 1.0;
    double logMean = 0.0;
    for (double a : m.areas) logMean += std::log(a) / static_cast<double>(m.areas.size());
    return m.areas[patch] / std::exp(logMean);
  }
  // An extinction probability above 1 acts as 1.
  double extinction(int patch) const {
    return std::min(1.0, m.e * std::pow(relative_area(patch), -m.x));
  }
  // The chance that patch a, empty, is colonised from the occupied patches of `source`.
  double colonisation(int source, int a) const {
    double s = 0.0;
    for (int b = 0; b < N; ++b)
      if (b != a && bit(source, b))
        s += std::exp(-m.alpha * std::abs(a - b) * m.spacing) * std::pow(relative_area(b), m.b);
    double inside = std::min(1.0, m.c * s);
    if (m.form == ColonisationForm::kExponential) inside = 1.0 - std::exp(-m.c * s);
    if (m.form == ColonisationForm::kSigmoid) inside = s * s / (s * s + m.c * m.c);
    return inside + m.g * (1.0 - inside);
  }

  double first_weight(int state) const {
    float weight = 1.0f;
    for (int l = 0; l < N; ++l)
      if (m.surveys[0][l] == 0) weight *= bit(state, l) ? m.p : 1.0f - m.p;
    return weight;
  }

  double emission(int t, int state) const {
    const double f = detection(t);
    double product = 1.0;
    for (int l = 0; l < N; ++l) {
      int y = m.detections[t][l], J = m.surveys[t][l];
      product *= bit(state, l) ? std::pow(f, y) * std::pow(1.0 - f, J - y) : (y > 0 ? 0.0 : 1.0);
    }
    return product;
  }

  double transition(int from, int to) const {
    if (m.simultaneous) {
      // Each patch from last year's occupancy alone: an occupied one lost with E (times 1 - C
      // with rescue), an empty one colonised with C.
      double p = 1.0;
      for (int a = 0; a < N; ++a) {
        const double C = colonisation(from, a), E = extinction(a);
        const double occupied = bit(from, a) ? 1.0 - E * (m.rescue ? 1.0 - C : 1.0) : C;
        p *= bit(to, a) ? occupied : 1.0 - occupied;
      }
      return p;
    }
    double total = 0.0;
    for (int survivors = 0; survivors < S; ++survivors) {
      if ((survivors & ~from) != 0) continue;  // extinction cannot occupy a patch
      double p = 1.0;
      for (int l = 0; l < N; ++l)
        if (bit(from, l)) p *= bit(survivors, l) ? 1.0 - extinction(l) : extinction(l);
      for (int a = 0; a < N; ++a) {
        if (bit(survivors, a)) {
          p *= bit(to, a) ? 1.0 : 0.0;
          continue;
        }
        const double g = colonisation(survivors, a);
        p *= bit(to, a) ? g : 1.0 - g;
      }
      total += p;
    }
    return total;
  }

  // P(state in year t | observations of years 0..t), summing over every hidden path.
  std::vector<double> by_paths(int t) const {
    std::vector<double> weight(S, 0.0);
    std::vector<int> path(t + 1, 0);
    std::function<void(int, double)> walk = [&](int year, double w) {
      for (int s = 0; s < S; ++s) {
        double next = year == 0 ? first_weight(s) : w * transition(path[year - 1], s);
        next *= emission(year, s);
        path[year] = s;
        if (year == t)
          weight[s] += next;
        else
          walk(year + 1, next);
      }
    };
    walk(0, 1.0);
    return weight;
  }

  // Emission factors beyond the double range, formed in long double.
  long double long_emission(int t, int state) const {
    const long double f = detection(t);
    long double factor = 1.0L;
    for (int l = 0; l < N; ++l) {
      int y = m.detections[t][l], J = m.surveys[t][l];
      factor *= bit(state, l) ? std::pow(f, y) * std::pow(1.0L - f, J - y) : (y > 0 ? 0.0L : 1.0L);
    }
    return factor;
  }

  // The same by the plain forward recursion in long double, unscaled: wide enough for series
  // whose likelihood leaves the double range.
  std::vector<std::vector<long double>> by_recursion() const {
    const int years = static_cast<int>(m.detections.size());
    std::vector<std::vector<long double>> weights(years, std::vector<long double>(S, 0.0L));
    for (int s = 0; s < S; ++s) weights[0][s] = first_weight(s) * (long double)emission(0, s);
    for (int t = 1; t < years; ++t)
      for (int z = 0; z < S; ++z) {
        long double sum = 0.0L;
        for (int x = 0; x < S; ++x) sum += weights[t - 1][x] * transition(x, z);
        weights[t][z] = sum * long_emission(t, z);
      }
    return weights;
  }

  // Every hidden path over all the years whose joint weight (first-year weight, transitions and
  // detection likelihoods) is not 0, handed to visit(path, weight).
  void each_path(const std::function<void(const std::vector<int>&, double)>& visit) const {
    const int years = static_cast<int>(m.detections.size());
    std::vector<std::vector<double>> T(S, std::vector<double>(S));
    for (int x = 0; x < S; ++x)
      for (int z = 0; z < S; ++z) T[x][z] = transition(x, z);
    std::vector<int> path(years, 0);
    std::function<void(int, double)> walk = [&](int year, double w) {
      for (int s = 0; s < S; ++s) {
        const double next =
            (year == 0 ? first_weight(s) : w * T[path[year - 1]][s]) * emission(year, s);
        if (next == 0.0) continue;
        path[year] = s;
        if (year == years - 1)
          visit(path, next);
        else
          walk(year + 1, next);
      }
    };
    walk(0, 1.0);
  }

  // Per year, the weight of each state summed over the paths through it: P(state | all years)
  // up to one factor.
  std::vector<std::vector<double>> smoothed_by_paths() const {
    std::vector<std::vector<double>> weights(m.detections.size(), std::vector<double>(S, 0.0));
    each_path([&](const std::vector<int>& path, double w) {
      for (std::size_t t = 0; t < path.size(); ++t) weights[t][path[t]] += w;
    });
    return weights;
  }

  // The same by a plain backward recursion in long double, unscaled, times the forward weights.
  std::vector<std::vector<long double>> smoothed_by_recursion() const {
    const int years = static_cast<int>(m.detections.size());
    std::vector<std::vector<long double>> forward = by_recursion();
    std::vector<long double> backward(S, 1.0L), earlier(S);
    for (int t = years - 1;; --t) {
      for (int s = 0; s < S; ++s) forward[t][s] *= backward[s];
      if (t == 0) break;
      for (int x = 0; x < S; ++x) {
        long double sum = 0.0L;
        for (int z = 0; z < S; ++z) {
          sum += transition(x, z) * long_emission(t, z) * backward[z];
        }
        earlier[x] = sum;
      }
      backward = earlier;
    }
    return forward;
  }

  template <class W>
  void expect_year(const OccupancyTables& tables, int t, const std::vector<W>& weight,
                   double tolerance) const {
    W total = 0;
    for (int s = 0; s < S; ++s) total += weight[s];
    ASSERT_GT(total, 0) << "year " << t;
    for (int n = 0; n <= N; ++n) {
      W sum = 0;
      for (int s = 0; s < S; ++s)
        if (__builtin_popcount(s) == n) sum += weight[s];
      EXPECT_NEAR(tables.occupiedCounts[t][n], double(sum / total), tolerance)
          << "year " << t << ", " << n << " occupied";
    }
    for (int l = 0; l < N; ++l) {
      W sum = 0;
      for (int s = 0; s < S; ++s)
        if (bit(s, l)) sum += weight[s];
      EXPECT_NEAR(tables.patchOccupancy[t][l], double(sum / total), tolerance)
          << "year " << t << ", patch " << l;
    }
  }
};

// Tiny models whose hidden paths can all be listed.
const std::vector<Model> kSmallModels = {
    {"three_patches_partial_detection",
     {{1, 0, 2}, {0, 1, 0}, {2, 0, 0}},
     {{2, 2, 2}, {2, 2, 0}, {2, 2, 2}},
     0.2,
     0.5,
     0.6,
     0.5f},
    {"unsurveyed_first_year_and_later",
     {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 2}},
     {{0, 3, 1}, {2, 0, 2}, {1, 1, 0}, {0, 2, 3}},
     0.15,
     0.4,
     0.45,
     0.3f,
     1.0 / 250.0,
     100.0},
    {"two_patches_colonisation_clamped_to_one",
     {{1, 0}, {0, 0}, {0, 1}, {0, 0}, {1, 1}},
     {{1, 0}, {2, 2}, {0, 1}, {1, 1}, {3, 3}},
     0.3,
     3.0,
     0.7,
     0.35f},
    {"one_patch", {{0}, {1}, {0}, {0}}, {{0}, {2}, {3}, {1}}, 0.25, 0.9, 0.5, 0.6f},
    {"certain_detection",
     {{1, 0, 0}, {0, 0, 1}, {2, 0, 1}},
     {{1, 1, 0}, {0, 2, 1}, {2, 0, 1}},
     0.5,
     0.9,
     1.0,
     0.5f},
};

// A series of `years` lines repeating a pattern of detections among J surveys per patch.
inline Model long_series(int years, int J, double f) {
  const Rows pattern = {{J, 0, J}, {J, J, 0}, {0, J, J}, {0, J, 0}, {J, J, 0}};
  Model m{"", {}, {}, 0.2, 0.8, f, 0.5f};
  for (int t = 0; t < years; ++t) {
    const bool unsurveyed = t % 7 == 3;  // patch 2 now and then
    std::vector<int> seen = pattern[t % pattern.size()];
    if (unsurveyed) seen[2] = 0;
    m.detections.push_back(seen);
    m.surveys.push_back({J, J, unsurveyed ? 0 : J});
  }
  return m;
}

}  // namespace velquorn::occupancy_reference

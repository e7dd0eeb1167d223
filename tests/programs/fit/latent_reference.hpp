// The latent sampler's tests' fixture: a small landscape with unequal spacing and areas, data
// with partial detection and unsurveyed patch-years, and the complete-data probability of every
// hidden path written from PathSum's own statement of each rule (no code of the sampler's), with
// the paths numbered so that sampled states can be counted against them.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "covariate_cases.hpp"
#include "dispersal.hpp"
#include "field_data.hpp"
#include "fit_model.hpp"
#include "latent_states.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "survey_fixture.hpp"

namespace velquorn {

// Three patches at uneven distances and three years: patch 2 unsurveyed in year 0, patch 1 in
// year 1, detections in every year.
inline SurveyData latent_data() {
  return make_data({{1, 0, 0}, {0, 0, 2}, {0, 1, 0}}, {{2, 1, 0}, {1, 0, 3}, {2, 2, 1}});
}
// Every patch found in year 0, none surveyed after: with a colonisation probability of 1 from any
// source, a later year is either empty or, from one survivor, full, and the moves of one history
// at a time cannot pass from one to the other.
inline SurveyData locking_data() {
  return make_data({{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}, {{2, 2, 2}, {0, 0, 0}, {0, 0, 0}});
}
inline std::vector<Point> latent_points() { return {{0.0, 0.0}, {90.0, 0.0}, {250.0, 120.0}}; }
inline Landscape latent_landscape() {
  return Landscape::at_points(latent_points(), "points", false, Point{});
}
// The small patch's E = min(1, e a^-x) is 1 at e >= 0.25 and x = 1.2: a cap that binds.
inline std::vector<double> latent_areas() { return {0.3, 1.0, 4.0}; }

// The Kolmogorov-Smirnov distance, times sqrt(n), of `draws` from the density `density` (not
// normalised) on [lower, upper], its CDF integrated by the trapezoid rule on 200001 points.
template <typename Density>
double kolmogorov_smirnov(std::vector<double> draws, double lower, double upper, Density density) {
  const std::size_t points = 200001;
  const double last = static_cast<double>(points - 1);
  std::vector<double> cdf(points, 0.0), values(points);
  for (std::size_t k = 0; k < points; ++k)
    values[k] = density(lower + (upper - lower) * static_cast<double>(k) / last);
  for (std::size_t k = 1; k < points; ++k) cdf[k] = cdf[k - 1] + 0.5 * (values[k - 1] + values[k]);
  for (double& v : cdf) v /= cdf.back();
  std::sort(draws.begin(), draws.end());
  const double n = static_cast<double>(draws.size());
  double largest = 0.0;
  for (std::size_t k = 0; k < draws.size(); ++k) {
    const double place = (draws[k] - lower) / (upper - lower) * last;
    const std::size_t below = std::min(points - 2, static_cast<std::size_t>(place));
    const double F =
        cdf[below] + (cdf[below + 1] - cdf[below]) * (place - static_cast<double>(below));
    const double rank = static_cast<double>(k);
    largest = std::max({largest, std::fabs(F - rank / n), std::fabs(F - (rank + 1) / n)});
  }
  return largest * std::sqrt(n);
}

struct LatentCase {
  const char* name;
  ColonisationForm form;
  bool simultaneous, rescue;
  FitParameters x;       // y for the sigmoid form; the coefficients of the covariates below
  bool locking = false;  // locking_data, not latent_data
  // A bit for each parameter (covariate_bit) that the standardised elevation of
  // covariate_cases.hpp moves, its coefficient the next of x.coefficients.
  unsigned covariates = 0;
};

inline SurveyData case_data(const LatentCase& k) {
  return k.locking ? locking_data() : latent_data();
}

inline ModelTerms latent_terms(const LatentCase& k) {
  ModelTerms terms;
  terms.form = k.form;
  terms.order = k.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
  terms.rescue = k.rescue;
  set_relative_areas(terms, latent_areas());
  std::size_t next = 0;
  for (CovariateTarget target : kCovariateTargets)
    if (k.covariates & covariate_bit(target)) {
      add_covariates(terms, target, true, false, 1.0);
      set_coefficients(terms.covariates, target, {k.x.coefficients.at(next++)});
    }
  return terms;
}

// Every hidden path's probability with the data: in the sequential order the pair (w, z) of
// every patch in every year after the first (w the survival of the year's extinctions), in the
// simultaneous order z alone.
class PathReference {
 public:
  PathReference(const LatentCase& k, const SurveyData& data)
      : data_(data), D_(distances(k.x.m)), sum_{data_, D_, k.x.e, 0.0, k.x.f, k.x.p, true, {}} {
    const ModelTerms terms = latent_terms(k);
    sum_.take_terms(terms);
    sum_.c = k.form == ColonisationForm::kSigmoid ? k.x.y : k.x.c;
    sum_.extinctionExponent = k.x.x;
    sum_.emigrationExponent = k.x.b;
    sum_.g = k.x.g;
    sum_.fByYear = k.x.fByYear;
  }

  unsigned n() const { return data_.patchCount; }
  unsigned years() const { return data_.yearCount; }
  bool simultaneous() const { return sum_.simultaneous; }
  // The number of paths, and the index of the states' path.
  unsigned path_count() const {
    unsigned count = 1u << n();
    for (unsigned t = 1; t < years(); ++t) count *= simultaneous() ? 1u << n() : cube();
    return count;
  }
  unsigned index_of(const LatentStates& s) const {
    unsigned index = 0, scale = 1;
    for (unsigned t = 0; t < years(); ++t) {
      unsigned code = 0, base = 1;
      for (unsigned k = 0; k < n(); ++k) {
        const unsigned slot = t == 0 || simultaneous() ? s.z(t, k) : s.w(t, k) ? 2 : s.z(t, k);
        code += slot * base;
        base *= t == 0 || simultaneous() ? 2 : 3;
      }
      index += code * scale;
      scale *= base;
    }
    return index;
  }
  // The probability of path `index` with the data, by the rules as PathSum states them.
  double probability(unsigned index) const {
    std::vector<unsigned> z(years()), w(years());
    for (unsigned t = 0; t < years(); ++t) {
      const unsigned base = t == 0 || simultaneous() ? 2 : 3;
      for (unsigned k = 0; k < n(); ++k) {
        const unsigned slot = index % base;
        index /= base;
        const unsigned bit = 1u << (n() - 1 - k);
        if (slot > 0) z[t] |= bit;
        if (slot == 2) w[t] |= bit;
      }
    }
    double q = sum_.first_year(z[0]) * sum_.emission(0, z[0]);
    for (unsigned t = 1; t < years(); ++t) {
      if (simultaneous()) {
        q *= sum_.step(z[t - 1], z[t]);
      } else {
        for (unsigned k = 0; k < n(); ++k) {
          const double E = sum_.extinction(k);
          const int before = sum_.bit(z[t - 1], k), survived = sum_.bit(w[t], k);
          const int occupied = sum_.bit(z[t], k);
          q *= before ? (survived ? 1 - E : E) : (survived ? 0.0 : 1.0);
          const double C = sum_.colonisation(w[t], k);
          q *= survived ? (occupied ? 1.0 : 0.0) : (occupied ? C : 1 - C);
        }
      }
      q *= sum_.emission(t, z[t]);
    }
    return q;
  }
  // The states of path `index`.
  LatentStates states(unsigned index) const {
    LatentStates s(n(), years(), !simultaneous());
    for (unsigned t = 0; t < years(); ++t) {
      const unsigned base = t == 0 || simultaneous() ? 2 : 3;
      for (unsigned k = 0; k < n(); ++k) {
        const unsigned slot = index % base;
        index /= base;
        s.set(t, k, slot > 0, slot == 2);
      }
    }
    return s;
  }
  // The sum over every path of z alone, PathSum's likelihood.
  double likelihood() const { return sum_.likelihood(); }

  // States and data simulated by the rules as PathSum states them, `surveys` visits to each
  // patch-year, from `stream`'s uniforms (53 bits of each word).
  template <typename Stream>
  std::pair<LatentStates, SurveyData> simulate(const std::vector<std::vector<int>>& surveys,
                                               Stream& stream) const {
    const auto uniform = [&stream] {
      return (static_cast<double>(stream() >> 11) + 0.5) / 9007199254740992.0;
    };
    LatentStates s(n(), years(), !simultaneous());
    std::vector<std::vector<int>> detections(years(), std::vector<int>(n(), 0));
    std::vector<unsigned> z(years(), 0);
    for (unsigned t = 0; t < years(); ++t) {
      unsigned w = 0;
      if (t == 0) {
        for (unsigned k = 0; k < n(); ++k)
          if (uniform() < sum_.p) z[0] |= 1u << (n() - 1 - k);
      } else if (simultaneous()) {
        for (unsigned k = 0; k < n(); ++k) {
          const double C = sum_.colonisation(z[t - 1], k), E = sum_.extinction(k);
          const int was = sum_.bit(z[t - 1], k);
          const double occupied = was * (1 - E * (1 - (sum_.rescue ? 1 : 0) * C)) + (1 - was) * C;
          if (uniform() < occupied) z[t] |= 1u << (n() - 1 - k);
        }
      } else {
        for (unsigned k = 0; k < n(); ++k)
          if (sum_.bit(z[t - 1], k) && uniform() < 1 - sum_.extinction(k)) w |= 1u << (n() - 1 - k);
        z[t] = w;
        for (unsigned k = 0; k < n(); ++k)
          if (!sum_.bit(w, k) && uniform() < sum_.colonisation(w, k)) z[t] |= 1u << (n() - 1 - k);
      }
      const double f = sum_.fByYear.empty() ? sum_.f : sum_.fByYear[t];
      for (unsigned k = 0; k < n(); ++k) {
        s.set(t, k, sum_.bit(z[t], k) != 0, t > 0 && !simultaneous() && sum_.bit(w, k) != 0);
        if (sum_.bit(z[t], k))
          for (int visit = 0; visit < surveys[t][k]; ++visit) detections[t][k] += uniform() < f;
      }
    }
    return {s, make_data(detections, surveys)};
  }

 private:
  unsigned cube() const { return n() == 0 ? 1 : static_cast<unsigned>(std::pow(3, n()) + 0.5); }
  // exp(-d / m) between the points, written out here.
  static DoubleMatrix distances(double m) {
    const std::vector<Point> points = latent_points();
    DoubleMatrix D(points.size(), points.size(), 0.0);
    for (std::size_t l = 0; l < points.size(); ++l)
      for (std::size_t k = 0; k < points.size(); ++k)
        if (l != k)
          D[l][k] =
              m == 0.0
                  ? 0.0
                  : std::exp(-std::hypot(points[l].x - points[k].x, points[l].y - points[k].y) / m);
    return D;
  }

  SurveyData data_;
  DoubleMatrix D_;
  PathSum sum_;
};

}  // namespace velquorn

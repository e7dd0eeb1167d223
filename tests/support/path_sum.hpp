// The likelihood written out path by path from the model, sharing no code with the library: the
// first-year prior on the patches it covers, extinctions first, then colonisation from the patches
// that survived them (or both from last year's occupancy), every year's detections; only paths
// through the kept states count. For checking the recursions on a few patches and years.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "field_data.hpp"
#include "matrix.hpp"
#include "model_rules.hpp"
#include "model_terms.hpp"

namespace velquorn {

struct PathSum {
  const SurveyData& data;
  const DoubleMatrix& D;  // D[l][k]: what an occupied patch l adds to the pressure on patch k
  double e, c, f, p;
  bool everyPatch = false;          // the prior on every patch, not only the unsurveyed ones
  std::vector<unsigned char> kept;  // empty: every state
  // The other terms of the model, each from its formula: relative areas a_i (empty: all 1) with
  // E_i = min(1, e a_i^-x) and connectivity S_i = sum over j != i of D[j][i] a_j^b z_j; the form
  // of colonisation (the sigmoid's y is c); colonisation from outside g; the order of a year's
  // events with rescue; one f per year (empty: f).
  std::vector<double> areas = {};
  double extinctionExponent = 0.0, emigrationExponent = 0.0;
  ColonisationForm form = ColonisationForm::kLinear;
  double g = 0.0;
  bool simultaneous = false, rescue = false;
  std::vector<double> fByYear = {};
  // The covariates of extinction, colonisation, detection and the first-year prior (in that
  // order): each patch's row of values u_i (empty: none) and the coefficients beta, moving
  // E_i = min(1, e a_i^-x exp(b.u_i)), the target's connectivity to q_i S_i with
  // q_i = exp(b.u_i), logit f_it = logit f_t + b.u_i and logit p_i = logit p + b.u_i.
  std::vector<std::vector<double>> covariateRows[4] = {};
  std::vector<double> coefficients[4] = {};

  // The terms of a run as the library's type holds them (their values only: every rule is
  // stated below).
  void take_terms(const ModelTerms& t) {
    areas = t.relativeAreas;
    extinctionExponent = t.extinctionExponent;
    emigrationExponent = t.emigrationExponent;
    form = t.form;
    g = t.outside;
    simultaneous = t.order == EventOrder::kSimultaneous;
    rescue = t.rescue;
    fByYear = t.detectionByYear;
    for (unsigned k = 0; k < 4; ++k) {
      const CovariateEffect& effect = t.covariates.effects[k];
      covariateRows[k].clear();
      coefficients[k] = effect.coefficients;
      const std::size_t width = effect.names.size();
      for (std::size_t at = 0; width > 0 && at < effect.design.size(); at += width)
        covariateRows[k].emplace_back(effect.design.begin() + static_cast<long>(at),
                                      effect.design.begin() + static_cast<long>(at + width));
    }
  }
  // beta . u_k of covariate set `which` (0 extinction, 1 colonisation, 2 detection, 3 first year).
  double eta(unsigned which, unsigned k) const {
    double sum = 0.0;
    if (covariateRows[which].empty()) return sum;
    for (std::size_t j = 0; j < coefficients[which].size(); ++j)
      sum += coefficients[which][j] * covariateRows[which][k][j];
    return sum;
  }
  static double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }
  static double logit(double q) { return std::log(q / (1.0 - q)); }

  unsigned n() const { return data.patchCount; }
  int bit(unsigned state, unsigned k) const { return (state >> (n() - 1 - k)) & 1; }
  bool keeps(unsigned state) const { return kept.empty() || kept[state] != 0; }

  double emission(unsigned t, unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k) {
      double ft = fByYear.empty() ? f : fByYear[t];
      if (!covariateRows[2].empty()) ft = logistic(logit(ft) + eta(2, k));
      const int y = data.detections[t][k], J = data.surveys[t][k];
      value *= bit(x, k) ? std::pow(ft, y) * std::pow(1 - ft, J - y) : (y > 0 ? 0.0 : 1.0);
    }
    return value;
  }
  double area(unsigned k) const { return areas.empty() ? 1.0 : areas[k]; }
  double extinction(unsigned k) const {
    return std::min(1.0, e * std::pow(area(k), -extinctionExponent) * std::exp(eta(0, k)));
  }
  // The probability that patch k, if empty, is colonised from the occupied patches of y.
  double colonisation(unsigned y, unsigned k) const {
    double S = 0.0;
    for (unsigned l = 0; l < n(); ++l)
      if (l != k && bit(y, l)) S += D[l][k] * std::pow(area(l), emigrationExponent);
    S *= std::exp(eta(1, k));  // the target's quality
    double col = std::min(1.0, c * S);
    if (form == ColonisationForm::kExponential) col = 1 - std::exp(-c * S);
    if (form == ColonisationForm::kSigmoid) col = S * S / (S * S + c * c);
    return col + g * (1 - col);
  }
  double first_year(unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k)
      if (everyPatch || data.surveys[0][k] == 0) {
        const double pk = covariateRows[3].empty() ? p : logistic(logit(p) + eta(3, k));
        value *= bit(x, k) ? pk : 1 - pk;
      }
    return value;
  }
  // Extinctions take x to y, then colonisation from the survivors y takes y to z; or, in the
  // simultaneous order, every patch's next state from x alone.
  double step(unsigned x, unsigned z) const {
    if (simultaneous) {
      double q = 1.0;
      for (unsigned k = 0; k < n(); ++k) {
        const double C = colonisation(x, k), E = extinction(k);
        const double occupied =
            bit(x, k) * (1 - E * (1 - (rescue ? 1 : 0) * C)) + (1 - bit(x, k)) * C;
        q *= bit(z, k) ? occupied : 1 - occupied;
      }
      return q;
    }
    double total = 0.0;
    for (unsigned y = 0; y < (1u << n()); ++y) {
      if (!keeps(y)) continue;  // the year's two matrices are both over the kept states
      double q = 1.0;
      for (unsigned k = 0; k < n(); ++k) {
        const double E = extinction(k);
        q *= bit(x, k) ? (bit(y, k) ? 1 - E : E) : (bit(y, k) ? 0.0 : 1.0);
        const double C = colonisation(y, k);
        q *= bit(y, k) ? (bit(z, k) ? 1.0 : 0.0) : (bit(z, k) ? C : 1 - C);
      }
      total += q;
    }
    return total;
  }
  double likelihood() const {
    return likelihood_where([](const std::vector<unsigned>&) { return true; });
  }
  // The same over the paths (a state a year) that `counts` takes: with the likelihood, the
  // probability of an event given every year's data.
  template <class Counts>
  double likelihood_where(Counts counts) const {
    const unsigned S = 1u << n(), Y = data.yearCount;
    double total = 0.0;
    std::vector<unsigned> path(Y, 0);
    for (unsigned index = 0; index < std::pow(S, Y); ++index) {
      unsigned rest = index;
      bool inside = true;
      for (unsigned t = 0; t < Y; ++t) path[t] = rest % S, rest /= S, inside &= keeps(path[t]);
      if (!inside || !counts(path)) continue;
      double q = first_year(path[0]) * emission(0, path[0]);
      for (unsigned t = 1; t < Y; ++t) q *= step(path[t - 1], path[t]) * emission(t, path[t]);
      total += q;
    }
    return total;
  }
};

}  // namespace velquorn

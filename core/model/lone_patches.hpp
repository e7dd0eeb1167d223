// Patches that no colonist reaches from another patch, the groups of one patch of a landscape that
// splits: ln L of them all by each patch's own two-state recursion, which gives what the recursion
// over a group's 2^1 states gives, to rounding, without building one for each patch.
#pragma once

#include <vector>

#include "field_data.hpp"
#include "forward.hpp"
#include "model_rules.hpp"
#include "model_terms.hpp"

namespace velquorn {

class LonePatches {
 public:
  // `data` and `terms` of the lone patches alone (group_survey_data and group_model_terms of
  // their patches); the terms' x and g are set_extinction_exponent's and
  // set_outside_colonisation's, their detection by year set_detection's.
  LonePatches(SurveyData data, ModelTerms terms);

  // The parts a fit moves between calls, each kept until it is set again: the detection factors
  // of f (or of each year's f), the first-year weights of p, each patch's area factor of x, and g.
  void set_detection(double f, const std::vector<double>& fByYear);
  void set_first_year(float p, FirstYearPrior prior);
  void set_extinction_exponent(double x);
  void set_outside_colonisation(double g) { terms_.outside = g; }
  // The coefficients of one parameter's covariates, with what they move at the f, p and x last
  // set (colonisation's move nothing here: no colonist reaches a lone patch from inside).
  void set_coefficients(CovariateTarget target, const std::vector<double>& coefficients);

  // The sum over the patches of ln L at (e, c), c being y in the sigmoid form: -inf when a
  // patch's data are impossible, NaN when any patch's is (as StructuredForward gives each).
  double log_likelihood(double e, double c);
  unsigned patch_count() const { return data_.patchCount; }
  // Each patch's own ln L in the last log_likelihood, in the order of the patches: they add up to
  // its sum, to rounding.
  const std::vector<double>& patch_log_likelihoods() const { return patchLog_; }
  // Adds to yearTerms (Y) the sum over the patches of each year's ln p(year t's data | the other
  // years' data) at (e, c), by each patch's forward and backward pass over its two states (as
  // LeaveYearOut takes them over a group's states).
  void add_year_terms(double e, double c, std::vector<double>& yearTerms) const;

 private:
  SurveyData data_;
  ModelTerms terms_;
  PatchEmissions emissions_;
  std::vector<double> patchScales_;  // each patch's share of the years' scales, summed
  std::vector<double> emptyWeight_, occupiedWeight_;  // the first-year weights of each patch
  double f_ = 1.0;
  float p_ = 0.5f;
  FirstYearPrior prior_ = FirstYearPrior::kEveryPatch;
  std::vector<double> extinctionFactors_;  // a_i^(-x) exp(beta_E . u_i)
  bool uniformExtinction_ = true;
  // Each patch's pair of state probabilities, empty then occupied, side by side, and the
  // extinction probabilities of a call.
  std::vector<double> pairs_, ep_;
  std::vector<double> patchLog_;
};

}  // namespace velquorn

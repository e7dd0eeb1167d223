// The forward recursion of the hidden Markov model, rescaled every year so that it can neither
// overflow nor underflow: it returns ln L, the log-probability of the detection data.
#pragma once

#include <optional>
#include <vector>

#include "field_data.hpp"
#include "hmm_factors.hpp"
#include "large_allocator.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "simultaneous_step.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The forward recursion with the transition applied by the structured operators, over all 2^N
// states or, with a kept mask, restricted to the kept states (the dropped ones are zeroed after the
// extinction step and after the colonisation step, as the matrices over the kept states give).
// The detection factors are a product over patches, so each patch's factors are divided by the
// larger of the two; the year's scale is the sum of the logarithms of those divisors.
struct PatchEmissions {
  std::vector<PatchFactors> years;  // Y
  std::vector<double> logScale;     // Y; -inf: no state explains the year
};
PatchEmissions build_patch_emissions(const SurveyData& data, double f);
// With one detection probability per year (fByYear[t]; empty: f in every year).
PatchEmissions build_patch_emissions(const SurveyData& data, double f,
                                     const std::vector<double>& fByYear);
// Under the terms: their detection by year, and each patch's own f_it where they have detection
// covariates.
PatchEmissions build_patch_emissions(const SurveyData& data, double f, const ModelTerms& terms);
// The same, with each patch's share of the years' scales, summed over the years, put in
// patchLogScales (N): what a patch's own ln L takes from them.
PatchEmissions build_patch_emissions(const SurveyData& data, double f, const ModelTerms& terms,
                                     std::vector<double>& patchLogScales);
// Year t's detection factors patch by patch under f and the terms, as the emissions take them.
YearPatchTerms year_detection_terms(const SurveyData& data, double f, const ModelTerms& terms,
                                    unsigned t);

// Multiplies each state's entry of v (2^N, id order) by the product of its patches' factors.
void multiply_state_factors(double* v, const PatchFactors& factors, unsigned n);

// One recursion per (e, c) on a fixed data set: the first-year vector is formed once, and every
// call reuses the same few vectors of 2^N doubles.
class StructuredForward {
 public:
  // firstYearWeight: 2^N weights in id order (0 for the states not kept); kept: empty for all
  // states, otherwise 2^N flags.
  // The pressures are those of the terms' connectivity (emigration_weighted); the terms' areas,
  // form, outside colonisation and order shape every year (their detection by year is the
  // emissions').
  StructuredForward(const PressureTable& pressures, const PatchEmissions& emissions,
                    const std::vector<float>& firstYearWeight, std::vector<unsigned char> kept,
                    const ModelTerms& terms = {});
  // ln L for (e, c), as the dense recursion through the transition matrix of these states gives it;
  // c is y in the sigmoid form.
  double log_likelihood(double e, double c);
  // The terms that a fit moves between calls on the same pressures and emissions: x, which sets
  // each patch's extinction factor, and g, which enters the pressure alone. Either gives what a
  // recursion built with the new terms gives, to the bit.
  void set_extinction_exponent(double x);
  void set_outside_colonisation(double g) { terms_.outside = g; }
  // The coefficients of the extinction or the colonisation covariates, which set each patch's
  // extinction factor or quality alone (detection's and the first year's are in the emissions and
  // the first-year weights the recursion is built on).
  void set_coefficients(CovariateTarget target, const std::vector<double>& coefficients);
  // The year (from 0) in which the last log_likelihood found that no state explains the data so
  // far, where it gave -inf; -1 otherwise.
  int impossible_year() const { return impossibleYear_; }
  // The largest table of colonisation factors a cell multiplies out for its years, in bytes
  // (0: none; each year then enumerates the supersets with its detection factors folded in).
  void set_tabulation_limit(double bytes) { tabulationLimit_ = bytes; }

  // What a pass that carries several cells at once shares with this one.
  const PressureTable& pressures() const { return pressures_; }
  const PatchEmissions& emissions() const { return emissions_; }
  const std::vector<unsigned char>& kept() const { return kept_; }
  const std::vector<double>& first_year() const { return first_; }
  double first_log_scale() const { return firstLogScale_; }
  const std::vector<double>& year_factors() const { return yearFactors_; }
  double tabulation_limit() const { return tabulationLimit_; }
  // Whether a pass of several cells can carry this one's years: the sequential order.
  bool takes_lanes() const { return !step_; }
  // a_i^(-x) exp(beta_E . u_i) of each patch, 1 without areas and extinction covariates.
  const std::vector<double>& extinction_factors() const { return extinctionFactors_; }
  ColonisationPressure colonisation_pressure(double c) const {
    return velquorn::colonisation_pressure(terms_, c);
  }

 private:
  const PressureTable& pressures_;
  const PatchEmissions& emissions_;
  std::vector<unsigned char> kept_;
  std::vector<double> first_;  // the first-year vector, divided by its largest entry
  double firstLogScale_;       // what that division and the first year's scale took out
  StateVector F_, G_;
  ColonisationOperator colonisation_;
  // Where they fit, each later year's detection factors per state (Y - 1 rows of 2^N), so that a
  // cell can multiply out its colonisation factors once for all its years.
  std::vector<double> yearFactors_;
  double tabulationLimit_;
  int impossibleYear_ = -1;
  ModelTerms terms_;
  std::vector<double> extinctionFactors_;  // a_i^(-x) exp(beta_E . u_i)
  bool uniformExtinction_;
  std::optional<SimultaneousStep> step_;  // the simultaneous order
  std::vector<double> ep_;
};

// Divides the S entries of F by their largest magnitude, so that a recursion rescaled every year
// can neither overflow nor underflow, and returns the logarithm of that divisor (log 0 = -inf
// when every entry is 0).
double rescale_by_largest(double* F, std::size_t S);

// The stored value of a grid cell (e, c): ln L(e, c) by the rescaled forward recursion over
// `forward`'s states, plus a table's fixed offset, the same for every cell of a run (0 for the
// likelihood itself).
inline double grid_cell_value(StructuredForward& forward, double offset, double e, double c) {
  return forward.log_likelihood(e, c) + offset;
}

}  // namespace velquorn

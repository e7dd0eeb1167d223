// Each year's share of the likelihood left out of the others: ln p(year t's data | the other
// years' data) for every year t, by one forward pass that keeps each year's predicted vector and
// one backward pass, for the model comparison of the fit's draws. These terms do not sum to ln L.
#pragma once

#include <vector>

#include "forward.hpp"
#include "large_allocator.hpp"
#include "model_terms.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// ln L - ln L_{-t}, L_{-t} the likelihood of the same data with year t unsurveyed. With alpha_t^-
// the vector carried into year t (the first-year weights for t = 0) and beta_t the probability of
// the later years' data from each state of year t, L = sum over s of alpha_t^-(s) E_t(s) beta_t(s)
// and L_{-t} = sum over s of alpha_t^-(s) beta_t(s), E_t the year's detection factors: the term is
// the logarithm of their ratio, in which the rescaling of both vectors (each divided by its
// largest entry every year, so that no series underflows) cancels. The work vectors are kept
// between calls.
class LeaveYearOut {
 public:
  // Adds each year's term of one recursion (the whole landscape's, or one isolated group's, whose
  // terms then add up to the landscape's) to yearTerms (Y entries): its pressures under `terms`
  // (emigration_weighted), its detection factors and its first-year weights (2^N, id order), at
  // (e, c), c being y in the sigmoid form, in either order of a year's events.
  void add_terms(const PressureTable& pressures, const PatchEmissions& emissions,
                 const std::vector<float>& firstYearWeight, const ModelTerms& terms, double e,
                 double c, std::vector<double>& yearTerms);

  // The bytes add_terms keeps for `patchCount` patches and `years` years: a vector of 2^N doubles
  // for each year and two more, and the simultaneous order's work.
  static double work_bytes(unsigned patchCount, unsigned years, const ModelTerms& terms);

 private:
  StateVector predicted_;  // Y x 2^N: alpha_t^-, each divided by its largest entry
  StateVector work_, beta_;
};

}  // namespace velquorn

// The one-year transition in the simultaneous order, applied to a vector over all 2^N states
// without forming its matrix: every patch's next state drawn from last year's occupancy z, an
// occupied patch lost with E_i (times 1 - C_i(z) with the rescue effect), an empty one colonised
// with C_i(z).
//
// Without rescue the step passes through the 3^N pairs (z, colonised patches): each source state
// writes its colonisation outcomes into a ternary vector (digit 0 empty, 1 colonised, 2 occupied
// in z), and then every digit 2 is resolved by its patch's extinction, one digit at a time, the
// vector shrinking to 2^N. About 4 x 3^N operations and 3^N doubles; every term is a product of
// probabilities, so no weight is signed or divided. With rescue an occupied patch's fate depends
// on the whole of z, so each source state spreads over all 2^N targets: 2 x 4^N operations.
#pragma once

#include <vector>

#include "large_allocator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

class SimultaneousStep {
 public:
  SimultaneousStep(const PressureTable& pressures, bool rescue);
  // out = in T; in and out must not overlap. ep: each patch's extinction probability.
  void forward(const double* in, double* out, const double* ep,
               const ColonisationPressure& pressure);
  // out = T in; in and out must not overlap.
  void backward(const double* in, double* out, const double* ep,
                const ColonisationPressure& pressure);

  // The bytes the step keeps beside its caller's vectors.
  static double work_bytes(unsigned patchCount, bool rescue);

 private:
  // The colonisation probability of each patch from the occupied patches of z (an occupied one's
  // counts only with rescue), by bit (index N - 1 - patch).
  void colonisation_by_bit(StateId z, const ColonisationPressure& pressure);
  // The weights and ternary places of the colonisation outcomes of source z's empty patches,
  // starting from `weight`: count() of them.
  std::size_t outcomes(StateId z, double weight);

  const PressureTable& pressures_;
  unsigned n_;
  bool rescue_;
  std::vector<double> byBit_;                      // colonisation probabilities, by bit
  std::vector<StateId> lowTernary_, highTernary_;  // the ternary value of a bit mask's halves
  StateVector ternary_;                            // 3^N, without rescue
  std::vector<double> weights_;                    // 2^N
  std::vector<StateId> places_;                    // 2^N, without rescue
};

}  // namespace velquorn

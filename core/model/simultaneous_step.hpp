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
// Shared among threads (threads.hpp), each number is added in the same order on any count.
#pragma once

#include <cstdint>
#include <vector>

#include "large_allocator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// 3^k, and the ternary value of every mask of `bits` bits from `firstBit` (bit b counting 3^b):
// the places of the ternary vector, shared with the step's maximum (simultaneous_max_step.hpp).
StateId power_of_three(unsigned k);
std::vector<StateId> ternary_table(unsigned bits, unsigned firstBit);

class SimultaneousStep {
 public:
  SimultaneousStep(const PressureTable& pressures, bool rescue);
  // out = in T; in and out must not overlap. ep: each patch's extinction probability.
  void forward(const double* in, double* out, const double* ep,
               const ColonisationPressure& pressure);
  // out = T in; in and out must not overlap.
  void backward(const double* in, double* out, const double* ep,
                const ColonisationPressure& pressure);

  // The bytes the step keeps beside its caller's vectors, at the present thread count.
  static double work_bytes(unsigned patchCount, bool rescue);

 private:
  // What one thread keeps: the colonisation probabilities of a source by bit (index N - 1 -
  // patch, every patch's, an occupied one's used only with rescue), and its outcomes' weights and
  // ternary places.
  struct Work {
    std::vector<double> byBit;
    std::vector<double> weights;
    std::vector<StateId> places;
  };
  Work& work(unsigned thread);
  template <class Body>
  void each(std::int64_t count, bool shared, Body body);
  void colonisation_by_bit(StateId z, const ColonisationPressure& pressure, double* byBit) const;
  // The weights and ternary places of the colonisation outcomes of source z's empty patches,
  // starting from `weight`: returns their count.
  std::size_t outcomes(StateId z, double weight, Work& w) const;
  void target_run(StateId z, StateId first, unsigned bits, double weight, const double* ep,
                  Work& w) const;
  void resolve_digits(const double* ep, bool shared);
  void expand_digits(const double* ep, bool shared);

  const PressureTable& pressures_;
  unsigned n_;
  bool rescue_;
  std::vector<StateId> lowTernary_, highTernary_;  // the ternary value of a bit mask's halves
  StateVector ternary_;                            // 3^N, without rescue
  StateVector spare_;                              // the second vector of shared digit passes
  std::vector<Work> works_;
};

}  // namespace velquorn

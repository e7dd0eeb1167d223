// The max-product counterpart of the simultaneous order's yearly step (simultaneous_step.hpp), for
// the most probable history: in logarithms, out[z] = max over x of in[x] + ln T(x, z), with the x
// that attains it, without forming the matrix.
//
// Without rescue each pair (x, z) passes through exactly one ternary place (digit 2 where x is
// occupied, z's own bit elsewhere), so the two stages of the summing step with a maximum in place
// of each sum are exact: about 4 x 3^N operations, 3^N scores and their sources. With rescue an
// occupied patch's fate depends on the whole of x, so every source is taken over directly: 2 x
// 4^N operations.
#pragma once

#include <cstdint>
#include <vector>

#include "large_allocator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

class SimultaneousMaxStep {
 public:
  SimultaneousMaxStep(const PressureTable& pressures, bool rescue);
  // in and out in logarithms (-inf: impossible), each over the 2^N states; in and out must not
  // overlap. from[z] receives the x of the maximum (of equal ones, the same one on every run; 0
  // where out[z] is -inf). ep: each patch's extinction probability.
  void forward(const double* in, double* out, std::uint32_t* from, const double* ep,
               const ColonisationPressure& pressure);

  // The bytes the step keeps beside its caller's vectors.
  static double work_bytes(unsigned patchCount, bool rescue);

 private:
  // By bit (index N - 1 - patch), the logarithms of the chances that the patch is occupied and
  // empty next year from x: for an empty patch ln C_k(x) and ln(1 - C_k(x)); for an occupied one
  // (needed with rescue only) ln(1 - L_k) and ln L_k, L_k its simultaneous loss.
  void log_factors_by_bit(StateId x, const double* ep, const ColonisationPressure& pressure);

  const PressureTable& pressures_;
  unsigned n_;
  bool rescue_;
  std::vector<double> logOne_, logZero_;  // by bit: ln P(bit 1 next year), ln P(bit 0)
  std::vector<StateId> lowTernary_, highTernary_;
  StateVector scores_;                  // 3^N, without rescue
  std::vector<std::uint32_t> sources_;  // 3^N, without rescue
  std::vector<double> weights_;         // 2^N: one source's outcomes
  std::vector<StateId> places_;         // 2^N, without rescue
};

}  // namespace velquorn

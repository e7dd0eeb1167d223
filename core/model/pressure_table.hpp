// What every form of the colonisation step shares: the states as bit masks, the pressure sums of
// every state, the pressure that turns them into probabilities, a diagonal of patch factors, and
// the factors of one source state's patches built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "large_allocator.hpp"
#include "matrix.hpp"
#include "model_rules.hpp"

namespace velquorn {

// A state as a bit mask over the N patches, patch 0 the most significant bit (the state id).
using StateId = std::uint64_t;

inline StateId full_state_count(unsigned patchCount) { return StateId{1} << patchCount; }
inline StateId patch_bit(unsigned patchCount, unsigned patch) {
  return StateId{1} << (patchCount - 1 - patch);
}

// The most patches the operators take; beyond it the state counts leave the int range in which
// the programs report them. Memory (operator_memory_bytes, which the programs check against the
// machine's) bounds N long before on most machines.
inline constexpr unsigned kMaxOperatorPatches = 30;

// The pressure sums s_k(y) = sum over the occupied patches l != k of y of D[l][k], for every
// state y and patch k (2^N x N doubles). They do not depend on c, a source or a die-off factor,
// so a run builds them once.
class PressureTable {
 public:
  // Rows 0 .. N-1 of D (a source row N, if any, is not used).
  PressureTable(const DoubleMatrix& D, unsigned patchCount);
  unsigned patch_count() const { return n_; }
  StateId state_count() const { return full_state_count(n_); }
  const double* operator[](StateId y) const { return values_.data() + y * n_; }

 private:
  unsigned n_;
  StateVector values_;
};

// How a pressure sum becomes a colonisation probability: g_k(y) = min((s_k(y) + source[k]) x
// scale, 1), capped at each use, in the linear form; the other forms and colonisation from outside
// as colonisation_probability_of gives them. The estimators take scale = c; a die-off factor r
// gives c r; an outside source of strength s adds source[k] = s D[N][k]. A target's quality q_k
// (colonisation covariates) multiplies its connectivity, the source's share included, before the
// form is applied.
struct ColonisationPressure {
  double scale = 0.0;
  const double* source = nullptr;  // N values, or none
  ColonisationForm form = ColonisationForm::kLinear;
  double halfSaturation = 0.0;      // y of the sigmoid form
  double outside = 0.0;             // g, colonisation from outside the network
  const double* quality = nullptr;  // N values, or none: no multiplication at all
};

// The colonisation probability of patch k, empty in a state with pressure sums `sums`.
inline double colonisation_probability_of(const double* sums, unsigned k,
                                          const ColonisationPressure& pressure) {
  double connectivity = pressure.source ? sums[k] + pressure.source[k] : sums[k];
  if (pressure.quality) connectivity = quality_connectivity(connectivity, pressure.quality[k]);
  if (pressure.form == ColonisationForm::kLinear && pressure.outside == 0.0)
    return colonisation_probability(connectivity * pressure.scale);
  return with_outside_colonisation(
      inside_colonisation(pressure.form, connectivity, pressure.scale, pressure.halfSaturation),
      pressure.outside);
}

// A diagonal that is a product over patches: patch k contributes empty[k] or occupied[k]. A
// factor of exactly 0 removes every state it applies to before anything is multiplied.
struct PatchFactors {
  std::vector<double> empty;
  std::vector<double> occupied;
};

// The factors of patch k, empty in a source state with pressure sums `sums`, staying empty
// (1 - g) and being colonised (g), each times the diagonal's factor of that outcome when there is
// one.
inline void colonisation_factor_pair(const double* sums, unsigned k,
                                     const ColonisationPressure& pressure,
                                     const PatchFactors* factors, double* stay, double* colonised) {
  const double g = colonisation_probability_of(sums, k, pressure);
  *stay = 1.0 - g;
  *colonised = g;
  if (factors) {
    *stay *= factors->empty[k];
    *colonised *= factors->occupied[k];
  }
}

// The products over the free patches of a source state, in the order of their subsets (`count`
// of them), extended by one more free patch above them: entry i stays empty, count + i is
// colonised.
inline void add_free_patch(double* products, std::size_t& count, double stay, double colonised) {
  for (std::size_t i = 0; i < count; ++i) {
    products[count + i] = products[i] * colonised;
    products[i] *= stay;
  }
  count *= 2;
}

// The dense block of a source state y's lowest `bits` bits: for each target pattern of them the
// product of their factors, 0 where an occupied patch would be emptied (an occupied patch's own
// factor belongs to the state's product). False when no target is possible.
inline bool fill_source_block(const double* sums, StateId y, unsigned patchCount, unsigned bits,
                              const ColonisationPressure& pressure, const PatchFactors* factors,
                              double* block) {
  std::size_t width = 1;
  block[0] = 1.0;
  for (unsigned j = 0; j < bits; ++j) {
    double stay = 0.0, colonised = 1.0;
    if ((y & (StateId{1} << j)) == 0) {
      colonisation_factor_pair(sums, patchCount - 1 - j, pressure, factors, &stay, &colonised);
      if (stay == 0.0 && colonised == 0.0) return false;
    }
    for (std::size_t i = 0; i < width; ++i) {
      block[width + i] = block[i] * colonised;
      block[i] *= stay;
    }
    width *= 2;
  }
  return true;
}

// The product of a diagonal's occupied factors over the occupied patches of a state, by one
// multiplication: the products over every subset of the lower and of the upper half of the bits
// are tabulated when the factors change.
class OccupiedProducts {
 public:
  explicit OccupiedProducts(unsigned patchCount)
      : n_(patchCount),
        halfBits_(patchCount / 2),
        low_(std::size_t{1} << halfBits_),
        high_(std::size_t{1} << (patchCount - halfBits_)) {}
  void fill(const PatchFactors& factors) {
    fill_half(factors, low_, 0);
    fill_half(factors, high_, halfBits_);
  }
  double of(StateId y) const {
    return low_[y & ((StateId{1} << halfBits_) - 1)] * high_[y >> halfBits_];
  }

 private:
  void fill_half(const PatchFactors& factors, std::vector<double>& table, unsigned firstBit) {
    table[0] = 1.0;
    for (std::size_t sub = 1; sub < table.size(); ++sub) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub)) + firstBit;
      table[sub] = table[sub & (sub - 1)] * factors.occupied[n_ - 1 - bit];
    }
  }
  unsigned n_, halfBits_;
  std::vector<double> low_, high_;
};

}  // namespace velquorn

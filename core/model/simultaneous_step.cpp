#include "simultaneous_step.hpp"

#include <algorithm>
#include <cmath>

#include "errors.hpp"

namespace velquorn {

namespace {

StateId power_of_three(unsigned k) {
  StateId p = 1;
  for (unsigned i = 0; i < k; ++i) p *= 3;
  return p;
}

// The ternary value of the bits of `mask` from `firstBit`, each bit b counting 3^b.
std::vector<StateId> ternary_table(unsigned bits, unsigned firstBit) {
  std::vector<StateId> table(std::size_t{1} << bits, 0);
  for (std::size_t sub = 1; sub < table.size(); ++sub) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub));
    table[sub] = table[sub & (sub - 1)] + power_of_three(bit + firstBit);
  }
  return table;
}

}  // namespace

SimultaneousStep::SimultaneousStep(const PressureTable& pressures, bool rescue)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      rescue_(rescue),
      byBit_(pressures.patch_count()),
      weights_(pressures.state_count()) {
  if (rescue_) return;
  lowTernary_ = ternary_table(n_ / 2, 0);
  highTernary_ = ternary_table(n_ - n_ / 2, n_ / 2);
  ternary_.assign(power_of_three(n_), 0.0);
  places_.assign(pressures.state_count(), 0);
}

double SimultaneousStep::work_bytes(unsigned patchCount, bool rescue) {
  const double states = std::ldexp(1.0, static_cast<int>(patchCount));
  if (rescue) return states * sizeof(double);
  return std::pow(3.0, patchCount) * sizeof(double) + states * (sizeof(double) + sizeof(StateId));
}

void SimultaneousStep::colonisation_by_bit(StateId z, const ColonisationPressure& pressure) {
  const double* sums = pressures_[z];
  for (unsigned b = 0; b < n_; ++b) {
    const unsigned k = n_ - 1 - b;
    byBit_[b] = colonisation_probability_of(sums, k, pressure);
  }
}

std::size_t SimultaneousStep::outcomes(StateId z, double weight) {
  const unsigned half = n_ / 2;
  const StateId lowMask = (StateId{1} << half) - 1;
  weights_[0] = weight;
  places_[0] = 2 * (lowTernary_[z & lowMask] + highTernary_[z >> half]);
  std::size_t count = 1;
  StateId digit = 1;
  for (unsigned b = 0; b < n_; ++b, digit *= 3) {
    if ((z >> b) & 1) continue;
    const double g = byBit_[b];
    for (std::size_t i = 0; i < count; ++i) {
      weights_[count + i] = weights_[i] * g;
      places_[count + i] = places_[i] + digit;
      weights_[i] *= 1.0 - g;
    }
    count *= 2;
  }
  return count;
}

void SimultaneousStep::forward(const double* in, double* out, const double* ep,
                               const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  if (rescue_) {
    std::fill(out, out + S, 0.0);
    for (StateId z = 0; z < S; ++z) {
      if (in[z] == 0.0) continue;
      colonisation_by_bit(z, pressure);
      weights_[0] = in[z];
      for (unsigned b = 0; b < n_; ++b) {
        const StateId width = StateId{1} << b;
        const double g = byBit_[b];
        const double lost = (z >> b) & 1 ? simultaneous_loss(ep[n_ - 1 - b], g, true) : 1.0 - g;
        const double kept = 1.0 - lost;
        for (StateId i = 0; i < width; ++i) {
          weights_[width + i] = weights_[i] * kept;
          weights_[i] *= lost;
        }
      }
      for (StateId t = 0; t < S; ++t) out[t] += weights_[t];
    }
    return;
  }

  // Each (z, colonised patches) has its own ternary place, so the outcomes are written, not added.
  double* u = ternary_.data();
  std::fill(ternary_.begin(), ternary_.end(), 0.0);
  for (StateId z = 0; z < S; ++z) {
    if (in[z] == 0.0) continue;
    colonisation_by_bit(z, pressure);
    const std::size_t count = outcomes(z, in[z]);
    for (std::size_t i = 0; i < count; ++i) u[places_[i]] = weights_[i];
  }
  // Digit b resolved, the digits below it already binary: the entry (high, digit, low) moves to
  // (high, bit, low). Taking `high` upwards reads every entry before it is overwritten.
  StateId highCount = power_of_three(n_);
  for (unsigned b = 0; b < n_; ++b) {
    highCount /= 3;
    const StateId low = StateId{1} << b;
    const double e = ep[n_ - 1 - b], keep = 1.0 - e;
    for (StateId high = 0; high < highCount; ++high) {
      const double* from = u + high * 3 * low;
      double* to = u + high * 2 * low;
      for (StateId l = 0; l < low; ++l) {
        const double empty = from[l], colonised = from[low + l], occupied = from[2 * low + l];
        to[l] = empty + e * occupied;
        to[low + l] = colonised + keep * occupied;
      }
    }
  }
  std::copy(u, u + S, out);
}

void SimultaneousStep::backward(const double* in, double* out, const double* ep,
                                const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  if (rescue_) {
    for (StateId z = 0; z < S; ++z) {
      colonisation_by_bit(z, pressure);
      weights_[0] = 1.0;
      for (unsigned b = 0; b < n_; ++b) {
        const StateId width = StateId{1} << b;
        const double g = byBit_[b];
        const double lost = (z >> b) & 1 ? simultaneous_loss(ep[n_ - 1 - b], g, true) : 1.0 - g;
        const double kept = 1.0 - lost;
        for (StateId i = 0; i < width; ++i) {
          weights_[width + i] = weights_[i] * kept;
          weights_[i] *= lost;
        }
      }
      double total = 0.0;
      for (StateId t = 0; t < S; ++t) total += weights_[t] * in[t];
      out[z] = total;
    }
    return;
  }

  // The forward step's transpose: every digit expanded from the highest down, then each source
  // gathers its outcomes. Taking `high` downwards reads every entry before it is overwritten.
  double* u = ternary_.data();
  std::copy(in, in + S, u);
  StateId highCount = 1;
  for (unsigned b = n_; b-- > 0;) {
    const StateId low = StateId{1} << b;
    const double e = ep[n_ - 1 - b], keep = 1.0 - e;
    for (StateId high = highCount; high-- > 0;) {
      const double* from = u + high * 2 * low;
      double* to = u + high * 3 * low;
      for (StateId l = low; l-- > 0;) {
        const double empty = from[l], occupied = from[low + l];
        to[2 * low + l] = e * empty + keep * occupied;
        to[low + l] = occupied;
        to[l] = empty;
      }
    }
    highCount *= 3;
  }
  for (StateId z = 0; z < S; ++z) {
    colonisation_by_bit(z, pressure);
    const std::size_t count = outcomes(z, 1.0);
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) total += weights_[i] * u[places_[i]];
    out[z] = total;
  }
}

}  // namespace velquorn

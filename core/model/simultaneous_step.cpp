#include "simultaneous_step.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "errors.hpp"
#include "threads.hpp"

namespace velquorn {

StateId power_of_three(unsigned k) {
  StateId p = 1;
  for (unsigned i = 0; i < k; ++i) p *= 3;
  return p;
}

std::vector<StateId> ternary_table(unsigned bits, unsigned firstBit) {
  std::vector<StateId> table(std::size_t{1} << bits, 0);
  for (std::size_t sub = 1; sub < table.size(); ++sub) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub));
    table[sub] = table[sub & (sub - 1)] + power_of_three(bit + firstBit);
  }
  return table;
}

namespace {

// With rescue, the targets of one source are shared among threads in runs of this many, each
// run's factors of its low bits built by the thread that takes it.
constexpr unsigned kRunBits = 10;

}  // namespace

SimultaneousStep::SimultaneousStep(const PressureTable& pressures, bool rescue)
    : pressures_(pressures), n_(pressures.patch_count()), rescue_(rescue) {
  if (rescue_) return;
  lowTernary_ = ternary_table(n_ / 2, 0);
  highTernary_ = ternary_table(n_ - n_ / 2, n_ / 2);
  ternary_.assign(power_of_three(n_), 0.0);
}

double SimultaneousStep::work_bytes(unsigned patchCount, bool rescue) {
  const double states = std::ldexp(1.0, static_cast<int>(patchCount));
  const double threads = static_cast<double>(thread_count());
  if (rescue) return threads * (states + patchCount) * sizeof(double);
  const double ternary = std::pow(3.0, patchCount) * sizeof(double);
  // Shared among threads, the digits are resolved from one vector into a second.
  return ternary * (thread_count() > 1 ? 5.0 / 3.0 : 1.0) +
         threads * states * (sizeof(double) + sizeof(StateId));
}

SimultaneousStep::Work& SimultaneousStep::work(unsigned thread) {
  if (works_.size() < thread_count()) works_.resize(thread_count());
  Work& w = works_[thread];
  const StateId S = pressures_.state_count();
  const StateId length = rescue_ ? std::min<StateId>(S, StateId{1} << kRunBits) : S;
  if (w.weights.size() != length) {
    w.byBit.assign(n_, 0.0);
    w.weights.assign(length, 0.0);
    if (!rescue_) w.places.assign(S, 0);
  }
  return w;
}

void SimultaneousStep::colonisation_by_bit(StateId z, const ColonisationPressure& pressure,
                                           double* byBit) const {
  const double* sums = pressures_[z];
  for (unsigned b = 0; b < n_; ++b)
    byBit[b] = colonisation_probability_of(sums, n_ - 1 - b, pressure);
}

std::size_t SimultaneousStep::outcomes(StateId z, double weight, Work& w) const {
  const unsigned half = n_ / 2;
  const StateId lowMask = (StateId{1} << half) - 1;
  double* weights = w.weights.data();
  StateId* places = w.places.data();
  weights[0] = weight;
  places[0] = 2 * (lowTernary_[z & lowMask] + highTernary_[z >> half]);
  std::size_t count = 1;
  StateId digit = 1;
  for (unsigned b = 0; b < n_; ++b, digit *= 3) {
    if ((z >> b) & 1) continue;
    const double g = w.byBit[b];
    for (std::size_t i = 0; i < count; ++i) {
      weights[count + i] = weights[i] * g;
      places[count + i] = places[i] + digit;
      weights[i] *= 1.0 - g;
    }
    count *= 2;
  }
  return count;
}

// With rescue, the factors of the targets `first` .. `first` + 2^bits of source z (the bits
// above `bits` fixed by `first`), starting from `weight`, into w.weights.
void SimultaneousStep::target_run(StateId z, StateId first, unsigned bits, double weight,
                                  const double* ep, Work& w) const {
  auto lost = [&](unsigned b) {
    const double g = w.byBit[b];
    return (z >> b) & 1 ? simultaneous_loss(ep[n_ - 1 - b], g, true) : 1.0 - g;
  };
  for (unsigned b = bits; b < n_; ++b) weight *= (first >> b) & 1 ? 1.0 - lost(b) : lost(b);
  double* weights = w.weights.data();
  weights[0] = weight;
  for (unsigned b = 0; b < bits; ++b) {
    const StateId width = StateId{1} << b;
    const double gone = lost(b), kept = 1.0 - gone;
    for (StateId i = 0; i < width; ++i) {
      weights[width + i] = weights[i] * kept;
      weights[i] *= gone;
    }
  }
}

// body(i, work) for every i of [0, count), each computed alone: on this thread, or shared among
// the threads (no parallel region at all when not shared, which tiny groups of patches call
// for every year).
template <class Body>
void SimultaneousStep::each(std::int64_t count, bool shared, Body body) {
  if (!shared) {
    for (std::int64_t i = 0; i < count; ++i) body(i, works_[0]);
    return;
  }
#pragma omp parallel num_threads(thread_count())
  {
    Work& w = works_[static_cast<unsigned>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 16)
    for (std::int64_t i = 0; i < count; ++i) body(i, w);
  }
}

void SimultaneousStep::forward(const double* in, double* out, const double* ep,
                               const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  const bool shared = shares_work(n_);
  const unsigned threads = shared ? thread_count() : 1;
  for (unsigned t = 0; t < threads; ++t) work(t);
  if (rescue_) {
    // Each thread adds every source into its own runs of targets, in the sources' order.
    const unsigned bits = std::min(n_, kRunBits);
    const auto runs = static_cast<std::int64_t>(S >> bits);
    std::fill(out, out + S, 0.0);
    each(runs, shared, [&](std::int64_t run, Work& w) {
      const StateId first = static_cast<StateId>(run) << bits;
      for (StateId z = 0; z < S; ++z) {
        if (in[z] == 0.0) continue;
        colonisation_by_bit(z, pressure, w.byBit.data());
        target_run(z, first, bits, in[z], ep, w);
        double* to = out + first;
        for (StateId i = 0; i < (StateId{1} << bits); ++i) to[i] += w.weights[i];
      }
    });
    return;
  }

  // Each (z, colonised patches) has its own ternary place, so the outcomes are written, not added.
  double* u = ternary_.data();
  std::fill(ternary_.begin(), ternary_.end(), 0.0);
  each(static_cast<std::int64_t>(S), shared, [&](std::int64_t source, Work& w) {
    const auto z = static_cast<StateId>(source);
    if (in[z] == 0.0) return;
    colonisation_by_bit(z, pressure, w.byBit.data());
    const std::size_t count = outcomes(z, in[z], w);
    for (std::size_t i = 0; i < count; ++i) u[w.places[i]] = w.weights[i];
  });
  resolve_digits(ep, shared);
  std::copy(ternary_.data(), ternary_.data() + S, out);
}

// Digit b resolved, the digits below it already binary: the entry (high, digit, low) moves to
// (high, bit, low). Taking `high` upwards reads every entry before it is overwritten; shared among
// threads, each pass goes from one vector into the other instead.
void SimultaneousStep::resolve_digits(const double* ep, bool shared) {
  double* from = ternary_.data();
  double* to = from;
  if (shared) {
    spare_.resize(2 * (ternary_.size() / 3));
    to = spare_.data();
  }
  StateId highCount = power_of_three(n_);
  for (unsigned b = 0; b < n_; ++b) {
    highCount /= 3;
    const StateId low = StateId{1} << b;
    const double e = ep[n_ - 1 - b], keep = 1.0 - e;
    auto pass = [&](StateId high) {
      const double* a = from + high * 3 * low;
      double* c = to + high * 2 * low;
      for (StateId l = 0; l < low; ++l) {
        const double empty = a[l], colonised = a[low + l], occupied = a[2 * low + l];
        c[l] = empty + e * occupied;
        c[low + l] = colonised + keep * occupied;
      }
    };
    if (shared) {
      const auto highs = static_cast<std::int64_t>(highCount);
#pragma omp parallel for schedule(static) num_threads(thread_count())
      for (std::int64_t h = 0; h < highs; ++h) pass(static_cast<StateId>(h));
    } else {
      for (StateId high = 0; high < highCount; ++high) pass(high);
    }
    if (shared) std::swap(from, to);
  }
  if (shared && from != ternary_.data())
    std::copy(from, from + pressures_.state_count(), ternary_.data());
}

// The forward step's transpose: every digit expanded from the highest down (taking `high`
// downwards reads every entry before it is overwritten; shared, from one vector into the other).
void SimultaneousStep::expand_digits(const double* ep, bool shared) {
  double* from = ternary_.data();
  double* to = from;
  if (shared) {
    spare_.resize(ternary_.size());
    to = spare_.data();
  }
  StateId highCount = 1;
  for (unsigned b = n_; b-- > 0;) {
    const StateId low = StateId{1} << b;
    const double e = ep[n_ - 1 - b], keep = 1.0 - e;
    auto pass = [&](StateId high) {
      const double* a = from + high * 2 * low;
      double* c = to + high * 3 * low;
      for (StateId l = low; l-- > 0;) {
        const double empty = a[l], occupied = a[low + l];
        c[2 * low + l] = e * empty + keep * occupied;
        c[low + l] = occupied;
        c[l] = empty;
      }
    };
    if (shared) {
      const auto highs = static_cast<std::int64_t>(highCount);
#pragma omp parallel for schedule(static) num_threads(thread_count())
      for (std::int64_t h = 0; h < highs; ++h) pass(static_cast<StateId>(h));
    } else {
      for (StateId high = highCount; high-- > 0;) pass(high);
    }
    if (shared) std::swap(from, to);
    highCount *= 3;
  }
  if (shared && from != ternary_.data()) std::copy(from, from + ternary_.size(), ternary_.data());
}

void SimultaneousStep::backward(const double* in, double* out, const double* ep,
                                const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  const bool shared = shares_work(n_);
  const unsigned threads = shared ? thread_count() : 1;
  for (unsigned t = 0; t < threads; ++t) work(t);
  const auto sources = static_cast<std::int64_t>(S);
  if (rescue_) {
    const unsigned bits = std::min(n_, kRunBits);
    const StateId runLength = StateId{1} << bits;
    each(sources, shared, [&](std::int64_t source, Work& w) {
      const auto z = static_cast<StateId>(source);
      colonisation_by_bit(z, pressure, w.byBit.data());
      double total = 0.0;
      for (StateId first = 0; first < S; first += runLength) {
        target_run(z, first, bits, 1.0, ep, w);
        for (StateId i = 0; i < runLength; ++i) total += w.weights[i] * in[first + i];
      }
      out[z] = total;
    });
    return;
  }

  std::copy(in, in + S, ternary_.data());
  expand_digits(ep, shared);
  const double* u = ternary_.data();
  each(sources, shared, [&](std::int64_t source, Work& w) {
    const auto z = static_cast<StateId>(source);
    colonisation_by_bit(z, pressure, w.byBit.data());
    const std::size_t count = outcomes(z, 1.0, w);
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) total += w.weights[i] * u[w.places[i]];
    out[z] = total;
  });
}

}  // namespace velquorn

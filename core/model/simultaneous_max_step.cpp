/*
 * Carries the best log score of each state over one year: out[z] is the largest in[x] plus the log
 * probability of going from x to z, and from[z] is an x that attains it. With rescue, each source
 * with a finite score is compared against all targets. Without it, the sources are first spread
 * over 3^N intermediate places, which are then folded patch by patch into 2^N states. The choice
 * is fixed at construction, which allocates the arrays it needs.
 */
#include "simultaneous_max_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.hpp"
#include "simultaneous_step.hpp"

namespace velquorn {

namespace {

const double kImpossible = -std::numeric_limits<double>::infinity();

}  // namespace

SimultaneousMaxStep::SimultaneousMaxStep(const PressureTable& pressures, bool rescue)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      rescue_(rescue),
      logOne_(pressures.patch_count()),
      logZero_(pressures.patch_count()),
      weights_(pressures.state_count()) {
  // Source ids are kept in 32 bits.
  VELQUORN_BUG_CHECK(n_ <= 32);
  if (rescue_) return;
  lowTernary_ = ternary_table(n_ / 2, 0);
  highTernary_ = ternary_table(n_ - n_ / 2, n_ / 2);
  scores_.assign(power_of_three(n_), kImpossible);
  sources_.assign(power_of_three(n_), 0);
  places_.assign(pressures.state_count(), 0);
}

double SimultaneousMaxStep::work_bytes(unsigned patchCount, bool rescue) {
  const double states = std::ldexp(1.0, static_cast<int>(patchCount));
  if (rescue) return states * sizeof(double);
  // Ten patches need 59049 x 12 + 1024 x 16 = 724972 bytes here; the small per-patch vectors and
  // half tables are left out.
  return std::pow(3.0, patchCount) * (sizeof(double) + sizeof(std::uint32_t)) +
         states * (sizeof(double) + sizeof(StateId));
}

void SimultaneousMaxStep::log_factors_by_bit(StateId x, const double* ep,
                                             const ColonisationPressure& pressure) {
  const double* sums = pressures_[x];
  for (unsigned b = 0; b < n_; ++b) {
    const unsigned k = n_ - 1 - b;
    const double g = colonisation_probability_of(sums, k, pressure);
    // An occupied patch stays occupied with one minus its loss, and an empty one is filled with g.
    // A probability of 0 becomes a log of minus infinity, which the later sums carry along.
    const double one = (x >> b) & 1 ? 1.0 - simultaneous_loss(ep[k], g, rescue_) : g;
    logOne_[b] = std::log(one);
    logZero_[b] = std::log(1.0 - one);
  }
}

void SimultaneousMaxStep::forward(const double* in, double* out, std::uint32_t* from,
                                  const double* ep, const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  if (rescue_) {
    // out is filled before in is read, so the two must not share storage.
    std::fill(out, out + S, kImpossible);
    std::fill(from, from + S, 0u);
    for (StateId x = 0; x < S; ++x) {
      if (!(in[x] > kImpossible)) continue;
      log_factors_by_bit(x, ep, pressure);
      weights_[0] = in[x];
      for (unsigned b = 0; b < n_; ++b) {
        const StateId width = StateId{1} << b;
        for (StateId i = 0; i < width; ++i) {
          weights_[width + i] = weights_[i] + logOne_[b];
          weights_[i] += logZero_[b];
        }
      }
      // Sources come in ascending order and the test is strict, so a tie keeps the lowest x; a
      // state that no source reaches keeps minus infinity and source 0.
      for (StateId z = 0; z < S; ++z)
        if (weights_[z] > out[z]) {
          out[z] = weights_[z];
          from[z] = static_cast<std::uint32_t>(x);
        }
    }
    return;
  }

  // Each (x, colonised patches) has its own ternary place, so the outcomes are written, not
  // compared.
  std::fill(scores_.begin(), scores_.end(), kImpossible);
  std::fill(sources_.begin(), sources_.end(), 0u);
  const unsigned half = n_ / 2;
  const StateId lowMask = (StateId{1} << half) - 1;
  for (StateId x = 0; x < S; ++x) {
    if (!(in[x] > kImpossible)) continue;
    log_factors_by_bit(x, ep, pressure);
    weights_[0] = in[x];
    // In base 3, digit 2 marks a patch occupied in the source, 1 a colonised one and 0 one that
    // stays empty. With two patches and x = 01 the start is 2, and colonising the free upper bit
    // gives 2 + 3 = 5.
    places_[0] = 2 * (lowTernary_[x & lowMask] + highTernary_[x >> half]);
    std::size_t count = 1;
    StateId digit = 1;
    for (unsigned b = 0; b < n_; ++b, digit *= 3) {
      if ((x >> b) & 1) continue;
      for (std::size_t i = 0; i < count; ++i) {
        weights_[count + i] = weights_[i] + logOne_[b];
        places_[count + i] = places_[i] + digit;
        weights_[i] += logZero_[b];
      }
      count *= 2;
    }
    for (std::size_t i = 0; i < count; ++i) {
      scores_[places_[i]] = weights_[i];
      sources_[places_[i]] = static_cast<std::uint32_t>(x);
    }
  }
  // Digit b resolved, the digits below it already binary: the entry (high, digit, low) moves to
  // (high, bit, low), the better of its two ways there kept. Taking `high` upwards reads every
  // entry before it is overwritten.
  double* u = scores_.data();
  std::uint32_t* source = sources_.data();
  StateId highCount = power_of_three(n_);
  for (unsigned b = 0; b < n_; ++b) {
    highCount /= 3;
    const StateId low = StateId{1} << b;
    // Without rescue, the loss of an occupied patch is taken from its ep alone, so it can be
    // settled here, after the sources have been merged.
    const double e = ep[n_ - 1 - b];
    const double logLost = std::log(e), logKept = std::log(1.0 - e);
    for (StateId high = 0; high < highCount; ++high) {
      const StateId f = high * 3 * low, t = high * 2 * low;
      for (StateId l = 0; l < low; ++l) {
        const double empty = u[f + l], colonised = u[f + low + l];
        const double lost = logLost + u[f + 2 * low + l], kept = logKept + u[f + 2 * low + l];
        const std::uint32_t emptyFrom = source[f + l], colonisedFrom = source[f + low + l],
                            occupiedFrom = source[f + 2 * low + l];
        // A target patch is empty because it stayed so or was lost, and occupied because it was
        // colonised or kept. Ties go to the source in which the patch was empty.
        const bool lostWins = lost > empty, keptWins = kept > colonised;
        u[t + l] = lostWins ? lost : empty;
        source[t + l] = lostWins ? occupiedFrom : emptyFrom;
        u[t + low + l] = keptWins ? kept : colonised;
        source[t + low + l] = keptWins ? occupiedFrom : colonisedFrom;
      }
    }
  }
  std::copy(u, u + S, out);
  for (StateId z = 0; z < S; ++z) from[z] = out[z] > kImpossible ? source[z] : 0u;
}

}  // namespace velquorn

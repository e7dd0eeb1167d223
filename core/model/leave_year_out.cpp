/*
 * Computes, for each year, the log probability of that year's detections given the detections of
 * all the other years. A forward pass stores every year's state vector as it stands before that
 * year's own detections are applied. A backward pass then carries the evidence of the later years,
 * and where the two meet the year's term is the ratio of a sum with the year's detection factors
 * to one without them. Both passes must apply the same yearly step, the backward one transposed,
 * and they share the working vectors held by the object.
 */
#include "leave_year_out.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "colonisation_operator.hpp"
#include "errors.hpp"
#include "model_rules.hpp"
#include "simultaneous_step.hpp"
#include "threads.hpp"
#include "transition_operators.hpp"

namespace velquorn {

namespace {

// out = T in for the simultaneous order with rescue, where `in` is 0 outside the states that
// `factors` allow (a patch found that year occupied, one that cannot have been missed empty):
// each source's chance of every allowed target, a product over the patches, summed against `in`
// over those targets alone. The general step sums over all 2^N targets of each of the 2^N
// sources, where a year's detections leave only a few.
void rescue_backward(const PressureTable& pressures, const PatchFactors& factors,
                     const ColonisationPressure& pressure, const std::vector<double>& ep,
                     const double* in, double* out) {
  const unsigned n = pressures.patch_count();
  const StateId S = pressures.state_count();
  StateId ones = 0;
  std::vector<unsigned> freePatches;
  // -1 marks a free patch; 0 and 1 are the one occupancy the year's detections allow.
  std::vector<int> fixedTo(n, -1);
  for (unsigned k = 0; k < n; ++k) {
    // Neither occupancy is possible for this patch, so no target state is allowed and every
    // source's sum is 0.
    if (factors.empty[k] == 0.0 && factors.occupied[k] == 0.0) {
      std::fill(out, out + S, 0.0);
      return;
    }
    if (factors.empty[k] == 0.0) {
      fixedTo[k] = 1;
      ones |= patch_bit(n, k);
    } else if (factors.occupied[k] == 0.0) {
      fixedTo[k] = 0;
    } else {
      freePatches.push_back(k);
    }
  }
  // The allowed targets in the order the weights are built: bit b of the index the free patch b.
  const std::size_t count = std::size_t{1} << freePatches.size();
  // Each free patch doubles the list. With three patches, patch 0 fixed occupied and the others
  // free, it becomes 100, 110, 101, 111.
  std::vector<StateId> targets(count, ones);
  for (std::size_t b = 0; b < freePatches.size(); ++b) {
    const std::size_t width = std::size_t{1} << b;
    for (std::size_t j = 0; j < width; ++j)
      targets[width + j] = targets[j] | patch_bit(n, freePatches[b]);
  }
  const bool shared = shares_work(n);
#pragma omp parallel if (shared) num_threads(thread_count())
  {
    // The buffers are per thread, and each source writes its own element of `out`, so the threads
    // need no locking.
    std::vector<double> weights(count), occupied(n);
#pragma omp for schedule(static)
    for (std::int64_t source = 0; source < static_cast<std::int64_t>(S); ++source) {
      const auto z = static_cast<StateId>(source);
      const double* sums = pressures[z];
      double weight = 1.0;
      for (unsigned k = 0; k < n; ++k) {
        const double C = colonisation_probability_of(sums, k, pressure);
        occupied[k] = (z & patch_bit(n, k)) != 0 ? 1.0 - simultaneous_loss(ep[k], C, true) : C;
        // Fixed patches contribute the same factor to every allowed target, so they are multiplied
        // once into the starting weight.
        if (fixedTo[k] >= 0) weight *= fixedTo[k] == 1 ? occupied[k] : 1.0 - occupied[k];
      }
      weights[0] = weight;
      for (std::size_t b = 0; b < freePatches.size(); ++b) {
        const std::size_t width = std::size_t{1} << b;
        const double kept = occupied[freePatches[b]], lost = 1.0 - kept;
        for (std::size_t j = 0; j < width; ++j) {
          // The upper half must be written before weights[j] is scaled by `lost`. With chances 0.7
          // and 0.2 for two free patches, 1 becomes 0.3, 0.7 and then 0.24, 0.56, 0.06, 0.14, in
          // the order of `targets`.
          weights[width + j] = weights[j] * kept;
          weights[j] *= lost;
        }
      }
      double total = 0.0;
      for (std::size_t j = 0; j < count; ++j) total += weights[j] * in[targets[j]];
      out[z] = total;
    }
  }
}

}  // namespace

double LeaveYearOut::work_bytes(unsigned patchCount, unsigned years, const ModelTerms& terms) {
  // One vector takes 8 x 2^N bytes; there is one per year in predicted_, plus work_ and beta_.
  // With 10 patches and 20 years that is 8192 x 22 = 180224 bytes.
  double bytes = std::ldexp(8.0, static_cast<int>(patchCount)) * (static_cast<double>(years) + 2.0);
  if (terms.order == EventOrder::kSimultaneous)
    bytes += SimultaneousStep::work_bytes(patchCount, terms.rescue);
  return bytes;
}

// Results are added to yearTerms, so the caller sets its starting values and may accumulate
// several calls in it.
void LeaveYearOut::add_terms(const PressureTable& pressures, const PatchEmissions& emissions,
                             const std::vector<float>& firstYearWeight, const ModelTerms& terms,
                             double e, double c, std::vector<double>& yearTerms) {
  const unsigned n = pressures.patch_count();
  const StateId S = pressures.state_count();
  const std::size_t years = emissions.logScale.size();
  VELQUORN_BUG_CHECK(firstYearWeight.size() == S && yearTerms.size() == years);
  if (years == 0) return;

  // The year's step, as the imputation's smoother takes it both ways.
  ColonisationOperator colonisation(
      pressures, choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kAny));
  const ColonisationPressure pressure = colonisation_pressure(terms, c);
  const std::vector<double> factors = extinction_area_factors(terms, n);
  const bool uniform = uniform_extinction(factors);
  const double ep = capped_extinction(e);
  const std::vector<double> patchEp = patch_extinctions(factors, e);
  std::optional<SimultaneousStep> step;
  if (terms.order == EventOrder::kSimultaneous) step.emplace(pressures, terms.rescue);

  predicted_.resize(years * S);
  work_.resize(S);
  beta_.resize(S);
  double* first = predicted_.data();
  for (StateId s = 0; s < S; ++s) first[s] = static_cast<double>(firstYearWeight[s]);
  rescale_by_largest(first, S);
  for (std::size_t t = 0; t + 1 < years; ++t) {
    const double* carried = predicted_.data() + t * S;
    double* next = predicted_.data() + (t + 1) * S;
    // Worked on as a copy, because the row in predicted_ has to stay free of year t's own
    // detections for the backward pass.
    std::copy(carried, carried + S, work_.begin());
    multiply_state_factors(work_.data(), emissions.years[t], n);
    rescale_by_largest(work_.data(), S);
    if (step) {
      step->forward(work_.data(), next, patchEp.data(), pressure);
    } else {
      // Extinction comes before colonisation here; the backward pass applies the two in the
      // opposite order.
      if (uniform)
        extinction_forward(work_.data(), n, ep);
      else
        extinction_forward(work_.data(), n, patchEp.data());
      colonisation.forward(work_.data(), next, pressure);
    }
    rescale_by_largest(next, S);
  }

  // After the last year there is nothing left to explain, so every state starts with 1.
  std::fill(beta_.begin(), beta_.end(), 1.0);
  for (std::size_t t = years; t-- > 0;) {
    const double* carried = predicted_.data() + t * S;
    // work = E_t beta_t, which the step takes back into year t - 1.
    std::copy(beta_.begin(), beta_.end(), work_.begin());
    multiply_state_factors(work_.data(), emissions.years[t], n);
    double with = 0.0, without = 0.0;
    for (StateId s = 0; s < S; ++s) {
      with += carried[s] * work_[s];
      without += carried[s] * beta_[s];
    }
    // The rescalings multiply both sums alike and cancel in the ratio. For one patch with carried
    // {1, 0.5}, beta {1, 1} and detection factors {1, 0.25}, the sums are 1.125 and 1.5 and the
    // ratio 0.75. If only `with` is 0 its logarithm is -inf; if both are 0 the difference is NaN.
    yearTerms[t] += emissions.logScale[t] + std::log(with) - std::log(without);
    if (t == 0) break;
    // work_ has just been multiplied by this same year's factors, which makes it 0 outside the
    // allowed targets as rescue_backward requires.
    if (step && terms.rescue) {
      rescue_backward(pressures, emissions.years[t], pressure, patchEp, work_.data(), beta_.data());
    } else if (step) {
      step->backward(work_.data(), beta_.data(), patchEp.data(), pressure);
    } else {
      colonisation.backward(work_.data(), beta_.data(), pressure);
      if (uniform)
        extinction_backward(beta_.data(), n, ep);
      else
        extinction_backward(beta_.data(), n, patchEp.data());
    }
    rescale_by_largest(beta_.data(), S);
  }
}

}  // namespace velquorn

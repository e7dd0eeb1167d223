#include "occupancy_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "errors.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "threads.hpp"

namespace velquorn {

YearTransition::YearTransition(const PressureTable& pressures, const ModelTerms& terms, double e,
                               double c)
    : n_(pressures.patch_count()),
      colonisation_(pressures,
                    choose_colonisation(n_, kNoColonisationTable, ColonisationOrder::kAny)),
      pressure_(terms, c),
      ep_(capped_extinction(e)) {
  const std::vector<double> factors = extinction_area_factors(terms, n_);
  uniform_ = uniform_extinction(factors);
  if (!uniform_ || terms.order == EventOrder::kSimultaneous)
    patchEp_ = patch_extinctions(factors, e);
  if (terms.order == EventOrder::kSimultaneous) step_.emplace(pressures, terms.rescue);
}

void YearTransition::forward(double* in, double* out) {
  if (step_) {
    step_->forward(in, out, patchEp_.data(), pressure_);
    return;
  }
  if (uniform_)
    extinction_forward(in, n_, ep_);
  else
    extinction_forward(in, n_, patchEp_.data());
  colonisation_.forward(in, out, pressure_);
}

void YearTransition::backward(const double* in, double* out) {
  if (step_) {
    step_->backward(in, out, patchEp_.data(), pressure_);
    return;
  }
  colonisation_.backward(in, out, pressure_);
  if (uniform_)
    extinction_backward(out, n_, ep_);
  else
    extinction_backward(out, n_, patchEp_.data());
}

void add_to_occupancy_row(OccupancyTables& tables, unsigned t, const double* weights) {
  const unsigned N = static_cast<unsigned>(tables.patchOccupancy.columns());
  const StateId S = full_state_count(N);
  double* counts = tables.occupiedCounts[t];
  double* patches = tables.patchOccupancy[t];
  if (shares_work(N)) {
    // One sum a thread at a time, over the states in increasing order as below: the same bits.
    // Adding a weight of 0 to a sum that starts at 0 changes nothing.
    each_index(N + 1, true, [&](std::size_t sum) {
      if (sum == N) {
        for (StateId s = 0; s < S; ++s) counts[__builtin_popcountll(s)] += weights[s];
        return;
      }
      double total = patches[sum];
      const StateId bit = patch_bit(N, static_cast<unsigned>(sum));
      for (StateId run = bit; run < S; run += 2 * bit)
        for (StateId s = run; s < run + bit; ++s) total += weights[s];
      patches[sum] = total;
    });
    return;
  }
  for (StateId s = 0; s < S; ++s) {
    if (weights[s] == 0.0) continue;
    counts[__builtin_popcountll(s)] += weights[s];
    for (unsigned l = 0; l < N; ++l)
      if ((s & patch_bit(N, l)) != 0) patches[l] += weights[s];
  }
}

namespace {

// The forward pass on the structured operators. `year` receives each year's state weights,
// divided by their largest (all 0 from a year that no reachable state explains on).
template <class Year>
OccupancyTables structured_forward(const SurveyData& data,
                                   const std::vector<float>& firstYearWeight,
                                   const PressureTable& pressures, double e, double c, double f,
                                   const ModelTerms& modelTerms, Year year) {
  const unsigned N = data.patchCount;
  const StateId S = full_state_count(N);
  const double impossible = -std::numeric_limits<double>::infinity();
  OccupancyTables tables;
  tables.occupiedCounts = DoubleMatrix(data.yearCount, N + 1, 0.0);
  tables.patchOccupancy = DoubleMatrix(data.yearCount, N, 0.0);

  // F is the forward vector divided by its largest entry; G the weights carried into a year,
  // then their logarithms times the year's detection factors.
  StateVector F(S, 0.0), G(S, 0.0);
  YearTransition transition(pressures, modelTerms, e, c);
  const bool shared = shares_work(N);
  double logScale = 0.0;  // what the divisions by the largest entry took out, in logarithms
  for (unsigned t = 0; t < data.yearCount; ++t) {
    if (t == 0) {
      for (StateId s = 0; s < S; ++s) G[s] = static_cast<double>(firstYearWeight[s]);
    } else {
      transition.forward(F.data(), G.data());
    }

    // In logarithms, as the dense filter takes them: a factor far below the others must not
    // underflow to 0 when the states it favours cannot be reached. A state of weight 0 is -inf
    // unless some factor of the year is not a number.
    const YearPatchTerms terms = year_detection_terms(data, f, modelTerms, t);
    bool numbers = true;
    for (double term : terms.occupied) numbers = numbers && !std::isnan(term);
    double largest = impossible;
    bool undefined = false;
    // Each thread's largest, then the largest of them: the same number in any order.
#pragma omp parallel if (shared) num_threads(thread_count())
    {
      double ownLargest = impossible;
      bool ownUndefined = false;
#pragma omp for schedule(static)
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(S); ++i) {
        const auto s = static_cast<StateId>(i);
        G[s] = G[s] == 0.0 && numbers ? impossible : std::log(G[s]) + log_ylik_of_state(terms, s);
        if (std::isnan(G[s]))
          ownUndefined = true;
        else if (G[s] > ownLargest)
          ownLargest = G[s];
      }
#pragma omp critical
      {
        undefined = undefined || ownUndefined;
        if (ownLargest > largest) largest = ownLargest;
      }
    }
    if (largest == impossible && !undefined) {
      // Every state has weight 0 from here on; the normalisation makes these years NaN.
      std::fill(F.begin(), F.end(), 0.0);
      if (tables.firstUnexplainedYear < 0) tables.firstUnexplainedYear = static_cast<int>(t);
    } else {
      each_index(S, shared, [&](std::size_t s) { F[s] = std::exp(G[s] - largest); });
    }
    logScale += undefined ? std::numeric_limits<double>::quiet_NaN() : largest;
    year(t, F);
    add_to_occupancy_row(tables, t, F.data());
  }
  double last = 0.0;
  for (StateId s = 0; s < S; ++s) last += F[s];
  tables.logLikelihood = data.yearCount == 0 ? 0.0 : logScale + std::log(last);
  return tables;
}

}  // namespace

OccupancyTables forward_occupancy_sums(const SurveyData& data,
                                       const std::vector<float>& firstYearWeight,
                                       const PressureTable& pressures, double e, double c, double f,
                                       const ModelTerms& terms) {
  return structured_forward(data, firstYearWeight, pressures, e, c, f, terms,
                            [](unsigned, const StateVector&) {});
}

FilteredStates filter_states(const SurveyData& data, const std::vector<float>& firstYearWeight,
                             const PressureTable& pressures, double e, double c, double f,
                             const ModelTerms& terms) {
  FilteredStates filtered;
  filtered.weights = DoubleMatrix(data.yearCount, full_state_count(data.patchCount));
  filtered.tables = structured_forward(data, firstYearWeight, pressures, e, c, f, terms,
                                       [&](unsigned t, const StateVector& F) {
                                         std::copy(F.begin(), F.end(), filtered.weights[t]);
                                       });
  return filtered;
}

void normalise_occupancy_tables(OccupancyTables& tables) {
  DoubleMatrix& counts = tables.occupiedCounts;
  DoubleMatrix& patches = tables.patchOccupancy;
  for (std::size_t t = 0; t < counts.rows(); ++t) {
    // Every state adds to exactly one count column, so this is the year's total weight.
    double total = 0.0;
    for (std::size_t k = 0; k < counts.columns(); ++k) total += counts[t][k];
    for (std::size_t k = 0; k < counts.columns(); ++k) counts[t][k] /= total;
    for (std::size_t l = 0; l < patches.columns(); ++l) patches[t][l] /= total;
  }
}

int first_nan_year(const OccupancyTables& tables) {
  auto has_nan = [](const double* row, std::size_t columns) {
    for (std::size_t k = 0; k < columns; ++k)
      if (std::isnan(row[k])) return true;
    return false;
  };
  const DoubleMatrix& counts = tables.occupiedCounts;
  const DoubleMatrix& patches = tables.patchOccupancy;
  for (std::size_t t = 0; t < counts.rows(); ++t)
    if (has_nan(counts[t], counts.columns()) || has_nan(patches[t], patches.columns()))
      return static_cast<int>(t);
  return -1;
}

}  // namespace velquorn

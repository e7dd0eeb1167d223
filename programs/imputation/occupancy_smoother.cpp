#include "occupancy_smoother.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "errors.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "large_allocator.hpp"
#include "simultaneous_max_step.hpp"
#include "threads.hpp"
#include "uniform_stream.hpp"

namespace velquorn {
namespace {

const double kImpossible = -std::numeric_limits<double>::infinity();

// The subset of `bits` that puts the bits of i, lowest first, on the bits of `bits`: the i-th
// subset in increasing order.
StateId subset_of(StateId bits, std::uint64_t i) {
  StateId subset = 0;
  for (; bits != 0 && i != 0; bits &= bits - 1, i >>= 1)
    if ((i & 1) != 0) subset |= bits & (~bits + 1);
  return subset;
}

// The transition into one state z from every state x, in the sequential order. Extinction keeps a
// set of survivors y of x, which colonisation leaves occupied, so y lies in x n z, and
//   T(x, z) = E(x \ z) K_z(x n z),  K_z(w) = sum over y in w of E(w \ y) Q(y) C(y, z),
// with E(u) the product of the extinction probabilities of the patches of u, Q(y) that of the
// survival probabilities of y's, and C(y, z) the colonisation step from y into z. K_z is kept over
// the subsets of z in increasing order: entry i is the subset that puts the bits of i, lowest
// first, on the bits of z. With one extinction probability e' for every patch the products are its
// powers, as they have always been taken.
class TransitionColumn {
 public:
  TransitionColumn(const PressureTable& pressures, const ModelTerms& terms, double e, double c)
      : pressures_(pressures),
        n_(pressures.patch_count()),
        ep_(capped_extinction(e)),
        pressure_(terms, c),
        extinctionPower_(n_ + 1),
        survivalPower_(n_ + 1),
        column_(pressures.state_count()),
        columnEp_(n_) {
    for (unsigned j = 0; j <= n_; ++j) {
      extinctionPower_[j] = std::pow(ep_, j);
      survivalPower_[j] = std::pow(1.0 - ep_, j);
    }
    const std::vector<double> factors = extinction_area_factors(terms, n_);
    uniform_ = uniform_extinction(factors);
    if (!uniform_) patchEp_ = patch_extinctions(factors, e);
  }

  bool uniform() const { return uniform_; }
  double extinction() const { return ep_; }
  // Patch k's extinction probability.
  double extinction_of_patch(unsigned k) const { return uniform_ ? ep_ : patchEp_[k]; }
  // E(u), the chance that the occupied patches u all go extinct.
  double extinction_of(StateId u) const {
    if (uniform_) return extinctionPower_[__builtin_popcountll(u)];
    double product = 1.0;
    for (unsigned k = 0; k < n_; ++k)
      if ((u & patch_bit(n_, k)) != 0) product *= patchEp_[k];
    return product;
  }

  // With `shared`, each entry, then each pair of every pass, is computed by one thread alone.
  const double* into(StateId z, bool shared = false) {
    const std::size_t size = std::size_t{1} << __builtin_popcountll(z);
    double* K = column_.data();
    shared = shared && size >= kLeastSharedColumn;
    if (shared) {
      each_index(size, true, [&](std::size_t i) { K[i] = survivors_into(z, subset_of(z, i)); });
    } else {
      StateId y = 0;
      for (std::size_t i = 0; i < size; ++i, y = (y - z) & z) K[i] = survivors_into(z, y);
    }
    // The extinction probability of z's bits, lowest first: the pass over `step` is the next one.
    if (!uniform_) {
      std::size_t j = 0;
      for (StateId bits = z; bits != 0; bits &= bits - 1, ++j)
        columnEp_[j] = patchEp_[n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bits))];
    }
    // Each patch of w outside the survivors went extinct.
    std::size_t pass = 0;
    for (std::size_t step = 1; step < size; step <<= 1, ++pass) {
      const double ep = uniform_ ? ep_ : columnEp_[pass];
      if (shared) {
        each_index(size / 2, true, [&](std::size_t pair) {
          const std::size_t i = (pair / step) * 2 * step + pair % step;
          K[i + step] += ep * K[i];
        });
        continue;
      }
      for (std::size_t block = 0; block < size; block += 2 * step)
        for (std::size_t i = block; i < block + step; ++i) K[i + step] += ep * K[i];
    }
    return K;
  }

 private:
  // Below it a column is too short to share.
  static constexpr std::size_t kLeastSharedColumn = std::size_t{1} << 12;

  // The chance that the survivors y stay occupied and colonisation takes them into z: the
  // colonisation factors as the colonisation step takes them, capped at each use.
  double survivors_into(StateId z, StateId y) const {
    const double* sums = pressures_[y];
    double p = 1.0;
    if (uniform_) {
      p = survivalPower_[__builtin_popcountll(y)];
    } else {
      for (unsigned k = 0; k < n_; ++k)
        if ((y & patch_bit(n_, k)) != 0) p *= 1.0 - patchEp_[k];
    }
    for (unsigned k = 0; k < n_ && p != 0.0; ++k) {
      const StateId bit = patch_bit(n_, k);
      if ((y & bit) != 0) continue;
      const double g = colonisation_probability_of(sums, k, pressure_);
      p *= (z & bit) != 0 ? g : 1.0 - g;
    }
    return p;
  }

  const PressureTable& pressures_;
  unsigned n_;
  double ep_;
  HeldPressure pressure_;
  std::vector<double> extinctionPower_, survivalPower_;
  std::vector<double> column_;
  bool uniform_ = true;
  std::vector<double> patchEp_;   // each patch's, when they differ
  std::vector<double> columnEp_;  // those of z's patches, lowest bit first
};

// The transition from x into z in the simultaneous order, patch by patch from x alone.
class SimultaneousEntry {
 public:
  SimultaneousEntry(const PressureTable& pressures, const ModelTerms& terms, double e, double c)
      : pressures_(pressures),
        n_(pressures.patch_count()),
        pressure_(terms, c),
        ep_(patch_extinctions(extinction_area_factors(terms, n_), e)),
        rescue_(terms.rescue) {}

  double operator()(StateId x, StateId z) const {
    const double* sums = pressures_[x];
    double q = 1.0;
    for (unsigned k = 0; k < n_ && q != 0.0; ++k) {
      const StateId bit = patch_bit(n_, k);
      const double C = colonisation_probability_of(sums, k, pressure_);
      const double occupied = (x & bit) != 0 ? 1.0 - simultaneous_loss(ep_[k], C, rescue_) : C;
      q *= (z & bit) != 0 ? occupied : 1.0 - occupied;
    }
    return q;
  }
  const std::vector<double>& extinctions() const { return ep_; }
  const ColonisationPressure& pressure() const { return pressure_; }

 private:
  const PressureTable& pressures_;
  unsigned n_;
  HeldPressure pressure_;
  std::vector<double> ep_;
  bool rescue_;
};

// Divides v by its largest magnitude; leaves a vector of zeros (or one holding a NaN) as it is.
// Each thread's largest, then the largest of them: the same number in any order.
void divide_by_largest(StateVector& v, bool shared) {
  double largest = 0.0;
#pragma omp parallel if (shared) num_threads(thread_count())
  {
    double own = 0.0;
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(v.size()); ++i)
      own = std::max(own, std::fabs(v[static_cast<std::size_t>(i)]));
#pragma omp critical
    largest = std::max(largest, own);
  }
  if (largest == 0.0 || !std::isfinite(largest)) return;
  each_index(v.size(), shared, [&](std::size_t i) { v[i] /= largest; });
}

// The first entry whose running sum passes u x the total of weights[0 .. n), u in [0, 1). Should
// rounding leave the target beyond the last sum, the last entry of positive weight.
std::size_t pick(const double* weights, std::size_t n, double u) {
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) total += weights[i];
  if (!(total > 0.0 && total <= DBL_MAX))
    throw InputError(
        "a history could not be drawn: the weights of the states left the double range");
  const double target = u * total;
  double running = 0.0;
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (weights[i] == 0.0) continue;
    running += weights[i];
    chosen = i;
    if (running > target) break;
  }
  return chosen;
}

}  // namespace

OccupancyTables smoothed_occupancy_sums(const FilteredStates& filtered,
                                        const PressureTable& pressures, double e, double c,
                                        const ModelTerms& terms) {
  const unsigned N = pressures.patch_count();
  const StateId S = pressures.state_count();
  const unsigned years = static_cast<unsigned>(filtered.weights.rows());
  VELQUORN_BUG_CHECK(filtered.weights.columns() == S);
  OccupancyTables tables;
  tables.occupiedCounts = DoubleMatrix(years, N + 1, 0.0);
  tables.patchOccupancy = DoubleMatrix(years, N, 0.0);
  tables.firstUnexplainedYear = filtered.tables.firstUnexplainedYear;
  tables.logLikelihood = filtered.tables.logLikelihood;
  if (years == 0) return tables;

  // The last year given all the surveys is the filtered one, the same weights.
  const DoubleMatrix& F = filtered.weights;
  StateVector smoothed(F[years - 1], F[years - 1] + S);
  add_to_occupancy_row(tables, years - 1, smoothed.data());

  // P(x_t | all) = P(x_t | up to t) x sum over z of T(x, z) P(z_{t+1} | all) / P(z_{t+1} | up to
  // t): the ratio of the next year's smoothed to its predicted weights goes back through T, and the
  // filtered weights' scale cancels, so only ratios and weights below 1 are ever formed.
  YearTransition transition(pressures, terms, e, c);
  const bool shared = shares_work(N);
  StateVector work(S), predicted(S), ratio(S);
  for (unsigned t = years - 1; t-- > 0;) {
    // The prediction for year t + 1 from year t, as the forward pass formed it.
    std::copy(F[t], F[t] + S, work.begin());
    transition.forward(work.data(), predicted.data());

    // A state never predicted has smoothed weight 0 too. Ratios beyond the double range need a
    // predicted weight below the smallest normal double; the weights' scale is free, so divide
    // them by 2^128 then.
    bool overflow = false;
#pragma omp parallel for schedule(static) reduction(||                      \
                                                    : overflow) if (shared) \
    num_threads(thread_count())
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(S); ++i) {
      const auto z = static_cast<StateId>(i);
      ratio[z] = predicted[z] != 0.0 ? smoothed[z] / predicted[z] : 0.0;
      overflow = overflow || std::isinf(ratio[z]);
    }
    if (overflow)
      each_index(S, shared, [&](std::size_t z) {
        ratio[z] = predicted[z] != 0.0 ? std::ldexp(smoothed[z], -128) / predicted[z] : 0.0;
      });

    transition.backward(ratio.data(), work.data());
    const double* filteredYear = F[t];
    each_index(S, shared, [&](std::size_t x) { smoothed[x] = filteredYear[x] * work[x]; });
    divide_by_largest(smoothed, shared);
    add_to_occupancy_row(tables, t, smoothed.data());
  }
  return tables;
}

double history_memory_bytes(unsigned patchCount, unsigned years, const ModelTerms& terms) {
  const double S = std::ldexp(1.0, static_cast<int>(patchCount));
  // The best previous state of every year and state, and two score vectors; then in the
  // simultaneous order what the maximising step keeps; in the sequential order, per pattern, its
  // best state and the logarithm of its transition factor, the offsets of the blocks and one
  // transition column.
  const double kept = 4.0 * S * std::max(years, 1u) + 8.0 * 2.0 * S;
  if (terms.order == EventOrder::kSimultaneous)
    return kept + SimultaneousMaxStep::work_bytes(patchCount, terms.rescue);
  return kept + 12.0 * std::pow(3.0, patchCount) + 8.0 * 2.0 * S;
}

namespace {

// The scores of the first year: ln of the first-year weight times the detection factors.
std::vector<double> first_year_scores(const SurveyData& data,
                                      const std::vector<float>& firstYearWeight, double f,
                                      const ModelTerms& terms) {
  const unsigned N = data.patchCount;
  const StateId S = full_state_count(N);
  std::vector<double> score(S);
  const YearPatchTerms year = year_detection_terms(data, f, terms, 0);
  for (StateId x = 0; x < S; ++x)
    score[x] = std::log(static_cast<double>(firstYearWeight[x])) + log_ylik_of_state(year, x);
  return score;
}

// The best final state and the way back to the first year through `previous`.
OccupancyHistory traced_history(const std::vector<double>& score,
                                const Matrix<std::uint32_t>& previous, unsigned years) {
  OccupancyHistory history;
  StateId last = 0;
  for (StateId x = 1; x < score.size(); ++x)
    if (score[x] > score[last]) last = x;
  history.logProbability = score[last];
  history.states.assign(years, 0);
  history.states[years - 1] = last;
  for (unsigned t = years - 1; t > 0; --t)
    history.states[t - 1] = previous[t - 1][history.states[t]];
  return history;
}

// The Viterbi recursion in the simultaneous order: each year the maximising step.
OccupancyHistory simultaneous_history(const SurveyData& data,
                                      const std::vector<float>& firstYearWeight,
                                      const PressureTable& pressures, double e, double c, double f,
                                      const ModelTerms& terms) {
  const unsigned N = data.patchCount;
  const StateId S = full_state_count(N);
  const unsigned years = data.yearCount;
  const std::vector<double> ep = patch_extinctions(extinction_area_factors(terms, N), e);
  const ColonisationPressure pressure = colonisation_pressure(terms, c);
  SimultaneousMaxStep step(pressures, terms.rescue);
  Matrix<std::uint32_t> previous(years - 1, S);
  std::vector<double> score = first_year_scores(data, firstYearWeight, f, terms), next(S);
  for (unsigned t = 1; t < years; ++t) {
    step.forward(score.data(), next.data(), previous[t - 1], ep.data(), pressure);
    const YearPatchTerms year = year_detection_terms(data, f, terms, t);
    for (StateId z = 0; z < S; ++z) next[z] += log_ylik_of_state(year, z);
    score.swap(next);
  }
  return traced_history(score, previous, years);
}

// ln E(u) for every set u of patches, by one addition: the sums over every subset of the lower
// and of the upper half of the bits tabulated.
class LogExtinctionSums {
 public:
  LogExtinctionSums(const TransitionColumn& column, unsigned patchCount)
      : half_(patchCount / 2),
        low_(std::size_t{1} << half_, 0.0),
        high_(std::size_t{1} << (patchCount - half_), 0.0) {
    auto fill = [&](std::vector<double>& table, unsigned firstBit) {
      for (std::size_t sub = 1; sub < table.size(); ++sub) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub)) + firstBit;
        table[sub] =
            table[sub & (sub - 1)] + std::log(column.extinction_of_patch(patchCount - 1 - bit));
      }
    };
    fill(low_, 0);
    fill(high_, half_);
  }
  double of(StateId u) const { return low_[u & ((StateId{1} << half_) - 1)] + high_[u >> half_]; }

 private:
  unsigned half_;
  std::vector<double> low_, high_;
};

}  // namespace

OccupancyHistory most_probable_history(const SurveyData& data,
                                       const std::vector<float>& firstYearWeight,
                                       const PressureTable& pressures, double e, double c, double f,
                                       const ModelTerms& terms) {
  const unsigned N = data.patchCount;
  const StateId S = full_state_count(N);
  const unsigned years = data.yearCount;
  VELQUORN_BUG_CHECK(firstYearWeight.size() == S && pressures.patch_count() == N && N <= 32);
  OccupancyHistory history;
  if (years == 0) return history;
  if (terms.order == EventOrder::kSimultaneous)
    return simultaneous_history(data, firstYearWeight, pressures, e, c, f, terms);

  TransitionColumn column(pressures, terms, e, c);
  const double logExtinction = std::log(column.extinction());
  const std::optional<LogExtinctionSums> logExtinctions =
      column.uniform() ? std::nullopt : std::make_optional(LogExtinctionSums(column, N));
  const StateId all = S - 1;

  // A pattern (z, w), w a subset of z, stands for the states x with x n z = w, free outside z.
  // The patterns of one z form a block, the subsets of z in increasing order as in the transition
  // column, and the blocks follow each other in increasing z.
  std::vector<std::uint64_t> blockStart(S + 1, 0);
  for (StateId z = 0; z < S; ++z)
    blockStart[z + 1] = blockStart[z] + (std::uint64_t{1} << __builtin_popcountll(z));
  std::vector<std::uint32_t> best(blockStart[S]);
  Matrix<std::uint32_t> previous(years - 1, S);
  // ln K_z(w): the same in every year. Each z is one thread's, with its own column.
  const bool shared = shares_work(N);
  std::vector<double> logFactor(blockStart[S]);
#pragma omp parallel if (shared) num_threads(thread_count())
  {
    TransitionColumn own(pressures, terms, e, c);
#pragma omp for schedule(dynamic, 64)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(S); ++i) {
      const auto z = static_cast<StateId>(i);
      const double* K = own.into(z);
      double* to = logFactor.data() + blockStart[z];
      for (std::size_t j = 0, size = std::size_t{1} << __builtin_popcountll(z); j < size; ++j)
        to[j] = std::log(K[j]);
    }
  }

  std::vector<double> score = first_year_scores(data, firstYearWeight, f, terms), next(S);
  // The score of x with the patches of `free` that x occupies gone extinct.
  auto with_extinctions = [&](StateId x, StateId free) {
    if (logExtinctions) return score[x] + logExtinctions->of(x & free);
    const int gone = __builtin_popcountll(x & free);
    return gone == 0 ? score[x] : score[x] + gone * logExtinction;
  };

  for (unsigned t = 1; t < years; ++t) {
    const YearPatchTerms year = year_detection_terms(data, f, terms, t);
    std::uint32_t* from = previous[t - 1];
    // The block of z plus one more bit must be ready before z's: best(z, w) is the state of
    // pattern (z, w) that scores highest with the patches it occupies outside z gone extinct, the
    // better of the completions of z's lowest free bit j as empty and as occupied.
    auto into = [&](StateId z) {
      const StateId outside = ~z & all;
      std::uint32_t* block = best.data() + blockStart[z];
      const std::size_t size = std::size_t{1} << __builtin_popcountll(z);
      if (outside == 0) {
        StateId w = 0;
        for (std::size_t i = 0; i < size; ++i, w = (w - z) & z)
          block[i] = static_cast<std::uint32_t>(w);
      } else {
        const StateId bit = outside & (~outside + 1);
        const std::uint32_t* wider = best.data() + blockStart[z | bit];
        // Bit j's place among the bits of z | j.
        const std::size_t low = (std::size_t{1} << __builtin_popcountll(z & (bit - 1))) - 1;
        for (std::size_t i = 0; i < size; ++i) {
          const std::size_t empty = (i & low) | ((i & ~low) << 1);
          const StateId x0 = wider[empty], x1 = wider[empty | (low + 1)];
          block[i] = with_extinctions(x1, outside) > with_extinctions(x0, outside)
                         ? static_cast<std::uint32_t>(x1)
                         : static_cast<std::uint32_t>(x0);
        }
      }

      // Into z: over the parts w = x n z, the best x with that part.
      const double* factor = logFactor.data() + blockStart[z];
      double top = kImpossible;
      StateId argument = 0;
      for (std::size_t i = 0; i < size; ++i) {
        const StateId x = block[i];
        const double candidate = factor[i] + with_extinctions(x, outside);
        if (candidate > top) {
          top = candidate;
          argument = x;
        }
      }
      from[z] = static_cast<std::uint32_t>(argument);
      next[z] = top + log_ylik_of_state(year, z);
    };
    if (shared) {
      // The states of one count of patches need only those of one more: each count shared out.
      for (unsigned ones = N + 1; ones-- > 0;)
        each_index(S, true, [&](std::size_t z) {
          if (static_cast<unsigned>(__builtin_popcountll(z)) == ones) into(z);
        });
    } else {
      for (StateId z = all + 1; z-- > 0;) into(z);
    }
    score.swap(next);
  }
  return traced_history(score, previous, years);
}

// In the sequential order the column of the transition into each next year's state; in the
// simultaneous order its entries one by one.
struct HistorySampler::Columns {
  Columns(const PressureTable& pressures, const ModelTerms& terms, double e, double c) {
    if (terms.order == EventOrder::kSimultaneous)
      entry.emplace(pressures, terms, e, c);
    else
      column.emplace(pressures, terms, e, c);
  }
  std::optional<SimultaneousEntry> entry;
  std::optional<TransitionColumn> column;
};

HistorySampler::HistorySampler(const FilteredStates& filtered, const PressureTable& pressures,
                               double e, double c, const ModelTerms& terms)
    : filtered_(filtered),
      states_(pressures.state_count()),
      shared_(shares_work(pressures.patch_count())),
      weights_(states_),
      columns_(std::make_unique<Columns>(pressures, terms, e, c)) {
  VELQUORN_BUG_CHECK(filtered.weights.columns() == states_);
  if (!columns_->entry) listed_.resize(states_);
}

HistorySampler::~HistorySampler() = default;

void HistorySampler::draw(UniformStream& uniform, std::vector<StateId>& history) {
  const DoubleMatrix& F = filtered_.weights;
  const StateId S = states_;
  const unsigned years = static_cast<unsigned>(F.rows());
  history.resize(years);
  if (years == 0) return;
  history[years - 1] = pick(F[years - 1], S, uniform());
  if (columns_->entry) {
    // Each earlier year's state from every state x in id order, weighted by its filtered weight
    // times T(x, z) into the state z drawn for the year after.
    const SimultaneousEntry& entry = *columns_->entry;
    for (unsigned t = years - 1; t-- > 0;) {
      const StateId z = history[t + 1];
      const double* filteredYear = F[t];
      each_index(S, shared_, [&](std::size_t x) {
        weights_[x] = filteredYear[x] == 0.0 ? 0.0 : filteredYear[x] * entry(x, z);
      });
      history[t] = pick(weights_.data(), S, uniform());
    }
    return;
  }
  TransitionColumn& column = *columns_->column;
  const StateId all = S - 1;
  for (unsigned t = years - 1; t-- > 0;) {
    // The states x = u | w, u outside the next year's state z and w inside it, listed with u
    // the outer order, each weighted by its filtered weight times T(x, z).
    const StateId z = history[t + 1];
    const StateId outside = ~z & all;
    const double* K = column.into(z, shared_);
    const std::size_t inside = std::size_t{1} << __builtin_popcountll(z);
    // The states of each u, its entries [rank of u x 2^|z|, ...) of the list: one thread's.
    auto list = [&](StateId u, std::size_t n) {
      const double gone = column.extinction_of(u);
      StateId w = 0;
      std::size_t i = 0;
      do {
        listed_[n] = u | w;
        weights_[n++] = F[t][u | w] * gone * K[i++];
        w = (w - z) & z;
      } while (w != 0);
    };
    if (shared_) {
      each_index(S / inside, true,
                 [&](std::size_t rank) { list(subset_of(outside, rank), rank * inside); });
    } else {
      std::size_t n = 0;
      StateId u = 0;
      do {
        list(u, n);
        n += inside;
        u = (u - outside) & outside;
      } while (u != 0);
    }
    history[t] = listed_[pick(weights_.data(), S, uniform())];
  }
}

void draw_histories(const FilteredStates& filtered, const PressureTable& pressures, double e,
                    double c, unsigned count, std::uint64_t seed,
                    const std::function<void(const std::vector<StateId>& history)>& take,
                    const ModelTerms& terms) {
  if (filtered.weights.rows() == 0) return;
  HistorySampler sampler(filtered, pressures, e, c, terms);
  UniformStream uniform(seed);
  std::vector<StateId> history;
  for (unsigned k = 0; k < count; ++k) {
    sampler.draw(uniform, history);
    take(history);
  }
}

std::vector<std::vector<StateId>> draw_histories(const FilteredStates& filtered,
                                                 const PressureTable& pressures, double e, double c,
                                                 unsigned count, std::uint64_t seed,
                                                 const ModelTerms& terms) {
  std::vector<std::vector<StateId>> draws;
  draws.reserve(count);
  draw_histories(
      filtered, pressures, e, c, count, seed,
      [&](const std::vector<StateId>& history) { draws.push_back(history); }, terms);
  return draws;
}

}  // namespace velquorn

#include "latent_moves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "random_draws.hpp"

namespace velquorn {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr unsigned kRepairPasses = 20;

// The ratio of two products of factors, either of which may hold a 0, kept as a mantissa, a
// power of two and a logarithm so that a long product neither overflows nor underflows.
class FactorRatio {
 public:
  // One more factor of each product: `none` where patch i is not a source, `source` where it is.
  void add(double none, double source) {
    // A factor that is 0 either way is an event impossible whatever patch i does: it cannot
    // tell i's states apart (and valid states hold none).
    if (none == 0.0 && source == 0.0) return;
    if (none == 0.0) noneZero_ = true;
    if (source == 0.0) sourceZero_ = true;
    if (none == 0.0 || source == 0.0) return;
    const double ratio = source / none;
    if (ratio > 1e100 || ratio < 1e-100) {
      logs_ += std::log(ratio);
      return;
    }
    mantissa_ *= ratio;
    if (mantissa_ > 1e100 || mantissa_ < 1e-100) {
      int exponent;
      mantissa_ = std::frexp(mantissa_, &exponent);
      exponent_ += exponent;
    }
  }
  // The logarithms of the two products, relative to the larger (0); both -inf where both hold a 0.
  void logs(double* none, double* source) const {
    if (noneZero_ || sourceZero_) {
      *none = noneZero_ ? kMinusInfinity : 0.0;
      *source = sourceZero_ ? kMinusInfinity : 0.0;
      return;
    }
    const double log = std::log(mantissa_) +
                       static_cast<double>(exponent_) * 0.693147180559945309417232121458176568 +
                       logs_;
    *none = log > 0.0 ? -log : 0.0;
    *source = log > 0.0 ? 0.0 : log;
  }

 private:
  bool noneZero_ = false, sourceZero_ = false;
  double mantissa_ = 1.0, logs_ = 0.0;
  long exponent_ = 0;
};

// log of a Bernoulli factor: the probability of the outcome that happened.
double log_bernoulli(bool happened, double probability) {
  return happened ? std::log(probability) : std::log1p(-probability);
}

bool at_cap(double probability) { return probability == 0.0 || probability == 1.0; }

// Draws an index from `count` weights (not all 0) in proportion to them.
unsigned draw_index(const double* weights, unsigned count, std::mt19937_64& stream) {
  double total = 0.0;
  for (unsigned k = 0; k < count; ++k) total += weights[k];
  double u = uniform_open(stream) * total;
  unsigned last = 0;
  for (unsigned k = 0; k < count; ++k) {
    if (weights[k] <= 0.0) continue;
    last = k;
    if (u < weights[k]) return k;
    u -= weights[k];
  }
  return last;
}

// Multiplies `count` predicted weights by exp(log potential), then divides them by their sum;
// false where every weight is 0.
bool weigh(double* weights, const double* logPotentials, unsigned count) {
  double largest = kMinusInfinity;
  for (unsigned k = 0; k < count; ++k)
    if (weights[k] > 0.0) largest = std::max(largest, logPotentials[k]);
  if (largest == kMinusInfinity) return false;
  double total = 0.0;
  for (unsigned k = 0; k < count; ++k) {
    weights[k] = weights[k] > 0.0 ? weights[k] * std::exp(logPotentials[k] - largest) : 0.0;
    total += weights[k];
  }
  if (!(total > 0.0) || !std::isfinite(total)) return false;
  for (unsigned k = 0; k < count; ++k) weights[k] /= total;
  return true;
}

}  // namespace

bool HistorySampler::update(const LatentModel& model, LatentStates& states, unsigned i,
                            std::mt19937_64& stream) {
  const unsigned Y = model.year_count();
  occupiedLog_.resize(Y);
  emptyLog_.resize(Y);
  crossSource_.assign(Y, 0.0);
  crossNone_.assign(Y, 0.0);
  filtered_.assign(std::size_t{Y} * 3, 0.0);
  z_.resize(Y);
  w_.resize(Y);
  for (unsigned t = 0; t < Y; ++t) {
    occupiedLog_[t] = model.occupied_possible(t, i) ? model.occupied_log(t, i) : kMinusInfinity;
    emptyLog_[t] = model.empty_possible(t, i) ? 0.0 : kMinusInfinity;
  }
  return model.sequential() ? sequential(model, states, i, stream)
                            : simultaneous(model, states, i, stream);
}

// A year after the first holds one of three pairs (w, z): 0 = (0, 0), 1 = (0, 1) colonised after
// an extinction or while empty, 2 = (1, 1) survived. The first year holds z alone, in slots 0 and
// 2. The survivors of a year are the sources of its colonisations: patch i's survival is the
// factor it puts on the colonisation of every other patch empty after the extinctions.
bool HistorySampler::sequential(const LatentModel& model, LatentStates& states, unsigned i,
                                std::mt19937_64& stream) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  const double* own = model.kernel()[i];
  const double E = model.extinction(i);
  for (unsigned t = 1; t < Y; ++t) {
    FactorRatio ratio;
    for (unsigned j = 0; j < N; ++j) {
      if (j == i || !(own[j] > 0.0) || states.w(t, j)) continue;
      const double base = states.sum_without(model, t, j, i);
      const double none = model.colonisation(j, base),
                   source = model.colonisation(j, base + own[j]);
      if (states.z(t, j))
        ratio.add(none, source);
      else
        ratio.add(1.0 - none, 1.0 - source);
    }
    ratio.logs(&crossNone_[t], &crossSource_[t]);
  }
  // Forward.
  double* a = filtered_.data();
  a[0] = 1.0;
  a[2] = 1.0;
  const double first[3] = {model.first_year_log(i, false) + emptyLog_[0], 0.0,
                           model.first_year_log(i, true) + occupiedLog_[0]};
  if (!weigh(a, first, 3)) return false;
  for (unsigned t = 1; t < Y; ++t) {
    const double* before = a + 3 * (t - 1);
    double* now = a + 3 * t;
    const double empty = before[0], occupied = before[1] + before[2];
    const double C = model.colonisation(i, states.sum(t, i));
    const double open = empty + occupied * E;  // empty after the extinctions
    now[0] = open * (1.0 - C);
    now[1] = open * C;
    now[2] = occupied * (1.0 - E);
    const double potentials[3] = {emptyLog_[t] + crossNone_[t], occupiedLog_[t] + crossNone_[t],
                                  occupiedLog_[t] + crossSource_[t]};
    if (!weigh(now, potentials, 3)) return false;
  }
  // Backward.
  unsigned slot = draw_index(a + 3 * (Y - 1), 3, stream);
  for (unsigned t = Y - 1;; --t) {
    z_[t] = slot > 0 ? 1 : 0;
    w_[t] = t > 0 && slot == 2 ? 1 : 0;
    if (t == 0) break;
    const double C = model.colonisation(i, states.sum(t, i));
    const double toNext[2] = {slot == 0   ? 1.0 - C
                              : slot == 1 ? C
                                          : 0.0,
                              slot == 0   ? E * (1.0 - C)
                              : slot == 1 ? E * C
                                          : 1.0 - E};
    const double* before = a + 3 * (t - 1);
    const double weights[3] = {before[0] * toNext[0], before[1] * toNext[1], before[2] * toNext[1]};
    if (!(weights[0] + weights[1] + weights[2] > 0.0)) return false;
    slot = draw_index(weights, 3, stream);
    if (t == 1 && slot == 1) return false;  // the first year has no second slot
  }
  states.replace_history(model, i, z_.data(), w_.data());
  return true;
}

// Each year holds z alone (slots 0 and 1); patch i's occupancy is the factor it puts on every
// other patch's next year through their colonisation (and, with rescue, their loss).
bool HistorySampler::simultaneous(const LatentModel& model, LatentStates& states, unsigned i,
                                  std::mt19937_64& stream) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  const double* own = model.kernel()[i];
  const bool rescue = model.rescue();
  for (unsigned t = 0; t + 1 < Y; ++t) {
    FactorRatio ratio;
    for (unsigned j = 0; j < N; ++j) {
      if (j == i || !(own[j] > 0.0)) continue;
      const bool was = states.z(t, j) != 0;
      if (was && !rescue) continue;
      const double base = states.sum_without(model, t, j, i);
      const double none = model.colonisation(j, base),
                   source = model.colonisation(j, base + own[j]);
      if (states.z(t + 1, j))
        ratio.add(model.next_occupied(j, was, none), model.next_occupied(j, was, source));
      else
        ratio.add(model.next_empty(j, was, none), model.next_empty(j, was, source));
    }
    ratio.logs(&crossNone_[t], &crossSource_[t]);
  }
  double* a = filtered_.data();
  a[0] = 1.0;
  a[1] = 1.0;
  const double first[2] = {model.first_year_log(i, false) + emptyLog_[0] + crossNone_[0],
                           model.first_year_log(i, true) + occupiedLog_[0] + crossSource_[0]};
  if (!weigh(a, first, 2)) return false;
  for (unsigned t = 1; t < Y; ++t) {
    const double* before = a + 3 * (t - 1);
    double* now = a + 3 * t;
    const double C = model.colonisation(i, states.sum(t - 1, i));
    now[0] = before[0] * model.next_empty(i, false, C) + before[1] * model.next_empty(i, true, C);
    now[1] =
        before[0] * model.next_occupied(i, false, C) + before[1] * model.next_occupied(i, true, C);
    const double potentials[2] = {emptyLog_[t] + crossNone_[t], occupiedLog_[t] + crossSource_[t]};
    if (!weigh(now, potentials, 2)) return false;
  }
  unsigned slot = draw_index(a + 3 * (Y - 1), 2, stream);
  for (unsigned t = Y - 1;; --t) {
    z_[t] = static_cast<unsigned char>(slot);
    w_[t] = 0;
    if (t == 0) break;
    const double C = model.colonisation(i, states.sum(t - 1, i));
    const double* before = a + 3 * (t - 1);
    const double weights[2] = {
        before[0] * (slot ? model.next_occupied(i, false, C) : model.next_empty(i, false, C)),
        before[1] * (slot ? model.next_occupied(i, true, C) : model.next_empty(i, true, C))};
    if (!(weights[0] + weights[1] > 0.0)) return false;
    slot = draw_index(weights, 2, stream);
  }
  states.replace_history(model, i, z_.data(), w_.data());
  return true;
}

namespace {

// A patch whose colonisation probability the move changes to or from 0 or 1, with both.
struct LockedPatch {
  unsigned patch;
  double before, after;
};

double log_uniform_accept(std::mt19937_64& stream) { return std::log(uniform_open(stream)); }

// The sequential order: patch i's survival into year t changed, with the colonisations of that
// year it alone decides drawn afresh. What changes: i's survival factor and its own colonisation,
// every other empty patch's colonisation factor of the year, and the detections of year t and
// the survival into year t + 1 of every patch whose occupancy changed.
bool sequential_lock_move(const LatentModel& model, LatentStates& states, unsigned t, unsigned i,
                          std::mt19937_64& stream, const std::vector<unsigned>& candidates,
                          std::vector<LockedPatch>& locked, std::vector<LockedPatch>& shifted) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  const double* own = model.kernel()[i];
  const bool survived = states.w(t, i) != 0;
  locked.clear();
  shifted.clear();
  const auto change_of = [&](unsigned j) {
    const double base = states.sum_without(model, t, j, i);
    const double none = model.colonisation(j, base), source = model.colonisation(j, base + own[j]);
    return LockedPatch{j, survived ? source : none, survived ? none : source};
  };
  // The locked patches are among the candidates; the others' probabilities shift within (0, 1).
  std::vector<unsigned char> isLocked(N, 0);
  for (unsigned j : candidates) {
    if (j == i || !(own[j] > 0.0) || states.w(t, j)) continue;
    const LockedPatch change = change_of(j);
    if (change.before != change.after && (at_cap(change.before) || at_cap(change.after))) {
      locked.push_back(change);
      isLocked[j] = 1;
    }
  }
  if (locked.empty()) return false;
  for (unsigned j = 0; j < N; ++j) {
    if (j == i || isLocked[j] || !(own[j] > 0.0) || states.w(t, j)) continue;
    const LockedPatch change = change_of(j);
    if (change.before != change.after) shifted.push_back(change);
  }
  if (locked.empty()) return false;

  const double E = model.extinction(i);
  const double Ci = model.colonisation(i, states.sum(t, i));
  const bool wasOccupied = states.z(t, i) != 0;
  double before = 0.0, after = 0.0, forward = 0.0, reverse = 0.0;
  // Patch i: its survival, then its colonisation when it did not survive (a new one drawn).
  before += survived ? std::log1p(-E) : std::log(E);
  after += survived ? std::log(E) : std::log1p(-E);
  bool nowOccupied = true;
  if (survived) {
    nowOccupied = uniform_open(stream) < Ci;
    forward += log_bernoulli(nowOccupied, Ci);
    after += log_bernoulli(nowOccupied, Ci);
  } else {
    reverse += log_bernoulli(wasOccupied, Ci);
    before += log_bernoulli(wasOccupied, Ci);
  }
  for (const LockedPatch& change : shifted) {
    const bool z = states.z(t, change.patch) != 0;
    before += log_bernoulli(z, change.before);
    after += log_bernoulli(z, change.after);
  }
  std::vector<unsigned char> drawn(locked.size());
  for (std::size_t k = 0; k < locked.size(); ++k) {
    const LockedPatch& change = locked[k];
    const bool z = states.z(t, change.patch) != 0;
    drawn[k] = uniform_open(stream) < change.after ? 1 : 0;
    before += log_bernoulli(z, change.before);
    reverse += log_bernoulli(z, change.before);
    after += log_bernoulli(drawn[k] != 0, change.after);
    forward += log_bernoulli(drawn[k] != 0, change.after);
  }
  // The detections of year t and the survival into year t + 1 of each patch whose occupancy moved.
  const auto occupancy_terms = [&](unsigned k, bool z) {
    double value = z ? (model.occupied_possible(t, k) ? model.occupied_log(t, k) : kMinusInfinity)
                     : (model.empty_possible(t, k) ? 0.0 : kMinusInfinity);
    if (t + 1 < Y) {
      const bool next = states.w(t + 1, k) != 0;
      if (z)
        value += next ? std::log1p(-model.extinction(k)) : std::log(model.extinction(k));
      else if (next)
        value = kMinusInfinity;
    }
    return value;
  };
  if (nowOccupied != wasOccupied) {
    before += occupancy_terms(i, wasOccupied);
    after += occupancy_terms(i, nowOccupied);
  }
  for (std::size_t k = 0; k < locked.size(); ++k) {
    const unsigned j = locked[k].patch;
    const bool z = states.z(t, j) != 0;
    if ((drawn[k] != 0) == z) continue;
    before += occupancy_terms(j, z);
    after += occupancy_terms(j, drawn[k] != 0);
  }
  if (after == kMinusInfinity || std::isnan(after)) return false;
  if (before != kMinusInfinity &&
      !(log_uniform_accept(stream) < after - before + reverse - forward))
    return false;
  states.replace_state(model, t, i, nowOccupied, !survived);
  for (std::size_t k = 0; k < locked.size(); ++k)
    states.replace_state(model, t, locked[k].patch, drawn[k] != 0, false);
  return true;
}

// The log factor of patch k's step from year t to t + 1 in the simultaneous order, from its
// occupancy `was` and connectivity `sum`, to `next`.
double simultaneous_step_log(const LatentModel& model, unsigned k, bool was, double sum,
                             bool next) {
  const double C = model.colonisation(k, sum);
  return next ? std::log(model.next_occupied(k, was, C)) : std::log(model.next_empty(k, was, C));
}

// The simultaneous order: patch i's occupancy in year t changed, with the next year's states it
// alone decides drawn afresh. What changes: i's own steps into and out of year t and its
// detections, every other patch's step out of year t, and for each patch whose next year moved,
// its detections then and every patch's step out of that year, whose connectivity it changes.
bool simultaneous_lock_move(const LatentModel& model, LatentStates& states, unsigned t, unsigned i,
                            std::mt19937_64& stream, const std::vector<unsigned>& candidates,
                            std::vector<LockedPatch>& locked, std::vector<LockedPatch>& shifted) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  const double* own = model.kernel()[i];
  const bool rescue = model.rescue();
  const bool was = states.z(t, i) != 0, now = !was;
  locked.clear();
  shifted.clear();
  // Here `before` and `after` hold the probability of occupancy next year.
  const auto change_of = [&](unsigned j) {
    const bool occupied = states.z(t, j) != 0;
    const double base = states.sum_without(model, t, j, i);
    const double none = model.next_occupied(j, occupied, model.colonisation(j, base));
    const double source = model.next_occupied(j, occupied, model.colonisation(j, base + own[j]));
    return LockedPatch{j, was ? source : none, was ? none : source};
  };
  std::vector<unsigned char> isLocked(N, 0);
  for (unsigned j : candidates) {
    if (j == i || !(own[j] > 0.0) || (states.z(t, j) && !rescue)) continue;
    const LockedPatch change = change_of(j);
    if (change.before != change.after && (at_cap(change.before) || at_cap(change.after))) {
      locked.push_back(change);
      isLocked[j] = 1;
    }
  }
  if (locked.empty()) return false;
  for (unsigned j = 0; j < N; ++j) {
    if (j == i || isLocked[j] || !(own[j] > 0.0) || (states.z(t, j) && !rescue)) continue;
    const LockedPatch change = change_of(j);
    if (change.before != change.after) shifted.push_back(change);
  }
  if (locked.empty()) return false;

  double before = 0.0, after = 0.0, forward = 0.0, reverse = 0.0;
  // Patch i's step into year t (or its first-year prior), its detections, its step out.
  const auto own_terms = [&](bool z) {
    double value = z ? (model.occupied_possible(t, i) ? model.occupied_log(t, i) : kMinusInfinity)
                     : (model.empty_possible(t, i) ? 0.0 : kMinusInfinity);
    value +=
        t == 0 ? model.first_year_log(i, z)
               : simultaneous_step_log(model, i, states.z(t - 1, i) != 0, states.sum(t - 1, i), z);
    value += simultaneous_step_log(model, i, z, states.sum(t, i), states.z(t + 1, i) != 0);
    return value;
  };
  before += own_terms(was);
  after += own_terms(now);
  for (const LockedPatch& change : shifted) {
    const bool next = states.z(t + 1, change.patch) != 0;
    before += std::log(next ? change.before : 1.0 - change.before);
    after += std::log(next ? change.after : 1.0 - change.after);
  }
  std::vector<unsigned char> drawn(locked.size());
  std::vector<unsigned> moved;
  for (std::size_t k = 0; k < locked.size(); ++k) {
    const LockedPatch& change = locked[k];
    const bool next = states.z(t + 1, change.patch) != 0;
    drawn[k] = uniform_open(stream) < change.after ? 1 : 0;
    const double oldLog = log_bernoulli(next, change.before);
    const double newLog = log_bernoulli(drawn[k] != 0, change.after);
    before += oldLog;
    reverse += oldLog;
    after += newLog;
    forward += newLog;
    if ((drawn[k] != 0) != next) moved.push_back(change.patch);
  }
  if (!moved.empty()) {
    const unsigned s = t + 1;
    for (unsigned j : moved) {
      const bool z = states.z(s, j) != 0;
      before += z ? model.occupied_log(s, j) : 0.0;
      if (z ? !model.occupied_possible(s, j) : !model.empty_possible(s, j)) before = kMinusInfinity;
      after += !z ? (model.occupied_possible(s, j) ? model.occupied_log(s, j) : kMinusInfinity)
                  : (model.empty_possible(s, j) ? 0.0 : kMinusInfinity);
    }
    if (s + 1 < Y) {
      // Every patch's step out of year t + 1, at the connectivity the moved patches leave it.
      const DoubleMatrix& K = model.kernel();
      for (unsigned k = 0; k < N; ++k) {
        bool touched = false;
        double sum = states.sum(s, k);
        unsigned reach = states.reach(s, k);
        bool occupiedThen = states.z(s, k) != 0;
        for (unsigned j : moved) {
          if (j == k) {
            occupiedThen = !occupiedThen;
            touched = true;
            continue;
          }
          if (!(K[j][k] > 0.0)) continue;
          touched = true;
          if (states.z(s, j)) {
            sum -= K[j][k];
            --reach;
          } else {
            sum += K[j][k];
            ++reach;
          }
        }
        if (!touched) continue;
        if (reach == 0) {
          sum = 0.0;
        } else if (!(sum > 1e-9 * states.sum(s, k))) {
          sum = 0.0;
          for (unsigned j = 0; j < N; ++j) {
            if (j == k) continue;
            bool source = states.z(s, j) != 0;
            if (std::find(moved.begin(), moved.end(), j) != moved.end()) source = !source;
            if (source) sum += K[j][k];
          }
        }
        const bool next = states.z(s + 1, k) != 0;
        before += simultaneous_step_log(model, k, states.z(s, k) != 0, states.sum(s, k), next);
        after += simultaneous_step_log(model, k, occupiedThen, sum, next);
      }
    }
  }
  if (after == kMinusInfinity || std::isnan(after)) return false;
  if (before != kMinusInfinity &&
      !(log_uniform_accept(stream) < after - before + reverse - forward))
    return false;
  states.replace_state(model, t, i, now, false);
  for (std::size_t k = 0; k < locked.size(); ++k)
    states.replace_state(model, t + 1, locked[k].patch, drawn[k] != 0, false);
  return true;
}

}  // namespace

unsigned locked_event_moves(const LatentModel& model, LatentStates& states,
                            std::mt19937_64& stream) {
  if (!model.colonisation_can_reach_one() && !model.colonisation_can_be_zero()) return 0;
  const unsigned N = model.patch_count(), Y = model.year_count();
  std::vector<LockedPatch> locked, shifted;
  std::vector<unsigned> candidates;
  // The patches whose colonisation probability one patch can lock in year t: those that at most
  // one source reaches (0 without it), and those at 1 or brought to 1 by the largest contribution
  // one source gives them (found again after each move accepted).
  const auto find_candidates = [&](unsigned t) {
    candidates.clear();
    for (unsigned j = 0; j < N; ++j)
      if (states.reach(t, j) <= 1 ||
          (model.colonisation_can_reach_one() &&
           model.colonisation(j, states.sum(t, j) + model.largest_contribution(j)) == 1.0))
        candidates.push_back(j);
  };
  unsigned accepted = 0;
  if (model.sequential()) {
    for (unsigned t = 1; t < Y; ++t) {
      find_candidates(t);
      for (unsigned i = 0; i < N; ++i)
        if (states.z(t - 1, i) &&
            sequential_lock_move(model, states, t, i, stream, candidates, locked, shifted)) {
          ++accepted;
          find_candidates(t);
        }
    }
    return accepted;
  }
  for (unsigned t = 0; t + 1 < Y; ++t) {
    find_candidates(t);
    for (unsigned i = 0; i < N; ++i)
      if (simultaneous_lock_move(model, states, t, i, stream, candidates, locked, shifted)) {
        ++accepted;
        find_candidates(t);
      }
  }
  return accepted;
}

bool repair_states(const LatentModel& model, LatentStates& states, HistorySampler& history,
                   std::mt19937_64& stream) {
  for (unsigned pass = 0; pass < kRepairPasses; ++pass) {
    if (std::isfinite(complete_log_likelihood(model, states))) return true;
    for (unsigned i = 0; i < model.patch_count(); ++i) history.update(model, states, i, stream);
    states.rebuild_sums(model);
  }
  return std::isfinite(complete_log_likelihood(model, states));
}

std::vector<double> survival_connectivity(const LatentModel& model, const LatentStates& states) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  const DoubleMatrix& K = model.kernel();
  std::vector<double> sums(std::size_t{N} * Y, 0.0);
  for (unsigned t = 1; t < Y; ++t) {
    double* year = sums.data() + std::size_t{t} * N;
    for (unsigned j = 0; j < N; ++j) {
      if (!states.z(t - 1, j) || !states.z(t, j)) continue;
      for (unsigned i = 0; i < N; ++i)
        if (i != j && K[j][i] > 0.0) year[i] += K[j][i];
    }
  }
  return sums;
}

std::vector<double> survival_shares(const LatentModel& model, const LatentStates& states,
                                    const std::vector<double>& connectivity) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  std::vector<double> shares(std::size_t{N} * Y, -1.0);
  for (unsigned t = 1; t < Y; ++t)
    for (unsigned i = 0; i < N; ++i) {
      if (!states.z(t - 1, i) || !states.z(t, i)) continue;
      const std::size_t at = std::size_t{t} * N + i;
      const double E = model.extinction(i);
      shares[at] = (1.0 - E) / ((1.0 - E) + E * model.colonisation(i, connectivity[at]));
    }
  return shares;
}

std::vector<double> survival_uniforms(const LatentModel& model, const LatentStates& states,
                                      const std::vector<double>& shares, std::mt19937_64& stream) {
  const unsigned N = model.patch_count();
  std::vector<double> u(shares.size(), 0.0);
  for (std::size_t at = 0; at < shares.size(); ++at) {
    const double q = shares[at];
    if (q < 0.0) continue;
    const double v = uniform_open(stream);
    u[at] = states.w(static_cast<unsigned>(at / N), static_cast<unsigned>(at % N))
                ? q * v
                : q + (1.0 - q) * v;
  }
  return u;
}

LatentStates rescaled_survivals(const LatentModel& model, const LatentStates& states,
                                const std::vector<double>& shares,
                                const std::vector<double>& uniforms, bool kernelUnchanged) {
  const unsigned N = model.patch_count();
  LatentStates moved = states;
  // The sums follow each survival that changes, unless the kernel itself changed.
  const bool sameKernel = kernelUnchanged;
  for (std::size_t at = 0; at < shares.size(); ++at) {
    if (shares[at] < 0.0) continue;
    const unsigned t = static_cast<unsigned>(at / N), i = static_cast<unsigned>(at % N);
    const bool survived = uniforms[at] < shares[at];
    if (sameKernel)
      moved.replace_state(model, t, i, true, survived);
    else
      moved.set(t, i, true, survived);
  }
  if (!sameKernel) moved.rebuild_sums(model);
  return moved;
}

double survival_uniforms_log_density(const LatentStates& states,
                                     const std::vector<double>& shares) {
  const unsigned N = states.patch_count();
  double total = 0.0;
  for (std::size_t at = 0; at < shares.size(); ++at) {
    const double q = shares[at];
    if (q < 0.0) continue;
    if (!(q >= 0.0 && q <= 1.0)) return kMinusInfinity;
    const bool survived =
        states.w(static_cast<unsigned>(at / N), static_cast<unsigned>(at % N)) != 0;
    total -= survived ? std::log(q) : std::log1p(-q);
  }
  return total;
}

}  // namespace velquorn

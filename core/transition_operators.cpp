#include "transition_operators.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "errors.hpp"
#include "memory.hpp"
#include "threads.hpp"

namespace velquorn {

double operator_memory_bytes(unsigned patchCount, unsigned vectors) {
  return std::ldexp(1.0, static_cast<int>(patchCount)) * (patchCount + vectors) * sizeof(double);
}

void require_operator_memory(const std::string& file, unsigned patchCount, unsigned vectors) {
  if (patchCount > kMaxOperatorPatches)
    throw_input_error(file, 0,
                      std::to_string(patchCount) +
                          " patches are more than the exact computation can hold: it takes at "
                          "most " +
                          std::to_string(kMaxOperatorPatches) + " patches");
  require_memory(operator_memory_bytes(patchCount, vectors),
                 file + ": " + std::to_string(patchCount) + " patches, the pressure table and " +
                     std::to_string(vectors) + " vectors over " +
                     std::to_string(full_state_count(patchCount)) + " states");
}

double capped_extinction(double e, double r) {
  const double scaled = e / r;
  return scaled <= 1.0 ? scaled : 1.0;
}

namespace {

// Pairs of one butterfly pass a piece of work for one thread: the pieces do not depend on the
// number of threads, and every pair is computed alone, so any share gives the same values.
constexpr StateId kButterflyPiece = StateId{1} << 12;

// Every butterfly pass, from the lowest bit up: `pairs(lo, hi, count)` for runs of `count` pairs
// lo[i], hi[i], the runs of each pass shared among the threads, which wait for each other
// between passes. False (nothing done) when the vector is too short to share.
template <class Pairs>
bool shared_butterflies(double* v, unsigned patchCount, Pairs pairs) {
  const StateId S = full_state_count(patchCount);
  if (thread_count() < 2 || S < 4 * kButterflyPiece) return false;
  const auto pieces = static_cast<std::int64_t>(S / 2 / kButterflyPiece);
#pragma omp parallel num_threads(thread_count())
  for (StateId half = 1; half < S; half <<= 1) {
#pragma omp for schedule(static)
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      const StateId first = static_cast<StateId>(piece) * kButterflyPiece;  // its first pair
      if (half >= kButterflyPiece) {
        double* lo = v + (first / half) * 2 * half + first % half;
        pairs(lo, lo + half, kButterflyPiece);
      } else {
        for (StateId pair = first; pair < first + kButterflyPiece; pair += half) {
          double* lo = v + pair * 2;
          pairs(lo, lo + half, half);
        }
      }
    }
  }
  return true;
}

// The products over the free patches of a source state, in the order of their subsets (`count`
// of them), extended by one more free patch above them: entry i stays empty, count + i is
// colonised.
void add_free_patch(double* products, std::size_t& count, double stay, double colonised) {
  for (std::size_t i = 0; i < count; ++i) {
    products[count + i] = products[i] * colonised;
    products[i] *= stay;
  }
  count *= 2;
}

}  // namespace

void extinction_forward(double* v, unsigned patchCount, double ep) {
  const StateId S = full_state_count(patchCount);
  const double keep = 1.0 - ep;
  if (shared_butterflies(v, patchCount, [=](double* lo, double* hi, StateId count) {
        for (StateId i = 0; i < count; ++i) {
          lo[i] += ep * hi[i];
          hi[i] *= keep;
        }
      }))
    return;
  for (StateId half = 1; half < S; half <<= 1)
    for (StateId block = 0; block < S; block += 2 * half) {
      double* lo = v + block;
      double* hi = lo + half;
      for (StateId i = 0; i < half; ++i) {
        lo[i] += ep * hi[i];
        hi[i] *= keep;
      }
    }
}

void extinction_backward(double* v, unsigned patchCount, double ep) {
  const StateId S = full_state_count(patchCount);
  const double keep = 1.0 - ep;
  if (shared_butterflies(v, patchCount, [=](const double* lo, double* hi, StateId count) {
        for (StateId i = 0; i < count; ++i) hi[i] = ep * lo[i] + keep * hi[i];
      }))
    return;
  for (StateId half = 1; half < S; half <<= 1)
    for (StateId block = 0; block < S; block += 2 * half) {
      const double* lo = v + block;
      double* hi = v + block + half;
      for (StateId i = 0; i < half; ++i) hi[i] = ep * lo[i] + keep * hi[i];
    }
}

PressureTable::PressureTable(const DoubleMatrix& D, unsigned patchCount)
    : n_(patchCount), values_(full_state_count(patchCount) * patchCount, 0.0) {
  VELQUORN_BUG_CHECK(patchCount <= kMaxOperatorPatches && D.rows() >= patchCount);
  // Each state adds the row of its lowest occupied patch to the sums of the state without it.
  const StateId S = full_state_count(n_);
  for (StateId y = 1; y < S; ++y) {
    const unsigned l = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(y));
    const double* before = (*this)[y & (y - 1)];
    double* sums = values_.data() + y * n_;
    const double* row = D[l];
    for (unsigned k = 0; k < n_; ++k) sums[k] = k == l ? before[k] : before[k] + row[k];
  }
}

ColonisationOperator::ColonisationOperator(const PressureTable& pressures, unsigned lowBlockPatches,
                                           unsigned groupedAbovePatches)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      lowBlockPatches_(std::min(lowBlockPatches, pressures.patch_count())),
      grouped_(n_ > groupedAbovePatches && n_ > kLaneBits),
      blockBits_(std::min(kBlockBits, pressures.patch_count())),
      halfBits_(pressures.patch_count() / 2),
      occupiedLow_(std::size_t{1} << halfBits_),
      occupiedHigh_(std::size_t{1} << (n_ - halfBits_)),
      highStay_(n_),
      highColonised_(n_),
      highBit_(n_),
      lowWeight_(std::size_t{1} << lowBlockPatches_),
      groupStay_(n_ * kLanes),
      groupColonised_(n_ * kLanes),
      groupWeights_((n_ + 1) * kLanes),
      groupBit_(n_) {}

void ColonisationOperator::factor_pair(const double* sums, unsigned k,
                                       const ColonisationPressure& pressure,
                                       const PatchFactors* factors, double* stay,
                                       double* colonised) {
  double g = (pressure.source ? sums[k] + pressure.source[k] : sums[k]) * pressure.scale;
  if (g > 1.0) g = 1.0;  // capped at each use
  *stay = 1.0 - g;
  *colonised = g;
  if (factors) {
    *stay *= factors->empty[k];
    *colonised *= factors->occupied[k];
  }
}

void ColonisationOperator::tabulate_occupied(const PatchFactors& factors) {
  auto fill = [&](std::vector<double>& table, unsigned firstBit) {
    table[0] = 1.0;
    for (std::size_t sub = 1; sub < table.size(); ++sub) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub)) + firstBit;
      table[sub] = table[sub & (sub - 1)] * factors.occupied[n_ - 1 - bit];
    }
  };
  fill(occupiedLow_, 0);
  fill(occupiedHigh_, halfBits_);
}

bool ColonisationOperator::prepare(StateId y, const ColonisationPressure& pressure,
                                   const PatchFactors* factors, StateId topMask,
                                   StateId topTarget) {
  double base = 1.0;
  if (factors) {
    base = occupiedLow_[y & ((StateId{1} << halfBits_) - 1)] * occupiedHigh_[y >> halfBits_];
    if (base == 0.0) return false;
  }
  const double* sums = pressures_[y];
  // The block: an occupied patch must stay occupied (its factor is in base), an empty one
  // stays or is colonised.
  std::size_t width = 1;
  block_[0] = 1.0;
  for (unsigned j = 0; j < blockBits_; ++j) {
    double stay = 0.0, colonised = 1.0;
    if ((y & (StateId{1} << j)) == 0) {
      factor_pair(sums, n_ - 1 - j, pressure, factors, &stay, &colonised);
      if (stay == 0.0 && colonised == 0.0) return false;
    }
    for (std::size_t i = 0; i < width; ++i) {
      block_[width + i] = block_[i] * colonised;
      block_[i] *= stay;
    }
    width *= 2;
  }

  StateId forced = 0, lowFree = 0;
  unsigned highFree = 0, lowFreeCount = 0, highFixed = 0;
  lowWeight_[0] = 1.0;
  std::size_t count = 1;
  // The empty patches above the block from the lowest bit up, so that the low free patches hold
  // the nearest targets.
  const StateId blockMask = (StateId{1} << blockBits_) - 1;
  for (StateId empty = ~y & (full_state_count(n_) - 1) & ~blockMask; empty != 0;
       empty &= empty - 1) {
    const StateId bit = empty & (~empty + 1);
    const unsigned k = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit));
    double stay, colonised;
    factor_pair(sums, k, pressure, factors, &stay, &colonised);
    // A split patch takes only the branch of the target pattern, multiplied in where the full
    // enumeration multiplies it, so that every product is the same.
    const bool fixed = (bit & topMask) != 0;
    const bool colonisedInTarget = (bit & topTarget) != 0;
    if (stay == 0.0) {
      if (colonised == 0.0 || (fixed && !colonisedInTarget)) return false;
      base *= colonised;
      forced |= bit;
    } else if (colonised == 0.0) {
      if (fixed && colonisedInTarget) return false;
      base *= stay;
    } else if (lowFreeCount < lowBlockPatches_) {
      double* w = lowWeight_.data();
      if (fixed) {
        const double branch = colonisedInTarget ? colonised : stay;
        for (std::size_t i = 0; i < count; ++i) w[i] *= branch;
        if (colonisedInTarget) forced |= bit;
      } else {
        add_free_patch(w, count, stay, colonised);
        lowFree |= bit;
      }
      ++lowFreeCount;
    } else {
      highStay_[highFree] = fixed && colonisedInTarget ? colonised : stay;
      highColonised_[highFree] = colonised;
      highBit_[highFree] = fixed && !colonisedInTarget ? 0 : bit;
      if (fixed) ++highFixed;
      ++highFree;
    }
  }
  base_ = base;
  forced_ = forced | (y & ~blockMask);
  lowFree_ = lowFree;
  lowCount_ = count;
  highLevels_ = static_cast<int>(highFree);
  highFixed_ = static_cast<int>(highFixed);
  return true;
}

template <class Leaf>
void ColonisationOperator::walk(int level, double weight, StateId target, Leaf& leaf) const {
  if (level < 0) {
    leaf(weight, target);
    return;
  }
  walk(level - 1, weight * highStay_[level], target, leaf);
  walk(level - 1, weight * highColonised_[level], target | highBit_[level], leaf);
}

// The subsets of the low free bits in increasing order, (sub - free) & free, come in the order
// of the table of their products.
void ColonisationOperator::forward(const double* in, double* out,
                                   const ColonisationPressure& pressure,
                                   const PatchFactors* factors) {
  const StateId S = pressures_.state_count();
  if (factors) tabulate_occupied(*factors);
  const StateId topMask = shares_work(n_) ? split_patches(factors) : 0;
  if (topMask != 0) {
    // Each block of targets (one pattern of the split patches) is written by one thread alone,
    // from its sources in increasing order, as the enumeration below adds them.
    const std::vector<StateId> order =
        blocks_by_work(static_cast<unsigned>(__builtin_popcountll(topMask)));
    // Pattern bit i on the i-th lowest split patch.
    auto target_of = [topMask](StateId pattern) {
      StateId target = 0;
      for (StateId bits = topMask; bits != 0 && pattern != 0; bits &= bits - 1, pattern >>= 1)
        if ((pattern & 1) != 0) target |= bits & (~bits + 1);
      return target;
    };
#pragma omp parallel num_threads(thread_count())
    {
      ColonisationOperator own = worker();
#pragma omp for schedule(dynamic, 1)
      for (std::size_t i = 0; i < order.size(); ++i)
        own.forward_block(in, out, pressure, factors, topMask, target_of(order[i]));
    }
    return;
  }
  if (grouped_) {
    std::fill(out, out + S, 0.0);
    for (StateId high = 0; high < S; high += kLanes)
      forward_group(high, in, out, pressure, factors, 0, 0);
    return;
  }
  std::fill(out, out + S, 0.0);
  for (StateId y = 0; y < S; ++y) {
    if (in[y] == 0.0 || !prepare(y, pressure, factors)) continue;
    with_block_pattern(y, [&](auto pattern) { scatter_from(in[y] * base_, pattern, out); });
  }
}

unsigned ColonisationOperator::target_block_bits() const {
  // Every source state is prepared once for each block it reaches, (3/2)^b times on average, so
  // the blocks grow in number with the work of a state (3/2 per patch, 32 states at a time from
  // 17 patches); the largest block holds (2/3)^b of the work, 6 % at 7 bits (from 21 patches),
  // few enough for 15 threads to finish together.
  const unsigned lowest = grouped_ ? kLaneBits : kBlockBits;
  if (n_ < kLeastSharedPatches || n_ < lowest + 2) return 0;
  const unsigned bits = grouped_ ? std::min(n_ - std::min(n_, 14u), kTargetBlockBits)
                                 : std::min(n_ - std::min(n_, 12u), kTargetBlockBits - 3);
  return std::min(std::max(bits, 2u), n_ - lowest);
}

std::vector<StateId> ColonisationOperator::blocks_by_work(unsigned topBits) {
  // A pattern with more occupied split patches has more sources: those first, so that the threads
  // finish together.
  std::vector<StateId> order(std::size_t{1} << topBits);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [](StateId a, StateId b) {
    return __builtin_popcountll(a) > __builtin_popcountll(b);
  });
  return order;
}

ColonisationOperator ColonisationOperator::worker() const {
  ColonisationOperator own(pressures_, lowBlockPatches_);
  own.grouped_ = grouped_;
  own.occupiedLow_ = occupiedLow_;
  own.occupiedHigh_ = occupiedHigh_;
  return own;
}

void ColonisationOperator::forward_block(const double* in, double* out,
                                         const ColonisationPressure& pressure,
                                         const PatchFactors* factors, StateId topMask,
                                         StateId topTarget) {
  // The targets of the block: its pattern on the split patches, any other patches. Its sources:
  // the states whose split patches are some of the target's, in increasing order (subsets of
  // `sources` come in increasing order), in groups of kLanes from 17 patches.
  const StateId others = (pressures_.state_count() - 1) & ~topMask;
  StateId z = 0;
  do {
    out[topTarget | z] = 0.0;
    z = (z - others) & others;
  } while (z != 0);
  const StateId sources = (topTarget | others) & ~(grouped_ ? StateId{kLanes - 1} : StateId{0});
  StateId y = 0;
  do {
    if (grouped_)
      forward_group(y, in, out, pressure, factors, topMask, topTarget);
    else if (in[y] != 0.0 && prepare(y, pressure, factors, topMask, topTarget))
      with_block_pattern(y, [&](auto pattern) { scatter_from(in[y] * base_, pattern, out); });
    y = (y - sources) & sources;
  } while (y != 0);
}

StateId ColonisationOperator::split_patches(const PatchFactors* factors) const {
  // A patch with a factor of 0 is never a free patch of a source state, so the highest patches
  // that can be free are the highest levels of every walk and the last patches of every table:
  // fixing them fixes the outermost branches. Splitting on a patch that a year's detections
  // force (its empty factor 0) would leave half the blocks empty.
  unsigned count = target_block_bits();
  const StateId lowest = StateId{1} << (grouped_ ? kLaneBits : kBlockBits);
  StateId mask = 0;
  for (unsigned k = 0; k < n_ && count > 0; ++k) {
    const StateId bit = patch_bit(n_, k);
    if (bit < lowest) break;
    if (factors && (factors->empty[k] == 0.0 || factors->occupied[k] == 0.0)) continue;
    mask |= bit;
    --count;
  }
  return mask;
}

// The entries of the block that an occupied block patch of the source state leaves at 0 are not
// touched: the leaves are compiled once per pattern of those patches.
template <class Body>
void ColonisationOperator::with_block_pattern(StateId y, Body body) const {
  if (blockBits_ != kBlockBits) {
    body(std::integral_constant<unsigned, kGenericPattern>{});
    return;
  }
  switch (y & ((StateId{1} << kBlockBits) - 1)) {
    case 0: body(std::integral_constant<unsigned, 0>{}); break;
    case 1: body(std::integral_constant<unsigned, 1>{}); break;
    case 2: body(std::integral_constant<unsigned, 2>{}); break;
    default: body(std::integral_constant<unsigned, 3>{}); break;
  }
}

template <unsigned Pattern>
void ColonisationOperator::scatter_from(double weight, std::integral_constant<unsigned, Pattern>,
                                        double* out) const {
  const std::size_t count = lowCount_;
  const StateId free = lowFree_;
  const double* weights = lowWeight_.data();
  const double* block = block_;
  const std::size_t width = std::size_t{1} << blockBits_;
  auto leaf = [&](double w0, StateId target) {
    double* to = out + target;
    StateId sub = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double w = w0 * weights[i];
      double* run = to + sub;
      if constexpr (Pattern == kGenericPattern) {
        for (std::size_t j = 0; j < width; ++j) run[j] += w * block[j];
      } else {
        for (unsigned j = Pattern; j < (1u << kBlockBits); j = (j + 1) | Pattern)
          run[j] += w * block[j];
      }
      sub = (sub - free) & free;
    }
  };
  // The split patches are the highest levels: their one branch each, from the top.
  StateId target = forced_;
  const int firstFree = highLevels_ - highFixed_;
  for (int level = highLevels_ - 1; level >= firstFree; --level) {
    weight *= highStay_[level];
    target |= highBit_[level];
  }
  walk(firstFree - 1, weight, target, leaf);
}

template <unsigned Pattern>
double ColonisationOperator::gather_into(std::integral_constant<unsigned, Pattern>,
                                         const double* in) const {
  const std::size_t count = lowCount_;
  const StateId free = lowFree_;
  const double* weights = lowWeight_.data();
  const double* block = block_;
  const std::size_t width = std::size_t{1} << blockBits_;
  double total = 0.0;
  auto leaf = [&](double weight, StateId target) {
    const double* from = in + target;
    // Two sums, so that consecutive targets do not wait for each other.
    double even = 0.0, odd = 0.0;
    StateId sub = 0;
    std::size_t i = 0;
    auto term = [&](std::size_t index) {
      const double* run = from + sub;
      double inner = 0.0;
      if constexpr (Pattern == kGenericPattern) {
        for (std::size_t j = 0; j < width; ++j) inner += block[j] * run[j];
      } else {
        for (unsigned j = Pattern; j < (1u << kBlockBits); j = (j + 1) | Pattern)
          inner += block[j] * run[j];
      }
      sub = (sub - free) & free;
      return weights[index] * inner;
    };
    for (; i + 1 < count; i += 2) {
      even += term(i);
      odd += term(i + 1);
    }
    if (i < count) even += term(i);
    total += weight * (even + odd);
  };
  walk(highLevels_ - 1, base_, forced_, leaf);
  return total;
}

void ColonisationOperator::forward_group(StateId high, const double* in, double* out,
                                         const ColonisationPressure& pressure,
                                         const PatchFactors* factors, StateId topMask,
                                         StateId topTarget) {
  const StateId S = pressures_.state_count();
  const StateId laneMask = kLanes - 1;
  topMask_ = topMask;
  topTarget_ = topTarget;
  // The higher empty patches are the same for every lane of the group.
  unsigned levels = 0;
  for (StateId empty = ~high & (S - 1) & ~laneMask; empty != 0; empty &= empty - 1)
    groupBit_[levels++] = empty & (~empty + 1);
  activeCount_ = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    const StateId y = high | lane;
    if (in[y] == 0.0) continue;
    double base = in[y];
    if (factors) {
      base *= occupiedLow_[y & ((StateId{1} << halfBits_) - 1)] * occupiedHigh_[y >> halfBits_];
      if (base == 0.0) continue;
    }
    const double* sums = pressures_[y];
    double* table = laneTable_ + lane * kLanes;
    table[0] = 1.0;
    std::size_t count = 1;
    StateId forced = 0, free = 0;
    bool possible = true;
    for (StateId empty = ~y & laneMask; empty != 0 && possible; empty &= empty - 1) {
      const StateId bit = empty & (~empty + 1);
      double stay, colonised;
      factor_pair(sums, n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), pressure, factors,
                  &stay, &colonised);
      if (stay == 0.0) {
        possible = colonised != 0.0;
        base *= colonised;
        forced |= bit;
      } else if (colonised == 0.0) {
        base *= stay;
      } else {
        add_free_patch(table, count, stay, colonised);
        free |= bit;
      }
    }
    if (!possible) continue;
    for (unsigned j = 0; j < levels; ++j) {
      const unsigned k = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(groupBit_[j]));
      factor_pair(sums, k, pressure, factors, &groupStay_[j * kLanes + lane],
                  &groupColonised_[j * kLanes + lane]);
    }
    laneBase_[lane] = base;
    laneForced_[lane] = forced | lane;
    laneFree_[lane] = free;
    laneCount_[lane] = static_cast<unsigned>(count);
    activeLanes_[activeCount_++] = lane;
  }
  if (activeCount_ == 0) return;
  std::fill(targetCount_, targetCount_ + kLanes, 0u);
  for (unsigned a = 0; a < activeCount_; ++a) {
    const unsigned lane = activeLanes_[a];
    const double* table = laneTable_ + lane * kLanes;
    const StateId free = laneFree_[lane];
    StateId sub = 0;
    for (unsigned i = 0; i < laneCount_[lane]; ++i) {
      const StateId j = laneForced_[lane] | sub;
      targetLane_[j * kLanes + targetCount_[j]] = lane;
      targetFactor_[j * kLanes + targetCount_[j]++] = table[i];
      sub = (sub - free) & free;
    }
  }
  double* weights = groupWeights_.data() + static_cast<std::size_t>(levels) * kLanes;
  for (unsigned a = 0; a < activeCount_; ++a) weights[activeLanes_[a]] = laneBase_[activeLanes_[a]];
  walk_group(levels, high, out);
}

// Level `level` holds the lane weights after the free patches above it were decided; a branch
// whose factor is 0 in every lane is cut.
void ColonisationOperator::walk_group(unsigned level, StateId target, double* out) {
  const double* weights = groupWeights_.data() + static_cast<std::size_t>(level) * kLanes;
  if (level == 0) {
    double* to = out + target;
    for (unsigned j = 0; j < kLanes; ++j) {
      const unsigned count = targetCount_[j];
      const unsigned* lanes = targetLane_ + j * kLanes;
      const double* factor = targetFactor_ + j * kLanes;
      // Four sums, so that the terms do not wait for each other.
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      unsigned m = 0;
      for (; m + 3 < count; m += 4) {
        s0 += factor[m] * weights[lanes[m]];
        s1 += factor[m + 1] * weights[lanes[m + 1]];
        s2 += factor[m + 2] * weights[lanes[m + 2]];
        s3 += factor[m + 3] * weights[lanes[m + 3]];
      }
      for (; m < count; ++m) s0 += factor[m] * weights[lanes[m]];
      to[j] += (s0 + s1) + (s2 + s3);
    }
    return;
  }
  const unsigned j = level - 1;
  double* next = groupWeights_.data() + static_cast<std::size_t>(j) * kLanes;
  // A split patch takes the branch of the block of targets only.
  const bool fixed = (groupBit_[j] & topMask_) != 0;
  const int colonisedInTarget = (groupBit_[j] & topTarget_) != 0 ? 1 : 0;
  for (int branch = 0; branch < 2; ++branch) {
    if (fixed && branch != colonisedInTarget) continue;
    const double* factor = (branch == 0 ? groupStay_.data() : groupColonised_.data()) + j * kLanes;
    bool any = false;
    for (unsigned a = 0; a < activeCount_; ++a) {
      const unsigned lane = activeLanes_[a];
      next[lane] = weights[lane] * factor[lane];
      any = any || next[lane] != 0.0;
    }
    if (any) walk_group(j, branch == 0 ? target : target | groupBit_[j], out);
  }
}

void ColonisationOperator::backward(const double* in, double* out,
                                    const ColonisationPressure& pressure,
                                    const PatchFactors* factors) {
  const StateId S = pressures_.state_count();
  if (factors) tabulate_occupied(*factors);
  auto gather = [&](ColonisationOperator& own, StateId y) {
    out[y] = 0.0;
    if (!own.prepare(y, pressure, factors)) return;
    with_block_pattern(y, [&](auto pattern) { out[y] = own.gather_into(pattern, in); });
  };
  if (shares_work(n_)) {
    // Every state sums into its own entry: any share of the states gives the same values.
    const auto count = static_cast<std::int64_t>(S);
#pragma omp parallel num_threads(thread_count())
    {
      ColonisationOperator own = worker();
#pragma omp for schedule(dynamic, 64)
      for (std::int64_t y = 0; y < count; ++y) gather(own, static_cast<StateId>(y));
    }
    return;
  }
  for (StateId y = 0; y < S; ++y) gather(*this, y);
}

bool ColonisationOperator::tabulate(const ColonisationPressure& pressure, double byteLimit) {
  const StateId S = pressures_.state_count();
  // The patches of y whose branch is forced, and the free ones; `stay` and `colonised` get the
  // factors of each free one, from the lowest bit up.
  auto classify = [&](StateId y, StateId& forced, StateId& free, auto each_free) {
    const double* sums = pressures_[y];
    double weight = 1.0;
    forced = y;
    free = 0;
    for (StateId empty = ~y & (S - 1); empty != 0; empty &= empty - 1) {
      const StateId bit = empty & (~empty + 1);
      double stay, colonised;
      factor_pair(sums, n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), pressure, nullptr,
                  &stay, &colonised);
      if (stay == 0.0) {
        weight *= colonised;
        forced |= bit;
      } else if (colonised == 0.0) {
        weight *= stay;
      } else {
        free |= bit;
        each_free(stay, colonised);
      }
    }
    return weight;
  };
  // Sized before anything is allocated.
  double entries = 0.0;
  for (StateId y = 0; y < S; ++y) {
    StateId forced, free;
    classify(y, forced, free, [](double, double) {});
    entries += std::ldexp(1.0, __builtin_popcountll(free));
  }
  tabulatedStart_.clear();
  const double stateCount = static_cast<double>(S);
  if (entries * sizeof(double) + 3.0 * stateCount * sizeof(StateId) > byteLimit) return false;

  tabulatedForced_.resize(S);
  tabulatedFree_.resize(S);
  tabulatedStart_.assign(S + 1, 0);
  tabulatedWeight_.resize(static_cast<std::size_t>(entries));
  std::vector<double> stays(n_), colonisations(n_);
  for (StateId y = 0; y < S; ++y) {
    unsigned levels = 0;
    const double weight =
        classify(y, tabulatedForced_[y], tabulatedFree_[y], [&](double stay, double colonised) {
          stays[levels] = stay;
          colonisations[levels++] = colonised;
        });
    tabulatedStart_[y + 1] = tabulatedStart_[y] + (std::size_t{1} << levels);
    // Doubling from the lowest free bit up puts the products in the order of the subsets.
    double* w = tabulatedWeight_.data() + tabulatedStart_[y];
    w[0] = weight;
    std::size_t count = 1;
    for (unsigned level = 0; level < levels; ++level) {
      for (std::size_t i = 0; i < count; ++i) {
        w[count + i] = w[i] * colonisations[level];
        w[i] *= stays[level];
      }
      count *= 2;
    }
  }
  return true;
}

void ColonisationOperator::forward_tabulated(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  VELQUORN_BUG_CHECK(tabulatedStart_.size() == S + 1);
  std::fill(out, out + S, 0.0);
  for (StateId y = 0; y < S; ++y) {
    const double v = in[y];
    if (v == 0.0) continue;
    const double* w = tabulatedWeight_.data() + tabulatedStart_[y];
    const std::size_t count = tabulatedStart_[y + 1] - tabulatedStart_[y];
    const StateId free = tabulatedFree_[y];
    double* to = out + tabulatedForced_[y];
    StateId sub = 0;
    for (std::size_t i = 0; i < count; ++i) {
      to[sub] += v * w[i];
      sub = (sub - free) & free;
    }
  }
}

void ColonisationOperator::backward_tabulated(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  VELQUORN_BUG_CHECK(tabulatedStart_.size() == S + 1);
  for (StateId y = 0; y < S; ++y) {
    const double* w = tabulatedWeight_.data() + tabulatedStart_[y];
    const std::size_t count = tabulatedStart_[y + 1] - tabulatedStart_[y];
    const StateId free = tabulatedFree_[y];
    const double* from = in + tabulatedForced_[y];
    // Two sums, so that consecutive targets do not wait for each other.
    double even = 0.0, odd = 0.0;
    StateId sub = 0;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
      even += w[i] * from[sub];
      sub = (sub - free) & free;
      odd += w[i + 1] * from[sub];
      sub = (sub - free) & free;
    }
    if (i < count) even += w[i] * from[sub];
    out[y] = even + odd;
  }
}

void restrict_to_kept(double* v, const std::vector<unsigned char>& kept) {
  for (std::size_t s = 0; s < kept.size(); ++s)
    if (kept[s] == 0) v[s] = 0.0;
}

}  // namespace velquorn

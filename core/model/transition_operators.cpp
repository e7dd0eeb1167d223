#include "transition_operators.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "errors.hpp"
#include "threads.hpp"

// The grouped walk with its leaves (the lane arithmetic) is also compiled for AVX2 and picked at
// run time; there is no FMA in either version, so both give the same values bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELQUORN_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELQUORN_LANE_CLONES
#endif

namespace velquorn {

double operator_memory_bytes(unsigned patchCount, unsigned vectors) {
  return std::ldexp(1.0, static_cast<int>(patchCount)) * (patchCount + vectors) * sizeof(double);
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
      occupied_(pressures.patch_count()),
      highStay_(n_),
      highColonised_(n_),
      highBit_(n_),
      lowWeight_(std::size_t{1} << lowBlockPatches_),
      groupStay_(n_ * kLanes),
      groupColonised_(n_ * kLanes),
      groupWeights_((n_ + 1) * kLanes),
      groupBit_(n_),
      laneBits_(std::min(kGroupLaneBits, pressures.patch_count())),
      planBit_(n_),
      planColonised_(std::size_t{n_} * kGroupLanes),
      planWeight_(std::size_t{kGroupLanes} << kInnerLevels) {}

bool ColonisationOperator::prepare(StateId y, const ColonisationPressure& pressure,
                                   const PatchFactors* factors, StateId topMask,
                                   StateId topTarget) {
  double base = 1.0;
  if (factors) {
    base = occupied_.of(y);
    if (base == 0.0) return false;
  }
  const double* sums = pressures_[y];
  if (!fill_source_block(sums, y, n_, blockBits_, pressure, factors, block_)) return false;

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
    colonisation_factor_pair(sums, k, pressure, factors, &stay, &colonised);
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
  if (factors) occupied_.fill(*factors);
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
  own.occupied_ = occupied_;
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
      base *= occupied_.of(y);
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
      colonisation_factor_pair(sums, n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), pressure,
                               factors, &stay, &colonised);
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
      colonisation_factor_pair(sums, k, pressure, factors, &groupStay_[j * kLanes + lane],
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
  if (factors) occupied_.fill(*factors);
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

ColonisationOperator::GroupPlan ColonisationOperator::plan_group(
    StateId group, const ColonisationPressure& pressure) {
  const unsigned lanes = 1u << laneBits_;
  const StateId laneMask = lanes - 1;
  const StateId first = group << laneBits_;
  for (unsigned lane = 0; lane < lanes; ++lane) {
    const double* sums = pressures_[first | lane];
    // An occupied lane bit must stay occupied; an empty one stays or is colonised.
    double empty[kGroupLaneBits], occupied[kGroupLaneBits];
    for (unsigned j = 0; j < laneBits_; ++j) {
      if ((lane >> j) & 1u) {
        empty[j] = 0.0;
        occupied[j] = 1.0;
      } else {
        colonisation_factor_pair(sums, n_ - 1 - j, pressure, nullptr, &empty[j], &occupied[j]);
      }
    }
    for (unsigned to = 0; to < lanes; ++to) {
      double product = 1.0;
      for (unsigned j = 0; j < laneBits_; ++j) product *= (to >> j) & 1u ? occupied[j] : empty[j];
      planLow_[to * lanes + lane] = product;
    }
  }
  // A higher patch capped in every lane is colonised with factor 1, one without pressure in every
  // lane stays empty with factor 1: neither branches.
  GroupPlan plan;
  plan.forced = first;
  for (StateId empty = ~first & (full_state_count(n_) - 1) & ~laneMask; empty != 0;
       empty &= empty - 1) {
    const StateId bit = empty & (~empty + 1);
    const unsigned k = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit));
    double* colonised = planColonised_.data() + std::size_t{plan.levels} * lanes;
    bool stays = false, colonises = false;
    for (unsigned lane = 0; lane < lanes; ++lane) {
      double stay;
      colonisation_factor_pair(pressures_[first | lane], k, pressure, nullptr, &stay,
                               &colonised[lane]);
      stays = stays || stay != 0.0;
      colonises = colonises || colonised[lane] != 0.0;
    }
    if (!stays)
      plan.forced |= bit;
    else if (colonises)
      planBit_[plan.levels++] = bit;
  }
  plan.bit = planBit_.data();
  plan.colonised = planColonised_.data();
  plan.low = planLow_;
  return plan;
}

// Doubling from the lowest level up puts the products in the order of the subsets.
template <unsigned Lanes>
void ColonisationOperator::multiply_out(const double* colonised, unsigned count, double* weights) {
  std::fill(weights, weights + Lanes, 1.0);
  std::size_t size = Lanes;
  for (unsigned level = 0; level < count; ++level) {
    double stay[Lanes], taken[Lanes];
    for (unsigned l = 0; l < Lanes; ++l) {
      taken[l] = colonised[level * Lanes + l];
      stay[l] = 1.0 - taken[l];
    }
    double* __restrict low = weights;
    double* __restrict high = weights + size;
    for (std::size_t i = 0; i < size; i += Lanes)
      for (unsigned l = 0; l < Lanes; ++l) {
        high[i + l] = low[i + l] * taken[l];
        low[i + l] *= stay[l];
      }
    size *= 2;
  }
}

template <class Body>
void ColonisationOperator::with_group_lanes(Body body) const {
  switch (laneBits_) {
    case 0: body(std::integral_constant<unsigned, 1>{}); break;
    case 1: body(std::integral_constant<unsigned, 2>{}); break;
    default: body(std::integral_constant<unsigned, kGroupLanes>{}); break;
  }
}

namespace {

// The free patches of a group above its inner ones, from the highest down to `plan.inner`;
// `weights` holds the products per lane of the levels above `level`. A patch with probability g
// in a lane stays empty with factor 1 - g (as colonisation_factor_pair gives it) or is colonised
// with factor g; a branch that is 0 in every lane is cut.
template <unsigned Lanes, class Plan, class Leaf>
VELQUORN_LANE_CLONES void walk_outer(const Plan& plan, unsigned level, const double* weights,
                                     StateId target, Leaf& leaf) {
  if (level == plan.inner) {
    leaf(weights, target);
    return;
  }
  const unsigned j = level - 1;
  const double* g = plan.colonised + (j - plan.inner) * Lanes;
  double stayed[Lanes], taken[Lanes];
  bool stays = false, takes = false;
  for (unsigned l = 0; l < Lanes; ++l) {
    stayed[l] = weights[l] * (1.0 - g[l]);
    taken[l] = weights[l] * g[l];
    stays = stays || stayed[l] != 0.0;
    takes = takes || taken[l] != 0.0;
  }
  if (stays) walk_outer<Lanes>(plan, j, stayed, target, leaf);
  if (takes) walk_outer<Lanes>(plan, j, taken, target | plan.bit[j], leaf);
}

// The subsets of `free` in increasing order, (sub - free) & free, meet the products `weights`
// (Lanes per subset) in their order. The row of target `row | sub` is its Lanes consecutive
// states, which the lane matrix maps onto the lanes.
template <unsigned Lanes>
void gather_rows(const double* in, StateId row, StateId free, std::size_t count,
                 const double* weights, const double* low, double* sums) {
  double total[Lanes] = {};
  StateId sub = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double* from = in + (row | sub);
    double lane[Lanes] = {};
    for (unsigned to = 0; to < Lanes; ++to)
      for (unsigned l = 0; l < Lanes; ++l) lane[l] += low[to * Lanes + l] * from[to];
    const double* w = weights + i * Lanes;
    for (unsigned l = 0; l < Lanes; ++l) total[l] += w[l] * lane[l];
    sub = (sub - free) & free;
  }
  std::copy(total, total + Lanes, sums);
}

// `lowByLane` is the lane matrix as [lane][target lane bits].
template <unsigned Lanes>
void scatter_rows(const double* values, StateId row, StateId free, std::size_t count,
                  const double* weights, const double* lowByLane, double* out) {
  StateId sub = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double* to = out + (row | sub);
    const double* w = weights + i * Lanes;
    for (unsigned l = 0; l < Lanes; ++l) {
      const double v = values[l] * w[l];
      for (unsigned t = 0; t < Lanes; ++t) to[t] += lowByLane[l * Lanes + t] * v;
    }
    sub = (sub - free) & free;
  }
}

StateId inner_bits(const StateId* bit, unsigned inner) {
  StateId bits = 0;
  for (unsigned level = 0; level < inner; ++level) bits |= bit[level];
  return bits;
}

// The free patches of a tabulated group, from the lowest up.
unsigned free_bits(StateId free, StateId* bit) {
  unsigned levels = 0;
  for (; free != 0; free &= free - 1) bit[levels++] = free & (~free + 1);
  return levels;
}

// A table's new size with no more room than it needs (growing, a vector may take twice its size);
// its old values are not kept.
template <class T, class Allocator>
void resize_within(std::vector<T, Allocator>& table, std::size_t size) {
  if (size > table.capacity()) std::vector<T, Allocator>(size).swap(table);
  table.resize(size);
}

bool any_nonzero(const double* values, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (values[i] != 0.0) return true;
  return false;
}

}  // namespace

template <unsigned Lanes>
void ColonisationOperator::forward_group(const GroupPlan& plan, const double* in, double* out) {
  double lowByLane[Lanes * Lanes];
  for (unsigned t = 0; t < Lanes; ++t)
    for (unsigned l = 0; l < Lanes; ++l) lowByLane[l * Lanes + t] = plan.low[t * Lanes + l];
  const StateId innerFree = inner_bits(plan.bit, plan.inner);
  auto leaf = [&](const double* weights, StateId target) {
    double scaled[Lanes];
    for (unsigned l = 0; l < Lanes; ++l) scaled[l] = in[l] * weights[l];
    scatter_rows<Lanes>(scaled, target, innerFree, std::size_t{1} << plan.inner, plan.innerWeight,
                        lowByLane, out);
  };
  double ones[Lanes];
  std::fill(ones, ones + Lanes, 1.0);
  walk_outer<Lanes>(plan, plan.levels, ones, plan.forced, leaf);
}

template <unsigned Lanes>
void ColonisationOperator::backward_group(const GroupPlan& plan, const double* in, double* out) {
  const StateId innerFree = inner_bits(plan.bit, plan.inner);
  double total[Lanes] = {};
  auto leaf = [&](const double* weights, StateId target) {
    double sums[Lanes];
    gather_rows<Lanes>(in, target, innerFree, std::size_t{1} << plan.inner, plan.innerWeight,
                       plan.low, sums);
    for (unsigned l = 0; l < Lanes; ++l) total[l] += weights[l] * sums[l];
  };
  double ones[Lanes];
  std::fill(ones, ones + Lanes, 1.0);
  walk_outer<Lanes>(plan, plan.levels, ones, plan.forced, leaf);
  std::copy(total, total + Lanes, out);
}

bool ColonisationOperator::tabulate_by_group(const ColonisationPressure& pressure,
                                             double byteLimit) {
  const StateId groups = pressures_.state_count() >> laneBits_;
  const std::size_t L = std::size_t{1} << laneBits_;
  const double groupBytes = static_cast<double>(groups) *
                            static_cast<double>(sizeof(GroupedEntry) + L * L * sizeof(double));
  // Every higher empty patch of every group free: lanes x 3^(N - lane bits) products at most.
  const double mostProducts = static_cast<double>(L) * std::pow(3.0, n_ - laneBits_);
  unsigned inner = n_;
  double products = mostProducts, probabilities = 0.0;
  if (mostProducts * sizeof(double) + groupBytes > byteLimit) {
    // Sized before anything is allocated: the groups by their number of free patches, then the
    // most inner patches that fit.
    std::vector<double> groupsWith(n_ + 1, 0.0);
    for (StateId g = 0; g < groups; ++g) groupsWith[plan_group(g, pressure).levels] += 1.0;
    auto size = [&](unsigned multipliedAtMost) {
      products = probabilities = 0.0;
      for (unsigned levels = 0; levels <= n_; ++levels) {
        const unsigned multiplied = std::min(levels, multipliedAtMost);
        products +=
            groupsWith[levels] * std::ldexp(static_cast<double>(L), static_cast<int>(multiplied));
        probabilities += groupsWith[levels] * static_cast<double>(L * (levels - multiplied));
      }
      return (products + probabilities) * sizeof(double) + groupBytes <= byteLimit;
    };
    // Fewer inner patches than the blocked steps take are not worth their table: then only the
    // probabilities are kept, and each step multiplies out the inner products from them.
    while (!size(inner) && inner > kInnerLevels) --inner;
    if (!size(inner)) {
      inner = 0;
      if (!size(inner)) return false;
    }
  }

  groupedInner_ = inner;
  resize_within(groupedTable_, groups);
  resize_within(groupedLow_, groups * L * L);
  resize_within(groupedWeight_, static_cast<std::size_t>(products));
  resize_within(groupedColonised_, static_cast<std::size_t>(probabilities));
  std::size_t weights = 0, colonised = 0;
  for (StateId g = 0; g < groups; ++g) {
    const GroupPlan plan = plan_group(g, pressure);
    const unsigned multiplied = std::min(plan.levels, inner);
    groupedTable_[g] = {plan.forced, inner_bits(plan.bit, plan.levels), weights, colonised};
    std::copy(plan.low, plan.low + L * L, groupedLow_.data() + g * L * L);
    with_group_lanes([&](auto lanes) {
      multiply_out<decltype(lanes)::value>(plan.colonised, multiplied,
                                           groupedWeight_.data() + weights);
    });
    std::copy(plan.colonised + multiplied * L, plan.colonised + plan.levels * L,
              groupedColonised_.data() + colonised);
    weights += L << multiplied;
    colonised += L * (plan.levels - multiplied);
  }
  // Within the bound, fewer when pressures are capped or absent.
  groupedWeight_.resize(weights);
  return true;
}

void ColonisationOperator::forward_by_group(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  with_group_lanes([&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    StateId bit[kMaxOperatorPatches];
    double weights[L << kInnerLevels];
    for (StateId g = 0; g < groupedTable_.size(); ++g) {
      if (!any_nonzero(in + g * L, L)) continue;
      forward_group<L>(grouped_plan<L>(g, bit, weights), in + g * L, out);
    }
  });
}

void ColonisationOperator::backward_by_group(const double* in, double* out) const {
  with_group_lanes([&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    StateId bit[kMaxOperatorPatches];
    double weights[L << kInnerLevels];
    for (StateId g = 0; g < groupedTable_.size(); ++g)
      backward_group<L>(grouped_plan<L>(g, bit, weights), in, out + g * L);
  });
}

template <unsigned Lanes>
ColonisationOperator::GroupPlan ColonisationOperator::grouped_plan(StateId group, StateId* bit,
                                                                   double* weights) const {
  const GroupedEntry& tabulated = groupedTable_[group];
  const std::size_t L = std::size_t{1} << laneBits_;
  GroupPlan plan;
  plan.forced = tabulated.forced;
  plan.levels = free_bits(tabulated.free, bit);
  plan.bit = bit;
  plan.colonised = groupedColonised_.data() + tabulated.colonisedStart;
  plan.low = groupedLow_.data() + group * L * L;
  plan.inner = std::min(plan.levels, groupedInner_);
  plan.innerWeight = groupedWeight_.data() + tabulated.weightStart;
  if (groupedInner_ == 0) {
    plan.inner = std::min(plan.levels, kInnerLevels);
    multiply_out<Lanes>(plan.colonised, plan.inner, weights);
    plan.innerWeight = weights;
    plan.colonised += std::size_t{plan.inner} * Lanes;
  }
  return plan;
}

// A group's plan with the products over its lowest kInnerLevels free patches.
ColonisationOperator::GroupPlan ColonisationOperator::blocked_plan(
    StateId group, const ColonisationPressure& pressure) {
  GroupPlan plan = plan_group(group, pressure);
  plan.inner = std::min(plan.levels, kInnerLevels);
  with_group_lanes([&](auto lanes) {
    multiply_out<decltype(lanes)::value>(plan.colonised, plan.inner, planWeight_.data());
  });
  plan.innerWeight = planWeight_.data();
  plan.colonised += std::size_t{plan.inner} << laneBits_;
  return plan;
}

void ColonisationOperator::forward_blocked(const double* in, double* out,
                                           const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  with_group_lanes([&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    for (StateId g = 0; g < (S >> laneBits_); ++g)
      if (any_nonzero(in + g * L, L)) forward_group<L>(blocked_plan(g, pressure), in + g * L, out);
  });
}

void ColonisationOperator::backward_blocked(const double* in, double* out,
                                            const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  with_group_lanes([&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    for (StateId g = 0; g < (S >> laneBits_); ++g)
      backward_group<L>(blocked_plan(g, pressure), in, out + g * L);
  });
}

bool ColonisationTable::build(const PressureTable& pressures, const ColonisationPressure& pressure,
                              double byteLimit) {
  const unsigned n = pressures.patch_count();
  const StateId S = pressures.state_count();
  // The patches of y whose branch is forced, and the free ones; `each_free` gets the factors of
  // each free one, from the lowest bit up.
  auto classify = [&](StateId y, StateId& forcedTargets, StateId& freePatches, auto each_free) {
    const double* sums = pressures[y];
    double product = 1.0;
    forcedTargets = y;
    freePatches = 0;
    for (StateId empty = ~y & (S - 1); empty != 0; empty &= empty - 1) {
      const StateId bit = empty & (~empty + 1);
      double stay, colonised;
      colonisation_factor_pair(sums, n - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), pressure,
                               nullptr, &stay, &colonised);
      if (stay == 0.0) {
        product *= colonised;
        forcedTargets |= bit;
      } else if (colonised == 0.0) {
        product *= stay;
      } else {
        freePatches |= bit;
        each_free(stay, colonised);
      }
    }
    return product;
  };
  // Sized before anything is allocated, and given up as soon as it is too large.
  const double entryLimit =
      (byteLimit - 3.0 * static_cast<double>(S) * sizeof(StateId)) / sizeof(double);
  double entries = 0.0;
  for (StateId y = 0; y < S; ++y) {
    StateId forcedTargets, freePatches;
    classify(y, forcedTargets, freePatches, [](double, double) {});
    entries += std::ldexp(1.0, __builtin_popcountll(freePatches));
    if (entries > entryLimit) return false;
  }

  resize_within(forced, S);
  resize_within(free, S);
  start.assign(S + 1, 0);
  resize_within(weight, static_cast<std::size_t>(entries));
  std::vector<double> stays(n), colonisations(n);
  for (StateId y = 0; y < S; ++y) {
    unsigned levels = 0;
    const double product = classify(y, forced[y], free[y], [&](double stay, double colonised) {
      stays[levels] = stay;
      colonisations[levels++] = colonised;
    });
    start[y + 1] = start[y] + (std::size_t{1} << levels);
    // Doubling from the lowest free bit up puts the products in the order of the subsets.
    double* w = weight.data() + start[y];
    w[0] = product;
    std::size_t count = 1;
    for (unsigned level = 0; level < levels; ++level)
      add_free_patch(w, count, stays[level], colonisations[level]);
  }
  return true;
}

void ColonisationTable::release() {
  std::vector<StateId>().swap(forced);
  std::vector<StateId>().swap(free);
  std::vector<std::size_t>().swap(start);
  StateVector().swap(weight);
}

void ColonisationOperator::forward_by_state(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  for (StateId y = 0; y < S; ++y) {
    const double v = in[y];
    if (v == 0.0) continue;
    const double* w = byState_.weight.data() + byState_.start[y];
    const std::size_t count = byState_.start[y + 1] - byState_.start[y];
    const StateId free = byState_.free[y];
    double* to = out + byState_.forced[y];
    StateId sub = 0;
    for (std::size_t i = 0; i < count; ++i) {
      to[sub] += v * w[i];
      sub = (sub - free) & free;
    }
  }
}

void ColonisationOperator::backward_by_state(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  for (StateId y = 0; y < S; ++y) {
    const double* w = byState_.weight.data() + byState_.start[y];
    const std::size_t count = byState_.start[y + 1] - byState_.start[y];
    const StateId free = byState_.free[y];
    const double* from = in + byState_.forced[y];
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

bool ColonisationOperator::tabulate(const ColonisationPressure& pressure, double byteLimit) {
  table_ = byState_.build(pressures_, pressure, byteLimit) ? Table::kByState : Table::kNone;
  return table_ != Table::kNone;
}

bool ColonisationOperator::tabulate_in_groups(const ColonisationPressure& pressure,
                                              double byteLimit) {
  // The table of the other kind is let go, so that the two never add up.
  auto release = [](auto&... tables) { (std::decay_t<decltype(tables)>().swap(tables), ...); };
  table_ = Table::kNone;
  if (byState_.build(pressures_, pressure, std::min(byteLimit, kByStateTableBytes))) {
    table_ = Table::kByState;
    release(groupedTable_, groupedLow_, groupedWeight_, groupedColonised_);
  } else if (tabulate_by_group(pressure, byteLimit)) {
    table_ = Table::kByGroup;
    byState_.release();
  }
  return table_ != Table::kNone;
}

void ColonisationOperator::forward_tabulated(const double* in, double* out) const {
  VELQUORN_BUG_CHECK(table_ != Table::kNone);
  table_ == Table::kByState ? forward_by_state(in, out) : forward_by_group(in, out);
}

void ColonisationOperator::backward_tabulated(const double* in, double* out) const {
  VELQUORN_BUG_CHECK(table_ != Table::kNone);
  table_ == Table::kByState ? backward_by_state(in, out) : backward_by_group(in, out);
}

void restrict_to_kept(double* v, const std::vector<unsigned char>& kept) {
  for (std::size_t s = 0; s < kept.size(); ++s)
    if (kept[s] == 0) v[s] = 0.0;
}

}  // namespace velquorn

/*
 * Enumerates the targets of one source state at a time, without a stored matrix. prepare splits
 * the patches of the state in three: the lowest go into a small dense block, the next free ones
 * into a table of products, and the remaining free ones into levels for the recursive walk.
 * scatter_from (forward) or gather_into (backward) then combines the three parts at each leaf.
 * They read what prepare left in members, so each must follow a successful prepare on the same
 * object, and each thread works on its own copy.
 */
#include "colonisation_walk.hpp"

#include <algorithm>
#include <cstdint>

#include "threads.hpp"

namespace velquorn {

// Both splits are capped at the patch count, so for small N the block can cover all patches and no
// levels remain. The vectors are sized from n_ and lowBlockPatches_, which therefore have to be
// declared before them.
ColonisationWalk::ColonisationWalk(const PressureTable& pressures, unsigned lowBlockPatches)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      lowBlockPatches_(std::min(lowBlockPatches, pressures.patch_count())),
      blockBits_(std::min(kBlockBits, pressures.patch_count())),
      occupied_(pressures.patch_count()),
      highStay_(n_),
      highColonised_(n_),
      highBit_(n_),
      lowWeight_(std::size_t{1} << lowBlockPatches_) {}

// Returns false if y contributes nothing to the wanted targets; the members may then hold
// leftovers of an earlier state and must not be used.
bool ColonisationWalk::prepare(StateId y, const ColonisationPressure& pressure,
                               const PatchFactors* factors, StateId topMask, StateId topTarget) {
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
    // Patch 0 sits on the highest bit: with 10 patches, bit 16 belongs to patch 10 - 1 - 4 = 5.
    const unsigned k = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit));
    double stay, colonised;
    colonisation_factor_pair(sums, k, pressure, factors, &stay, &colonised);
    // A split patch takes only the branch of the target pattern, multiplied in where the full
    // enumeration multiplies it, so that every product is the same.
    const bool fixed = (bit & topMask) != 0;
    const bool colonisedInTarget = (bit & topTarget) != 0;
    if (stay == 0.0) {
      // A patch without any outcome rules the source out, and so does a split patch that is
      // colonised for sure while the target pattern has it empty.
      if (colonised == 0.0 || (fixed && !colonisedInTarget)) return false;
      base *= colonised;
      forced |= bit;
    } else if (colonised == 0.0) {
      if (fixed && colonisedInTarget) return false;
      base *= stay;
    } else if (lowFreeCount < lowBlockPatches_) {
      double* w = lowWeight_.data();
      // The product table keeps its size here: one factor goes into all its entries, and a
      // colonised patch reaches every target through forced instead of through a subset.
      if (fixed) {
        const double branch = colonisedInTarget ? colonised : stay;
        for (std::size_t i = 0; i < count; ++i) w[i] *= branch;
        if (colonisedInTarget) forced |= bit;
      } else {
        add_free_patch(w, count, stay, colonised);
        lowFree |= bit;
      }
      // Split patches count too, so that the boundary between table and levels falls where it
      // would without a split.
      ++lowFreeCount;
    } else {
      // A fixed level keeps its one branch in the stay slot: highStay_ takes the colonised factor
      // and highBit_ the bit if the target has the patch occupied, else the stay factor and 0.
      // scatter_from relies on this.
      highStay_[highFree] = fixed && colonisedInTarget ? colonised : stay;
      highColonised_[highFree] = colonised;
      highBit_[highFree] = fixed && !colonisedInTarget ? 0 : bit;
      if (fixed) ++highFixed;
      ++highFree;
    }
  }
  base_ = base;
  // Occupied patches inside the block are left out, because the index into block_ already covers
  // those bits.
  forced_ = forced | (y & ~blockMask);
  lowFree_ = lowFree;
  lowCount_ = count;
  highLevels_ = static_cast<int>(highFree);
  highFixed_ = static_cast<int>(highFixed);
  return true;
}

template <class Leaf>
void ColonisationWalk::walk(int level, double weight, StateId target, Leaf& leaf) const {
  if (level < 0) {
    leaf(weight, target);
    return;
  }
  // Stay comes first and the levels run from the highest bit down, so the leaves come in
  // increasing order of target. Three levels give eight leaves.
  walk(level - 1, weight * highStay_[level], target, leaf);
  walk(level - 1, weight * highColonised_[level], target | highBit_[level], leaf);
}

// The entries of the block that an occupied block patch of the source state leaves at 0 are not
// touched: the leaves are compiled once per pattern of those patches. Always inlined: called out
// of line, the body's references went through the stack once per source state, a stall that cost
// a third of the step at 8 patches.
template <class Body>
__attribute__((always_inline)) inline void ColonisationWalk::with_block_pattern(StateId y,
                                                                                Body body) const {
  // The block is smaller than kBlockBits only when there are fewer patches than that; its whole
  // width is then looped over.
  if (blockBits_ != kBlockBits) {
    body(std::integral_constant<unsigned, kGenericPattern>{});
    return;
  }
  // The cases stand for a block of two patches. A larger kBlockBits would need more of them, as
  // the default treats all the rest as pattern 3.
  switch (y & ((StateId{1} << kBlockBits) - 1)) {
    case 0: body(std::integral_constant<unsigned, 0>{}); break;
    case 1: body(std::integral_constant<unsigned, 1>{}); break;
    case 2: body(std::integral_constant<unsigned, 2>{}); break;
    default: body(std::integral_constant<unsigned, 3>{}); break;
  }
}

// The subsets of the low free bits in increasing order, (sub - free) & free, come in the order
// of the table of their products.
template <unsigned Pattern>
void ColonisationWalk::scatter_from(double weight, std::integral_constant<unsigned, Pattern>,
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
        // Visits only the entries whose index contains Pattern: in a two-patch block, 1 and 3 for
        // pattern 1, 2 and 3 for pattern 2.
        for (unsigned j = Pattern; j < (1u << kBlockBits); j = (j + 1) | Pattern)
          run[j] += w * block[j];
      }
      sub = (sub - free) & free;
    }
  };
  // The split patches are the highest levels: their one branch each, from the top.
  StateId target = forced_;
  // If every level is fixed, firstFree is 0 and the walk below goes straight to its one leaf.
  const int firstFree = highLevels_ - highFixed_;
  for (int level = highLevels_ - 1; level >= firstFree; --level) {
    weight *= highStay_[level];
    target |= highBit_[level];
  }
  walk(firstFree - 1, weight, target, leaf);
}

template <unsigned Pattern>
double ColonisationWalk::gather_into(std::integral_constant<unsigned, Pattern>,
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
    // Each call also moves sub on, so term has to be called once per index in ascending order. Two
    // calls in one sum would leave their order open.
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
  // No fixed levels are peeled off here, since backward prepares its states without a split
  // pattern.
  walk(highLevels_ - 1, base_, forced_, leaf);
  return total;
}

inline void ColonisationWalk::add_source(StateId y, const double* in, double* out,
                                         const ColonisationPressure& pressure,
                                         const PatchFactors* factors, StateId topMask,
                                         StateId topTarget) {
  if (in[y] == 0.0 || !prepare(y, pressure, factors, topMask, topTarget)) return;
  with_block_pattern(y, [&](auto pattern) { scatter_from(in[y] * base_, pattern, out); });
}

void ColonisationWalk::forward(const double* in, double* out, const ColonisationPressure& pressure,
                               const PatchFactors* factors) {
  // Filled once here, as forward_block does not fill the products itself.
  use_factors(factors);
  if (forward_by_target_blocks(*this, in, out, pressure, factors)) return;
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  for (StateId y = 0; y < S; ++y) add_source(y, in, out, pressure, factors, 0, 0);
}

void ColonisationWalk::forward_block(const double* in, double* out,
                                     const ColonisationPressure& pressure,
                                     const PatchFactors* factors, StateId topMask,
                                     StateId topTarget) {
  // A source with an occupied split patch that the target pattern lacks is never offered, so
  // prepare only has to check the empty ones.
  each_block_source(pressures_.state_count(), topMask, topTarget, 1, out, [&](StateId y) {
    add_source(y, in, out, pressure, factors, topMask, topTarget);
  });
}

void ColonisationWalk::backward(const double* in, double* out, const ColonisationPressure& pressure,
                                const PatchFactors* factors) {
  const StateId S = pressures_.state_count();
  use_factors(factors);
  auto gather = [&](ColonisationWalk& own, StateId y) {
    // Set first, because a state that prepare rejects has to read 0 rather than what out held
    // before.
    out[y] = 0.0;
    if (!own.prepare(y, pressure, factors)) return;
    with_block_pattern(y, [&](auto pattern) { out[y] = own.gather_into(pattern, in); });
  };
  if (shares_work(n_)) {
    const auto count = static_cast<std::int64_t>(S);
#pragma omp parallel num_threads(thread_count())
    {
      // Each iteration writes only its own out[y], so the threads can share out; the scratch that
      // prepare fills they cannot, hence a copy each.
      ColonisationWalk own = *this;
#pragma omp for schedule(dynamic, 64)
      // The work per state ranges from one target for the full state to as many as 2^N for the
      // empty one, so chunks of 64 are handed out as threads come free.
      for (std::int64_t y = 0; y < count; ++y) gather(own, static_cast<StateId>(y));
    }
    return;
  }
  for (StateId y = 0; y < S; ++y) gather(*this, y);
}

}  // namespace velquorn

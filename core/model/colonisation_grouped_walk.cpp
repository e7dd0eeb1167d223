/*
 * Adds the source states into the target vector 32 at a time, each group in one recursive descent.
 * forward records the diagonal's products, lets the form shared by target blocks take over if it
 * applies, and otherwise zeroes out and goes through the groups in turn. add_group works out what
 * the low five bits contribute per lane and a row of factors per higher empty patch; walk_group
 * then decides those patches from the highest down and adds at the leaves. The member arrays are
 * scratch that add_group fills and walk_group reads, so one object serves one thread at a time.
 */
#include "colonisation_grouped_walk.hpp"

#include <algorithm>
#include <cstddef>

#include "errors.hpp"

namespace velquorn {

GroupedColonisationWalk::GroupedColonisationWalk(const PressureTable& pressures)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      occupied_(pressures.patch_count()),
      groupStay_(n_ * kLanes),
      groupColonised_(n_ * kLanes),
      groupWeights_((n_ + 1) * kLanes),
      groupBit_(n_) {
  // A group spans the low five bits, and at least one patch has to lie above them.
  VELQUORN_BUG_CHECK(n_ > kLaneBits);
}

void GroupedColonisationWalk::forward(const double* in, double* out,
                                      const ColonisationPressure& pressure,
                                      const PatchFactors* factors) {
  // The products must be in place before the sharing below, because each thread works on a copy of
  // this object and takes them along.
  use_factors(factors);
  if (forward_by_target_blocks(*this, in, out, pressure, factors)) return;
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  // Groups start at multiples of 32: with 7 patches, `high` takes 0, 32, 64 and 96.
  for (StateId high = 0; high < S; high += kLanes)
    add_group(high, in, out, pressure, factors, 0, 0);
}

void GroupedColonisationWalk::forward_block(const double* in, double* out,
                                            const ColonisationPressure& pressure,
                                            const PatchFactors* factors, StateId topMask,
                                            StateId topTarget) {
  each_block_source(pressures_.state_count(), topMask, topTarget, kLanes, out, [&](StateId y) {
    add_group(y, in, out, pressure, factors, topMask, topTarget);
  });
}

void GroupedColonisationWalk::add_group(StateId high, const double* in, double* out,
                                        const ColonisationPressure& pressure,
                                        const PatchFactors* factors, StateId topMask,
                                        StateId topTarget) {
  const StateId S = pressures_.state_count();
  const StateId laneMask = kLanes - 1;
  topMask_ = topMask;
  topTarget_ = topTarget;
  // The higher empty patches are the same for every lane of the group.
  unsigned levels = 0;
  // Lowest bit first, so the last level is the highest patch. With 256 states and high = 64,
  // groupBit_ becomes 32, 128 and levels is 2.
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
      // A stay factor of 0 leaves colonisation as the one outcome, so the bit is set in every
      // target of the lane. If both factors are 0, the lane reaches no target and is dropped.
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
      // Stored by level first and lane second, so that walk_group reads the factors of one patch
      // as one run.
      colonisation_factor_pair(sums, k, pressure, factors, &groupStay_[j * kLanes + lane],
                               &groupColonised_[j * kLanes + lane]);
    }
    // Lanes skipped above keep stale entries in these arrays, so only the indices listed in
    // activeLanes_ may be read.
    laneBase_[lane] = base;
    laneForced_[lane] = forced | lane;
    laneFree_[lane] = free;
    laneCount_[lane] = static_cast<unsigned>(count);
    activeLanes_[activeCount_++] = lane;
  }
  if (activeCount_ == 0) return;
  std::fill(targetCount_, targetCount_ + kLanes, 0u);
  // Turns the targets per lane into lists of lanes per target. Lane 29 (11101 in binary) with its
  // one empty patch free has free = 2 and the table {stay, colonised}: it joins the list of target
  // 29 with stay and that of target 31 with colonised. A lane enters a list at most once, so 32
  // slots per target are enough.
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
  // The starting weights go into the row above all the levels. Each level writes the row below its
  // own, which is why there are n_ + 1 rows.
  double* weights = groupWeights_.data() + static_cast<std::size_t>(levels) * kLanes;
  for (unsigned a = 0; a < activeCount_; ++a) weights[activeLanes_[a]] = laneBase_[activeLanes_[a]];
  walk_group(levels, high, out);
}

// Level `level` holds the lane weights after the free patches above it were decided; a branch
// whose factor is 0 in every lane is cut.
void GroupedColonisationWalk::walk_group(unsigned level, StateId target, double* out) {
  const double* weights = groupWeights_.data() + static_cast<std::size_t>(level) * kLanes;
  // All higher patches are decided, so target has its low five bits at 0 and the 32 targets of the
  // block follow from it.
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
      // The second branch overwrites row j once the first has returned. The row read here stays
      // intact, as deeper calls write only rows below j.
      next[lane] = weights[lane] * factor[lane];
      any = any || next[lane] != 0.0;
    }
    if (any) walk_group(j, branch == 0 ? target : target | groupBit_[j], out);
  }
}

}  // namespace velquorn

// The forward colonisation step for many patches by the grouped walk: the 2^kLaneBits source
// states that share their higher bits (the lanes of a group) go through one walk over the higher
// free patches together, so that each block of targets is updated by all of them while it is in
// cache. The backward step has no grouped form: its callers take the plain walk's.
#pragma once

#include <vector>

#include "colonisation_target_blocks.hpp"
#include "pressure_table.hpp"

namespace velquorn {

class GroupedColonisationWalk {
 public:
  static constexpr unsigned kLaneBits = 5;
  static constexpr unsigned kLanes = 1u << kLaneBits;
  // More than kLaneBits patches.
  explicit GroupedColonisationWalk(const PressureTable& pressures);
  unsigned patch_count() const { return n_; }

  // out = (in C) diag(factors); in and out must not overlap. Shared among threads by blocks of
  // targets, with the sums of one thread.
  void forward(const double* in, double* out, const ColonisationPressure& pressure,
               const PatchFactors* factors = nullptr);

  // The targets of one block of the shared forward step, from its groups in increasing order;
  // the diagonal's products must have been filled (use_factors).
  static constexpr TargetBlockShape kTargetBlocks{kLaneBits, 14, kTargetBlockBits};
  void use_factors(const PatchFactors* factors) {
    if (factors) occupied_.fill(*factors);
  }
  void forward_block(const double* in, double* out, const ColonisationPressure& pressure,
                     const PatchFactors* factors, StateId topMask, StateId topTarget);

 private:
  // The group of the source states `high` .. high + kLanes - 1 into out; with a split pattern,
  // into its targets only.
  void add_group(StateId high, const double* in, double* out, const ColonisationPressure& pressure,
                 const PatchFactors* factors, StateId topMask, StateId topTarget);
  void walk_group(unsigned level, StateId target, double* out);

  const PressureTable& pressures_;
  unsigned n_;
  OccupiedProducts occupied_;
  StateId topMask_ = 0, topTarget_ = 0;  // the split pattern of a group's walk
  // Per lane: its weight, the forced and free low bits and the products over the free ones.
  double laneBase_[kLanes];
  StateId laneForced_[kLanes], laneFree_[kLanes];
  unsigned laneCount_[kLanes];
  double laneTable_[kLanes * kLanes];
  unsigned activeLanes_[kLanes];
  unsigned activeCount_ = 0;
  // Per target of the group's block (the low kLaneBits bits), the lanes that reach it and their
  // factors: each leaf sums into a target once instead of every lane adding to it in turn.
  unsigned targetCount_[kLanes];
  unsigned targetLane_[kLanes * kLanes];
  double targetFactor_[kLanes * kLanes];
  // Per free higher patch of the group, per lane: the stay and colonised factors.
  std::vector<double> groupStay_, groupColonised_, groupWeights_;
  std::vector<StateId> groupBit_;
};

}  // namespace velquorn

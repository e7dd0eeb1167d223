// The colonisation step C by the plain walk: each source state on its own, its targets the
// supersets of it that its factors allow, enumerated from its low block table and a depth-first
// walk of its higher free patches. The other forms of the step are checked against it, and the
// one-cell recursion takes it at every N, since the batched pass adds in its order.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "colonisation_target_blocks.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// The colonisation step over the states of a pressure table, optionally followed (forward) or
// preceded (backward) by a diagonal given as patch factors. Branches of probability 0 (a capped
// pressure, a patch without pressure, a factor of 0) are cut without being visited.
class ColonisationWalk {
 public:
  // Up to `lowBlockPatches` free patches of a source state are expanded into one table (2^10
  // entries stay in the first-level cache); every free patch above them doubles a walk over it.
  explicit ColonisationWalk(const PressureTable& pressures,
                            unsigned lowBlockPatches = kDefaultLowBlockPatches);
  static constexpr unsigned kDefaultLowBlockPatches = 10;
  unsigned patch_count() const { return n_; }

  // out = (in C) diag(factors); in and out must not overlap. States whose entry in `in` is 0
  // are skipped. Shared among threads by blocks of targets (colonisation_target_blocks.hpp),
  // with the sums of one thread.
  void forward(const double* in, double* out, const ColonisationPressure& pressure,
               const PatchFactors* factors = nullptr);
  // out = C diag(factors) in; in and out must not overlap. Every state sums into its own entry,
  // so any share of the states among threads gives the same values.
  void backward(const double* in, double* out, const ColonisationPressure& pressure,
                const PatchFactors* factors = nullptr);

  // The targets of one block of the shared forward step, from its sources in increasing order;
  // the diagonal's products must have been filled (use_factors).
  static constexpr unsigned kBlockBits = 2;
  static constexpr TargetBlockShape kTargetBlocks{kBlockBits, 12, kTargetBlockBits - 3};
  void use_factors(const PatchFactors* factors) {
    if (factors) occupied_.fill(*factors);
  }
  void forward_block(const double* in, double* out, const ColonisationPressure& pressure,
                     const PatchFactors* factors, StateId topMask, StateId topTarget);

 private:
  // The branches of one source state y: the factor of its occupied patches, the patches whose
  // branch is forced, and the free ones, split into a low block expanded into a table and the
  // higher ones walked depth first. Returns false when no target is possible.
  // With a split pattern, only the targets whose patches of `topMask` are those of `topTarget`.
  bool prepare(StateId y, const ColonisationPressure& pressure, const PatchFactors* factors,
               StateId topMask = 0, StateId topTarget = 0);
  template <class Leaf>
  void walk(int level, double weight, StateId target, Leaf& leaf) const;
  // The leaves of one source state, compiled for each pattern of its occupied block patches
  // (kGenericPattern: a block narrower than kBlockBits).
  static constexpr unsigned kGenericPattern = ~0u;
  template <class Body>
  void with_block_pattern(StateId y, Body body) const;
  template <unsigned Pattern>
  void scatter_from(double weight, std::integral_constant<unsigned, Pattern>, double* out) const;
  template <unsigned Pattern>
  double gather_into(std::integral_constant<unsigned, Pattern>, const double* in) const;
  // Source y's targets (of the split pattern, if any) added to out.
  void add_source(StateId y, const double* in, double* out, const ColonisationPressure& pressure,
                  const PatchFactors* factors, StateId topMask, StateId topTarget);

  const PressureTable& pressures_;
  unsigned n_;
  unsigned lowBlockPatches_;
  unsigned blockBits_;
  OccupiedProducts occupied_;
  double base_ = 1.0;
  StateId forced_ = 0;
  std::vector<double> highStay_, highColonised_;
  std::vector<StateId> highBit_;
  int highLevels_ = 0;  // free patches above the low block, walked from the top
  int highFixed_ = 0;   // the highest of them, whose one branch a split pattern fixes
  // The lowest kBlockBits bits form a dense block: its table holds, for each of its 2^kBlockBits
  // target patterns, the product of the factors of those patches (0 where an occupied patch of y
  // would be emptied), so each leaf updates a contiguous run of targets.
  double block_[1u << kBlockBits];
  std::vector<double> lowWeight_;  // products over the low free patches, per subset in order
  StateId lowFree_ = 0;            // the bits of those patches
  std::size_t lowCount_ = 0;
};

}  // namespace velquorn

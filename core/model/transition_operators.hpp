// The one-year transition applied to a vector over all 2^N occupancy states without forming its
// matrix: the extinction step as N butterflies over one bit each, the colonisation step by
// enumerating the supersets of every state, a diagonal that is a product over patches folded into
// it, forward (row vector, v <- v M) and backward (column vector, v <- M v).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "large_allocator.hpp"
#include "matrix.hpp"
#include "model_rules.hpp"

namespace velquorn {

// A state as a bit mask over the N patches, patch 0 the most significant bit (the state id).
using StateId = std::uint64_t;

inline StateId full_state_count(unsigned patchCount) { return StateId{1} << patchCount; }
inline StateId patch_bit(unsigned patchCount, unsigned patch) {
  return StateId{1} << (patchCount - 1 - patch);
}

// The most patches the operators take; beyond it the state counts leave the int range in which
// the programs report them. Memory (operator_memory_bytes, which the programs check against the
// machine's) bounds N long before on most machines.
inline constexpr unsigned kMaxOperatorPatches = 30;

// The bytes a pressure table with `vectors` vectors of 2^N doubles beside it takes per process.
double operator_memory_bytes(unsigned patchCount, unsigned vectors);

// The extinction step, a Kronecker product of one [[1, 0], [e', 1 - e']] per patch (rows: the
// patch before, columns: after), applied in place: v <- v E (forward) or v <- E v (backward).
void extinction_forward(double* v, unsigned patchCount, double ep);
void extinction_backward(double* v, unsigned patchCount, double ep);

// The pressure sums s_k(y) = sum over the occupied patches l != k of y of D[l][k], for every
// state y and patch k (2^N x N doubles). They do not depend on c, a source or a die-off factor,
// so a run builds them once.
class PressureTable {
 public:
  // Rows 0 .. N-1 of D (a source row N, if any, is not used).
  PressureTable(const DoubleMatrix& D, unsigned patchCount);
  unsigned patch_count() const { return n_; }
  StateId state_count() const { return full_state_count(n_); }
  const double* operator[](StateId y) const { return values_.data() + y * n_; }

 private:
  unsigned n_;
  StateVector values_;
};

// How a pressure sum becomes a colonisation probability: g_k(y) = min((s_k(y) + source[k]) x
// scale, 1), capped at each use. The estimators take scale = c; a die-off factor r gives c r; an
// outside source of strength s adds source[k] = s D[N][k].
struct ColonisationPressure {
  double scale = 0.0;
  const double* source = nullptr;  // N values, or none
};

// A diagonal that is a product over patches: patch k contributes empty[k] or occupied[k]. A
// factor of exactly 0 removes every state it applies to before anything is multiplied.
struct PatchFactors {
  std::vector<double> empty;
  std::vector<double> occupied;
};

// The factors of patch k, empty in a source state with pressure sums `sums`, staying empty
// (1 - g) and being colonised (g), each times the diagonal's factor of that outcome when there is
// one.
inline void colonisation_factor_pair(const double* sums, unsigned k,
                                     const ColonisationPressure& pressure,
                                     const PatchFactors* factors, double* stay, double* colonised) {
  const double g = colonisation_probability(
      (pressure.source ? sums[k] + pressure.source[k] : sums[k]) * pressure.scale);
  *stay = 1.0 - g;
  *colonised = g;
  if (factors) {
    *stay *= factors->empty[k];
    *colonised *= factors->occupied[k];
  }
}

// The products over the free patches of a source state, in the order of their subsets (`count`
// of them), extended by one more free patch above them: entry i stays empty, count + i is
// colonised.
inline void add_free_patch(double* products, std::size_t& count, double stay, double colonised) {
  for (std::size_t i = 0; i < count; ++i) {
    products[count + i] = products[i] * colonised;
    products[i] *= stay;
  }
  count *= 2;
}

// The dense block of a source state y's lowest `bits` bits: for each target pattern of them the
// product of their factors, 0 where an occupied patch would be emptied (an occupied patch's own
// factor belongs to the state's product). False when no target is possible.
inline bool fill_source_block(const double* sums, StateId y, unsigned patchCount, unsigned bits,
                              const ColonisationPressure& pressure, const PatchFactors* factors,
                              double* block) {
  std::size_t width = 1;
  block[0] = 1.0;
  for (unsigned j = 0; j < bits; ++j) {
    double stay = 0.0, colonised = 1.0;
    if ((y & (StateId{1} << j)) == 0) {
      colonisation_factor_pair(sums, patchCount - 1 - j, pressure, factors, &stay, &colonised);
      if (stay == 0.0 && colonised == 0.0) return false;
    }
    for (std::size_t i = 0; i < width; ++i) {
      block[width + i] = block[i] * colonised;
      block[i] *= stay;
    }
    width *= 2;
  }
  return true;
}

// The product of a diagonal's occupied factors over the occupied patches of a state, by one
// multiplication: the products over every subset of the lower and of the upper half of the bits
// are tabulated when the factors change.
class OccupiedProducts {
 public:
  explicit OccupiedProducts(unsigned patchCount)
      : n_(patchCount),
        halfBits_(patchCount / 2),
        low_(std::size_t{1} << halfBits_),
        high_(std::size_t{1} << (patchCount - halfBits_)) {}
  void fill(const PatchFactors& factors) {
    fill_half(factors, low_, 0);
    fill_half(factors, high_, halfBits_);
  }
  double of(StateId y) const {
    return low_[y & ((StateId{1} << halfBits_) - 1)] * high_[y >> halfBits_];
  }

 private:
  void fill_half(const PatchFactors& factors, std::vector<double>& table, unsigned firstBit) {
    table[0] = 1.0;
    for (std::size_t sub = 1; sub < table.size(); ++sub) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(sub)) + firstBit;
      table[sub] = table[sub & (sub - 1)] * factors.occupied[n_ - 1 - bit];
    }
  }
  unsigned n_, halfBits_;
  std::vector<double> low_, high_;
};

// The colonisation factors of one pressure multiplied out for every source state, with no
// diagonal: its forced targets (its own patches and those colonised for sure), its free patches,
// and the product of each target's factors, subsets of the free patches in increasing order from
// start[y]; start[y + 1] - start[y] of them.
struct ColonisationTable {
  std::vector<StateId> forced, free;
  std::vector<std::size_t> start;
  StateVector weight;
  // False, with nothing allocated, when the table would take more than byteLimit.
  bool build(const PressureTable& pressures, const ColonisationPressure& pressure,
             double byteLimit);
  void release();
};

// The colonisation step C over the states of a pressure table, optionally followed (forward) or
// preceded (backward) by a diagonal given as patch factors. Branches of probability 0 (a capped
// pressure, a patch without pressure, a factor of 0) are cut without being visited.
class ColonisationOperator {
 public:
  // Up to `lowBlockPatches` free patches of a source state are expanded into one table (2^10
  // entries stay in the first-level cache); every free patch above them doubles a walk over it.
  // Above `groupedAbovePatches` (vectors beyond the second-level cache) the forward step takes
  // source states in groups that share their higher bits.
  explicit ColonisationOperator(const PressureTable& pressures,
                                unsigned lowBlockPatches = kDefaultLowBlockPatches,
                                unsigned groupedAbovePatches = kDefaultGroupedAbovePatches);
  static constexpr unsigned kDefaultLowBlockPatches = 10;
  static constexpr unsigned kDefaultGroupedAbovePatches = 16;

  // out = (in C) diag(factors); in and out must not overlap. States whose entry in `in` is 0
  // are skipped.
  void forward(const double* in, double* out, const ColonisationPressure& pressure,
               const PatchFactors* factors = nullptr);
  // out = C diag(factors) in; in and out must not overlap.
  void backward(const double* in, double* out, const ColonisationPressure& pressure,
                const PatchFactors* factors = nullptr);

  // For many steps with one pressure and no diagonal: the factors of every source state over its
  // free patches are multiplied out once (at most 3^N doubles) and each step only gathers or
  // scatters them. False (nothing kept) when that table would take more than `byteLimit`.
  bool tabulate(const ColonisationPressure& pressure, double byteLimit = kDefaultTabulatedBytes);
  static constexpr double kDefaultTabulatedBytes = 8.0 * 1024 * 1024;
  // The same for many steps over a large state space. A table per source state is kept while it
  // takes at most kByStateTableBytes; above, the source states go in groups of four that share
  // their higher bits, and a group keeps one product per lane and subset of its free higher
  // patches (about 4 x 3^(N-2) doubles: up to 13 patches in 8 MiB). Where that takes more than
  // `byteLimit`, the groups keep the products over only as many of their lowest free patches as
  // fit (at least kInnerLevels) and the probabilities of the others, or else only the
  // probabilities of their free patches (about (N + 2) x 2^N doubles), and the steps multiply out
  // the rest as they walk. False (nothing kept) when even those do not fit.
  bool tabulate_in_groups(const ColonisationPressure& pressure,
                          double byteLimit = kDefaultTabulatedBytes);
  // A table per source state this small stays in the second-level cache, where its scattered
  // reads cost about what the grouped steps cost, and it keeps the order of the sums that small
  // cases have always had.
  static constexpr double kByStateTableBytes = 256.0 * 1024;
  // out = in C and out = C in for the tabulated pressure; in and out must not overlap.
  void forward_tabulated(const double* in, double* out) const;
  void backward_tabulated(const double* in, double* out) const;
  // The grouped steps with no table: each group's factors are worked out when it is reached, the
  // products over its lowest free patches in a few KiB. in and out must not overlap.
  void forward_blocked(const double* in, double* out, const ColonisationPressure& pressure);
  void backward_blocked(const double* in, double* out, const ColonisationPressure& pressure);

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
  // The forward step for N above kLaneBits: the 2^kLaneBits source states that share their
  // higher bits (`high`) go through one walk over the higher free patches together, so that each
  // block of targets is updated by all of them while it is in cache; with a split pattern, into
  // its targets only.
  void forward_group(StateId high, const double* in, double* out,
                     const ColonisationPressure& pressure, const PatchFactors* factors,
                     StateId topMask, StateId topTarget);
  void walk_group(unsigned level, StateId target, double* out);

  // Shared among threads, the forward step splits the targets into blocks by their pattern on
  // the split patches, up to kTargetBlockBits of the highest patches whatever the number of
  // threads (those whose factors are not 0, so that a year's detections leave no block empty);
  // each block takes its sources in increasing order, so every target receives the same
  // additions in the same order as from one thread. target_block_bits() is 0 for too few
  // patches to share (kLeastSharedPatches).
  static constexpr unsigned kTargetBlockBits = 7;
  unsigned target_block_bits() const;
  // The split patches, whose pattern makes the blocks: the highest that a source state can leave
  // free.
  StateId split_patches(const PatchFactors* factors) const;
  static std::vector<StateId> blocks_by_work(unsigned topBits);
  void forward_block(const double* in, double* out, const ColonisationPressure& pressure,
                     const PatchFactors* factors, StateId topMask, StateId topTarget);
  // An operator of the same shape with its own working space, for one thread.
  ColonisationOperator worker() const;

  const PressureTable& pressures_;
  unsigned n_;
  unsigned lowBlockPatches_;
  bool grouped_;
  unsigned blockBits_;
  OccupiedProducts occupied_;
  double base_ = 1.0;
  StateId forced_ = 0;
  std::vector<double> highStay_, highColonised_;
  std::vector<StateId> highBit_;
  int highLevels_ = 0;  // free patches above the low block, walked from the top
  int highFixed_ = 0;   // the highest of them, whose one branch a split pattern fixes
  StateId topMask_ = 0, topTarget_ = 0;  // the split pattern of a group's walk
  // The lowest kBlockBits bits form a dense block: its table holds, for each of its 2^kBlockBits
  // target patterns, the product of the factors of those patches (0 where an occupied patch of y
  // would be emptied), so each leaf updates a contiguous run of targets.
  static constexpr unsigned kBlockBits = 2;
  double block_[1u << kBlockBits];
  std::vector<double> lowWeight_;  // products over the low free patches, per subset in order
  StateId lowFree_ = 0;            // the bits of those patches
  std::size_t lowCount_ = 0;

  static constexpr unsigned kLaneBits = 5;
  static constexpr unsigned kLanes = 1u << kLaneBits;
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

  // The tabulated and blocked steps take the source states of a group (the lanes: its lowest
  // kGroupLaneBits bits) together. Over the lane bits the factors form a dense lanes x lanes
  // matrix (0 where a target would empty an occupied patch), so a target row of `lanes`
  // consecutive states meets every lane at once; the group's higher empty patches are the same
  // for every lane, each with its colonisation probability per lane. The products over its
  // lowest free patches (the inner ones) are multiplied out, per lane and subset; the patches
  // above them are walked depth first, the lane weights multiplied on the way down.
  static constexpr unsigned kGroupLaneBits = 2;
  static constexpr unsigned kGroupLanes = 1u << kGroupLaneBits;
  // The inner patches of the blocked steps: their products fit in the first-level cache.
  static constexpr unsigned kInnerLevels = 5;
  // One group: the target bits every lane reaches (its own higher bits and the patches colonised
  // for sure), its free higher patches from the lowest up with their probabilities per lane
  // (levels x lanes) and the lane matrix ([target lane bits][lane]).
  struct GroupPlan {
    StateId forced = 0;
    unsigned levels = 0;
    const StateId* bit = nullptr;
    const double* colonised = nullptr;  // of the levels from `inner` up
    const double* low = nullptr;
    unsigned inner = 0;
    const double* innerWeight = nullptr;  // Lanes x 2^inner products, subsets in increasing order
  };
  // The plan of `group` in the operator's own buffers, without its inner products.
  GroupPlan plan_group(StateId group, const ColonisationPressure& pressure);
  GroupPlan blocked_plan(StateId group, const ColonisationPressure& pressure);
  // `bit` takes the group's free patches, `weights` (Lanes << kInnerLevels) the inner products
  // when only the probabilities were kept.
  template <unsigned Lanes>
  GroupPlan grouped_plan(StateId group, StateId* bit, double* weights) const;
  // The products over levels [0, count) of `colonised` (Lanes per level), per subset in
  // increasing order, Lanes values each.
  template <unsigned Lanes>
  static void multiply_out(const double* colonised, unsigned count, double* weights);
  template <class Body>
  void with_group_lanes(Body body) const;
  template <unsigned Lanes>
  static void forward_group(const GroupPlan& plan, const double* in, double* out);
  template <unsigned Lanes>
  static void backward_group(const GroupPlan& plan, const double* in, double* out);
  unsigned laneBits_;
  std::vector<StateId> planBit_;
  std::vector<double> planColonised_, planWeight_;
  double planLow_[kGroupLanes * kGroupLanes];

  // The grouped table: per group its forced targets, its free higher patches, where the products
  // over its inner ones (the lowest groupedInner_ of them; 0: the steps multiply out
  // kInnerLevels) start in groupedWeight_ and the probabilities of the others in
  // groupedColonised_; its lane matrix in groupedLow_.
  struct GroupedEntry {
    StateId forced, free;
    std::size_t weightStart, colonisedStart;
  };
  unsigned groupedInner_ = 0;
  std::vector<GroupedEntry> groupedTable_;
  std::vector<double> groupedLow_;
  StateVector groupedWeight_, groupedColonised_;
  bool tabulate_by_group(const ColonisationPressure& pressure, double byteLimit);
  void forward_by_group(const double* in, double* out) const;
  void backward_by_group(const double* in, double* out) const;

  // The table per source state.
  ColonisationTable byState_;
  void forward_by_state(const double* in, double* out) const;
  void backward_by_state(const double* in, double* out) const;
  enum class Table { kNone, kByState, kByGroup } table_ = Table::kNone;
};

// Zeroes the entries of the states that are not kept (kept[id] == 0): with it after each step
// the operators give the product of the matrices restricted to the kept states.
void restrict_to_kept(double* v, const std::vector<unsigned char>& kept);

}  // namespace velquorn

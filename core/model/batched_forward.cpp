#include "batched_forward.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "errors.hpp"

namespace velquorn {

namespace batched {

// The branches of one source state y with the year's detection factors folded in: the factor of
// its occupied and forced patches, the lowest kBlockBits bits as a dense block, up to
// kLowFreePatches further free patches as a table, and the higher free ones walked depth first.
constexpr unsigned kBlockBits = 2;
constexpr unsigned kLowFreePatches = 10;

struct SourceBranches {
  double base = 1.0;
  StateId forced = 0;  // the bits every target holds
  double block[1u << kBlockBits];
  unsigned blockUsed[1u << kBlockBits];  // the block entries that are not 0
  unsigned blockUsedCount = 0;
  std::vector<double> lowWeight;  // products over the low free patches, per subset in order
  StateId lowFree = 0;
  std::size_t lowCount = 0;
  std::vector<double> highStay, highColonised;
  std::vector<StateId> highBit;
  int highLevels = 0;
};

class BranchPreparer {
 public:
  BranchPreparer(const PressureTable& pressures, const ColonisationPressure& pressure)
      : pressures_(pressures),
        n_(pressures.patch_count()),
        pressure_(pressure),
        blockBits_(std::min(kBlockBits, n_)),
        lowPatches_(std::min(kLowFreePatches, n_)),
        occupied_(n_) {
    branches_.lowWeight.resize(std::size_t{1} << lowPatches_);
    branches_.highStay.resize(n_);
    branches_.highColonised.resize(n_);
    branches_.highBit.resize(n_);
  }

  void start_year(const PatchFactors& factors) {
    factors_ = &factors;
    occupied_.fill(factors);
  }

  SourceBranches& branches() { return branches_; }

  // The branches of y into branches(); false when no target is possible.
  bool prepare(StateId y) {
    SourceBranches& b = branches_;
    double base = occupied_.of(y);
    if (base == 0.0) return false;
    const double* sums = pressures_[y];
    if (!fill_source_block(sums, y, n_, blockBits_, pressure_, factors_, b.block)) return false;
    const unsigned width = 1u << blockBits_;
    b.blockUsedCount = 0;
    for (unsigned j = 0; j < width; ++j)
      if (b.block[j] != 0.0) b.blockUsed[b.blockUsedCount++] = j;

    StateId forced = 0, lowFree = 0;
    unsigned highFree = 0, lowFreeCount = 0;
    double* w = b.lowWeight.data();
    w[0] = 1.0;
    std::size_t count = 1;
    // The empty patches above the block from the lowest bit up, so that the low free patches
    // hold the nearest targets.
    const StateId blockMask = (StateId{1} << blockBits_) - 1;
    for (StateId empty = ~y & (pressures_.state_count() - 1) & ~blockMask; empty != 0;
         empty &= empty - 1) {
      const StateId bit = empty & (~empty + 1);
      double stay, colonised;
      colonisation_factor_pair(sums, n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit)),
                               pressure_, factors_, &stay, &colonised);
      if (stay == 0.0) {
        if (colonised == 0.0) return false;
        base *= colonised;
        forced |= bit;
      } else if (colonised == 0.0) {
        base *= stay;
      } else if (lowFreeCount < lowPatches_) {
        add_free_patch(w, count, stay, colonised);
        lowFree |= bit;
        ++lowFreeCount;
      } else {
        b.highStay[highFree] = stay;
        b.highColonised[highFree] = colonised;
        b.highBit[highFree] = bit;
        ++highFree;
      }
    }
    b.base = base;
    b.forced = forced | (y & ~blockMask);
    b.lowFree = lowFree;
    b.lowCount = count;
    b.highLevels = static_cast<int>(highFree);
    return true;
  }

 private:
  const PressureTable& pressures_;
  unsigned n_;
  ColonisationPressure pressure_;
  unsigned blockBits_, lowPatches_;
  OccupiedProducts occupied_;
  const PatchFactors* factors_ = nullptr;
  SourceBranches branches_;
};

// From this many states on, the walk's leaves fetch their targets ahead (measured faster from 18
// patches, slower below).
constexpr StateId kPrefetchedStates = StateId{1} << 18;

// The extinction step's lowest bits go block by block, 256 KiB of 8 lanes each.
constexpr StateId kExtinctionBlockStates = StateId{1} << 12;

// One pass: W lanes of one c.
struct PassInput {
  const StructuredForward* single;
  StateId stateCount;
  const double* ep;                // W lanes for each patch, patch k's at k W
  const double* keep;              // 1 - ep, alike
  const ColonisationTable* table;  // the pass's factors multiplied out, or none
  BranchPreparer* preparer;        // without a table: each year's walk
  double* F;                       // W x 2^N each
  double* G;
  double* result;       // W
  int* impossibleYear;  // W
};

namespace portable {
#include "batched_lanes.hpp"
}  // namespace portable

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELQUORN_VECTOR_LANES 1
// AVX2 without fused multiply-adds rounds every operation as the portable path does.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace exact {
#include "batched_lanes.hpp"
}  // namespace exact
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fused {
#include "batched_lanes.hpp"
}  // namespace fused
#pragma GCC pop_options
#endif

using Pass = void (*)(const PassInput&);

Pass pass_for(unsigned lanes, LaneArithmetic arithmetic) {
#ifdef VELQUORN_VECTOR_LANES
  if (arithmetic == LaneArithmetic::kVector) return lanes == 4 ? exact::pass<4> : exact::pass<8>;
  if (arithmetic == LaneArithmetic::kFused) return lanes == 4 ? fused::pass<4> : fused::pass<8>;
#else
  (void)arithmetic;
#endif
  return lanes == 4 ? portable::pass<4> : portable::pass<8>;
}

}  // namespace batched

bool lane_arithmetic_available(LaneArithmetic arithmetic) {
#ifdef VELQUORN_VECTOR_LANES
  switch (arithmetic) {
    case LaneArithmetic::kVector: return __builtin_cpu_supports("avx2");
    case LaneArithmetic::kFused:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default: return true;
  }
#else
  return arithmetic == LaneArithmetic::kBest || arithmetic == LaneArithmetic::kPortable;
#endif
}

BatchedForward::BatchedForward(const StructuredForward& single, LaneArithmetic arithmetic)
    : single_(single), arithmetic_(arithmetic) {
  VELQUORN_BUG_CHECK(lane_arithmetic_available(arithmetic) && single.takes_lanes());
  if (arithmetic == LaneArithmetic::kBest)
    arithmetic_ = lane_arithmetic_available(LaneArithmetic::kVector) ? LaneArithmetic::kVector
                                                                     : LaneArithmetic::kPortable;
  std::fill(impossibleYear_, impossibleYear_ + kMaxLanes, -1);
}

void BatchedForward::log_likelihoods(const double* e, unsigned count, double c,
                                     double* logLikelihood) {
  VELQUORN_BUG_CHECK(count >= 1 && count <= kMaxLanes);
  const unsigned lanes = count <= 4 ? 4 : 8;
  const PressureTable& pressures = single_.pressures();
  const StateId S = pressures.state_count();
  if (F_.size() < lanes * S) {
    F_.assign(lanes * S, 0.0);
    G_.assign(lanes * S, 0.0);
  }
  // Lanes beyond `count` repeat the first cell.
  const unsigned n = pressures.patch_count();
  const std::vector<double>& factors = single_.extinction_factors();
  // Kept between calls: a landscape of many tiny groups makes many short passes.
  std::vector<double>& ep = ep_;
  std::vector<double>& keep = keep_;
  ep.resize(std::size_t{n} * lanes);
  keep.resize(ep.size());
  double result[kMaxLanes];
  int year[kMaxLanes];
  for (unsigned k = 0; k < n; ++k)
    for (unsigned l = 0; l < lanes; ++l)
      ep[k * lanes + l] = patch_extinction(e[l < count ? l : 0], factors[k]);
  for (std::size_t i = 0; i < ep.size(); ++i) keep[i] = 1.0 - ep[i];

  // With the year's factors as a diagonal after the step, the colonisation factors of the pass are
  // multiplied out once for its years and its cells, as a single cell would.
  ColonisationTable table;
  const std::size_t years = single_.emissions().logScale.size();
  const ColonisationPressure pressure = single_.colonisation_pressure(c);
  const bool tabulated = single_.tabulation_limit() > 0.0 && !single_.year_factors().empty() &&
                         years > 2 && table.build(pressures, pressure, single_.tabulation_limit());
  std::optional<batched::BranchPreparer> preparer;
  if (!tabulated) preparer.emplace(pressures, pressure);
  const batched::PassInput input{&single_,
                                 S,
                                 ep.data(),
                                 keep.data(),
                                 tabulated ? &table : nullptr,
                                 preparer ? &*preparer : nullptr,
                                 F_.data(),
                                 G_.data(),
                                 result,
                                 year};
  batched::pass_for(lanes, arithmetic_)(input);
  for (unsigned l = 0; l < count; ++l) {
    logLikelihood[l] = result[l];
    impossibleYear_[l] = year[l];
  }
}

}  // namespace velquorn

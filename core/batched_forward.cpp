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

// g_k(y) = min(c s_k(y), 1) as the factors of patch k staying empty and being colonised, each
// times the year's detection factor of that outcome when there is one.
void factor_pair(const double* sums, unsigned k, double c, const PatchFactors* factors,
                 double* stay, double* colonised) {
  double g = sums[k] * c;
  if (g > 1.0) g = 1.0;
  *stay = 1.0 - g;
  *colonised = g;
  if (factors) {
    *stay *= factors->empty[k];
    *colonised *= factors->occupied[k];
  }
}

// The colonisation factors of one c multiplied out for every source state: its forced targets,
// its free patches, and the product of each target's factors, subsets of the free patches in
// increasing order from start[y].
struct ColonisationTable {
  std::vector<StateId> forced, free;
  std::vector<std::size_t> start;
  StateVector weight;

  // False (and nothing kept) when the table would take more than byteLimit.
  bool build(const PressureTable& pressures, double c, double byteLimit) {
    const unsigned n = pressures.patch_count();
    const StateId S = pressures.state_count();
    const StateId all = S - 1;
    std::vector<double> fixed(S);
    forced.assign(S, 0);
    free.assign(S, 0);
    start.clear();
    weight.clear();
    // The forced and free patches first, so that the table is sized before it is allocated.
    double entries = 0.0;
    for (StateId y = 0; y < S; ++y) {
      const double* sums = pressures[y];
      double product = 1.0;
      StateId to = y, open = 0;
      for (StateId empty = ~y & all; empty != 0; empty &= empty - 1) {
        const StateId bit = empty & (~empty + 1);
        double stay, colonised;
        factor_pair(sums, n - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), c, nullptr, &stay,
                    &colonised);
        if (stay == 0.0) {
          product *= colonised;
          to |= bit;
        } else if (colonised == 0.0) {
          product *= stay;
        } else {
          open |= bit;
        }
      }
      fixed[y] = product;
      forced[y] = to;
      free[y] = open;
      entries += std::ldexp(1.0, __builtin_popcountll(open));
    }
    const double stateCount = static_cast<double>(S);
    if (entries * sizeof(double) + 3.0 * stateCount * sizeof(StateId) > byteLimit) {
      forced.clear();
      free.clear();
      return false;
    }
    start.assign(S + 1, 0);
    weight.resize(static_cast<std::size_t>(entries));
    for (StateId y = 0; y < S; ++y) {
      const std::size_t count = std::size_t{1} << __builtin_popcountll(free[y]);
      start[y + 1] = start[y] + count;
      // Doubling from the lowest free bit up puts the products in the order of the subsets.
      double* w = weight.data() + start[y];
      w[0] = fixed[y];
      std::size_t filled = 1;
      for (StateId open = free[y]; open != 0; open &= open - 1) {
        const unsigned k = n - 1 - static_cast<unsigned>(__builtin_ctzll(open));
        double stay, colonised;
        factor_pair(pressures[y], k, c, nullptr, &stay, &colonised);
        for (std::size_t i = 0; i < filled; ++i) {
          w[filled + i] = w[i] * colonised;
          w[i] *= stay;
        }
        filled *= 2;
      }
    }
    return true;
  }
};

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
  BranchPreparer(const PressureTable& pressures, double c)
      : pressures_(pressures),
        n_(pressures.patch_count()),
        c_(c),
        blockBits_(std::min(kBlockBits, n_)),
        lowPatches_(std::min(kLowFreePatches, n_)),
        halfBits_(n_ / 2),
        occupiedLow_(std::size_t{1} << halfBits_),
        occupiedHigh_(std::size_t{1} << (n_ - halfBits_)) {
    branches_.lowWeight.resize(std::size_t{1} << lowPatches_);
    branches_.highStay.resize(n_);
    branches_.highColonised.resize(n_);
    branches_.highBit.resize(n_);
  }

  // The products of the occupied factors over every subset of the lower and of the upper half of
  // the bits, so that each state's product takes one multiplication.
  void start_year(const PatchFactors& factors) {
    factors_ = &factors;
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

  SourceBranches& branches() { return branches_; }

  // The branches of y into branches(); false when no target is possible.
  bool prepare(StateId y) {
    SourceBranches& b = branches_;
    double base = occupiedLow_[y & ((StateId{1} << halfBits_) - 1)] * occupiedHigh_[y >> halfBits_];
    if (base == 0.0) return false;
    const double* sums = pressures_[y];
    // The block: an occupied patch must stay occupied (its factor is in base), an empty one stays
    // or is colonised.
    std::size_t width = 1;
    b.block[0] = 1.0;
    for (unsigned j = 0; j < blockBits_; ++j) {
      double stay = 0.0, colonised = 1.0;
      if ((y & (StateId{1} << j)) == 0) {
        factor_pair(sums, n_ - 1 - j, c_, factors_, &stay, &colonised);
        if (stay == 0.0 && colonised == 0.0) return false;
      }
      for (std::size_t i = 0; i < width; ++i) {
        b.block[width + i] = b.block[i] * colonised;
        b.block[i] *= stay;
      }
      width *= 2;
    }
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
      factor_pair(sums, n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), c_, factors_, &stay,
                  &colonised);
      if (stay == 0.0) {
        if (colonised == 0.0) return false;
        base *= colonised;
        forced |= bit;
      } else if (colonised == 0.0) {
        base *= stay;
      } else if (lowFreeCount < lowPatches_) {
        for (std::size_t i = 0; i < count; ++i) {
          w[count + i] = w[i] * colonised;
          w[i] *= stay;
        }
        count *= 2;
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
  double c_;
  unsigned blockBits_, lowPatches_, halfBits_;
  std::vector<double> occupiedLow_, occupiedHigh_;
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
  const double* ep;                // W values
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
  VELQUORN_BUG_CHECK(lane_arithmetic_available(arithmetic));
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
  double ep[kMaxLanes], result[kMaxLanes];
  int year[kMaxLanes];
  for (unsigned l = 0; l < lanes; ++l) ep[l] = capped_extinction(e[l < count ? l : 0]);

  // With the year's factors as a diagonal after the step, the colonisation factors of the pass are
  // multiplied out once for its years and its cells, as a single cell would.
  batched::ColonisationTable table;
  const std::size_t years = single_.emissions().logScale.size();
  const bool tabulated = single_.tabulation_limit() > 0.0 && !single_.year_factors().empty() &&
                         years > 2 && table.build(pressures, c, single_.tabulation_limit());
  std::optional<batched::BranchPreparer> preparer;
  if (!tabulated) preparer.emplace(pressures, c);
  const batched::PassInput input{&single_,
                                 S,
                                 ep,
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

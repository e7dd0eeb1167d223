// What the blocked steps and the tables by group share: the source states taken in groups (the
// lanes: a group's lowest kGroupLaneBits bits), a group's plan, and the forward and backward step
// of one group from its plan. Over the lane bits the factors form a dense lanes x lanes matrix (0
// where a target would empty an occupied patch), so a target row of `lanes` consecutive states
// meets every lane at once; the group's higher empty patches are the same for every lane, each
// with its colonisation probability per lane. The products over its lowest free patches (the
// inner ones) are multiplied out, per lane and subset; the patches above them are walked depth
// first, the lane weights multiplied on the way down.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "pressure_table.hpp"

namespace velquorn {

inline constexpr unsigned kGroupLaneBits = 2;
inline constexpr unsigned kGroupLanes = 1u << kGroupLaneBits;
// The inner patches of the blocked steps: their products fit in the first-level cache.
inline constexpr unsigned kInnerLevels = 5;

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

// The plans of the groups of a pressure table's states, in its own buffers.
class GroupPlanner {
 public:
  explicit GroupPlanner(const PressureTable& pressures);
  // The bits of a group's lanes: kGroupLaneBits, fewer for fewer patches.
  unsigned lane_bits() const { return laneBits_; }
  // The plan of `group`, without its inner products; valid until the next call.
  GroupPlan plan(StateId group, const ColonisationPressure& pressure);

 private:
  const PressureTable& pressures_;
  unsigned n_;
  unsigned laneBits_;
  std::vector<StateId> bit_;
  std::vector<double> colonised_;
  double low_[kGroupLanes * kGroupLanes];
};

// body(std::integral_constant<unsigned, Lanes>) for the lanes of `laneBits`.
template <class Body>
void with_group_lanes(unsigned laneBits, Body body) {
  switch (laneBits) {
    case 0: body(std::integral_constant<unsigned, 1>{}); break;
    case 1: body(std::integral_constant<unsigned, 2>{}); break;
    default: body(std::integral_constant<unsigned, kGroupLanes>{}); break;
  }
}

// The products over levels [0, count) of `colonised` (Lanes per level), per subset in
// increasing order, Lanes values each. Doubling from the lowest level up puts the products in
// the order of the subsets.
template <unsigned Lanes>
void multiply_out(const double* colonised, unsigned count, double* weights) {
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

// out += (in's Lanes states of the group) C over the group's targets, and out's Lanes entries of
// the group = C in, from the group's plan with its inner products (Lanes = 1, 2 or kGroupLanes).
template <unsigned Lanes>
void forward_group(const GroupPlan& plan, const double* in, double* out);
template <unsigned Lanes>
void backward_group(const GroupPlan& plan, const double* in, double* out);

// The bits of a plan's lowest `inner` free patches.
inline StateId inner_bits(const StateId* bit, unsigned inner) {
  StateId bits = 0;
  for (unsigned level = 0; level < inner; ++level) bits |= bit[level];
  return bits;
}

// The free patches of a tabulated group, from the lowest up.
inline unsigned free_bits(StateId free, StateId* bit) {
  unsigned levels = 0;
  for (; free != 0; free &= free - 1) bit[levels++] = free & (~free + 1);
  return levels;
}

inline bool any_nonzero(const double* values, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (values[i] != 0.0) return true;
  return false;
}

}  // namespace velquorn

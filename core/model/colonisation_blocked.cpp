/*
 * Multiplies a vector by the colonisation matrix from either side, one group of source states at a
 * time. Each plan points into buffers that the next one overwrites, so a group's step finishes
 * before the next plan is made, and an object runs one step at a time.
 */
#include "colonisation_blocked.hpp"

#include <algorithm>
#include <cstddef>

namespace velquorn {

BlockedColonisation::BlockedColonisation(const PressureTable& pressures)
    : pressures_(pressures),
      planner_(pressures),
      innerWeight_(std::size_t{kGroupLanes} << kInnerLevels) {}

GroupPlan BlockedColonisation::plan(StateId group, const ColonisationPressure& pressure) {
  GroupPlan plan = planner_.plan(group, pressure);
  plan.inner = std::min(plan.levels, kInnerLevels);
  with_group_lanes(planner_.lane_bits(), [&](auto lanes) {
    multiply_out<decltype(lanes)::value>(plan.colonised, plan.inner, innerWeight_.data());
  });
  plan.innerWeight = innerWeight_.data();
  // Moves past the levels already multiplied out, because the outer walk counts its probabilities
  // from level `inner`; with 4 lanes and 5 inner levels that skips 20 values.
  plan.colonised += std::size_t{plan.inner} << planner_.lane_bits();
  return plan;
}

void BlockedColonisation::forward(const double* in, double* out,
                                  const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  const unsigned laneBits = planner_.lane_bits();
  // Groups add into shared targets, so the sums start from zero; backward overwrites each group's
  // own entries and needs no fill.
  std::fill(out, out + S, 0.0);
  with_group_lanes(laneBits, [&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    for (StateId g = 0; g < (S >> laneBits); ++g)
      if (any_nonzero(in + g * L, L)) forward_group<L>(plan(g, pressure), in + g * L, out);
  });
}

void BlockedColonisation::backward(const double* in, double* out,
                                   const ColonisationPressure& pressure) {
  const StateId S = pressures_.state_count();
  const unsigned laneBits = planner_.lane_bits();
  with_group_lanes(laneBits, [&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    for (StateId g = 0; g < (S >> laneBits); ++g)
      backward_group<L>(plan(g, pressure), in, out + g * L);
  });
}

}  // namespace velquorn

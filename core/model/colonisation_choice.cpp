/*
 * Turns patch count, table budget and required order of sums into a pair of step and table; the
 * order is tested first because the batched pass fixes the step whatever the other two are.
 */
#include "colonisation_choice.hpp"

#include "colonisation_grouped_walk.hpp"

namespace velquorn {

static_assert(kGroupedWalkAbovePatches >= GroupedColonisationWalk::kLaneBits,
              "the grouped walk needs more patches than its lanes' bits");

ColonisationChoice choose_colonisation(unsigned patchCount, std::optional<double> tableBytes,
                                       ColonisationOrder order) {
  if (order == ColonisationOrder::kBatchedPass)
    return {ColonisationSteps::kWalk,
            tableBytes ? ColonisationTableKind::kByState : ColonisationTableKind::kNone};
  // Tests for an absent budget, not a zero one: 0 bytes falls through to the groups. Without a
  // budget 16 patches still take the plain walk, 17 the grouped one.
  if (!tableBytes)
    return {patchCount > kGroupedWalkAbovePatches ? ColonisationSteps::kGroupedWalk
                                                  : ColonisationSteps::kWalk,
            ColonisationTableKind::kNone};
  return {ColonisationSteps::kBlocked, ColonisationTableKind::kInGroups};
}

}  // namespace velquorn

// Which form of the colonisation step a caller takes, picked in one place from the number of
// patches, the memory the caller lets a table of the factors take, and whether it must add in the
// order of the batched pass. Every form gives the same matrix; they differ in the order of their
// sums, and a caller's results are bound to the order it has always had.
#pragma once

#include <optional>

namespace velquorn {

// The steps without a table.
enum class ColonisationSteps {
  kWalk,         // each source state on its own (colonisation_walk.hpp), both ways
  kGroupedWalk,  // forward in lanes of source states (colonisation_grouped_walk.hpp), backward
                 // as kWalk
  kBlocked,      // both ways in groups of source states with no table (colonisation_blocked.hpp)
};

// The table that the steps of one pressure keep, within the caller's budget.
enum class ColonisationTableKind {
  kNone,
  kByState,   // per source state (colonisation_state_table.hpp)
  kInGroups,  // per source state while it takes at most kByStateTableBytes, else by group of
              // source states (colonisation_group_table.hpp), the less of it the less room
};

struct ColonisationChoice {
  ColonisationSteps steps = ColonisationSteps::kWalk;
  ColonisationTableKind table = ColonisationTableKind::kNone;
};

// Above this many patches (vectors beyond the second-level cache) the grouped walk takes the
// forward step of a caller that keeps no table and is not bound to the batched pass's order.
inline constexpr unsigned kGroupedWalkAbovePatches = 16;
// A table per source state this small stays in the second-level cache, where its scattered reads
// cost about what the grouped steps cost, and it keeps the order of the sums that small cases
// have always had.
inline constexpr double kByStateTableBytes = 256.0 * 1024;

// The steps for `patchCount` patches:
// - a caller bound to the batched pass's order (the one-cell recursion) takes the plain walk at
//   every N, and with a budget the table per source state, as the batched pass does;
// - one that keeps no table (no budget: the imputation's filter and smoother) takes the grouped
//   walk forward above kGroupedWalkAbovePatches, the plain walk below and backward;
// - one with a budget (the scenario programs: any, 0 included) keeps the tables in groups, and
//   where none fits takes the blocked steps, whose sums come in the order of the least of those
//   tables.
ColonisationChoice choose_colonisation(unsigned patchCount, std::optional<double> tableBytes,
                                       bool batchedOrder);

}  // namespace velquorn

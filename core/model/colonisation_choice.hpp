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

// The order in which a caller must add: that of the batched pass, which carries several cells of
// the one-cell recursion at once and must give each the same number, or any.
enum class ColonisationOrder { kBatchedPass, kAny };

// The budget of a caller that keeps no table at all (a budget of 0 bytes is one that tries).
inline constexpr std::optional<double> kNoColonisationTable = std::nullopt;

// Above this many patches (vectors beyond the second-level cache) the grouped walk takes the
// forward step of a caller that keeps no table and may add in any order.
inline constexpr unsigned kGroupedWalkAbovePatches = 16;
// A table per source state this small stays in the second-level cache, where its scattered reads
// cost about what the grouped steps cost, and it keeps the order of the sums that small cases
// have always had.
inline constexpr double kByStateTableBytes = 256.0 * 1024;

// The steps for `patchCount` patches and a table budget of `tableBytes`:
// - in the batched pass's order (the one-cell recursion): the plain walk at every N, and with a
//   budget the table per source state, as the batched pass keeps it;
// - in any order with no table (the imputation's filter and smoother): the grouped walk forward
//   above kGroupedWalkAbovePatches, the plain walk below and backward;
// - in any order with a budget, 0 included (the scenario programs): the tables in groups, and
//   where none fits the blocked steps, whose sums come in the order of the least of those tables
//   (the probabilities alone).
ColonisationChoice choose_colonisation(unsigned patchCount, std::optional<double> tableBytes,
                                       ColonisationOrder order);

}  // namespace velquorn

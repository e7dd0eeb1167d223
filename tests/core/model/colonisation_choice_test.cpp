// What choose_colonisation picks for each kind of caller, at every number of patches.
#include "colonisation_choice.hpp"

#include <gtest/gtest.h>

#include "pressure_table.hpp"

namespace velquorn {
namespace {

// Compares these two fields only; a field added to the struct has to be added here to be checked.
// The tests write == inside EXPECT_TRUE because argument-dependent lookup from gtest's templates
// does not reach an operator in an unnamed namespace.
bool operator==(const ColonisationChoice& a, const ColonisationChoice& b) {
  return a.steps == b.steps && a.table == b.table;
}

constexpr ColonisationChoice kWalk{ColonisationSteps::kWalk, ColonisationTableKind::kNone};
constexpr ColonisationChoice kGroupedWalk{ColonisationSteps::kGroupedWalk,
                                          ColonisationTableKind::kNone};

TEST(ColonisationChoice, TheBatchedPassesOrderIsThePlainWalksAtEveryN) {
  for (unsigned n = 1; n <= kMaxOperatorPatches; ++n) {
    // The size of the budget does not matter for this order: 1 MiB and 0 bytes give the same
    // table. Only kNoColonisationTable, which is not the same as a budget of 0, drops it.
    const ColonisationChoice withTable =
        choose_colonisation(n, 1024.0 * 1024, ColonisationOrder::kBatchedPass);
    EXPECT_TRUE((withTable ==
                 ColonisationChoice{ColonisationSteps::kWalk, ColonisationTableKind::kByState}))
        << n;
    EXPECT_TRUE(choose_colonisation(n, 0.0, ColonisationOrder::kBatchedPass) == withTable) << n;
    EXPECT_TRUE(choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kBatchedPass) ==
                kWalk)
        << n;
  }
}

TEST(ColonisationChoice, WithNoTableTheGroupedWalkTakesTheForwardStepAbove16Patches) {
  // Pins the constant to the 16 written out in the loop: 16 patches still take the plain walk, 17
  // the grouped one.
  EXPECT_EQ(kGroupedWalkAbovePatches, 16u);
  for (unsigned n = 1; n <= kMaxOperatorPatches; ++n)
    EXPECT_TRUE(choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kAny) ==
                (n > 16 ? kGroupedWalk : kWalk))
        << n;
}

TEST(ColonisationChoice, WithABudgetTheTablesInGroupsOrTheBlockedSteps) {
  const ColonisationChoice inGroups{ColonisationSteps::kBlocked, ColonisationTableKind::kInGroups};
  // From 0 bytes to 1e12 the choice stays the same at every n.
  for (unsigned n = 1; n <= kMaxOperatorPatches; ++n)
    for (double bytes : {0.0, 1024.0, 8.0 * 1024 * 1024, 1e12})
      EXPECT_TRUE(choose_colonisation(n, bytes, ColonisationOrder::kAny) == inGroups)
          << n << " patches, " << bytes << " bytes";
}

}  // namespace
}  // namespace velquorn

// The front of the colonisation step takes the form its choice names, to the bit: the plain walk,
// the grouped walk forward (and the plain walk backward), the blocked steps, and the tables of
// one pressure of the choice's kind.
#include "colonisation_operator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "colonisation_cases.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_same_bits;

// Each choice is compared bit for bit with the form it should lead to. The forms add the same
// products in different orders, so a wrong form would usually show in the last bits even where its
// result is equal to rounding.
TEST(ColonisationOperator, TakesTheStepsOfItsChoice) {
  std::mt19937 rng(91);
  for (unsigned n : {3u, 7u, 17u}) {
    Case c(n, rng);
    ColonisationWalk walk(c.pressures);
    for (const auto& form : c.forms) {
      SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name);
      std::vector<double> expected(c.S), out(c.S);

      // The batched pass takes the plain walk in both directions, whatever the number of patches.
      ColonisationOperator oneCell(
          c.pressures, choose_colonisation(n, 1024.0 * 1024, ColonisationOrder::kBatchedPass));
      // The diagonal factors are passed on this forward call only, which shows that the operator
      // hands them through to the walk.
      walk.forward(c.v.data(), expected.data(), form.pressure, &c.factors);
      oneCell.forward(c.v.data(), out.data(), form.pressure, &c.factors);
      expect_same_bits(out, expected, "one cell, forward");
      walk.backward(c.v.data(), expected.data(), form.pressure);
      oneCell.backward(c.v.data(), out.data(), form.pressure);
      expect_same_bits(out, expected, "one cell, backward");

      // Without a table the form depends on the number of patches, and only forward: the grouped
      // walk above kGroupedWalkAbovePatches, the plain walk up to it. Backward stays the plain
      // walk on both sides of that threshold.
      ColonisationOperator filter(
          c.pressures, choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kAny));
      if (n > kGroupedWalkAbovePatches) {
        GroupedColonisationWalk grouped(c.pressures);
        grouped.forward(c.v.data(), expected.data(), form.pressure);
      } else {
        walk.forward(c.v.data(), expected.data(), form.pressure);
      }
      filter.forward(c.v.data(), out.data(), form.pressure);
      expect_same_bits(out, expected, "filter, forward");
      walk.backward(c.v.data(), expected.data(), form.pressure);
      filter.backward(c.v.data(), out.data(), form.pressure);
      expect_same_bits(out, expected, "filter, backward");
      // This choice refuses a table even when no limit is passed with the call.
      EXPECT_FALSE(filter.tabulate(form.pressure));

      if (n > 10) continue;  // the blocked steps and the tables in groups on small cases
      BlockedColonisation blocked(c.pressures);
      // A table budget of 0 is not the same as kNoColonisationTable: it leads to the blocked
      // steps, and this kind of operator can still tabulate when a call brings its own limit, as
      // the next test does.
      ColonisationOperator scenario(c.pressures,
                                    choose_colonisation(n, 0.0, ColonisationOrder::kAny));
      blocked.forward(c.v.data(), expected.data(), form.pressure);
      scenario.forward(c.v.data(), out.data(), form.pressure);
      expect_same_bits(out, expected, "scenario, forward");
      blocked.backward(c.v.data(), expected.data(), form.pressure);
      scenario.backward(c.v.data(), out.data(), form.pressure);
      expect_same_bits(out, expected, "scenario, backward");
    }
  }
}

// The choice's table: per source state for the one-cell recursion, in groups for the scenario
// programs (per source state while small, by group beyond), each as its own file computes it.
TEST(ColonisationOperator, TabulatesTheTableOfItsChoice) {
  // The references are built directly from the table classes, so the operator must pick the same
  // kind of table to give the same bits.
  std::mt19937 rng(92);
  for (unsigned n : {4u, 9u}) {
    Case c(n, rng);
    for (const auto& form : c.forms) {
      SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name);
      std::vector<double> expected(c.S), out(c.S);
      ColonisationTable byState;
      ASSERT_TRUE(byState.build(c.pressures, form.pressure, 1e9));

      ColonisationOperator oneCell(
          c.pressures, choose_colonisation(n, 1024.0 * 1024, ColonisationOrder::kBatchedPass));
      // The limit passed with the call decides, not the 1 MiB of the choice: 0 bytes hold no
      // table, and the same operator can then build one under a larger limit.
      EXPECT_FALSE(oneCell.tabulate(form.pressure, 0.0));
      ASSERT_TRUE(oneCell.tabulate(form.pressure, 1e9));
      byState.forward(c.v.data(), expected.data());
      oneCell.forward_tabulated(c.v.data(), out.data());
      expect_same_bits(out, expected, "one cell, forward");
      byState.backward(c.v.data(), expected.data());
      oneCell.backward_tabulated(c.v.data(), out.data());
      expect_same_bits(out, expected, "one cell, backward");

      ColonisationOperator scenario(c.pressures,
                                    choose_colonisation(n, 0.0, ColonisationOrder::kAny));
      // The small limit can refuse a table or keep a reduced one; the large one lies above the cap
      // on tables per source state, so a larger case can go over to groups.
      for (double limit : {4096.0, 2.0 * kByStateTableBytes}) {
        // Where no table fits there is nothing to compare, and the tabulated steps must not be
        // called.
        if (!scenario.tabulate(form.pressure, limit)) continue;
        // This repeats the operator's rule: per source state if that table fits both the limit and
        // kByStateTableBytes, else by group. Four patches have at most 3^4 = 81 pairs of source
        // and reachable target, 648 bytes of weights, so they stay by state even at 4096.
        const bool small =
            byState.build(c.pressures, form.pressure, std::min(limit, kByStateTableBytes));
        GroupColonisationTable byGroup(c.pressures);
        if (small) {
          byState.forward(c.v.data(), expected.data());
        } else {
          // The group table gets the full limit, not the capped one, because its budget decides
          // how many products it keeps and so the order of its sums.
          ASSERT_TRUE(byGroup.build(form.pressure, limit));
          byGroup.forward(c.v.data(), expected.data());
        }
        scenario.forward_tabulated(c.v.data(), out.data());
        expect_same_bits(out, expected, small ? "by state, forward" : "by group, forward");
        // byState holds a usable table only if small is true; after a refused build the backward
        // reference must come from byGroup too.
        small ? byState.backward(c.v.data(), expected.data())
              : byGroup.backward(c.v.data(), expected.data());
        scenario.backward_tabulated(c.v.data(), out.data());
        expect_same_bits(out, expected, small ? "by state, backward" : "by group, backward");
      }
    }
  }
}

}  // namespace
}  // namespace velquorn

// A group of source states through its plan: the one-group steps against the plain walk from the
// same source states (forward) and into them (backward), whatever number of their free patches
// is multiplied out beforehand; the products multiplied out per subset; the lanes per group.
#include "colonisation_group_plan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colonisation_cases.hpp"
#include "colonisation_walk.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;

// Group g holds the L consecutive source states from g * L. For each group the test runs both
// directions with several numbers of levels multiplied out beforehand, which may change the
// rounding but not the matrix.
TEST(GroupPlan, OneGroupStepsEqualThePlainWalkOfItsSourceStates) {
  std::mt19937 rng(51);
  for (unsigned n = 1; n <= 8; ++n) {
    Case c(n, rng);
    GroupPlanner planner(c.pressures);
    ColonisationWalk walk(c.pressures);
    const unsigned laneBits = planner.lane_bits();
    // With fewer patches than kGroupLaneBits the lanes shrink to n bits, so S >> laneBits still
    // leaves at least one group.
    EXPECT_EQ(laneBits, std::min(n, kGroupLaneBits));
    const std::size_t L = std::size_t{1} << laneBits;
    for (const auto& form : c.forms)
      for (StateId g = 0; g < (c.S >> laneBits); ++g)
        for (unsigned innerAtMost : {0u, 2u, kInnerLevels, n}) {
          SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name << ", group " << g
                                          << ", inner " << innerAtMost);
          // The walk from (forward) and into (backward) the group's source states alone.
          std::vector<double> in(c.S, 0.0), expected(c.S), out(c.S, 0.0);
          // All other sources stay 0, so the walk's result is this group's share alone. Backward
          // needs no such mask: a state's entry depends on its own row only, so its slice of the
          // full column serves.
          std::copy(c.v.begin() + g * L, c.v.begin() + (g + 1) * L, in.begin() + g * L);
          walk.forward(in.data(), expected.data(), form.pressure);
          std::vector<double> column(c.S), groupColumn(L), expectedColumn(L);
          walk.backward(c.v.data(), column.data(), form.pressure);
          std::copy(column.begin() + g * L, column.begin() + (g + 1) * L, expectedColumn.begin());

          GroupPlan plan = planner.plan(g, form.pressure);
          // A group may have fewer free patches than asked for, so the number is capped at its
          // levels; 0 multiplies nothing out and n takes every level.
          plan.inner = std::min(plan.levels, innerAtMost);
          // One weight per lane and subset of the inner levels: 4 lanes and 2 levels need 4 << 2 =
          // 16.
          std::vector<double> weights(L << plan.inner);
          with_group_lanes(laneBits, [&](auto lanes) {
            constexpr unsigned Lanes = decltype(lanes)::value;
            multiply_out<Lanes>(plan.colonised, plan.inner, weights.data());
            plan.innerWeight = weights.data();
            // The steps take the inner levels from innerWeight and expect colonised to begin at
            // the first level after them. The pointer may move only after multiply_out has read
            // those levels from the old position.
            plan.colonised += std::size_t{plan.inner} * Lanes;
            forward_group<Lanes>(plan, in.data() + g * L, out.data());
            backward_group<Lanes>(plan, c.v.data(), groupColumn.data());
          });
          expect_close(out, expected, "forward");
          expect_close(groupColumn, expectedColumn, "backward");
        }
  }
}

TEST(GroupPlan, ProductsAreMultipliedOutPerSubsetInIncreasingOrder) {
  constexpr unsigned Lanes = 2;
  // Lanes lie side by side within a level, so level 1 is {0.25, 0.5}.
  const double colonised[] = {0.1, 0.7, 0.25, 0.5, 0.9, 0.3};  // three levels, two lanes
  std::vector<double> weights(Lanes << 3);
  multiply_out<Lanes>(colonised, 3, weights.data());
  for (unsigned subset = 0; subset < 8; ++subset)
    for (unsigned l = 0; l < Lanes; ++l) {
      // Subset 5 in lane 0 takes levels 0 and 2 as colonised and level 1 as not: 0.1 x (1 - 0.25)
      // x 0.9 = 0.0675. The comparison is exact, so the factors must be multiplied from the lowest
      // level up.
      double product = 1.0;
      for (unsigned level = 0; level < 3; ++level) {
        const double g = colonised[level * Lanes + l];
        product *= (subset >> level) & 1u ? g : 1.0 - g;
      }
      EXPECT_EQ(weights[subset * Lanes + l], product) << "subset " << subset << ", lane " << l;
    }
}

TEST(GroupPlan, GroupsHaveFewerLanesOnlyForFewerPatches) {
  for (unsigned laneBits : {0u, 1u, 2u}) {
    unsigned lanes = 0;
    with_group_lanes(laneBits, [&](auto count) { lanes = decltype(count)::value; });
    EXPECT_EQ(lanes, 1u << laneBits);
  }
  // Only the first two bits count: 4 + 16 = 20, without the 32.
  EXPECT_EQ(inner_bits(std::vector<StateId>{4, 16, 32}.data(), 2), StateId{20});
  StateId bit[3];
  // 0b101001 is 1 + 8 + 32; the bits are written lowest first and their number is returned.
  EXPECT_EQ(free_bits(StateId{0b101001}, bit), 3u);
  EXPECT_EQ(bit[0], StateId{1});
  EXPECT_EQ(bit[1], StateId{8});
  EXPECT_EQ(bit[2], StateId{32});
}

}  // namespace
}  // namespace velquorn

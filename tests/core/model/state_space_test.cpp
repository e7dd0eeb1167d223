/*
 * Checks how occupancy vectors map to state ids and how the state space and its first-year weights
 * follow from survey data. The id order matters beyond the enumeration: weights computed directly
 * by id must equal, to the bit, those computed from the listed states.
 */
#include "state_space.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "survey_fixture.hpp"

namespace velquorn {
namespace {

TEST(StateIds, PatchZeroIsTheMostSignificantBit) {
  const struct {
    std::vector<int> vector;
    unsigned id;
  } cases[] = {{{0}, 0}, {{1}, 1}, {{1, 0, 0}, 4}, {{0, 1, 1}, 3}, {{1, 0, 1, 1}, 11}};
  // {1, 0, 1, 1} reads as binary 1011, so 8 + 2 + 1 = 11.
  for (const auto& c : cases)
    EXPECT_EQ(pi_to_id(c.vector.data(), static_cast<unsigned>(c.vector.size())), c.id);
  const int longer[] = {1, 1, 0, 1};
  EXPECT_EQ(pi_to_id(longer, 2), 3u);  // only the first n entries count
}

// Patch 1 is not surveyed in the first year, patches 0 and 2 are.
SurveyData three_patches() { return make_data({{1, 0, 0}, {0, 1, 0}}, {{2, 0, 1}, {2, 2, 2}}); }

TEST(StateSpace, EveryStateInIdOrderWithItsFirstYearWeight) {
  const SurveyData data = three_patches();
  const float p = 0.3f;
  const StateSpace space = build_state_space(data, p, FirstYearPrior::kUnsurveyedPatches);
  ASSERT_EQ(space.varyingCount, 3u);
  ASSERT_EQ(space.stateCount, 8u);
  ASSERT_EQ(space.states.rows(), 8u);
  for (unsigned s = 0; s < 8; ++s) {
    EXPECT_EQ(pi_to_id(space.states[s], 3), s);
    // Only the unsurveyed patch 1 carries the prior.
    EXPECT_EQ(space.firstYearWeight[s], space.states[s][1] ? p : 1.0f - p) << s;
  }
  const std::vector<float> every =
      first_year_weights(data, space.states, p, FirstYearPrior::kEveryPatch);
  // These are exact comparisons of float products, so the order of multiplication, patch 0 first,
  // matters too. Id 5 is {1, 0, 1}: patches 0 and 2 contribute p and patch 1 contributes 1 - p.
  EXPECT_EQ(every[0], (1.0f - p) * (1.0f - p) * (1.0f - p));
  EXPECT_EQ(every[5], p * (1.0f - p) * p);
  for (FirstYearPrior prior : {FirstYearPrior::kUnsurveyedPatches, FirstYearPrior::kEveryPatch})
    EXPECT_EQ(first_year_weights_by_id(data, p, prior),
              first_year_weights(data, space.states, p, prior));
}

TEST(StateSpace, OnlyTheVaryingPatchesAreEnumerated) {
  SurveyData data = three_patches();
  // Patch 1 is held empty, so the rows are the full ids 0, 1, 4 and 5. They stay in ascending
  // order, but a row number is no longer an id: row 2 is id 4.
  data.varies = {1, 0, 1};
  const StateSpace space = build_state_space(data, 0.5f, FirstYearPrior::kEveryPatch);
  ASSERT_EQ(space.varyingCount, 2u);
  ASSERT_EQ(space.stateCount, 4u);
  const int expected[4][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(std::vector<int>(space.states[s], space.states[s] + 3),
              std::vector<int>(expected[s], expected[s] + 3))
        << s;
}

}  // namespace
}  // namespace velquorn

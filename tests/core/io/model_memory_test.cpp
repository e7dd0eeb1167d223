/*
 * Checks the memory estimates that are made before a large table is built, and the messages that
 * refuse one too large. The tests pass sizes or a small list, so none of them builds the huge
 * table it asks about. What the machine has differs from one to the next, so those messages are
 * matched only up to the amount.
 */
#include "model_memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "dispersal.hpp"
#include "errors.hpp"
#include "scenario_operators.hpp"

namespace velquorn {
namespace {

TEST(TransitionOperators, RefusesWhatCannotBeHeldWithItsSize) {
  EXPECT_NO_THROW(require_operator_memory("input.txt", 20, 4));
  try {
    require_operator_memory("input.txt", 31, 4);
    FAIL();
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "input.txt: 31 patches are more than the exact computation can hold: it takes at "
                 "most 30 patches");
  }
  try {
    // 30 patches have 2^30 states. At 8 bytes a value, 30 values a state for the pressure table
    // and 4 for the vectors make 34 * 8 = 272 GiB.
    require_operator_memory("input.txt", 30, 4);
    FAIL();
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("input.txt: 30 patches, the pressure table and 4 "
                        "vectors over 1073741824 states: 272.0 GiB needed by "
                        "the one process on this machine, but it has "),
              std::string::npos)
        << error.what();
  }
}

// A first line of many separators makes many patches: their matrix is refused with their count
// before it is built.
TEST(ModelMemory, TheDispersalMatrixIsRefusedWithItsPatchCount) {
  // 3 * 3 doubles take 72 bytes; the flag adds one double per patch, 24 bytes more.
  EXPECT_EQ(dispersal_matrix_bytes(3), 72.0);
  EXPECT_EQ(dispersal_matrix_bytes(3, true), 96.0);
  EXPECT_NO_THROW(require_dispersal_memory(400, true));
  try {
    // The matrix would take 8 * 4000000000^2 = 1.28e20 bytes, more than a 64-bit integer can
    // count.
    require_dispersal_memory(4000000000u);
    FAIL();
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what())
                  .find("the dispersal matrix of 4000000000 patches (counted on the first line of "
                        "the observation file): 119209289550.8 GiB needed by the one process on "
                        "this machine, but it has "),
              0u)
        << error.what();
  }
}

TEST(ModelMemory, AStateListIsRefusedWithItsNestedPairs) {
  // The rows become the states 00, 01 and 11, each contained in the next.
  IntMatrix list(3, 2, 0);
  list[1][1] = 1;
  list[2][0] = list[2][1] = 1;
  NestedPairs pairs = count_nested_pairs(list, "list.txt", "the state list");
  EXPECT_NO_THROW(require_list_year_memory(pairs, "list.txt", "the state list"));
  // Three states need little memory, so the size is overwritten to force the refusal: 1e18 / 2^30
  // is the 931322574.6 GiB expected below.
  pairs.bytes = 1e18;
  try {
    require_list_year_memory(pairs, "list.txt", "the state list");
    FAIL();
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what())
                  .find("list.txt: the state list: the 12 nested pairs of 3 states: 931322574.6 "
                        "GiB needed by the one process on this machine, but it has "),
              0u)
        << error.what();
  }
}

}  // namespace
}  // namespace velquorn

// The table by group against the plain walk whatever its budget leaves of it (every product, the
// products over the lowest free patches only, or the probabilities alone): the same matrix with
// its sums in another order, so the same to rounding; with the probabilities alone, the sums of
// the blocked steps to the bit.
#include "colonisation_group_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "colonisation_blocked.hpp"
#include "colonisation_cases.hpp"
#include "colonisation_walk.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;
using colonisation_cases::expect_same_bits;

TEST(GroupColonisationTable, EqualsThePlainWalkWhateverItsBudgetKeeps) {
  std::mt19937 rng(81);
  for (unsigned n : {1u, 2u, 3u, 6u, 9u, 10u}) {
    Case c(n, rng);
    ColonisationWalk walk(c.pressures);
    BlockedColonisation blocked(c.pressures);
    GroupColonisationTable table(c.pressures);
    std::set<unsigned> kept;  // the inner patches of the tables built
    for (const auto& form : c.forms) {
      std::vector<double> row(c.S), column(c.S), blockedRow(c.S), blockedColumn(c.S), out(c.S);
      walk.forward(c.v.data(), row.data(), form.pressure);
      walk.backward(c.v.data(), column.data(), form.pressure);
      blocked.forward(c.v.data(), blockedRow.data(), form.pressure);
      blocked.backward(c.v.data(), blockedColumn.data(), form.pressure);
      EXPECT_FALSE(table.build(form.pressure, 1.0));
      // From 1 KiB up in steps of a quarter: every kind of table.
      for (double limit = 1024.0; limit < 16.0 * 1024 * 1024; limit *= 1.25) {
        if (!table.build(form.pressure, limit)) continue;
        SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name << ", limit " << limit
                                        << ", inner " << table.inner_patches());
        kept.insert(table.inner_patches());
        table.forward(c.v.data(), out.data());
        expect_close(out, row, "forward");
        if (table.inner_patches() == 0) expect_same_bits(out, blockedRow, "forward, blocked");
        table.backward(c.v.data(), out.data());
        expect_close(out, column, "backward");
        if (table.inner_patches() == 0) expect_same_bits(out, blockedColumn, "backward, blocked");
      }
      table.release();
    }
    EXPECT_TRUE(kept.count(n)) << "N=" << n << ": no table of every product";
    if (n == 10) {
      EXPECT_TRUE(kept.count(0)) << "no table of the probabilities alone";
      EXPECT_TRUE(kept.count(kInnerLevels) || kept.count(kInnerLevels + 1))
          << "no table of the products over the lowest free patches";
    }
  }
}

}  // namespace
}  // namespace velquorn

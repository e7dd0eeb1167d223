// The table per source state against the plain walk (the same matrix, its products multiplied in
// another order: the same to rounding), its size against its limit, and a table let go and built
// again.
#include "colonisation_state_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "colonisation_cases.hpp"
#include "colonisation_walk.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;
using colonisation_cases::expect_same_bits;

TEST(ColonisationTable, EqualsThePlainWalk) {
  std::mt19937 rng(71);
  for (unsigned n = 1; n <= 9; ++n) {
    Case c(n, rng);
    ColonisationWalk walk(c.pressures);
    ColonisationTable table;
    for (const auto& form : c.forms) {
      SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name);
      ASSERT_TRUE(table.build(c.pressures, form.pressure, 64.0 * 1024 * 1024));
      std::vector<double> row(c.S), column(c.S), out(c.S);
      walk.forward(c.v.data(), row.data(), form.pressure);
      walk.backward(c.v.data(), column.data(), form.pressure);
      table.forward(c.v.data(), out.data());
      expect_close(out, row, "forward");
      table.backward(c.v.data(), out.data());
      expect_close(out, column, "backward");
    }
  }
}

// Its entries (one per target of each source state) and three words per state fit the limit.
TEST(ColonisationTable, IsKeptExactlyWhenItFitsItsLimit) {
  std::mt19937 rng(72);
  const unsigned n = 7;
  Case c(n, rng);
  for (const auto& form : c.forms) {
    ColonisationTable table;
    ASSERT_TRUE(table.build(c.pressures, form.pressure, 64.0 * 1024 * 1024));
    const double bytes = static_cast<double>(table.weight.size()) * sizeof(double) +
                         3.0 * static_cast<double>(c.S) * sizeof(StateId);
    EXPECT_LE(table.weight.size(), static_cast<std::size_t>(std::pow(3.0, n))) << form.name;
    ColonisationTable small;
    EXPECT_FALSE(small.build(c.pressures, form.pressure, bytes - sizeof(double))) << form.name;
    EXPECT_TRUE(small.weight.empty());
    EXPECT_TRUE(small.build(c.pressures, form.pressure, bytes)) << form.name;
    EXPECT_FALSE(small.build(c.pressures, form.pressure, 0.0));
  }
}

TEST(ColonisationTable, BuiltAgainAfterItsMemoryWentGivesTheSameBits) {
  std::mt19937 rng(73);
  Case c(8, rng);
  ColonisationTable table;
  const ColonisationPressure& pressure = c.forms[1].pressure;
  ASSERT_TRUE(table.build(c.pressures, pressure, 64.0 * 1024 * 1024));
  std::vector<double> first(c.S), again(c.S);
  table.forward(c.v.data(), first.data());
  table.release();
  EXPECT_TRUE(table.weight.empty() && table.forced.empty() && table.start.empty());
  // Another pressure in between: the table keeps none of it.
  ASSERT_TRUE(table.build(c.pressures, c.forms[2].pressure, 64.0 * 1024 * 1024));
  ASSERT_TRUE(table.build(c.pressures, pressure, 64.0 * 1024 * 1024));
  table.forward(c.v.data(), again.data());
  expect_same_bits(again, first, "forward");
}

}  // namespace
}  // namespace velquorn

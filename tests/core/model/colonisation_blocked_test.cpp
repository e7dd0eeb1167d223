// The blocked steps against the plain walk: the same matrix with its sums in another order, so
// the same to rounding, on cases large enough for groups with more free patches than are
// multiplied out at once.
#include "colonisation_blocked.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colonisation_cases.hpp"
#include "colonisation_walk.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;

TEST(BlockedColonisation, EqualsThePlainWalk) {
  std::mt19937 rng(61);
  for (unsigned n : {1u, 2u, 3u, 6u, 9u, 10u}) {
    Case c(n, rng);
    ColonisationWalk walk(c.pressures);
    BlockedColonisation blocked(c.pressures);
    for (const auto& form : c.forms) {
      SCOPED_TRACE(testing::Message() << "N=" << n << ", " << form.name);
      std::vector<double> row(c.S), column(c.S), out(c.S);
      walk.forward(c.v.data(), row.data(), form.pressure);
      walk.backward(c.v.data(), column.data(), form.pressure);
      blocked.forward(c.v.data(), out.data(), form.pressure);
      expect_close(out, row, "forward");
      blocked.backward(c.v.data(), out.data(), form.pressure);
      expect_close(out, column, "backward");
    }
  }
}

}  // namespace
}  // namespace velquorn

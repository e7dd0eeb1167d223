// The grouped walk against the plain walk: the same matrix, its sums in another order (the lanes
// that reach a target summed before they are added to it), so the same to rounding; and on any
// number of threads the bits of one.
#include "colonisation_grouped_walk.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colonisation_cases.hpp"
#include "colonisation_walk.hpp"
#include "thread_count.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;
using colonisation_cases::expect_same_bits;

TEST(GroupedColonisationWalk, EqualsThePlainWalk) {
  std::mt19937 rng(41);
  // From one patch above the lanes' bits, so that a group's walk has higher patches or not.
  for (unsigned n : {6u, 7u, 9u, 11u}) {
    Case c(n, rng);
    ColonisationWalk walk(c.pressures);
    GroupedColonisationWalk grouped(c.pressures);
    for (const auto& form : c.forms)
      for (const PatchFactors* factors : c.diagonals()) {
        SCOPED_TRACE(testing::Message()
                     << "N=" << n << ", " << form.name << (factors ? ", diagonal" : ""));
        std::vector<double> expected(c.S), out(c.S);
        walk.forward(c.v.data(), expected.data(), form.pressure, factors);
        grouped.forward(c.v.data(), out.data(), form.pressure, factors);
        expect_close(out, expected, "forward");
      }
  }
}

TEST(GroupedColonisationWalk, ThreadsGiveTheBitsOfOneThread) {
  std::mt19937 rng(42);
  // Below and above the patches from which the blocks grow in number.
  for (unsigned n : {8u, 12u, 16u}) {
    Case c(n, rng);
    GroupedColonisationWalk grouped(c.pressures);
    for (const auto& form : c.forms)
      for (const PatchFactors* factors : c.diagonals()) {
        SCOPED_TRACE(testing::Message()
                     << "N=" << n << ", " << form.name << (factors ? ", diagonal" : ""));
        std::vector<double> one(c.S), out(c.S);
        set_thread_count(1);
        grouped.forward(c.v.data(), one.data(), form.pressure, factors);
        for (unsigned threads : {2u, 5u}) {
          set_thread_count(threads);
          grouped.forward(c.v.data(), out.data(), form.pressure, factors);
          expect_same_bits(out, one, "forward");
        }
        set_thread_count(1);
      }
  }
}

}  // namespace
}  // namespace velquorn

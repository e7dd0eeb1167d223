// The plain walk, the ordering reference of every other form of the colonisation step, against
// the step's definition summed state pair by state pair.
#include "colonisation_walk.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colonisation_cases.hpp"
#include "thread_count.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;
using colonisation_cases::expect_close;
using colonisation_cases::expect_same_bits;

// C[y][z] diag(z) from the rules stated again: a patch occupied in y stays occupied, an empty one
// is colonised with probability min((sum over the occupied l != k of D[l][k] + source) x scale, 1).
double entry(const Case& c, std::size_t y, std::size_t z, const ColonisationPressure& pressure,
             const PatchFactors* factors) {
  if ((y & ~z) != 0) return 0.0;
  double product = 1.0;
  for (unsigned k = 0; k < c.n; ++k) {
    const std::size_t bit = std::size_t{1} << (c.n - 1 - k);
    if ((y & bit) == 0) {
      double sum = 0.0;
      for (unsigned l = 0; l < c.n; ++l)
        if (l != k && (y & (std::size_t{1} << (c.n - 1 - l))) != 0) sum += c.D[l][k];
      if (pressure.source) sum += pressure.source[k];
      const double g = std::min(sum * pressure.scale, 1.0);
      product *= (z & bit) != 0 ? g : 1.0 - g;
    }
    if (factors) product *= (z & bit) != 0 ? factors->occupied[k] : factors->empty[k];
  }
  return product;
}

TEST(ColonisationWalk, EqualsTheStepSummedPairByPair) {
  std::mt19937 rng(31);
  for (unsigned n = 1; n <= 8; ++n) {
    Case c(n, rng);
    // Free patches all in the low block, all in the walk above it, or in both.
    for (unsigned lowBlockPatches : {0u, 1u, 3u, 10u}) {
      ColonisationWalk walk(c.pressures, lowBlockPatches);
      for (const auto& form : c.forms)
        for (const PatchFactors* factors : c.diagonals()) {
          SCOPED_TRACE(testing::Message() << "N=" << n << ", low block " << lowBlockPatches << ", "
                                          << form.name << (factors ? ", diagonal" : ""));
          std::vector<double> row(c.S, 0.0), column(c.S, 0.0), out(c.S);
          for (std::size_t y = 0; y < c.S; ++y)
            for (std::size_t z = 0; z < c.S; ++z) {
              const double m = entry(c, y, z, form.pressure, factors);
              row[z] += c.v[y] * m;
              column[y] += m * c.v[z];
            }
          walk.forward(c.v.data(), out.data(), form.pressure, factors);
          expect_close(out, row, "forward");
          walk.backward(c.v.data(), out.data(), form.pressure, factors);
          expect_close(out, column, "backward");
        }
    }
  }
}

// Shared among threads, forward by blocks of targets and backward by states, the walk gives the
// bits of one thread.
TEST(ColonisationWalk, ThreadsGiveTheBitsOfOneThread) {
  std::mt19937 rng(32);
  for (unsigned n : {7u, 9u, 13u}) {
    Case c(n, rng);
    for (unsigned lowBlockPatches : {2u, 10u}) {
      ColonisationWalk walk(c.pressures, lowBlockPatches);
      for (const auto& form : c.forms)
        for (const PatchFactors* factors : c.diagonals()) {
          SCOPED_TRACE(testing::Message() << "N=" << n << ", low block " << lowBlockPatches << ", "
                                          << form.name << (factors ? ", diagonal" : ""));
          std::vector<double> row(c.S), column(c.S), out(c.S);
          set_thread_count(1);
          walk.forward(c.v.data(), row.data(), form.pressure, factors);
          walk.backward(c.v.data(), column.data(), form.pressure, factors);
          for (unsigned threads : {2u, 3u, 7u}) {
            set_thread_count(threads);
            walk.forward(c.v.data(), out.data(), form.pressure, factors);
            expect_same_bits(out, row, "forward");
            walk.backward(c.v.data(), out.data(), form.pressure, factors);
            expect_same_bits(out, column, "backward");
          }
          set_thread_count(1);
        }
    }
  }
}

}  // namespace
}  // namespace velquorn

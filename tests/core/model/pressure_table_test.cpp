// The pressure sums and the factors of one source state that every form of the colonisation step
// builds on, against the rules stated again patch by patch.
#include "pressure_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "colonisation_cases.hpp"

namespace velquorn {
namespace {

using colonisation_cases::Case;

// Reads the state through patch_bit, so the tests below need no numbering of their own for the
// patches in a state.
bool occupied(StateId y, unsigned n, unsigned k) { return (y & patch_bit(n, k)) != 0; }

// s_k(y), its occupied patches l != k added from patch 0 up, as the table adds them.
TEST(PressureTable, SumsThePressureOfTheOtherOccupiedPatches) {
  std::mt19937 rng(21);
  for (unsigned n = 1; n <= 9; ++n) {
    Case c(n, rng);
    EXPECT_EQ(c.pressures.patch_count(), n);
    EXPECT_EQ(c.pressures.state_count(), full_state_count(n));
    for (StateId y = 0; y < c.pressures.state_count(); ++y)
      for (unsigned k = 0; k < n; ++k) {
        // Floating-point addition depends on its order, and the comparison below is exact. Summing
        // in another order here could fail on the last bit alone.
        double sum = 0.0;
        for (unsigned l = 0; l < n; ++l)
          if (l != k && occupied(y, n, l)) sum += c.D[l][k];
        EXPECT_EQ(c.pressures[y][k], sum) << "N=" << n << ", state " << y << ", patch " << k;
      }
  }
}

TEST(PressureTable, FactorPairsAreTheCappedProbabilityAndItsComplement) {
  std::mt19937 rng(22);
  const unsigned n = 6;
  Case c(n, rng);
  for (const auto& form : c.forms)
    for (StateId y = 0; y < c.pressures.state_count(); ++y)
      for (unsigned k = 0; k < n; ++k) {
        const double* sums = c.pressures[y];
        // The source is added before scaling, so the scale applies to it as well. With a sum of
        // 0.5, a source of 0.3 and a scale of 2 the pressure is 1.6, and the cap turns it into
        // colonised = 1 and stay = 0.
        const double pressure =
            (form.pressure.source ? sums[k] + form.pressure.source[k] : sums[k]) *
            form.pressure.scale;
        const double g = pressure > 1.0 ? 1.0 : pressure;
        double stay, colonised;
        colonisation_factor_pair(sums, k, form.pressure, nullptr, &stay, &colonised);
        EXPECT_EQ(colonised, g) << form.name;
        EXPECT_EQ(stay, 1.0 - g) << form.name;
        // With factors given, the pair no longer adds up to 1: each half is multiplied by the
        // factor of the patch in the state it ends in, occupied or empty.
        colonisation_factor_pair(sums, k, form.pressure, &c.factors, &stay, &colonised);
        EXPECT_EQ(colonised, g * c.factors.occupied[k]) << form.name;
        EXPECT_EQ(stay, (1.0 - g) * c.factors.empty[k]) << form.name;
      }
}

// A source state's block over its lowest bits, and the products over its free patches in the
// order of their subsets: each entry the product of its patches' factors from the lowest up.
TEST(PressureTable, SourceBlocksAndFreePatchesMultiplyInTheOrderOfTheirSubsets) {
  std::mt19937 rng(23);
  // The block covers the three lowest bits, which belong to patches 4, 3 and 2, and so has 8
  // entries.
  const unsigned n = 5, bits = 3;
  Case c(n, rng);
  for (const auto& form : c.forms)
    for (StateId y = 0; y < c.pressures.state_count(); ++y) {
      const double* sums = c.pressures[y];
      double block[1u << bits];
      const bool possible = fill_source_block(sums, y, n, bits, form.pressure, &c.factors, block);
      bool anyTarget = true;
      std::vector<double> products(1u << bits, 0.0);
      for (unsigned pattern = 0; pattern < (1u << bits); ++pattern) {
        double product = 1.0;
        for (unsigned j = 0; j < bits; ++j) {
          const unsigned k = n - 1 - j;
          // An occupied patch cannot be lost in this step. Its pair (0, 1) makes every pattern
          // without its bit 0 and leaves the others unchanged.
          double stay = 0.0, colonised = 1.0;
          if (!occupied(y, n, k))
            colonisation_factor_pair(sums, k, form.pressure, &c.factors, &stay, &colonised);
          // A patch with both factors 0 rules out every target at once, and fill_source_block
          // reports that by returning false.
          if (stay == 0.0 && colonised == 0.0) anyTarget = false;
          product *= (pattern >> j) & 1u ? colonised : stay;
        }
        products[pattern] = product;
      }
      EXPECT_EQ(possible, anyTarget) << form.name << ", state " << y;
      // After a false return the entries of the block are not compared, so callers cannot count on
      // them.
      if (!possible) continue;
      for (unsigned pattern = 0; pattern < (1u << bits); ++pattern) {
        EXPECT_EQ(block[pattern], products[pattern]) << form.name << ", state " << y;
      }
    }

  const double stay[] = {0.9, 0.25, 0.6}, colonised[] = {0.1, 0.75, 0.4};
  std::vector<double> w(8, 0.0);
  // The product over no patches is 1. Each added patch then doubles the filled part of w, 1, 2, 4,
  // 8, so the buffer needs 2^levels entries.
  w[0] = 1.0;
  std::size_t count = 1;
  for (unsigned level = 0; level < 3; ++level)
    add_free_patch(w.data(), count, stay[level], colonised[level]);
  EXPECT_EQ(count, 8u);
  for (unsigned subset = 0; subset < 8; ++subset) {
    double product = 1.0;
    for (unsigned level = 0; level < 3; ++level)
      product *= (subset >> level) & 1u ? colonised[level] : stay[level];
    // Bit number level of the subset says whether that patch is colonised. Subset 5 is 0.1 x 0.25
    // x 0.4 = 0.01.
    EXPECT_EQ(w[subset], product) << "subset " << subset;
  }
}

TEST(PressureTable, OccupiedProductsAreTheProductOverTheOccupiedPatches) {
  std::mt19937 rng(24);
  for (unsigned n : {1u, 2u, 5u, 8u}) {
    Case c(n, rng);
    OccupiedProducts products(n);
    products.fill(c.factors);
    for (StateId y = 0; y < c.pressures.state_count(); ++y) {
      double product = 1.0;
      for (unsigned k = 0; k < n; ++k)
        if (occupied(y, n, k)) product *= c.factors.occupied[k];
      // A relative tolerance, since the same factors multiplied in another grouping may round
      // differently. For the empty state the product is 1.
      EXPECT_NEAR(products.of(y), product, 1e-15 * product) << "N=" << n << ", state " << y;
    }
  }
}

}  // namespace
}  // namespace velquorn

// The blocks of targets that threads share the forward step by: how many split patches, which
// ones, the order of the blocks, and that each block clears its own targets and reaches them from
// exactly the sources that can, in increasing order.
#include "colonisation_target_blocks.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace velquorn {
namespace {

constexpr TargetBlockShape kPlain{2, 12, kTargetBlockBits - 3};
constexpr TargetBlockShape kGrouped{5, 14, kTargetBlockBits};

TEST(TargetBlocks, SplitPatchesGrowWithTheWorkOfAState) {
  // Too few patches to share, then at least two split patches, then one more per patch beyond
  // the patches a block holds whole, up to the most.
  for (unsigned n = 1; n < kLeastSharedPatches; ++n) EXPECT_EQ(target_block_bits(n, kPlain), 0u);
  EXPECT_EQ(target_block_bits(7, kPlain), 2u);
  EXPECT_EQ(target_block_bits(14, kPlain), 2u);
  EXPECT_EQ(target_block_bits(15, kPlain), 3u);
  EXPECT_EQ(target_block_bits(16, kPlain), 4u);
  EXPECT_EQ(target_block_bits(30, kPlain), 4u);
  EXPECT_EQ(target_block_bits(7, kGrouped), 2u);
  EXPECT_EQ(target_block_bits(17, kGrouped), 3u);
  EXPECT_EQ(target_block_bits(21, kGrouped), 7u);
  EXPECT_EQ(target_block_bits(30, kGrouped), 7u);
  // Never into the bits below the split patches.
  EXPECT_EQ(target_block_bits(7, TargetBlockShape{5, 0, 7}), 2u);
  EXPECT_EQ(target_block_bits(7, TargetBlockShape{6, 0, 7}), 0u);
}

TEST(TargetBlocks, SplitPatchesAreTheHighestThatCanBeFree) {
  const unsigned n = 16;
  EXPECT_EQ(split_patches(n, kPlain, nullptr),
            patch_bit(n, 0) | patch_bit(n, 1) | patch_bit(n, 2) | patch_bit(n, 3));
  // A patch that a factor of 0 forces is passed over.
  PatchFactors factors{std::vector<double>(n, 0.5), std::vector<double>(n, 0.5)};
  factors.empty[1] = 0.0;
  factors.occupied[2] = 0.0;
  EXPECT_EQ(split_patches(n, kPlain, &factors),
            patch_bit(n, 0) | patch_bit(n, 3) | patch_bit(n, 4) | patch_bit(n, 5));
  // None among the bits below them, even when fewer than wanted remain.
  factors.empty.assign(n, 0.0);
  factors.empty[n - 1] = factors.empty[n - 3] = 0.5;
  EXPECT_EQ(split_patches(n, kPlain, &factors), patch_bit(n, n - 3));
  EXPECT_EQ(split_patches(5, kPlain, nullptr), StateId{0});
}

TEST(TargetBlocks, BlocksWithMoreOccupiedSplitPatchesComeFirst) {
  const std::vector<StateId> order = blocks_by_work(3);
  EXPECT_EQ(order, (std::vector<StateId>{7, 3, 5, 6, 1, 2, 4, 0}));
  EXPECT_EQ(blocks_by_work(0), std::vector<StateId>{0});
}

TEST(TargetBlocks, EachBlockClearsItsTargetsAndTakesTheSourcesThatReachThem) {
  const unsigned n = 8;
  const StateId S = full_state_count(n);
  const StateId topMask = patch_bit(n, 0) | patch_bit(n, 2) | patch_bit(n, 5);
  for (StateId pattern = 0; pattern < 8; ++pattern) {
    const StateId topTarget = block_target(topMask, pattern);
    // Pattern bit i on the i-th lowest split patch.
    StateId expectedTarget = 0;
    if (pattern & 1) expectedTarget |= patch_bit(n, 5);
    if (pattern & 2) expectedTarget |= patch_bit(n, 2);
    if (pattern & 4) expectedTarget |= patch_bit(n, 0);
    EXPECT_EQ(topTarget, expectedTarget);
    for (StateId step : {StateId{1}, StateId{4}}) {
      std::vector<double> out(S, 1.0);
      std::vector<StateId> sources;
      each_block_source(S, topMask, topTarget, step, out.data(),
                        [&](StateId y) { sources.push_back(y); });
      for (StateId z = 0; z < S; ++z)
        EXPECT_EQ(out[z], (z & topMask) == topTarget ? 0.0 : 1.0) << "target " << z;
      std::vector<StateId> expected;
      for (StateId y = 0; y < S; y += step)
        if ((y & topMask & ~topTarget) == 0) expected.push_back(y);
      EXPECT_EQ(sources, expected) << "pattern " << pattern << ", step " << step;
    }
  }
}

}  // namespace
}  // namespace velquorn

#include "colonisation_target_blocks.hpp"

#include <algorithm>

namespace velquorn {

unsigned target_block_bits(unsigned patchCount, const TargetBlockShape& shape) {
  // Every source state is prepared once for each block it reaches, (3/2)^b times on average, so
  // the blocks grow in number with the work of a state (3/2 per patch, 32 states at a time in the
  // grouped walk); the largest block holds (2/3)^b of the work, 6 % at 7 bits (from 21 patches),
  // few enough for 15 threads to finish together.
  const unsigned n = patchCount;
  if (n < kLeastSharedPatches || n < shape.lowestBits + 2) return 0;
  const unsigned bits = std::min(n - std::min(n, shape.wholePatches), shape.mostBits);
  return std::min(std::max(bits, 2u), n - shape.lowestBits);
}

StateId split_patches(unsigned patchCount, const TargetBlockShape& shape,
                      const PatchFactors* factors) {
  // A patch with a factor of 0 is never a free patch of a source state, so the highest patches
  // that can be free are the highest levels of every walk and the last patches of every table:
  // fixing them fixes the outermost branches. Splitting on a patch that a year's detections
  // force (its empty factor 0) would leave half the blocks empty.
  unsigned count = target_block_bits(patchCount, shape);
  const StateId lowest = StateId{1} << shape.lowestBits;
  StateId mask = 0;
  for (unsigned k = 0; k < patchCount && count > 0; ++k) {
    const StateId bit = patch_bit(patchCount, k);
    if (bit < lowest) break;
    if (factors && (factors->empty[k] == 0.0 || factors->occupied[k] == 0.0)) continue;
    mask |= bit;
    --count;
  }
  return mask;
}

std::vector<StateId> blocks_by_work(unsigned topBits) {
  // A pattern with more occupied split patches has more sources: those first, so that the threads
  // finish together.
  std::vector<StateId> order(std::size_t{1} << topBits);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [](StateId a, StateId b) {
    return __builtin_popcountll(a) > __builtin_popcountll(b);
  });
  return order;
}

}  // namespace velquorn

// The forward colonisation step shared among threads: the targets split into blocks by their
// pattern on the split patches, up to kTargetBlockBits of the highest patches whatever the number
// of threads (those whose factors are not 0, so that a year's detections leave no block empty);
// each block is written by one thread alone and takes its sources in increasing order, so every
// target receives the same additions in the same order as from one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "pressure_table.hpp"
#include "threads.hpp"

namespace velquorn {

inline constexpr unsigned kTargetBlockBits = 7;

// How a walk's targets may be split: the bits below the split patches that each of its leaves
// updates together, the patches whose work one block may hold before a split pays, and the most
// split patches.
struct TargetBlockShape {
  unsigned lowestBits;
  unsigned wholePatches;
  unsigned mostBits;
};

// The number of split patches for N patches; 0 for too few patches to share
// (kLeastSharedPatches).
unsigned target_block_bits(unsigned patchCount, const TargetBlockShape& shape);
// The split patches, whose pattern makes the blocks: the highest that a source state can leave
// free.
StateId split_patches(unsigned patchCount, const TargetBlockShape& shape,
                      const PatchFactors* factors);
// The patterns of `topBits` split patches in the order the threads take them.
std::vector<StateId> blocks_by_work(unsigned topBits);

// The targets of pattern `pattern` on the split patches (pattern bit i on the i-th lowest).
inline StateId block_target(StateId topMask, StateId pattern) {
  StateId target = 0;
  for (StateId bits = topMask; bits != 0 && pattern != 0; bits &= bits - 1, pattern >>= 1)
    if ((pattern & 1) != 0) target |= bits & (~bits + 1);
  return target;
}

// One block: its targets (its pattern on the split patches, any other patches) zeroed, then
// `source(y)` for its sources, the states whose split patches are some of the target's, in
// increasing order (subsets of `sources` come in increasing order), `sourceStep` states at a time.
template <class Source>
void each_block_source(StateId stateCount, StateId topMask, StateId topTarget, StateId sourceStep,
                       double* out, Source source) {
  const StateId others = (stateCount - 1) & ~topMask;
  StateId z = 0;
  do {
    out[topTarget | z] = 0.0;
    z = (z - others) & others;
  } while (z != 0);
  const StateId sources = (topTarget | others) & ~(sourceStep - 1);
  StateId y = 0;
  do {
    source(y);
    y = (y - sources) & sources;
  } while (y != 0);
}

// The forward step of `walk` (its diagonal's products filled) by blocks of targets shared among
// the threads, each thread with a copy of the walk as its working space: Walk offers
// kTargetBlocks, patch_count() and forward_block(in, out, pressure, factors, topMask,
// topTarget). False (nothing done) when the step is not shared.
template <class Walk>
bool forward_by_target_blocks(const Walk& walk, const double* in, double* out,
                              const ColonisationPressure& pressure, const PatchFactors* factors) {
  const unsigned n = walk.patch_count();
  const StateId topMask = shares_work(n) ? split_patches(n, Walk::kTargetBlocks, factors) : 0;
  if (topMask == 0) return false;
  const std::vector<StateId> order =
      blocks_by_work(static_cast<unsigned>(__builtin_popcountll(topMask)));
#pragma omp parallel num_threads(thread_count())
  {
    Walk own = walk;
#pragma omp for schedule(dynamic, 1)
    for (std::size_t i = 0; i < order.size(); ++i)
      own.forward_block(in, out, pressure, factors, topMask, block_target(topMask, order[i]));
  }
  return true;
}

}  // namespace velquorn

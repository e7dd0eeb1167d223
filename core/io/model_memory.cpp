/*
 * Works out how many bytes a computation would take and hands the figure to require_memory with a
 * sentence saying what needs them. The limit on the number of patches is tested first, since
 * beyond it no amount of memory helps. Callers must come here before they allocate.
 */
#include "model_memory.hpp"

#include "dispersal.hpp"
#include "errors.hpp"
#include "memory.hpp"
#include "transition_operators.hpp"

namespace velquorn {

namespace {

// Shared by both forms of require_operator_memory, which call it before they derive any size from
// the number of patches.
void refuse_beyond_operator_patches(const std::string& file, unsigned patchCount) {
  if (patchCount > kMaxOperatorPatches)
    throw_input_error(file, 0,
                      std::to_string(patchCount) +
                          " patches are more than the exact computation can hold: it takes at "
                          "most " +
                          std::to_string(kMaxOperatorPatches) + " patches");
}

}  // namespace

void require_operator_memory(const std::string& file, unsigned patchCount, unsigned vectors) {
  refuse_beyond_operator_patches(file, patchCount);
  require_memory(operator_memory_bytes(patchCount, vectors),
                 file + ": " + std::to_string(patchCount) + " patches, the pressure table and " +
                     std::to_string(vectors) + " vectors over " +
                     std::to_string(full_state_count(patchCount)) + " states");
}

void require_operator_memory(const std::string& file, unsigned patchCount, unsigned vectors,
                             double workBytes) {
  refuse_beyond_operator_patches(file, patchCount);
  // The work is added to the same request, not asked for separately: two requests that each fit
  // might not fit together.
  require_memory(operator_memory_bytes(patchCount, vectors) + workBytes,
                 file + ": " + std::to_string(patchCount) + " patches, the pressure table, " +
                     std::to_string(vectors) + " vectors over " +
                     std::to_string(full_state_count(patchCount)) +
                     " states and the work of the simultaneous order");
}

void refuse_oversized_group(const std::string& file, const IsolatedGroups& groups) {
  // The largest group alone decides: groups of 3, 5 and 4 patches are judged by the 5, not by
  // their sum of 12.
  const unsigned largest = groups.largest_size();
  if (largest > kMaxOperatorPatches)
    throw_input_error(file, 0,
                      isolated_groups_text(groups) + ": a group of " + std::to_string(largest) +
                          " patches is more than the exact computation can hold: it takes at "
                          "most " +
                          std::to_string(kMaxOperatorPatches) + " patches in a group");
}

// Gets no file name, so the message says where the number of patches was counted.
void require_dispersal_memory(unsigned patchCount, bool sourceRow) {
  require_memory(dispersal_matrix_bytes(patchCount, sourceRow),
                 "the dispersal matrix of " + std::to_string(patchCount) +
                     " patches (counted on the first line of the observation file)");
}

void require_list_year_memory(const NestedPairs& pairs, const std::string& file,
                              const std::string& what) {
  // The size comes ready in pairs.bytes; the extinction and colonisation pairs are added up for
  // the message only.
  require_memory(pairs.bytes, file + ": " + what + ": the " +
                                  std::to_string(pairs.extinction + pairs.colonisation) +
                                  " nested pairs of " + std::to_string(pairs.states) + " states");
}

}  // namespace velquorn

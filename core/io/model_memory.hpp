// The model's sizes against the memory of this machine: each refusal comes before anything of its
// size is allocated, inside a run_setup step where the programs have always made it, so that the
// processes of one machine count together (memory.hpp) and every process takes part.
#pragma once

#include <string>

#include "isolated_groups.hpp"
#include "scenario_operators.hpp"

namespace velquorn {

// Refuses, before anything is allocated, N above kMaxOperatorPatches, or a pressure table with
// `vectors` vectors of 2^N doubles beside it that this machine cannot hold. `file` is the
// observation file that fixed N.
void require_operator_memory(const std::string& file, unsigned patchCount, unsigned vectors);
// The same with `workBytes` more beside them: the work of the simultaneous order's step.
void require_operator_memory(const std::string& file, unsigned patchCount, unsigned vectors,
                             double workBytes);

// Refuses the dispersal matrix of `patchCount` patches (with the source row when `sourceRow`) when
// this machine cannot hold it: a first line of many separators makes many patches, and what cannot
// be held is refused rather than faulted on.
// Refuses (InputError naming `file` and the split) a group of isolated patches larger than the
// exact computation takes.
void refuse_oversized_group(const std::string& file, const IsolatedGroups& groups);

void require_dispersal_memory(unsigned patchCount, bool sourceRow = false);

// Refuses (InputError: `file`, `what`) the nested pairs of a state list that this machine cannot
// hold, before a ListYear allocates them.
void require_list_year_memory(const NestedPairs& pairs, const std::string& file,
                              const std::string& what);

}  // namespace velquorn

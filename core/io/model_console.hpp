// What the programs print of the model on the root's console: the dispersal matrix and the counts
// of the occupancy states.
#pragma once

#include "field_data.hpp"
#include "matrix.hpp"
#include "run_frame.hpp"

namespace velquorn {

// The heading line, then each row as "%.3f " values and a newline (root): rows 0 to N-1, and the
// source row too when `withSourceRow`.
void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow = false);

// "Number of possible states per year:", a "Year %d: %d" line per year with 2^N, and
// "Number of states to compute: %d" with S (root).
void print_state_counts(const RunContext& ctx, const SurveyData& data, unsigned stateCount);
// The same with every one of the 2^N states computed, written "2^N" where an int cannot hold the
// count (beyond 30 patches, which only a landscape of isolated groups can take).
void print_every_state_count(const RunContext& ctx, const SurveyData& data);

}  // namespace velquorn

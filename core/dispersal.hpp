// The dispersal matrix: D[i][j] = exp(-alpha |i - j| d) between patches on a line, zero diagonal,
// indexed [from patch][to patch].
#pragma once

#include "matrix.hpp"
#include "run_frame.hpp"

namespace velquorn {

// N x N, or (N + 1) x N with `sourceRow` set: row N is left zero for the caller's outside source.
DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow = false);

// The heading line, then every row of the first N rows as "%.3f " values and a newline (root).
void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D);

}  // namespace velquorn

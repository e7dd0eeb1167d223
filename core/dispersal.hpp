// The dispersal matrix: D[i][j] = exp(-alpha |i - j| d) between patches on a line, zero diagonal,
// indexed [from patch][to patch].
#pragma once

#include "matrix.hpp"
#include "run_frame.hpp"

namespace velquorn {

// N x N, or (N + 1) x N with `sourceRow` set: row N is left zero for the caller's outside source.
DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow = false);

// Row N of a matrix built with `sourceRow`: the weight exp((j d + distance) x (-alpha)) from an
// outside source lying `distance` beyond patch 0, on the far side from patch 1.
void write_source_row(DoubleMatrix& D, double alpha, double spacing, double distance);

// The heading line, then each row as "%.3f " values and a newline (root): rows 0 to N-1, and the
// source row too when `withSourceRow`.
void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow = false);

}  // namespace velquorn

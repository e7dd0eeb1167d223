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

// A mean dispersal distance of 0 (alpha infinite) makes the patches isolated, but at a distance
// of 0 the weight exp(-distance / m) is 0 / 0: ends the run as an option error ("Options -m 0 and
// -d 0 cannot go together ...") when `distance`, given by `distanceOption`, is 0 with it.
void require_defined_dispersal(double alpha, double distance, const char* distanceOption);

// The heading line, then each row as "%.3f " values and a newline (root): rows 0 to N-1, and the
// source row too when `withSourceRow`.
void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow = false);

}  // namespace velquorn

/*
 * Fills and prints a matrix of weights exp(-alpha x distance) for patches evenly spaced on a line,
 * after refusing sizes beyond the available memory. The square part is symmetric with a zero
 * diagonal; an optional last row for an outside source stays zero until a separate call fills it.
 * The test for an infinite alpha at distance 0 is separate too, so it has to come before the
 * weights are computed.
 */
#include "dispersal.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "memory.hpp"

namespace velquorn {

DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow) {
  // A first line of many separators makes many patches; refuse what cannot be held rather than
  // fault on it.
  const double rows = static_cast<double>(patchCount) + (sourceRow ? 1 : 0);
  require_memory(rows * patchCount * sizeof(double),
                 "the dispersal matrix of " + std::to_string(patchCount) +
                     " patches (counted on the first line of the observation file)");
  DoubleMatrix D(patchCount + (sourceRow ? 1 : 0), patchCount, 0.0);
  for (unsigned i = 0; i < patchCount; ++i)
    for (unsigned j = i + 1; j < patchCount; ++j) {
      // With alpha 0.5 and spacing 2, patches 1 and 4 give 3 x -0.5 x 2 = -3, a weight of about
      // 0.050 both ways.
      double x = (static_cast<double>(j - i) * (-alpha)) * spacing;
      D[i][j] = std::exp(x);
      D[j][i] = std::exp(x);
    }
  return D;
}

// D must have the source row, since row n follows the n square ones.
void write_source_row(DoubleMatrix& D, double alpha, double spacing, double distance) {
  const std::size_t n = D.columns();
  for (std::size_t j = 0; j < n; ++j)
    D[n][j] = std::exp((static_cast<double>(j) * spacing + distance) * (-alpha));
}

void require_defined_dispersal(double alpha, double distance, const char* distanceOption) {
  if (std::isinf(alpha) && distance == 0.0)
    refuse_options(std::string("Options -m 0 and ") + distanceOption +
                   " 0 cannot go together: the dispersal weight exp(-distance / m) is undefined "
                   "for m = 0 at distance 0.");
}

void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow) {
  if (!ctx.is_root()) return;
  std::printf("%s\n", heading);
  // The column count leaves out a source row that D may hold.
  const std::size_t rows = withSourceRow ? D.rows() : D.columns();
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < D.columns(); ++j) std::printf("%.3f ", D[i][j]);
    std::printf("\n");
  }
}

}  // namespace velquorn

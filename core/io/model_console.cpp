#include "model_console.hpp"

#include <cmath>
#include <cstdio>

namespace velquorn {

void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow) {
  if (!ctx.is_root()) return;
  std::printf("%s\n", heading);
  const std::size_t rows = withSourceRow ? D.rows() : D.columns();
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < D.columns(); ++j) std::printf("%.3f ", D[i][j]);
    std::printf("\n");
  }
}

void print_state_counts(const RunContext& ctx, const SurveyData& data, unsigned stateCount) {
  if (!ctx.is_root()) return;
  std::printf("Number of possible states per year:\n");
  const int all = static_cast<int>(std::pow(2.0, data.patchCount));
  for (unsigned t = 0; t < data.yearCount; ++t) std::printf("Year %d: %d\n", t, all);
  std::printf("Number of states to compute: %d\n", stateCount);
}

}  // namespace velquorn

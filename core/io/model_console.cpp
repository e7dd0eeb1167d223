/*
 * Prints the dispersal matrix and the state counts to standard output, from the root only.
 * print_every_state_count hands counts that fit an int to print_state_counts and writes the larger
 * ones as a power.
 */
#include "model_console.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace velquorn {

void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow) {
  if (!ctx.is_root()) return;
  std::printf("%s\n", heading);
  // There is one column per patch, so the number of columns is also the number of rows without the
  // source row.
  const std::size_t rows = withSourceRow ? D.rows() : D.columns();
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < D.columns(); ++j) std::printf("%.3f ", D[i][j]);
    std::printf("\n");
  }
}

void print_state_counts(const RunContext& ctx, const SurveyData& data, unsigned stateCount) {
  if (!ctx.is_root()) return;
  std::printf("Number of possible states per year:\n");
  // Every patch is occupied or empty: 3 patches give 8 states.
  const int all = static_cast<int>(std::pow(2.0, data.patchCount));
  for (unsigned t = 0; t < data.yearCount; ++t) std::printf("Year %d: %d\n", t, all);
  std::printf("Number of states to compute: %d\n", stateCount);
}

void print_every_state_count(const RunContext& ctx, const SurveyData& data) {
  const unsigned kMostCountedPatches = 30;  // 2^30 is the largest power of 2 an int holds
  if (data.patchCount <= kMostCountedPatches) {
    // The shift is reached only with at most 30 patches, where it stays within an unsigned.
    print_state_counts(ctx, data, 1u << data.patchCount);
    return;
  }
  if (!ctx.is_root()) return;
  const std::string all = "2^" + std::to_string(data.patchCount);
  std::printf("Number of possible states per year:\n");
  for (unsigned t = 0; t < data.yearCount; ++t) std::printf("Year %d: %s\n", t, all.c_str());
  std::printf("Number of states to compute: %s\n", all.c_str());
}

}  // namespace velquorn

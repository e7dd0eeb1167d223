/*
 * Supplies uniform draws from the C library's generator, whose state the whole process shares, and
 * reduces a list of vectors to its distinct rows.
 */
#include "state_simulation.hpp"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace velquorn {

double uniform_draw() { return std::rand() / 2147483647.0; }

// The C library generator starts every program as if seeded with 1.
void restart_unseeded_draws() { std::srand(1); }

IntMatrix distinct_vectors(const IntMatrix& candidates, bool lastStaysLast) {
  const std::size_t count = candidates.rows();
  const std::size_t N = candidates.columns();
  auto row_hash = [&](std::size_t row) {
    std::size_t h = 0;
    for (std::size_t j = 0; j < N; ++j)
      h = h * 1000003u ^ static_cast<std::size_t>(candidates[row][j]);
    return h;
  };
  auto same_row = [&](std::size_t a, std::size_t b) {
    return std::memcmp(candidates[a], candidates[b], N * sizeof(int)) == 0;
  };
  // The set holds row indices, hashed and compared through the rows of `candidates`; equal hashes
  // are settled by the full comparison.
  std::unordered_set<std::size_t, decltype(row_hash), decltype(same_row)> seen(count, row_hash,
                                                                               same_row);

  std::vector<std::size_t> kept;
  const std::size_t scanned = lastStaysLast && count > 0 ? count - 1 : count;
  // With the last row already in the set, its earlier copies fail to insert: rows A, B, A give B,
  // A.
  if (scanned < count) seen.insert(count - 1);
  for (std::size_t row = 0; row < scanned; ++row)
    if (seen.insert(row).second) kept.push_back(row);
  if (scanned < count) kept.push_back(count - 1);

  IntMatrix list(kept.size(), N);
  for (std::size_t x = 0; x < kept.size(); ++x)
    std::memcpy(list[x], candidates[kept[x]], N * sizeof(int));
  return list;
}

}  // namespace velquorn

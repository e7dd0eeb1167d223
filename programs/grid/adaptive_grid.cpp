/*
 * Chooses which grid cells to compute, one pass at a time, so that mass decides where the next
 * pass goes. Each call of next_cells builds a mask of wanted cells, by the coarse axes,
 * coarse_region or border_growth, and taken turns it into the list of those not handed out before.
 * The caller must fill the table at the listed cells before it calls again, since the later passes
 * weigh the values found there. Each non-empty pass marks at least one new cell, so the passes
 * end.
 */
#include "adaptive_grid.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "posterior_summary.hpp"

namespace velquorn {

// The last index is added when the step misses it: 13 values with a step of 5 give 0, 5, 10, 12,
// while 11 give 0, 5, 10 with no duplicate.
std::vector<unsigned> coarse_axis(unsigned count, unsigned every) {
  VELQUORN_BUG_CHECK(count > 0 && every > 0);
  std::vector<unsigned> nodes;
  for (unsigned k = 0; k < count; k += every) nodes.push_back(k);
  if (nodes.back() != count - 1) nodes.push_back(count - 1);
  return nodes;
}

AdaptiveRegion::AdaptiveRegion(const ParameterGrid& grid, const AdaptiveSettings& settings)
    : grid_(grid),
      settings_(settings),
      coarseRows_(coarse_axis(grid.rowCount, settings.coarseEvery)),
      coarseColumns_(coarse_axis(grid.columnCount, settings.coarseEvery)),
      computed_(static_cast<std::size_t>(grid.rowCount) * grid.columnCount, 0) {}

// The scan in index order makes the list ascending. Cells are marked here, before their values
// exist, so no later pass can name them again.
std::vector<std::size_t> AdaptiveRegion::taken(std::vector<unsigned char>& wanted) {
  std::vector<std::size_t> cells;
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (wanted[k] != 0 && computed_[k] == 0) {
      cells.push_back(k);
      computed_[k] = 1;
    }
  computedCount_ += cells.size();
  return cells;
}

std::vector<std::size_t> AdaptiveRegion::next_cells(const DoubleMatrix& table) {
  std::vector<std::size_t> cells;
  if (passes_ == 0) {
    std::vector<unsigned char> wanted(computed_.size(), 0);
    for (unsigned i : coarseRows_)
      for (unsigned j : coarseColumns_)
        wanted[static_cast<std::size_t>(i) * grid_.columnCount + j] = 1;
    cells = taken(wanted);
    passText_ = "the coarse nodes: the rows and columns numbered 0, " +
                std::to_string(settings_.coarseEvery) + ", " +
                std::to_string(2 * settings_.coarseEvery) + ", ... and the last";
  } else {
    // The coarse region may add nothing (k = 1: the coarse nodes are every cell); growth follows.
    if (passes_ == 1) cells = coarse_region(table);
    // An empty coarse region falls through to growth within the same call, since an empty list
    // would tell the caller that the run is over.
    if (cells.empty()) {
      cells = border_growth(table);
      passText_ = "the cells around those that hold at least " +
                  shortest_text(settings_.tolerance) + " of the largest cell's mass";
    }
  }
  if (!cells.empty()) ++passes_;
  return cells;
}

std::vector<std::size_t> AdaptiveRegion::coarse_region(const DoubleMatrix& table) {
  const std::size_t rows = coarseRows_.size(), columns = coarseColumns_.size();
  ParameterGrid coarse;
  coarse.step = grid_.step * settings_.coarseEvery;
  coarse.rowCount = static_cast<unsigned>(rows);
  coarse.columnCount = static_cast<unsigned>(columns);
  for (unsigned i : coarseRows_) coarse.eValues.push_back(grid_.eValues[i]);
  for (unsigned j : coarseColumns_) coarse.cValues.push_back(grid_.cValues[j]);
  DoubleMatrix values(rows, columns);
  for (std::size_t a = 0; a < rows; ++a)
    for (std::size_t b = 0; b < columns; ++b)
      values[a][b] = table[coarseRows_[a]][coarseColumns_[b]];
  const DoubleMatrix mass = posterior_cell_masses(coarse, values);

  std::vector<unsigned char> wanted(computed_.size(), 0);
  std::vector<std::size_t> order(rows * columns);
  std::iota(order.begin(), order.end(), std::size_t{0});
  double total = 0.0;
  for (std::size_t k = 0; k < order.size(); ++k) total += mass.data()[k];
  // The negated test also catches a total that is not a number.
  if (!(total > 0.0)) {
    // No coarse node is possible: the possible cells, if any, lie between them.
    std::fill(wanted.begin(), wanted.end(), 1);
    passText_ = "every cell, since no coarse node is possible";
    return taken(wanted);
  }
  // Equal masses keep their row-major order, so the choice among ties is the same on every run.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return mass.data()[x] > mass.data()[y]; });
  const long reach = static_cast<long>(settings_.coarseEvery);
  const long lastRow = static_cast<long>(grid_.rowCount) - 1;
  const long lastColumn = static_cast<long>(grid_.columnCount) - 1;
  double held = 0.0;
  for (std::size_t k : order) {
    // Tested before the node is added, so the node that crosses the goal is kept: masses 60, 25,
    // 10, 5 with a tolerance of 0.1 stop after 10, at 95 of 100. The second test ends the walk at
    // massless nodes if rounding leaves the sum short.
    if (held >= (1.0 - settings_.tolerance) * total || !(mass.data()[k] > 0.0)) break;
    held += mass.data()[k];
    // Turns a position among the coarse nodes into grid indices; signed, so that subtracting the
    // reach can go below 0 before it is clamped.
    const long i = coarseRows_[k / columns], j = coarseColumns_[k % columns];
    for (long r = std::max(0L, i - reach); r <= std::min(lastRow, i + reach); ++r)
      for (long s = std::max(0L, j - reach); s <= std::min(lastColumn, j + reach); ++s)
        wanted[static_cast<std::size_t>(r * (lastColumn + 1) + s)] = 1;
  }
  passText_ = "the region of all but " + shortest_text(settings_.tolerance) +
              " of the coarse posterior, widened by one coarse step";
  return taken(wanted);
}

std::vector<std::size_t> AdaptiveRegion::border_growth(const DoubleMatrix& table) {
  const DoubleMatrix mass = posterior_cell_masses(grid_, table);
  const std::size_t cells = computed_.size();
  double largest = 0.0;
  for (std::size_t k = 0; k < cells; ++k) largest = std::max(largest, mass.data()[k]);
  std::vector<unsigned char> wanted(cells, 0);
  // Without any mass the threshold would be 0 and every computed cell would pass it; the blank
  // mask ends the growth instead.
  if (!(largest > 0.0)) return taken(wanted);
  const double least = settings_.tolerance * largest;
  const long rows = grid_.rowCount, columns = grid_.columnCount;
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < columns; ++j) {
      const std::size_t at = static_cast<std::size_t>(i * columns + j);
      if (computed_[at] == 0 || !(mass.data()[at] >= least)) continue;
      // The block includes the cell itself and neighbours already computed; taken drops them, so
      // only cells on the border of the computed region add anything.
      for (long r = std::max(0L, i - 1); r <= std::min(rows - 1, i + 1); ++r)
        for (long s = std::max(0L, j - 1); s <= std::min(columns - 1, j + 1); ++s)
          wanted[static_cast<std::size_t>(r * columns + s)] = 1;
    }
  return taken(wanted);
}

}  // namespace velquorn

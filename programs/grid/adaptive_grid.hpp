// The cells of a grid worth computing: first every k-th row and column, then the region that holds
// all but a tolerance of that coarse posterior, widened by one coarse step, then grown cell by cell
// from every border cell that still holds the tolerance relative to the largest, so that a second
// mode or a ridge between the coarse nodes is followed rather than cut. Cells never chosen stay
// -inf: a likelihood of zero.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "matrix.hpp"
#include "parameter_grid.hpp"

namespace velquorn {

struct AdaptiveSettings {
  unsigned coarseEvery = 5;  // k
  double tolerance = 1e-6;
};

// The coarse nodes of an axis of `count` values: 0, k, 2k, ... and always the last.
std::vector<unsigned> coarse_axis(unsigned count, unsigned every);

// The passes over one grid, in order. Each call of next_cells takes the table with the values of
// every pass so far and gives the cells (row-major indices, ascending) of the next one:
//  1. the coarse nodes;
//  2. the cells within one coarse step (on both axes) of the coarse nodes that, by descending mass,
//     hold all but the tolerance of the coarse posterior (every cell when no coarse node is
//     possible, since the possible cells may lie between them);
//  3. and on, the cells next to (of the eight around) a computed cell whose mass is at least the
//     tolerance times the largest cell's;
// and an empty list once none is left.
class AdaptiveRegion {
 public:
  // The cells' masses are their posterior masses (posterior_cell_masses), -inf a cell not computed.
  AdaptiveRegion(const ParameterGrid& grid, const AdaptiveSettings& settings);

  std::vector<std::size_t> next_cells(const DoubleMatrix& table);

  // What the last pass that named cells was, for the console: "the coarse nodes (every 5th row
  // and column)", "the region of the coarse posterior, widened by one coarse step", ...
  const std::string& pass_text() const { return passText_; }
  std::size_t computed_count() const { return computedCount_; }
  std::size_t cell_count() const { return computed_.size(); }
  unsigned passes() const { return passes_; }

 private:
  std::vector<std::size_t> coarse_region(const DoubleMatrix& table);
  std::vector<std::size_t> border_growth(const DoubleMatrix& table);
  std::vector<std::size_t> taken(std::vector<unsigned char>& wanted);

  ParameterGrid grid_;
  AdaptiveSettings settings_;
  std::vector<unsigned> coarseRows_, coarseColumns_;
  std::vector<unsigned char> computed_;
  std::size_t computedCount_ = 0;
  unsigned passes_ = 0;
  std::string passText_;
};

}  // namespace velquorn

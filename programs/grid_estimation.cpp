#include "grid_estimation.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "errors.hpp"

namespace velquorn {

unsigned axis_length(double lower, double upper, double step) {
  return static_cast<unsigned>((upper - lower) / step + 1);
}

namespace {

std::vector<double> axis_values(unsigned count, double lower, double upper, double step) {
  std::vector<double> values(count);
  for (unsigned i = 0; i + 1 < count; ++i) values[i] = i * step + lower;
  values[count - 1] = upper;
  return values;
}

void check_axis(const char* name, char lowOption, char highOption, double lower, double upper) {
  if (!(upper >= lower))
    throw InputError(std::string("the grid of ") + name + " runs from " + std::to_string(lower) +
                     " (-" + lowOption + ") to " + std::to_string(upper) + " (-" + highOption +
                     "): the upper bound must not be below the lower one");
}

}  // namespace

ParameterGrid build_parameter_grid(double step, double eLow, double eHigh, double cLow,
                                   double cHigh) {
  if (!(step > 0.0))
    throw InputError("the grid step (-s) is " + std::to_string(step) + ": it must be above 0");
  check_axis("e", 'l', 'u', eLow, eHigh);
  check_axis("c", 'h', 'v', cLow, cHigh);
  const double cells = ((eHigh - eLow) / step + 1) * ((cHigh - cLow) / step + 1);
  if (!(cells < 1e9))
    throw InputError("the grid step (-s) " + std::to_string(step) + " gives " +
                     std::to_string(cells) + " grid cells: too many to compute");
  ParameterGrid grid;
  grid.step = step;
  grid.rowCount = axis_length(eLow, eHigh, step);
  grid.columnCount = axis_length(cLow, cHigh, step);
  grid.eValues = axis_values(grid.rowCount, eLow, eHigh, step);
  grid.cValues = axis_values(grid.columnCount, cLow, cHigh, step);
  return grid;
}

double trapezoid_log_total(const DoubleMatrix& values, double step) {
  const std::size_t rows = values.rows(), columns = values.columns();
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) largest = std::fmax(largest, values[i][j]);
  if (std::isinf(largest)) return largest;  // -inf: every cell has likelihood 0

  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    const bool edgeRow = i == 0 || i == rows - 1;
    for (std::size_t j = 0; j < columns; ++j) {
      const bool edgeColumn = j == 0 || j == columns - 1;
      const double w = edgeRow && edgeColumn ? 0.25 : (edgeRow || edgeColumn ? 0.5 : 1.0);
      total += w * std::exp(values[i][j] - largest);
    }
  }
  return std::log(total) + largest + (std::log(step) + std::log(step));
}

}  // namespace velquorn

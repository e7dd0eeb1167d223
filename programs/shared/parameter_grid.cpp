/*
 * Turns a step and bounds into the two axes of a grid, and holds the arithmetic shared by the
 * tables on it: the log of the trapezoid integral and the fixed offset. build_parameter_grid
 * checks the step, then the bounds, then the size, because the size divides by the step and the
 * unsigned counts of axis_length need a size that has been limited.
 */
#include "parameter_grid.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "errors.hpp"
#include "number_text.hpp"
#include "trapezoid.hpp"

namespace velquorn {

unsigned axis_length(double lower, double upper, double step) {
  // A span that is a whole number of steps in decimal, such as 0.29 / 0.01, can come out of the
  // division a hair below that number; it must not lose its last regular row.
  const double steps = (upper - lower) / step;
  // 0.29 / 0.01 gives about 28.999999999999996; the relative 1e-9 lifts it past 29, and adding 1
  // and truncating gives 30 rows.
  return static_cast<unsigned>(steps + steps * 1e-9 + 1);
}

namespace {

std::vector<double> axis_values(unsigned count, double lower, double upper, double step) {
  std::vector<double> values(count);
  for (unsigned i = 0; i + 1 < count; ++i) values[i] = i * step + lower;
  // The last node is the bound itself, so an uneven span changes the last interval: 0 to 0.25 by
  // 0.1 gives 0, 0.1, 0.25.
  values[count - 1] = upper;
  return values;
}

void check_axis(const char* name, const char* lowOption, const char* highOption, double lower,
                double upper) {
  // Written as a negation so that a NaN bound is refused too.
  if (!(upper >= lower))
    throw InputError(std::string("the grid of ") + name + " runs from " + number_text(lower) +
                     " (" + lowOption + ") to " + number_text(upper) + " (" + highOption +
                     "): the upper bound must not be below the lower one");
}

}  // namespace

ParameterGrid build_parameter_grid(const GridBounds& b, const GridOptionNames& names) {
  const std::string step = std::string("the grid step (") + names.step + ") ";
  if (!(b.step > 0.0))
    throw InputError(step + "is " + number_text(b.step) + ": it must be above 0");
  check_axis("e", names.eLow, names.eHigh, b.eLow, b.eHigh);
  check_axis("c", names.cLow, names.cHigh, b.cLow, b.cHigh);
  const double cells = ((b.eHigh - b.eLow) / b.step + 1) * ((b.cHigh - b.cLow) / b.step + 1);
  if (!(cells < 1e9))
    throw InputError(step + number_text(b.step) + " gives " + number_text(cells) +
                     " grid cells: too many to compute");
  ParameterGrid grid;
  grid.step = b.step;
  grid.rowCount = axis_length(b.eLow, b.eHigh, b.step);
  grid.columnCount = axis_length(b.cLow, b.cHigh, b.step);
  grid.eValues = axis_values(grid.rowCount, b.eLow, b.eHigh, b.step);
  grid.cValues = axis_values(grid.columnCount, b.cLow, b.cHigh, b.step);
  return grid;
}

double trapezoid_log_total(const DoubleMatrix& values, double step) {
  const std::size_t rows = values.rows(), columns = values.columns();
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) largest = std::fmax(largest, values[i][j]);
  if (std::isinf(largest)) return largest;  // -inf: every cell has likelihood 0

  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j)
      total += trapezoid_weight(i, rows) * trapezoid_weight(j, columns) *
               std::exp(values[i][j] - largest);
  // Adding largest undoes the shift made inside exp; the two log(step) stand for the area of a
  // cell.
  return std::log(total) + largest + (std::log(step) + std::log(step));
}

TableOffset table_offset_rule(bool screened) {
  return screened ? TableOffset{24.0, 8.0} : TableOffset{15.0, 5.0};
}

double table_offset(bool screened, unsigned years) {
  const TableOffset rule = table_offset_rule(screened);
  // Unscreened, 10 years give (15 x 10 - 5) ln 10 = 145 ln 10, about 333.9.
  return (rule.perYear * years - rule.constant) * std::log(10.0);
}

std::string table_offset_text(bool screened) {
  const TableOffset rule = table_offset_rule(screened);
  return "(" + number_text(rule.perYear) + " Y - " + number_text(rule.constant) + ")";
}

}  // namespace velquorn

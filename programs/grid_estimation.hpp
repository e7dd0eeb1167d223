// The (e, c) grid of the grid estimators, the likelihood of one grid cell, and the trapezoid
// integral of the likelihood over the grid window.
#pragma once

#include <vector>

#include "forward.hpp"
#include "matrix.hpp"

namespace velquorn {

struct ParameterGrid {
  double step = 0.0;
  unsigned rowCount = 0;     // e values
  unsigned columnCount = 0;  // c values
  std::vector<double> eValues;
  std::vector<double> cValues;
};

// Rows e = l, l + s, ..., u and columns c = h, h + s, ..., v; each axis ends exactly at its upper
// bound. Throws InputError for u < l, v < h or s <= 0.
unsigned axis_length(double lower, double upper, double step);
ParameterGrid build_parameter_grid(double step, double eLow, double eHigh, double cLow,
                                   double cHigh);

// ln of s^2 x the trapezoid sum of exp(value) over the grid, computed relative to the largest
// cell so that it cannot overflow.
double trapezoid_log_total(const DoubleMatrix& values, double step);

}  // namespace velquorn

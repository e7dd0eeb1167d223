// The (e, c) grid of the estimators' tables and of every program that reads them: its axes, the
// trapezoid integral of the likelihood over the window, and the fixed offset the tables carry.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"
#include "model_rules.hpp"

namespace velquorn {

struct ParameterGrid {
  double step = 0.0;
  unsigned rowCount = 0;     // e values
  unsigned columnCount = 0;  // c values
  std::vector<double> eValues;
  std::vector<double> cValues;
};

// The grid options of the run that wrote a table, as given: -s, -l, -u, -h, -v.
struct GridBounds {
  double step = 0.01;
  double eLow = 0.0, eHigh = 1.0;
  double cLow = 0.0, cHigh = 1.0;
};

// How a program names those options, and what it advises when a table does not fit them.
struct GridOptionNames {
  const char* step = "-s";
  const char* eLow = "-l";
  const char* eHigh = "-u";
  const char* cLow = "-h";
  const char* cHigh = "-v";
  const char* advice = "give -l -u -h -v -s as in the run that wrote the table";
};

// The parameter of the grid's columns, as the programs name it: c, or y, the half-saturation that
// takes c's place in the sigmoid form of colonisation.
inline const char* column_parameter(ColonisationForm form) {
  return form == ColonisationForm::kSigmoid ? "y" : "c";
}

// Rows e = l, l + s, ..., u and columns c = h, h + s, ..., v; each axis ends exactly at its upper
// bound. Every program builds its grid here, so that one rule refuses u < l, v < h, s <= 0 and a
// grid too large to compute, naming the options by `names`.
unsigned axis_length(double lower, double upper, double step);
ParameterGrid build_parameter_grid(const GridBounds& bounds,
                                   const GridOptionNames& names = GridOptionNames{});

// ln of s^2 x the trapezoid sum of exp(value) over the grid, computed relative to the largest
// cell so that it cannot overflow.
double trapezoid_log_total(const DoubleMatrix& values, double step);

// A grid estimator's table holds ln L(e, c) + (perYear Y - constant) ln 10 for Y years, the scale
// its tables have always carried: (15 Y - 5) for VELQUORN_MPI, (24 Y - 8) for VELQUORNA_MPI, whose
// states are screened. The estimators add it, the readers take it off.
struct TableOffset {
  double perYear;
  double constant;
};
TableOffset table_offset_rule(bool screened);
double table_offset(bool screened, unsigned years);
// The rule as the readers report it: "(15 Y - 5)" or "(24 Y - 8)".
std::string table_offset_text(bool screened);

}  // namespace velquorn

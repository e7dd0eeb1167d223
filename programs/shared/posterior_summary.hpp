// The posterior of (e, c) from a grid estimator's log-likelihood table under a flat prior over the
// grid window: the strict reading of the table, the trapezoid marginals and their summaries, the
// checks on the window and the step, and the two files made from it (a long-format CSV and the
// forecast program's posterior table).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "matrix.hpp"
#include "parameter_grid.hpp"
#include "trapezoid.hpp"

namespace velquorn {

// The table as the estimators write it: one line per e value, each ended by a newline, holding one
// number per c value (-inf for a cell whose data are impossible). Refuses text that is not a
// number, +inf and nan, ragged lines, a last line without its newline, and a table whose shape is
// not the grid's (naming both shapes and the options to check).
DoubleMatrix read_loglik_table(const std::string& path, const ParameterGrid& grid,
                               const GridBounds& bounds);
// The same for a program that takes the grid options under other names, which the shape message
// then gives.
DoubleMatrix read_loglik_table(const std::string& path, const ParameterGrid& grid,
                               const GridBounds& bounds, const GridOptionNames& names);

// The marginals weigh the grid's own nodes by trapezoid_node_weights (trapezoid.hpp): the last
// interval of an axis may be longer than the step.

// The mean, standard deviation and equal-tailed 95 % interval of one parameter's marginal density
// (values at the nodes, linear between them): moments by the trapezoid rule, quantiles from the
// exact distribution function of the piecewise-linear density.
struct MarginalSummary {
  double mean = 0.0;
  double sd = 0.0;
  double lower = 0.0;  // 2.5 % quantile
  double upper = 0.0;  // 97.5 % quantile
};
MarginalSummary summarise_marginal(const std::vector<double>& nodes,
                                   const std::vector<double>& density);
// The q-quantile (0 <= q <= 1) of that piecewise-linear density.
double marginal_quantile(const std::vector<double>& nodes, const std::vector<double>& density,
                         double q);

// The sides of the grid: its first and last row (e) and first and last column (c).
enum Side { kLowE, kHighE, kLowC, kHighC };

struct GridPosterior {
  ParameterGrid grid;
  // The parameter of the columns, as the lines and files below name it: c, or y in the sigmoid
  // form (column_parameter); the reader of a table sets it from the table's sidecar.
  const char* column = "c";
  DoubleMatrix logLikelihood;  // ln L(e_i, c_j), the table's offset removed
  DoubleMatrix density;        // normalised: its trapezoid integral over the window is 1
  std::vector<double> eWeights, cWeights;
  std::size_t mapRow = 0, mapColumn = 0;  // the first cell, row by row, with the largest value
  double logIntegral = 0.0;               // ln of the trapezoid integral of L over the window
  double logMarginal = 0.0;  // ln of its mean over the window: the flat prior's marginal likelihood
  MarginalSummary e, c;
  std::vector<double> eMarginal, cMarginal;  // the marginal densities at the nodes
  // Each cell holds the posterior mass of its trapezoid share, eWeight x cWeight x density.
  std::array<double, 4> sideMass{};  // mass of the cells of each side; a corner counts on both
  double borderMass = 0.0;           // mass of the cells on any side, counted once
  std::size_t cellsFor95 = 0;        // the fewest cells that hold 95 % of the mass
};

// Throws InputError (naming `path`) when every cell is -inf.
GridPosterior compute_posterior(const ParameterGrid& grid, const DoubleMatrix& table, double offset,
                                const std::string& path);

// Each cell's posterior mass, eWeight x cWeight x density (adding up to 1), of a table over `grid`
// in which -inf is a cell of likelihood 0; zero everywhere when every cell is -inf. The grid
// estimators' --adaptive passes weigh the cells they have computed by it.
DoubleMatrix posterior_cell_masses(const ParameterGrid& grid, const DoubleMatrix& table);

// The share of one parameter's marginal posterior that lies beyond a side of the window that is
// not the parameter's own bound (e = 0, e = 1, c = 0 are). The tail past the side is the
// exponential with the marginal's density and log-slope at the side (the slope of the parabola
// through the side's three nodes of the log, exact for a Gaussian), integrated up to the
// parameter's own bound, so the estimate barely depends on the step. Share is of the axis' whole
// mass, the tails beyond both sides included; infinite when the density does not fall toward an
// unbounded side (c above the last column).
struct SideTail {
  Side side = kLowE;
  double bound = 0.0;  // the side's e or c
  double share = 0.0;
};

// The same table at twice the step (every other node, the last one kept) against the table
// itself: a step fine enough for the posterior gives the same means and 95 % intervals.
struct StepCheck {
  bool done = false;  // false when an axis of two values cannot be halved
  double coarseStep = 0.0;
  MarginalSummary e, c;  // at twice the step
  double largestMove = 0.0;
  std::string moved;  // what moved the most, as "e's mean"
};

struct GridChecks {
  std::vector<SideTail> tails;  // every side of more than one value that can be widened
  StepCheck step;
};
GridChecks check_grid(const GridPosterior& posterior, const GridBounds& bounds);

// The checks as lines for standard error (empty when all is well): a side beyond which more
// than 1 % of a marginal lies, saying which bound to widen, and means or 95 % intervals that move
// by more than a tenth of the step at twice the step.
std::vector<std::string> posterior_warnings(const GridPosterior& posterior,
                                            const GridChecks& checks, const GridBounds& bounds);
std::vector<std::string> posterior_warnings(const GridPosterior& posterior,
                                            const GridBounds& bounds);
// "the first row, e = 0.2", "the last column, c = 1" (y = 1 with `column` "y")
std::string side_text(Side side, double bound, const char* column = "c");
// The option that moves a side: "-l", "-u", "-h", "-v".
const char* side_option(Side side);

// "e,c,loglik,posterior" (the column's parameter named as the posterior names it), then one line
// per cell, row by row: the log-likelihood without the
// offset ("-Inf" for -inf) and the posterior density (not a cell's probability: its integral over
// the window is 1).
void write_posterior_csv(std::FILE* out, const GridPosterior& posterior);

// The forecast program's table has row i at e = i s and column j at c = j s: the grid's rows and
// columns below the lower bounds are padded with zeros. Throws InputError, saying which bound to
// change and to what, for a grid that cannot be laid out so.
struct ForecastLayout {
  std::size_t leadRows = 0, leadColumns = 0;  // the zero rows and columns before the grid
  std::size_t rows = 0, columns = 0;          // R and C of the written table
};
ForecastLayout forecast_layout(const ParameterGrid& grid, const GridBounds& bounds);

// The weights over the whole table, such that the forecast's trapezoid walk (0.5 on its first and
// last row and column, 0.25 at its corners) draws each cell with its posterior mass, scaled so
// that the walk's sum is (R - 1)(C - 1).
DoubleMatrix forecast_weights(const GridPosterior& posterior, const ForecastLayout& layout);

// "%.17g" values separated by tabs, a newline after the last value of each line.
void write_forecast_table(std::FILE* out, const DoubleMatrix& weights);

}  // namespace velquorn

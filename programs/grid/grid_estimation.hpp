// The grid estimators: the (e, c) grid, the screening of occupancy states, the kernel of a grid
// cell, the trapezoid integral of the likelihood over the grid window, and the run both estimators
// share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "forward.hpp"
#include "matrix.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"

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

// The occupancy states, in ascending id, whose detection likelihoods summed over all years reach
// `threshold` (a score that is not a number never does); the screening stops once `limit` states
// are kept (0: no limit) or, leaving `complete` false, once more than `capacity` would be.
struct ScreenedStates {
  IntMatrix states;  // kept x N
  double bestScore;  // the highest score that is a number; -inf when none is
  bool complete = true;
};
ScreenedStates screen_states(const SurveyData& data, double f, double threshold, long limit,
                             std::size_t capacity);

// The same screening as flags over all 2^N ids (kept[id] is 1 for a kept state), without
// listing the kept vectors; no capacity limit.
struct ScreenedMask {
  std::vector<unsigned char> kept;
  unsigned long count = 0;
  double bestScore;
};
ScreenedMask screen_state_mask(const SurveyData& data, double f, double threshold, long limit);

// What tells the grid estimators apart.
struct GridEstimator {
  const char* name;           // the program, as its tables' sidecars record it
  const char* optionString;   // with "t:n:" when the states are screened
  const char* defaultOutput;  // -o
  bool screened;              // states screened by -t and -n; the count line from every process;
                              // the table's offset (table_offset_rule)
  FirstYearPrior prior;
  bool clockAtStartLine;  // otherwise the caller set startTime when the program started
  const char* help;       // what --help prints
  // How --adaptive weighs the cells computed so far: the summary's posterior_cell_masses
  // (posterior_summary.hpp), from a library above this one.
  DoubleMatrix (*cellMasses)(const ParameterGrid& grid, const DoubleMatrix& table) = nullptr;
};

// The stored value of the grid cell (e, c): ln L(e, c) by the rescaled forward recursion over
// `forward`'s states, plus the table's fixed offset, the same for every cell of a run.
double grid_cell_value(StructuredForward& forward, double offset, double e, double c);

// How many rows of one column a pass carries at N patches: all of BatchedForward's lanes while
// their vectors stay within kBatchedRowBytes, else one (each cell by StructuredForward).
unsigned batched_row_lanes(unsigned patchCount);
inline constexpr double kBatchedRowBytes = 128.0 * 1024 * 1024;

// The stored values of the rows e[0 .. count) (count at most BatchedForward::kMaxLanes) at every
// c of `c`: values[r][j] is the cell (e[r], c[j]) as grid_cell_value gives it, to rounding (and
// exactly on the portable lanes), the rows' cells of one c through one pass.
void grid_rows_values(BatchedForward& forward, double offset, const double* e, unsigned count,
                      const std::vector<double>& c, DoubleMatrix& values);
// The same at one c: values[r] for the cell (e[r], c), r < count.
void grid_column_values(BatchedForward& forward, double offset, const double* e, unsigned count,
                        double c, double* values);

// --help of a grid estimator: `purpose`, the options both take (with `output` as the -o default
// and `prior` saying which patches -p covers), `ownOptions`, the --adaptive options, the
// --help/--version line, `notes`.
std::string grid_estimator_help(const char* purpose, const char* output, const char* prior,
                                const char* ownOptions, const char* notes);

// The whole run of a grid estimator on this process: options, set-up, its rows of the grid, the
// gather and, on the root, the total, the table and its sidecar TABLE.grid (grid_sidecar.hpp;
// none beside a table written to a device or a pipe). Returns the exit status.
int run_grid_estimator(RunContext& ctx, int argc, char** argv, const GridEstimator& estimator);

}  // namespace velquorn

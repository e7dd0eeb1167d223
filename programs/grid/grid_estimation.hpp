// The grid estimators: their options, the kernel of a grid cell over batched rows, and the run
// both estimators share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "forward.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "parameter_grid.hpp"
#include "run_frame.hpp"
#include "state_screening.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"

namespace velquorn {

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
};

// What the cells of a run are computed from, built once a run as the estimators build it: the
// connectivity sums over the terms' weighted dispersal matrix (D itself is the printed one), the
// detection factors of each year's f, and the forward recursion over the kept states (empty:
// every state) with the terms. Its cells are grid_cell_value(forward(), offset, e, c).
class GridCellModel {
 public:
  GridCellModel(const SurveyData& data, const DoubleMatrix& D, double f, const ModelTerms& terms,
                const std::vector<float>& firstYearWeight, std::vector<unsigned char> kept);
  GridCellModel(const GridCellModel&) = delete;
  GridCellModel& operator=(const GridCellModel&) = delete;
  StructuredForward& forward() { return forward_; }
  const PatchEmissions& emissions() const { return emissions_; }

 private:
  PressureTable pressures_;
  PatchEmissions emissions_;
  StructuredForward forward_;  // on the two above
};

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

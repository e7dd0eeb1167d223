// The grid estimators: their options, the kernel of a grid cell over batched rows (over every
// patch at once, or by the isolated groups of a landscape that splits), and the run both
// estimators share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "forward.hpp"
#include "isolated_groups.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "parameter_grid.hpp"
#include "pressure_table.hpp"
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

// The isolated groups of the connectivity a run's cells sum over (emigration_weighted D).
IsolatedGroups connectivity_groups(const DoubleMatrix& D, const ModelTerms& terms,
                                   unsigned patchCount);

// What the cells of a run are computed from, built once a run as the estimators build it: the
// connectivity sums over the terms' weighted dispersal matrix (D itself is the printed one), the
// detection factors of each year's f, and the forward recursion over the kept states (empty:
// every state) with the terms; or, on a landscape that splits into isolated groups, one
// recursion per group over the group's own states. Its cells are grid_cell_value(model, offset,
// e, c).
class GridCellModel {
 public:
  // Every patch in one recursion.
  GridCellModel(const SurveyData& data, const DoubleMatrix& D, double f, const ModelTerms& terms,
                const std::vector<float>& firstYearWeight, std::vector<unsigned char> kept);
  // By the groups (groups.splits()): each group's first-year weights from p and `prior` over its
  // own patches, its kept states those of keptByGroup (empty: every state), as kept_by_group
  // gives them.
  GridCellModel(const SurveyData& data, const DoubleMatrix& D, double f, const ModelTerms& terms,
                const IsolatedGroups& groups, float p, FirstYearPrior prior,
                std::vector<std::vector<unsigned char>> keptByGroup);
  GridCellModel(const GridCellModel&) = delete;
  GridCellModel& operator=(const GridCellModel&) = delete;

  // ln L(e, c): the one recursion's, or the groups' added up in their order.
  double log_likelihood(double e, double c) {
    return grouped_ ? grouped_->log_likelihood(e, c) : forward_->log_likelihood(e, c);
  }
  // As StructuredForward::impossible_year, of the last log_likelihood.
  int impossible_year() const {
    return grouped_ ? grouped_->impossible_year() : forward_->impossible_year();
  }
  // Whether the batched pass can carry the cells (each group's, when grouped).
  bool takes_lanes() const { return takesLanes_; }
  bool grouped() const { return grouped_.has_value(); }
  // The one recursion (not grouped()).
  StructuredForward& forward();
  // The groups' recursions (grouped()).
  GroupedForward& groups();
  // The detection factors of the whole landscape.
  const PatchEmissions& emissions() const { return emissions_; }

 private:
  std::optional<PressureTable> pressures_;  // not grouped()
  PatchEmissions emissions_;
  std::optional<StructuredForward> forward_;  // on the two above
  std::optional<GroupedForward> grouped_;
  bool takesLanes_ = false;
};

// The stored value of a grid cell (e, c) of the model, as grid_cell_value of forward.hpp has it.
inline double grid_cell_value(GridCellModel& model, double offset, double e, double c) {
  return model.log_likelihood(e, c) + offset;
}

// The batched pass over a model's cells (model.takes_lanes()): one BatchedForward over the one
// recursion, or one per group, a cell then the sum of its lane's values in the groups' order, so
// that every cell is log_likelihood's to the bit (each lane is its recursion's).
class GridCellLanes {
 public:
  explicit GridCellLanes(GridCellModel& model);
  // As BatchedForward::log_likelihoods.
  void log_likelihoods(const double* e, unsigned count, double c, double* logLikelihood);

 private:
  std::vector<BatchedForward> passes_;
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
// The same through a model's lanes.
void grid_rows_values(GridCellLanes& lanes, double offset, const double* e, unsigned count,
                      const std::vector<double>& c, DoubleMatrix& values);
void grid_column_values(GridCellLanes& lanes, double offset, const double* e, unsigned count,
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

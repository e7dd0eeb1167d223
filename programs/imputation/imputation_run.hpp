// The imputation after its set-up: the run at one (e, c), the run averaged over the posterior of a
// grid estimator's table and the run averaged over the fit's draws, and the kernels they are made
// of: the tables of one cell, the posterior-weighted sum of the cells of one grid row and the
// tables of one draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid_sidecar.hpp"
#include "imputation_options.hpp"
#include "isolated_groups.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "occupancy_filter.hpp"
#include "occupancy_groups.hpp"
#include "output_file.hpp"
#include "parameter_grid.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The files the run reads and writes; the optional outputs are null when not asked for.
struct ImputationFiles {
  RunOutputs all;
  OutputFile* counts = nullptr;
  OutputFile* patches = nullptr;
  OutputFile* smoothed = nullptr;
  OutputFile* smoothedCounts = nullptr;
  OutputFile* history = nullptr;
  OutputFile* draws = nullptr;

  explicit ImputationFiles(const ImputationOptions& o);
};

// What every cell shares: the data, the first-year weights of all 2^N states in id order, the
// pressure table (of the terms' connectivity, emigration_weighted), the detection probability and
// the model's further terms.
struct CellModel {
  const SurveyData& data;
  const std::vector<float>& firstYearWeight;
  const PressureTable& pressures;
  double detection;
  ModelTerms terms = {};
};

// The filtered and, when asked for, smoothed tables at one (e, c), normalised; c is y in the
// sigmoid form.
struct CellTables {
  OccupancyTables filtered;
  OccupancyTables smoothed;
};
CellTables cell_tables(const CellModel& model, double e, double c, bool smoothing);

// What every cell of a landscape split into isolated groups shares: the groups (each with its
// data, pressure table and first-year weights), the detection probability and the model's terms.
// Its cells' tables are the groups' put together (occupancy_groups.hpp).
struct GroupedCellModel {
  const GroupedLandscape& groups;
  double detection;
  ModelTerms terms = {};
};
CellTables cell_tables(const GroupedCellModel& model, double e, double c, bool smoothing);

// The tables of a cell, of a grid row or of the whole grid laid out in one row of numbers, in the
// order filtered counts, filtered patches, then (when smoothed) smoothed counts, smoothed patches:
// cell_value_count numbers.
std::vector<DoubleMatrix*> table_parts(CellTables& cell, bool smoothing);
std::size_t cell_value_count(unsigned years, unsigned patches, bool smoothing);

// Grid row `row` of the posterior: adds to `values` (cell_value_count numbers) the tables of each
// of its cells of positive posterior mass, weighted by that mass (the trapezoid share of the
// density). A cell whose tables are undefined throws InputError naming `tablePath` and the cell.
void posterior_row(const CellModel& model, const GridPosterior& posterior,
                   const std::string& tablePath, unsigned row, bool smoothing, double* values);
void posterior_row(const GroupedCellModel& model, const GridPosterior& posterior,
                   const std::string& tablePath, unsigned row, bool smoothing, double* values);

// The posterior-averaged tables from the row sums of every grid row (rows x cell_value_count):
// the rows added in order, divided by the posterior mass of the whole grid.
CellTables average_tables(const DoubleMatrix& rowSums, const GridPosterior& posterior,
                          unsigned years, unsigned patches, bool smoothing);

// At most `count` of `draws`, evenly spaced through the file (draw k of the n taken is floor(k n /
// count)): all of them when there are no more.
std::vector<PosteriorDraw> thinned_draws(const std::vector<PosteriorDraw>& draws, unsigned count);

// The first-year prior of the fit that made `draws`: every patch's p where the file says so. In an
// earlier fit's file, with a free p every patch's first-year prior is p; a fixed p weighs only the
// patches not surveyed in the first year, as this program's own -p does. The file's free line
// says which; without one a p that differs between the draws was free.
FirstYearPrior fitted_first_year_prior(const std::vector<PosteriorDraw>& draws);
FirstYearPrior fitted_first_year_prior(const PosteriorDraws& read);

// The cell of one of the fit's draws: its parameters, and the model's terms it is computed under
// (c is y in the sigmoid form).
struct DrawCell {
  double e, c, f, m, p;
  ModelTerms terms;
};
// The draw's cell under the terms the draws file records: the one place where a draw's columns
// become a cell's parameters.
DrawCell draw_cell(const PosteriorDraw& draw, const ModelTerms& recorded);

// The tables of the fit's draws, each at its own e, c, f, m and p under the recorded terms. The
// pressure table of the last m and b and the first-year weights of the last p are kept for the
// next draw with the same; where the connectivity of a draw's m and b splits the landscape into
// isolated groups, each group's, and its tables are the groups' put together.
class DrawTables {
 public:
  DrawTables(const SurveyData& data, const Landscape& landscape, FirstYearPrior prior,
             const ModelTerms& terms = {});
  // Throws InputError naming `drawsFile` and the draw when its tables are undefined.
  CellTables tables(const PosteriorDraw& draw, bool smoothing, const std::string& drawsFile);

 private:
  const SurveyData& data_;
  const Landscape& landscape_;
  FirstYearPrior prior_;
  ModelTerms terms_;
  std::optional<double> m_, b_;
  std::optional<PressureTable> pressures_;
  std::optional<GroupedLandscape> groups_;
  std::optional<float> p_;
  std::vector<double> firstYear_;  // the first-year covariates' coefficients of the weights
  std::vector<float> firstYearWeight_;
};

// Adds the tables of `draw` to `values` (cell_value_count numbers, laid out as table_parts): one
// row of the average over the draws.
void add_draw_row(DrawTables& tables, const PosteriorDraw& draw, bool smoothing,
                  const std::string& drawsFile, double* values);

// The tables of every row of `rowSums` (rows x cell_value_count) added in order, divided by
// `total`.
CellTables tables_from_row_sums(const DoubleMatrix& rowSums, double total, unsigned years,
                                unsigned patches, bool smoothing);

// The two runs take what the cells share but the pressure table, which each builds from
// `dispersal` after its start line, within the run's time, and print the row run's lines. When
// `groups` (those of the terms' connectivity) split the landscape, each builds every group's
// table and first-year weights instead (the joint `firstYearWeight` then unused) and computes
// each cell by its groups.

// One (e, c): every process runs the filter, the root alone what only it writes. Returns the
// process's exit status.
int run_single(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
               const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
               const ModelTerms& terms, const IsolatedGroups& groups, ImputationFiles& files);

// Averaged over the posterior of a grid table: each process its block of e rows (posterior_row),
// the root adds the rows in order, so the result does not depend on the number of processes. Its
// progress and gather are marked on standard error.
int run_posterior(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                  const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
                  const ModelTerms& terms, const IsolatedGroups& groups,
                  const GridPosterior& posterior, ImputationFiles& files);

// Averaged over the fit's `draws` (those used), each of equal weight: the draws are the rows,
// shared out and added up as run_posterior does its grid rows.
int run_posterior_draws(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                        const Landscape& landscape, const std::vector<PosteriorDraw>& draws,
                        FirstYearPrior prior, const ModelTerms& terms, ImputationFiles& files);

}  // namespace velquorn

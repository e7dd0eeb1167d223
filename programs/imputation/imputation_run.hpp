// The imputation after its set-up: the run at one (e, c) and the run averaged over the posterior
// of a grid estimator's table, and the kernels they are made of: the tables of one cell and the
// posterior-weighted sum of the cells of one grid row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid_estimation.hpp"
#include "grid_sidecar.hpp"
#include "matrix.hpp"
#include "occupancy_filter.hpp"
#include "output_file.hpp"
#include "posterior_summary.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// What the command line asks for, as the main reads it.
struct ImputationOptions {
  SurveyModelOptions model;  // -i -J -f -m -d -p
  std::string countsFile = "posterior.txt";
  std::string patchesFile = "posterior_patches.txt";
  double e = 0.0;
  double c = 1.0;
  std::optional<std::string> smoothedFile, smoothedCountsFile, historyFile, drawsFile;
  unsigned drawCount = 100;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> posteriorFile;
  GridBounds grid;
  GivenOptions given;  // -f -m -d -p and the grid options given, by the estimators' letters
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance: of the --posterior grid's rows

  bool smoothing() const { return smoothedFile || smoothedCountsFile; }
  bool histories() const { return historyFile || drawsFile; }
};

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
// pressure table and the detection probability.
struct CellModel {
  const SurveyData& data;
  const std::vector<float>& firstYearWeight;
  const PressureTable& pressures;
  double detection;
};

// The filtered and, when asked for, smoothed tables at one (e, c), normalised.
struct CellTables {
  OccupancyTables filtered;
  OccupancyTables smoothed;
};
CellTables cell_tables(const CellModel& model, double e, double c, bool smoothing);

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

// The posterior-averaged tables from the row sums of every grid row (rows x cell_value_count):
// the rows added in order, divided by the posterior mass of the whole grid.
CellTables average_tables(const DoubleMatrix& rowSums, const GridPosterior& posterior,
                          unsigned years, unsigned patches, bool smoothing);

// The two runs take what the cells share but the pressure table, which each builds from
// `dispersal` after its start line, within the run's time, and print the row run's lines.

// One (e, c): every process runs the filter, the root alone what only it writes. Returns the
// process's exit status.
int run_single(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
               const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
               ImputationFiles& files);

// Averaged over the posterior of a grid table: each process its block of e rows (posterior_row),
// the root adds the rows in order, so the result does not depend on the number of processes. Its
// progress and gather are marked on standard error.
int run_posterior(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                  const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
                  const GridPosterior& posterior, ImputationFiles& files);

}  // namespace velquorn

/*
 * Computes the tables of occupied counts and patch occupancy, filtered and if asked smoothed, at
 * one (e, c), averaged over a grid posterior, or averaged over a fit's draws, and writes them from
 * the root. The run at one cell is evaluated by every process, with the costlier steps left to the
 * root. The averaged runs hand run_rows a kernel that adds weighted tables into one flat row per e
 * value or per draw, and the rows are later summed and divided by the total weight. A landscape
 * that splits into isolated groups takes a grouped path, any other works on whole state ids, and
 * both give the same CellTables. The layout of a flat row is set by table_parts and
 * cell_value_count, which the adding and the averaging must share.
 */
#include "imputation_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "errors.hpp"
#include "model_rules.hpp"
#include "number_text.hpp"
#include "occupancy_smoother.hpp"
#include "row_run.hpp"
#include "run_files.hpp"
#include "state_space.hpp"

namespace velquorn {

// Registers what the run reads and what it writes in one collection. The addresses of the outputs
// are kept as members, so the references that add_output returns have to stay valid while further
// files are added.
ImputationFiles::ImputationFiles(const ImputationOptions& o) {
  declare_survey_inputs(all, o.model.observationFile, &o.model.surveyFile, o.model.layout);
  if (!o.terms.areasFile.empty()) all.add_input("--areas", o.terms.areasFile);
  declare_patches_inputs(all, o.terms);
  // A value without a comma may name a file of the probabilities.
  if (o.terms.detectionByYear && o.terms.detectionByYear->find(',') == std::string::npos)
    all.add_input("--detection-by-year", *o.terms.detectionByYear);
  if (o.posteriorDrawsFile) all.add_input("--posterior-draws", *o.posteriorDrawsFile);
  if (o.posteriorFile) {
    all.add_input("--posterior", *o.posteriorFile);
    // A table may lack a sidecar; it is then declared alone.
    if (const auto sidecar = existing_grid_sidecar(*o.posteriorFile))
      all.add_input("the sidecar of --posterior", *sidecar);
  }
  // These two tables are written in each kind of run. The pointers of the optional files are set
  // just when the option was given, and the writing code tests them to decide what to produce.
  counts = &all.add_output("-o", o.countsFile);
  patches = &all.add_output("-q", o.patchesFile);
  if (o.smoothedFile) smoothed = &all.add_output("--smoothed", *o.smoothedFile);
  if (o.smoothedCountsFile)
    smoothedCounts = &all.add_output("--smoothed-counts", *o.smoothedCountsFile);
  if (o.historyFile) history = &all.add_output("--history", *o.historyFile);
  if (o.drawsFile) draws = &all.add_output("--draws", *o.drawsFile);
}

// Tables of one cell over whole state ids. Smoothing needs the filtered weights of all years, so
// that branch keeps them and runs the backward pass over them; without it the forward sums are
// enough and the states need not be stored.
CellTables cell_tables(const CellModel& model, double e, double c, bool smoothing) {
  CellTables cell;
  if (smoothing) {
    const FilteredStates states = filter_states(model.data, model.firstYearWeight, model.pressures,
                                                e, c, model.detection, model.terms);
    // A copy, so normalising cell.filtered further down leaves the sums in states as they were for
    // the smoother.
    cell.filtered = states.tables;
    cell.smoothed = smoothed_occupancy_sums(states, model.pressures, e, c, model.terms);
    normalise_occupancy_tables(cell.smoothed);
  } else {
    cell.filtered = forward_occupancy_sums(model.data, model.firstYearWeight, model.pressures, e, c,
                                           model.detection, model.terms);
  }
  normalise_occupancy_tables(cell.filtered);
  return cell;
}

// The grouped counterpart takes the tables as they come and does not normalise them here, unlike
// the overload above.
CellTables cell_tables(const GroupedCellModel& model, double e, double c, bool smoothing) {
  GroupedTables tables =
      grouped_occupancy_tables(model.groups, e, c, model.detection, model.terms, smoothing);
  return CellTables{std::move(tables.filtered), std::move(tables.smoothed)};
}

// Fixes the order of the parts in a flat row: filtered counts, filtered patches, then the smoothed
// pair. The pointers refer into cell and are valid as long as it lives.
std::vector<DoubleMatrix*> table_parts(CellTables& cell, bool smoothing) {
  std::vector<DoubleMatrix*> parts = {&cell.filtered.occupiedCounts, &cell.filtered.patchOccupancy};
  if (smoothing) {
    parts.push_back(&cell.smoothed.occupiedCounts);
    parts.push_back(&cell.smoothed.patchOccupancy);
  }
  return parts;
}

// A year has N + 1 count probabilities and N patch probabilities, so 2N + 1 values. With 3 years,
// 4 patches and smoothing that is 3 x 9 x 2 = 54. It must agree with table_parts, or the adding
// below would run past the row.
std::size_t cell_value_count(unsigned years, unsigned patches, bool smoothing) {
  return static_cast<std::size_t>(years) * (2 * patches + 1) * (smoothing ? 2 : 1);
}

namespace {

// The name of the cell's colonisation parameter in the messages: y in the sigmoid form.
const char* colonisation_letter(const ModelTerms& terms) {
  return terms.form == ColonisationForm::kSigmoid ? "y" : "c";
}

// The cell as the messages name it: "e=0.2, c=0.5, f=0.6" (y in the sigmoid form; f by year when
// the terms give one per year).
std::string cell_text(double e, double c, double f, const ModelTerms& terms) {
  // "%g" yields at most 13 characters, so three numbers and their labels fit well within the
  // buffer.
  char text[120];
  if (terms.detectionByYear.empty())
    std::snprintf(text, sizeof text, "e=%g, %s=%g, f=%g", e, colonisation_letter(terms), c, f);
  else
    std::snprintf(text, sizeof text, "e=%g, %s=%g, f by year", e, colonisation_letter(terms), c);
  return text;
}

// The unnormalised posterior weight of a cell: its integration weights on both axes times the
// density there. A common factor does no harm, since average_tables divides by the sum of these
// same masses.
double cell_mass(const GridPosterior& posterior, unsigned i, unsigned j) {
  return posterior.eWeights[i] * posterior.cWeights[j] * posterior.density[i][j];
}

// Adds w times the tables of `cell` to `values`, laid out as table_parts.
void add_weighted_tables(CellTables& cell, bool smoothing, double w, double* values) {
  // The pointer is a copy, so it walks through the parts here while the caller's still marks the
  // start of the row, and the next cell adds onto the same values.
  for (const DoubleMatrix* part : table_parts(cell, smoothing))
    for (std::size_t k = 0; k < part->rows() * part->columns(); ++k)
      *values++ += w * part->data()[k];
}

// Why a cell's tables are undefined: the first year without a defined value.
std::string undefined_year_text(const OccupancyTables& filtered, int nanYear) {
  // Two causes are told apart. If the first undefined year is also the first unexplained one, the
  // observations were impossible; otherwise the probabilities themselves broke down.
  return (nanYear == filtered.firstUnexplainedYear
              ? "no occupancy state explains the observations of"
              : "the probabilities are undefined from") +
         std::string(" year ") + std::to_string(nanYear) + " (numbered from 0)";
}

// Grid row `row` of the posterior added to `values`, each cell's tables those of `model`.
template <class Model>
void add_posterior_row(const Model& model, const GridPosterior& posterior,
                       const std::string& tablePath, unsigned row, bool smoothing, double* values) {
  // One grid row is one e value; the loop runs over its c values and adds each cell's tables times
  // its mass. The row is left undivided, because the total mass is known only over the whole grid.
  const ParameterGrid& grid = posterior.grid;
  for (unsigned j = 0; j < grid.columnCount; ++j) {
    const double w = cell_mass(posterior, row, j);
    // More than a saving of time: a cell ruled out by the data can have nan tables, and 0 times
    // nan is nan, which would spoil the whole sum.
    if (w == 0.0) continue;
    const double e = grid.eValues[row], c = grid.cValues[j];
    CellTables cell = cell_tables(model, e, c, smoothing);
    // A negative result means that all years are defined. A cell with weight but undefined tables
    // contradicts the table that gave it the weight, so the row is refused before anything of this
    // cell is added.
    const int nanYear = first_nan_year(cell.filtered);
    if (nanYear >= 0) {
      char text[100];
      std::snprintf(text, sizeof text, "gives weight to e=%g, %s=%g, under which ", e,
                    colonisation_letter(model.terms), c);
      throw InputError(tablePath + ": " + text + undefined_year_text(cell.filtered, nanYear) +
                       ": was it written by VELQUORN_MPI from these files with these -p -m -d -f?");
    }
    add_weighted_tables(cell, smoothing, w, values);
  }
}

}  // namespace

void posterior_row(const CellModel& model, const GridPosterior& posterior,
                   const std::string& tablePath, unsigned row, bool smoothing, double* values) {
  add_posterior_row(model, posterior, tablePath, row, smoothing, values);
}

void posterior_row(const GroupedCellModel& model, const GridPosterior& posterior,
                   const std::string& tablePath, unsigned row, bool smoothing, double* values) {
  add_posterior_row(model, posterior, tablePath, row, smoothing, values);
}

// Picks evenly spaced draws. For 10 draws and a count of 4 the indices are 0, 2, 5 and 7.
// Multiplying before dividing keeps the spacing even; 10 / 4 taken first would give 0, 2, 4 and 6.
// As there are more draws than count, no draw is taken twice.
std::vector<PosteriorDraw> thinned_draws(const std::vector<PosteriorDraw>& draws, unsigned count) {
  if (draws.size() <= count) return draws;
  std::vector<PosteriorDraw> taken;
  for (std::size_t k = 0; k < count; ++k) taken.push_back(draws[k * draws.size() / count]);
  return taken;
}

// Infers from the values whether p was fitted: a p shared by all draws counts as fixed and weighs
// the unsurveyed patches, a varying one applies to every patch.
FirstYearPrior fitted_first_year_prior(const std::vector<PosteriorDraw>& draws) {
  return draws_share(draws, &PosteriorDraw::p) ? FirstYearPrior::kUnsurveyedPatches
                                               : FirstYearPrior::kEveryPatch;
}

// Sources are tried from the most explicit to the least: the file's own mark for a prior on every
// patch, then its list of free parameters, and the comparison of the draws' p values if there is
// no such list.
FirstYearPrior fitted_first_year_prior(const PosteriorDraws& read) {
  if (read.everyPatchPrior) return FirstYearPrior::kEveryPatch;
  if (!read.freeListed) return fitted_first_year_prior(read.draws);
  const std::vector<std::string>& free = read.freeParameters;
  return std::find(free.begin(), free.end(), "p") != free.end()
             ? FirstYearPrior::kEveryPatch
             : FirstYearPrior::kUnsurveyedPatches;
}

DrawCell draw_cell(const PosteriorDraw& draw, const ModelTerms& recorded) {
  // A free further term varies from draw to draw, a fixed one is the header's; in the sigmoid
  // form the c column carries y, as the estimators' c axis does.
  return DrawCell{draw.e, draw.c, draw.f, draw.m, draw.p, with_draw_terms(recorded, draw)};
}

// Nothing is computed here; the first call of tables() builds what it needs.
DrawTables::DrawTables(const SurveyData& data, const Landscape& landscape, FirstYearPrior prior,
                       const ModelTerms& terms)
    : data_(data), landscape_(landscape), prior_(prior), terms_(terms) {}

// Evaluates one draw, reusing work from the draw before. There are two levels: the dispersal part
// depends on m and the emigration exponent, the first-year weights on p and the first-year
// coefficients. A draw that changes just e, c or f reuses both. As the members change from call to
// call, calls on one object must not overlap.
CellTables DrawTables::tables(const PosteriorDraw& draw, bool smoothing,
                              const std::string& drawsFile) {
  const DrawCell cell = draw_cell(draw, terms_);
  const double b = cell.terms.emigrationExponent;
  // b_ is set together with m_, so finding m_ filled is enough to read both. The comparison is
  // exact: any change in either value rebuilds this level.
  if (!m_ || *m_ != cell.m || *b_ != b) {
    // Both are cleared because a new m can change whether the landscape splits. Leftover groups_
    // would be picked by the tests further down even though pressures_ had been built.
    pressures_.reset();
    groups_.reset();
    const unsigned N = data_.patchCount;
    const DoubleMatrix weighted =
        emigration_weighted(landscape_.dispersal_matrix(kernel_rate(cell.m)), cell.terms, N);
    const IsolatedGroups groups = find_isolated_groups(weighted, N);
    // After this just one of groups_ and pressures_ is filled, and that choice steers the
    // first-year weights and the evaluation below.
    if (groups.splits())
      groups_.emplace(groups, data_, weighted);
    else
      pressures_.emplace(weighted, N);
    m_ = cell.m;
    b_ = b;
    p_.reset();  // a new split has no first-year weights yet
  }
  // The fit keeps p in single precision, as the estimators and -p do; the first-year covariates'
  // coefficients move the weights too.
  const float p = static_cast<float>(cell.p);
  const std::vector<double>& firstYear =
      cell.terms.covariates.of(CovariateTarget::kFirstYear).coefficients;
  // p is compared after rounding to float, so draws that differ beyond single precision share
  // their weights. An empty p_ forces the rebuild after a new m or exponent.
  if (!p_ || *p_ != p || firstYear_ != firstYear) {
    if (groups_)
      groups_->set_first_year(p, prior_, cell.terms);
    else
      firstYearWeight_ = first_year_weights_by_id(
          data_, first_year_priors(cell.terms, p, data_.patchCount), prior_);
    p_ = p;
    firstYear_ = firstYear;
  }
  CellTables tables =
      groups_
          ? cell_tables(GroupedCellModel{*groups_, cell.f, cell.terms}, cell.e, cell.c, smoothing)
          : cell_tables(CellModel{data_, firstYearWeight_, *pressures_, cell.f, cell.terms}, cell.e,
                        cell.c, smoothing);
  // One nan draw would turn the whole average into nan, so it is refused, with the chain, the draw
  // number and all its parameters to find it by.
  const int nanYear = first_nan_year(tables.filtered);
  if (nanYear >= 0)
    throw InputError(
        drawsFile + ": chain " + std::to_string(draw.chain) + ", draw " +
        std::to_string(draw.draw) + " (e=" + number_text(cell.e) + ", " +
        colonisation_letter(cell.terms) + "=" + number_text(cell.c) + ", f=" + number_text(cell.f) +
        ", m=" + number_text(cell.m) + ", p=" + number_text(cell.p) + "): under it " +
        undefined_year_text(tables.filtered, nanYear) + ": was it fitted to these files?");
  return tables;
}

// The divisor is the mass of the entire grid, computed afresh from the posterior. Cells skipped
// for zero mass add nothing to either side, so the two stay consistent.
CellTables average_tables(const DoubleMatrix& rowSums, const GridPosterior& posterior,
                          unsigned years, unsigned patches, bool smoothing) {
  const ParameterGrid& grid = posterior.grid;
  double total = 0.0;
  for (unsigned i = 0; i < grid.rowCount; ++i)
    for (unsigned j = 0; j < grid.columnCount; ++j) total += cell_mass(posterior, i, j);
  return tables_from_row_sums(rowSums, total, years, patches, smoothing);
}

// Weight 1 for each draw, to be matched by a total equal to the number of draws.
void add_draw_row(DrawTables& tables, const PosteriorDraw& draw, bool smoothing,
                  const std::string& drawsFile, double* values) {
  CellTables cell = tables.tables(draw, smoothing, drawsFile);
  add_weighted_tables(cell, smoothing, 1.0, values);
}

// Rebuilds tables from flat rows: adds the rows part by part, then divides by the total. The
// smoothed tables are always allocated, but stay zero without smoothing because table_parts then
// leaves them out.
CellTables tables_from_row_sums(const DoubleMatrix& rowSums, double total, unsigned years,
                                unsigned patches, bool smoothing) {
  CellTables average;
  for (OccupancyTables* tables : {&average.filtered, &average.smoothed}) {
    tables->occupiedCounts = DoubleMatrix(years, patches + 1, 0.0);
    tables->patchOccupancy = DoubleMatrix(years, patches, 0.0);
  }
  const std::vector<DoubleMatrix*> parts = table_parts(average, smoothing);
  // Rows are added in index order whichever process computed them, so the rounding of the sum does
  // not depend on how the rows were shared out.
  for (std::size_t i = 0; i < rowSums.rows(); ++i) {
    const double* row = rowSums[i];
    for (DoubleMatrix* part : parts)
      for (std::size_t k = 0; k < part->rows() * part->columns(); ++k) part->data()[k] += *row++;
  }
  for (DoubleMatrix* part : parts)
    for (std::size_t k = 0; k < part->rows() * part->columns(); ++k) part->data()[k] /= total;
  return average;
}

namespace {

// "%.5lf" values with a single tab between them and none after the last, one line per year.
void write_probability_rows(std::FILE* out, const DoubleMatrix& table) {
  for (std::size_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns(); ++column)
      std::fprintf(out, column == 0 ? "%.5lf" : "\t%.5lf", table[row][column]);
    std::fprintf(out, "\n");
  }
}

// The patches of a state as N values 0 or 1, tab-separated.
void write_state(std::FILE* out, StateId state, unsigned N) {
  for (unsigned l = 0; l < N; ++l)
    std::fprintf(out, l == 0 ? "%d" : "\t%d", (state & patch_bit(N, l)) != 0 ? 1 : 0);
  std::fprintf(out, "\n");
}

// Both filtered tables, then the smoothed ones, into their streams; the row run's closing puts
// them in place together, so that a failed write replaces none of them.
void write_tables(ImputationFiles& files, const OccupancyTables& filtered,
                  const OccupancyTables* smoothed) {
  // The order within a stream matters, not between them: each table has its own file. The smoothed
  // pointer is read just when one of its files was asked for.
  write_probability_rows(files.counts->stream(), filtered.occupiedCounts);
  write_probability_rows(files.patches->stream(), filtered.patchOccupancy);
  if (files.smoothed) write_probability_rows(files.smoothed->stream(), smoothed->patchOccupancy);
  if (files.smoothedCounts)
    write_probability_rows(files.smoothedCounts->stream(), smoothed->occupiedCounts);
}

// The imputation's console: standard output unbuffered and the time counted from the start line,
// the running time at the end.
RowRunConsole imputation_console() {
  RowRunConsole console;
  console.unbuffered = true;
  console.clockAtStart = true;
  console.closing = ClosingLines::kTotalRunningTime;
  return console;
}

// The row run of the averaged tables: the imputation's console with the root's progress and the
// gather marked on standard error. A row without defined tables ends its process's rows; the
// processes agree on it once every one has finished its block.
RowRun averaged_row_run(RowSplit split) {
  // Both averaging kernels can throw InputError for undefined tables, which is why kernelMayRefuse
  // is set.
  RowRun run;
  run.split = split;
  run.console = imputation_console();
  run.console.rootProgress = true;
  run.console.gather = GatherMarks::kDoneOnce;
  run.console.marks = stderr;
  run.kernelMayRefuse = true;
  return run;
}

// Every process knows from its own filter whether a history can exist.
void require_explained_history(RunContext& ctx, const ImputationOptions& o, const std::string& cell,
                               const OccupancyTables& tables) {
  // A negative firstUnexplainedYear means that each year has a state that explains it. The run
  // stops here, before the root searches for a history or draws any.
  run_setup(ctx, [&] {
    if (o.histories() && tables.firstUnexplainedYear >= 0) {
      char text[300];
      std::snprintf(text, sizeof text,
                    "no occupancy history explains the observations under %s: none explains year "
                    "%d (numbered from 0), so there is no most probable history and none to draw",
                    cell.c_str(), tables.firstUnexplainedYear);
      throw_input_error(o.model.observationFile, 0, text);
    }
  });
}

// The conditional value is the joint one minus the log-likelihood of the surveys: -12.5 and -10
// give -2.5. An infinite joint value cannot be meant here, since require_explained_history has
// already passed.
void report_history(const RunContext& ctx, double logProbability, double logLikelihood) {
  VELQUORN_BUG_CHECK(!std::isinf(logProbability));
  std::fprintf(stderr,
               "%s: most probable history: ln P(history and surveys) = %.10g, ln P(history "
               "| surveys) = %.10g\n",
               ctx.program.c_str(), logProbability, logProbability - logLikelihood);
}

// The seed of the drawn histories: --seed, or the clock's, said on standard error.
unsigned long long draws_seed(const RunContext& ctx, const ImputationOptions& o) {
  // The optional is tested and not its value, so --seed 0 is honoured. Printing the clock's seed
  // is what makes such a run repeatable.
  const unsigned long long seed =
      o.seed ? *o.seed : static_cast<unsigned long long>(std::time(nullptr));
  if (!o.seed)
    std::fprintf(stderr, "%s: seed %llu (--seed %llu repeats these draws)\n", ctx.program.c_str(),
                 seed, seed);
  return seed;
}

// The root's end of the run at one cell, its tables normalised: the warnings of the years without
// a defined value, then every file.
int write_single(RunContext& ctx, const ImputationOptions& o, const std::string& cell,
                 const OccupancyTables& tables, const OccupancyTables& smoothed,
                 ImputationFiles& files) {
  // The tables keep NaN for years without a defined value; say so, so that it is not missed.
  const int nanYear = first_nan_year(tables);
  // Equality with the first unexplained year means that the data are impossible under the cell.
  // Any other undefined year comes from the parameters, so that warning names p as well.
  if (nanYear >= 0 && nanYear == tables.firstUnexplainedYear)
    std::fprintf(stderr,
                 "%s: warning: no occupancy state explains the observations of year %d (numbered "
                 "from 0) under %s; both tables hold nan from that year on\n",
                 ctx.program.c_str(), nanYear, cell.c_str());
  else if (nanYear >= 0)
    std::fprintf(stderr,
                 "%s: warning: %s, p=%g give negative or undefined probabilities; both tables "
                 "hold nan from year %d (numbered from 0) on\n",
                 ctx.program.c_str(), cell.c_str(), static_cast<double>(o.model.prior), nanYear);
  // Smoothing passes information back from later years, so one undefined year leaves no year
  // defined.
  if (o.smoothing() && nanYear >= 0)
    std::fprintf(stderr,
                 "%s: warning: given all the surveys no occupancy is defined, so the smoothed "
                 "tables hold nan in every year\n",
                 ctx.program.c_str());
  write_outputs(ctx, ClosingLines::kTotalRunningTime, {files.counts, files.patches}, files.all,
                [&] { write_tables(files, tables, &smoothed); });
  return 0;
}

// The patches of one year of a landscape's history as N values 0 or 1, tab-separated.
void write_occupied(std::FILE* out, const unsigned char* row, unsigned N) {
  for (unsigned l = 0; l < N; ++l) std::fprintf(out, l == 0 ? "%d" : "\t%d", row[l]);
  std::fprintf(out, "\n");
}

// The run at one cell of a landscape that splits: the root keeps every group's filtered weights
// when it draws histories, and takes the groups one at a time otherwise.
int run_single_by_groups(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                         const DoubleMatrix& dispersal, const ModelTerms& terms,
                         const IsolatedGroups& groups, ImputationFiles& files) {
  print_start_line(ctx, imputation_console());
  const unsigned N = data.patchCount;
  // The first-year weights have to be set on the landscape before any filtering uses it.
  GroupedLandscape landscape(groups, data, emigration_weighted(dispersal, terms, N));
  landscape.set_first_year(o.model.prior, FirstYearPrior::kUnsurveyedPatches, terms);
  const double c = o.cell_colonisation(), f = o.model.detection;
  const std::string cell = cell_text(o.e, c, f, terms);
  std::vector<FilteredStates> states;
  GroupedTables tables;
  // Drawing goes back through the years and needs the filtered weights of all groups at once, so
  // they are kept and the tables derived from them, which avoids filtering twice.
  if (ctx.is_root() && o.drawsFile) {
    states = grouped_filter_states(landscape, o.e, c, f, terms);
    tables = grouped_tables_of_states(landscape, states, o.e, c, terms, o.smoothing());
  } else {
    // Other processes need just the filtered tables, for the check that follows, so smoothing is
    // asked of the root alone.
    tables = grouped_occupancy_tables(landscape, o.e, c, f, terms, ctx.is_root() && o.smoothing());
  }
  require_explained_history(ctx, o, cell, tables.filtered);

  if (ctx.is_root()) {
    if (o.historyFile) {
      const GroupedHistory history = grouped_most_probable_history(landscape, o.e, c, f, terms);
      for (unsigned t = 0; t < data.yearCount; ++t)
        write_occupied(files.history->stream(), history.occupied[t], N);
      report_history(ctx, history.logProbability, tables.filtered.logLikelihood);
    }
    if (o.drawsFile) {
      const unsigned long long seed = draws_seed(ctx, o);
      unsigned draw = 0;
      std::FILE* out = files.draws->stream();
      // states was filled above under the same condition, on the root with --draws. Draws are
      // counted from 1 and years from 0, and each line repeats both numbers.
      grouped_draw_histories(landscape, states, o.e, c, terms, o.drawCount, seed,
                             [&](const LandscapeHistory& history) {
                               ++draw;
                               for (unsigned t = 0; t < history.rows(); ++t) {
                                 std::fprintf(out, "%u\t%u\t", draw, t);
                                 write_occupied(out, history[t], N);
                               }
                             });
    }
  }
  print_end_line(ctx);

  // Nothing is exchanged from here on, so no process waits for another.
  ctx.peersDone = true;
  if (!ctx.is_root()) return 0;
  return write_single(ctx, o, cell, tables.filtered, tables.smoothed, files);
}

}  // namespace

int run_single(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
               const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
               const ModelTerms& terms, const IsolatedGroups& groups, ImputationFiles& files) {
  // The grouped path handles the whole run itself; what follows assumes a landscape that does not
  // split.
  if (groups.splits()) return run_single_by_groups(ctx, o, data, dispersal, terms, groups, files);
  print_start_line(ctx, imputation_console());
  const unsigned N = data.patchCount;
  const PressureTable pressures(emigration_weighted(dispersal, terms, N), N);
  const double c = o.cell_colonisation();
  const std::string cell = cell_text(o.e, c, o.model.detection, terms);
  // Keeping the filtered weights of all years costs memory for every state and year, so this is
  // done on the root alone, and just for the two outputs that go back through the years. --history
  // does not need them, as it runs its own recursion from the data.
  const bool keepStates = ctx.is_root() && (o.smoothing() || o.drawsFile);
  OccupancyTables tables, smoothed;
  std::optional<FilteredStates> states;
  if (keepStates) {
    states = filter_states(data, firstYearWeight, pressures, o.e, c, o.model.detection, terms);
    // A copy: the root normalises tables at the end, while the smoother and the draws read the
    // weights in states.
    tables = states->tables;
  } else {
    tables =
        forward_occupancy_sums(data, firstYearWeight, pressures, o.e, c, o.model.detection, terms);
  }
  require_explained_history(ctx, o, cell, tables);

  if (ctx.is_root()) {
    // states is sure to be filled here, since smoothing on the root is one of the conditions of
    // keepStates.
    if (o.smoothing()) smoothed = smoothed_occupancy_sums(*states, pressures, o.e, c, terms);
    if (o.historyFile) {
      const OccupancyHistory history =
          most_probable_history(data, firstYearWeight, pressures, o.e, c, o.model.detection, terms);
      for (StateId state : history.states) write_state(files.history->stream(), state, N);
      report_history(ctx, history.logProbability, tables.logLikelihood);
    }
    if (o.drawsFile) {
      const unsigned long long seed = draws_seed(ctx, o);
      unsigned draw = 0;
      std::FILE* out = files.draws->stream();
      draw_histories(
          *states, pressures, o.e, c, o.drawCount, seed,
          [&](const std::vector<StateId>& history) {
            ++draw;
            for (std::size_t t = 0; t < history.size(); ++t) {
              std::fprintf(out, "%u\t%zu\t", draw, t);
              write_state(out, history[t], N);
            }
          },
          terms);
    }
  }
  print_end_line(ctx);

  // Nothing is exchanged from here on, so no process waits for another.
  ctx.peersDone = true;
  if (!ctx.is_root()) return 0;

  // Normalised here on the root, which alone writes them. The grouped path has no such step before
  // write_single.
  normalise_occupancy_tables(tables);
  if (o.smoothing()) normalise_occupancy_tables(smoothed);
  return write_single(ctx, o, cell, tables, smoothed, files);
}

int run_posterior(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                  const std::vector<float>& firstYearWeight, const DoubleMatrix& dispersal,
                  const ModelTerms& terms, const IsolatedGroups& groups,
                  const GridPosterior& posterior, ImputationFiles& files) {
  const unsigned N = data.patchCount, Y = data.yearCount;
  const bool smoothing = o.smoothing();
  // One row per e value, starting at zero because the kernel adds to it. With 101 e values, 3
  // years, 4 patches and no smoothing this is 101 x 27 values.
  DoubleMatrix sums(posterior.grid.rowCount, cell_value_count(Y, N, smoothing), 0.0);
  // Declared outside the lambdas because prepare fills them and the kernel reads them later. One
  // of the two models is filled, and the kernel picks its overload by testing groupedModel.
  std::optional<PressureTable> pressures;
  std::optional<CellModel> model;
  std::optional<GroupedLandscape> landscape;
  std::optional<GroupedCellModel> groupedModel;

  RowRun run = averaged_row_run(o.split);
  // Has to run before the first kernel call, which dereferences what is built here.
  run.prepare = [&] {
    if (groups.splits()) {
      landscape.emplace(groups, data, emigration_weighted(dispersal, terms, N));
      landscape->set_first_year(o.model.prior, FirstYearPrior::kUnsurveyedPatches, terms);
      groupedModel.emplace(GroupedCellModel{*landscape, o.model.detection, terms});
      return;
    }
    pressures.emplace(emigration_weighted(dispersal, terms, N), N);
    model.emplace(CellModel{data, firstYearWeight, *pressures, o.model.detection, terms});
  };
  run.kernel = [&](unsigned row, double* values) {
    if (groupedModel)
      posterior_row(*groupedModel, posterior, *o.posteriorFile, row, smoothing, values);
    else
      posterior_row(*model, posterior, *o.posteriorFile, row, smoothing, values);
  };
  // The stream argument goes unused, as the tables have streams of their own in files. Without
  // smoothing the zero tables passed along are never written.
  run.write = [&](std::FILE*, const DoubleMatrix& rowSums) {
    const CellTables average = average_tables(rowSums, posterior, Y, N, smoothing);
    write_tables(files, average.filtered, &average.smoothed);
  };
  run_rows(ctx, sums, run, files.all, {files.counts, files.patches});
  return 0;
}

int run_posterior_draws(RunContext& ctx, const ImputationOptions& o, const SurveyData& data,
                        const Landscape& landscape, const std::vector<PosteriorDraw>& draws,
                        FirstYearPrior prior, const ModelTerms& terms, ImputationFiles& files) {
  const unsigned N = data.patchCount, Y = data.yearCount;
  const bool smoothing = o.smoothing();
  // One row per draw, already thinned by the caller if it wished to; the kernel's row number is
  // the index into draws.
  DoubleMatrix sums(static_cast<unsigned>(draws.size()), cell_value_count(Y, N, smoothing), 0.0);
  std::optional<DrawTables> tables;

  RowRun run = averaged_row_run(o.split);
  // Makes an empty cache for the process, which the kernel calls then share; they have to run one
  // after another, and neighbouring draws with equal m and p save work.
  run.prepare = [&] { tables.emplace(data, landscape, prior, terms); };
  run.kernel = [&](unsigned row, double* values) {
    add_draw_row(*tables, draws[row], smoothing, *o.posteriorDrawsFile, values);
  };
  run.write = [&](std::FILE*, const DoubleMatrix& rowSums) {
    // Equal weights of 1 make the number of draws the right divisor.
    const CellTables average =
        tables_from_row_sums(rowSums, static_cast<double>(draws.size()), Y, N, smoothing);
    write_tables(files, average.filtered, &average.smoothed);
  };
  run_rows(ctx, sums, run, files.all, {files.counts, files.patches});
  return 0;
}

}  // namespace velquorn

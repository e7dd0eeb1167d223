#include "grid_estimation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "adaptive_grid.hpp"
#include "dispersal.hpp"
#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "hmm_factors.hpp"
#include "isolated_groups.hpp"
#include "memory.hpp"
#include "model_console.hpp"
#include "model_memory.hpp"
#include "model_options.hpp"
#include "model_rules.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "row_run.hpp"
#include "run_files.hpp"
#include "simultaneous_step.hpp"
#include "thread_option.hpp"
#include "threads.hpp"
#include "transition_operators.hpp"
#include "trapezoid.hpp"
#include "version.hpp"

namespace velquorn {

namespace {

// The pressure table beside the first-year vector, the two forward vectors, and the first-year
// weights and kept flags; then the vectors of the rows computed together.
constexpr unsigned kOperatorVectors = 4;
unsigned operator_vectors(unsigned lanes) { return kOperatorVectors + (lanes > 1 ? 2 * lanes : 0); }

struct GridOptions {
  SurveyModelOptions model;     // -i -J -f -m -d -p
  bool detectionGiven = false;  // -f
  ModelTermsOptions terms;      // -x -b -g and the long options of model_terms_long_options()
  std::string outputFile;
  GridBounds grid;                           // -s -l -u -h -v
  double threshold = 0.0;                    // -t
  long stateLimit = 0;                       // -n
  std::optional<AdaptiveSettings> adaptive;  // --adaptive, --adaptive-every, --adaptive-tolerance
  unsigned threads = 1;                      // --threads
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance
};

// Below the landscape's and the model terms' codes.
const int kAdaptiveOption = 256;
const int kAdaptiveEveryOption = 257;
const int kAdaptiveToleranceOption = 258;
const int kThreadsOption = 259;

std::vector<LongOption> grid_long_options() {
  std::vector<LongOption> options = patch_layout_options(false);
  options.push_back({"adaptive", kAdaptiveOption, false});
  options.push_back({"adaptive-every", kAdaptiveEveryOption});
  options.push_back({"adaptive-tolerance", kAdaptiveToleranceOption});
  options.push_back({"threads", kThreadsOption});
  options.push_back(balance_option());
  for (const LongOption& term : model_terms_long_options()) options.push_back(term);
  return options;
}

// --adaptive-every and --adaptive-tolerance tune --adaptive, and mean nothing without it.
bool take_adaptive_option(GridOptions& o, AdaptiveSettings& settings, bool& tuned, int option,
                          const char* value) {
  switch (option) {
    case kAdaptiveOption: o.adaptive.emplace(); return true;
    case kAdaptiveEveryOption:
      settings.coarseEvery =
          static_cast<unsigned>(whole_number_option("adaptive-every", value, 1, 100000));
      tuned = true;
      return true;
    case kAdaptiveToleranceOption:
      settings.tolerance = real_option("--adaptive-tolerance", value, kAboveZero);
      if (!(settings.tolerance < 1.0))
        refuse_options(std::string("Option --adaptive-tolerance needs a number above 0 and below "
                                   "1, not `") +
                       value + "'.");
      tuned = true;
      return true;
    default: return false;
  }
}

GridOptions parse_grid_options(int argc, char** argv, const GridEstimator& estimator) {
  GridOptions o;
  o.outputFile = estimator.defaultOutput;
  AdaptiveSettings adaptive;
  bool adaptiveTuned = false;
  parse_options(
      argc, argv, estimator.optionString, grid_long_options(), OptionErrors::kStandard,
      [&](int option, const char* value) {
        if (option == 'f') o.detectionGiven = true;
        if (take_survey_model_option(o.model, option, value)) return;
        if (take_model_terms_option(o.terms, option, value)) return;
        if (take_adaptive_option(o, adaptive, adaptiveTuned, option, value)) return;
        if (option == kThreadsOption) {
          o.threads = threads_option(value);
          return;
        }
        if (take_balance_option(o.split, option)) return;
        switch (option) {
          case 'o': o.outputFile = value; break;
          case 's': o.grid.step = real_option("-s", value, kAboveZero); break;
          case 'l': o.grid.eLow = real_option("-l", value, kProbability); break;
          case 'u': o.grid.eHigh = real_option("-u", value, kProbability); break;
          case 'h': o.grid.cLow = real_option("-h", value, kNotNegative); break;
          case 'v': o.grid.cHigh = real_option("-v", value, kNotNegative); break;
          case 't': o.threshold = real_option("-t", value); break;
          case 'n': o.stateLimit = integer_option("-n", value, 0, LONG_MAX); break;
          default: std::abort();
        }
      },
      estimator.help);
  check_survey_model_options(o.model);
  check_model_terms_options(o.terms, &o.model.layout, o.model.observationFile);
  if (o.detectionGiven && o.terms.detectionByYear)
    refuse_options(
        "Options -f and --detection-by-year both give the detection probability: give one of the "
        "two.");
  // The grid's columns are y then, and a half-saturation of 0 makes every connected patch
  // certain to be colonised.
  if (o.terms.form == ColonisationForm::kSigmoid && !(o.grid.cLow > 0.0))
    refuse_options(
        "With --colonisation sigmoid the columns are the half-saturation y, which must "
        "be above 0: give -h (the lowest y, now " +
        number_text(o.grid.cLow) + ") above 0.");
  if (adaptiveTuned && !o.adaptive)
    refuse_options(
        "Options --adaptive-every and --adaptive-tolerance tune --adaptive: give --adaptive too.");
  if (o.adaptive) o.adaptive = adaptive;
  return o;
}

// Whether a cell's years can go through the batched pass, as StructuredForward::takes_lanes() says
// once it is built (the memory is checked before): the sequential order.
bool lanes_taken(const ModelTerms& terms) { return terms.order == EventOrder::kSequential; }

// The pressure table and the vectors of the recursion, with the rows of a batched pass where the
// terms take them, and the simultaneous order's work beside them.
void require_cell_memory(const std::string& file, unsigned patchCount, const ModelTerms& terms) {
  const unsigned vectors = operator_vectors(lanes_taken(terms) ? batched_row_lanes(patchCount) : 1);
  if (terms.order == EventOrder::kSimultaneous)
    require_operator_memory(file, patchCount, vectors,
                            SimultaneousStep::work_bytes(patchCount, terms.rescue));
  else
    require_operator_memory(file, patchCount, vectors);
}

// Every group's recursion held at once, each with the rows of a batched pass where the terms take
// them (as many as the largest group's vectors allow), and the simultaneous order's work beside it.
void require_group_memory(const std::string& file, const IsolatedGroups& groups,
                          const ModelTerms& terms) {
  const unsigned largest = groups.largest_size();
  refuse_oversized_group(file, groups);
  const unsigned vectors = operator_vectors(lanes_taken(terms) ? batched_row_lanes(largest) : 1);
  require_memory(
      grouped_forward_bytes(groups, vectors, terms),
      file + ": " + isolated_groups_text(groups) + ", each group's pressure table and " +
          std::to_string(vectors) + " vectors over its states" +
          (terms.order == EventOrder::kSimultaneous ? " and the work of the simultaneous order"
                                                    : ""));
}

// The kept states and the first-year weights, with the count line from every process. Refuses a
// screening that keeps no state. On a landscape that splits, `byGroup` takes the groups' own kept
// states where the kept ones are their product, and stays empty where they are not, the patches
// then computed together; the memory is checked for the computation that follows.
ScreenedMask screened_states(const SurveyData& data, const GridOptions& o, const ModelTerms& terms,
                             const IsolatedGroups& groups,
                             std::vector<std::vector<unsigned char>>& byGroup) {
  const unsigned kMaxScreenedPatches = 30;  // candidate ids are ints
  if (data.patchCount > kMaxScreenedPatches)
    throw_input_error(o.model.observationFile, 0,
                      std::to_string(data.patchCount) +
                          " patches are more than the screening can enumerate: it takes at most " +
                          std::to_string(kMaxScreenedPatches) + " patches");
  const std::string& file = o.model.observationFile;
  // Which computation follows is known once the states are screened: only their flags before.
  if (groups.splits())
    require_memory(static_cast<double>(full_state_count(data.patchCount)),
                   file + ": the screening's flags over " +
                       std::to_string(full_state_count(data.patchCount)) + " states");
  else
    require_cell_memory(file, data.patchCount, terms);
  ScreenedMask screened =
      screen_state_mask(data, o.model.detection, terms, o.threshold, o.stateLimit);
  if (screened.count == 0) {
    std::string best = std::isinf(screened.bestScore)
                           ? std::string("no state's score is a number")
                           : "the best score, a state's detection likelihood summed over the " +
                                 std::to_string(data.yearCount) + " years, is " +
                                 number_text(screened.bestScore);
    throw_input_error(o.model.observationFile, 0,
                      "no occupancy state reaches the screening threshold (-t) " +
                          number_text(o.threshold) + ": " + best);
  }
  if (groups.splits()) {
    if (std::optional<std::vector<std::vector<unsigned char>>> masks =
            kept_by_group(groups, screened.kept)) {
      require_group_memory(file, groups, terms);
      byGroup = std::move(*masks);
    } else {
      try {
        require_cell_memory(file, data.patchCount, terms);
      } catch (const InputError& refusal) {
        throw InputError(std::string(refusal.what()) + " (" + isolated_groups_text(groups) +
                         ", but the states the screening keeps are not a product of the "
                         "groups' own, so the patches are computed together)");
      }
    }
  }
  std::printf("Number of states to compute: %lu\n", screened.count);
  return screened;
}

// A table written to a device or a pipe has no folder beside it for a sidecar.
bool keeps_sidecar(const std::string& table) {
  struct stat status;
  if (stat(table.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode);
}

// A table written in place in a folder that takes no new file gets no new sidecar either: the
// record is a help to the readers, not a reason to refuse the run. An existing one is rewritten.
bool sidecar_can_be_made(const std::string& sidecar) {
  struct stat status;
  if (stat(sidecar.c_str(), &status) == 0) return true;
  const std::string::size_type slash = sidecar.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : sidecar.substr(0, slash + 1);
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

// The files of a grid run: the two inputs, the table and, where one can be made, the run's record
// beside it, put in place with it. Before any process reads, the root refuses an output that
// cannot be written or would destroy an input.
struct GridFiles {
  RunOutputs files;
  OutputFile* table = nullptr;
  OutputFile* sidecar = nullptr;

  GridFiles(RunContext& ctx, const GridOptions& o) {
    declare_survey_inputs(files, o.model.observationFile, &o.model.surveyFile, o.model.layout);
    if (!o.terms.areasFile.empty()) files.add_input("--areas", o.terms.areasFile);
    declare_patches_inputs(files, o.terms);
    // A list of values names no file.
    if (o.terms.detectionByYear && o.terms.detectionByYear->find(',') == std::string::npos)
      files.add_input("--detection-by-year", *o.terms.detectionByYear);
    table = &files.add_output("-o", o.outputFile);
    const std::string sidecarPath = grid_sidecar_path(o.outputFile);
    const bool sidecarWanted = keeps_sidecar(o.outputFile);
    if (sidecarWanted && sidecar_can_be_made(sidecarPath))
      sidecar = &files.add_output("-o", sidecarPath);
    open_outputs_on_root(ctx, files);
    if (sidecarWanted && sidecar == nullptr)
      warn_about_file(ctx, sidecarPath, 0,
                      "cannot be made in a folder that takes no new file: the table is written "
                      "without it, so give its grid options to the programs that read it");
  }
};

// The names it records are relative to the sidecar's folder, so that the table, its sidecar and
// the data can move together.
GridSidecar run_record(const GridEstimator& estimator, const GridOptions& o, const SurveyData& data,
                       const ModelTerms& terms) {
  const std::string sidecar = grid_sidecar_path(o.outputFile);
  GridSidecar s;
  s.program = estimator.name;
  s.version = version();
  s.bounds = o.grid;
  // With a detection probability for each year the run had no single one to record.
  if (terms.detectionByYear.empty()) s.detection = o.model.detection;
  s.meanDistance = mean_distance(o.model.alpha);  // -m as given
  if (!o.model.layout.coordinatesFile.empty()) {
    const RecordedFile points = record_file(o.model.layout.coordinatesFile, sidecar);
    s.coordinatesFile = points.name;
    s.coordinatesContent = points.content;
  } else if (o.model.layout.patchesFile.empty()) {
    // Patches at the points of the patches file have no -d: the model's keys record that file.
    s.spacing = o.model.spacing;
  }
  s.prior = static_cast<double>(o.model.prior);
  s.modelKeys = model_terms_keys(terms, o.terms, sidecar);
  s.screened = estimator.screened;
  if (estimator.screened) {
    s.threshold = o.threshold;
    s.stateLimit = o.stateLimit;
  }
  const DataRecord record = record_data(sidecar, data.patchCount, data.yearCount,
                                        o.model.observationFile, o.model.surveyFile);
  s.patches = record.patches;
  s.years = record.years;
  s.observationFile = record.observations.name;
  s.surveyFile = record.surveys.name;
  if (record.observations.content) {
    s.observationBytes = record.observations.content->bytes;
    s.observationChecksum = record.observations.content->checksum;
  }
  if (record.surveys.content) {
    s.surveyBytes = record.surveys.content->bytes;
    s.surveyChecksum = record.surveys.content->checksum;
  }
  return s;
}

// Why every cell of the table is -inf, as far as one look can tell: a count that the detection
// probability cannot give (f = 1 never misses an occupied patch; f = 0 never detects), else the
// first year that no state explains under f whatever the dynamics, else the first year that no
// state reachable from the earlier years explains at the grid's middle cell.
std::string impossible_table_cause(const GridOptions& o, const SurveyData& data,
                                   const ModelTerms& terms, GridCellModel& model,
                                   const ParameterGrid& grid, bool screened) {
  const PatchEmissions& emissions = model.emissions();
  const bool byYear = !terms.detectionByYear.empty();
  const std::string& file = o.model.observationFile;
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (unsigned k = 0; k < data.patchCount; ++k) {
      const double f = detection_of_year(terms, o.model.detection, t);
      const std::string option =
          byYear ? "year " + std::to_string(t) + "'s value of --detection-by-year" : "-f";
      const int detected = data.detections[t][k], surveyed = data.surveys[t][k];
      if (surveyed <= 0 || detected <= 0) continue;
      const std::string found = file + ": year " + std::to_string(t) + ", patch " +
                                std::to_string(k) + " (numbered from 0) was found occupied in " +
                                std::to_string(detected) + " of " + std::to_string(surveyed) +
                                " surveys, which a detection probability of ";
      if (f == 1.0 && detected < surveyed)
        return found + "1 cannot give, since it never misses an occupied patch: give " + option +
               " below 1 (the chance to detect an occupied patch in one survey)";
      if (f == 0.0)
        return found + "0 cannot give, since it never detects: give " + option + " above 0";
    }
  for (unsigned t = 0; t < data.yearCount; ++t)
    if (std::isinf(emissions.logScale[t]))
      return file + ": no occupancy state gives the observations of year " + std::to_string(t) +
             " (numbered from 0) with " + (byYear ? "its value of --detection-by-year " : "-f ") +
             number_text(detection_of_year(terms, o.model.detection, t));
  const double e = grid.eValues[grid.rowCount / 2], c = grid.cValues[grid.columnCount / 2];
  model.log_likelihood(e, c);
  const int year = model.impossible_year();
  if (year < 0) return "";
  const std::string among = screened ? " among the states the screening keeps (-t, -n)" : "";
  const std::string at = "at e=" + number_text(e) + ", " + column_parameter(terms.form) + "=" +
                         number_text(c) + " (the grid's middle cell) ";
  if (year == 0)
    return at + "no occupancy state of positive first-year weight (-p)" + among +
           " explains the observations of year 0";
  return at + "no occupancy state" + among +
         " that the years before can reach explains the observations of year " +
         std::to_string(year) + " (numbered from 0)";
}

// The run's cells chosen by an AdaptiveRegion, each by `kernel` (alone or several of one column),
// the others -inf, with the lines of each pass and the count of computed cells on standard error
// and in the sidecar; the console, set-up, report and writing as `rows` has them. Returns true on
// the root after the closing line.
bool run_adaptive(RunContext& ctx, const AdaptiveSettings& settings, const ParameterGrid& grid,
                  DoubleMatrix& table, const RowRun& rows, const CellPassRun& kernel,
                  GridSidecar& record, GridFiles& files) {
  std::fill(table.data(), table.data() + table.rows() * table.columns(),
            -std::numeric_limits<double>::infinity());
  AdaptiveRegion region(grid, settings);
  const char* program = ctx.program.c_str();
  CellPassRun passes = kernel;
  passes.console = rows.console;
  passes.prepare = rows.prepare;
  passes.next = [&](const DoubleMatrix& sofar) {
    std::vector<std::size_t> cells = region.next_cells(sofar);
    if (ctx.is_root() && !cells.empty())
      std::fprintf(stderr, "%s: --adaptive pass %u, %s: %zu cells\n", program, region.passes(),
                   region.pass_text().c_str(), cells.size());
    return cells;
  };
  passes.report = [&](const DoubleMatrix& whole) {
    std::fprintf(stderr, "%s: %s\n", program,
                 adaptive_cells_text(region.computed_count(), region.cell_count(),
                                     settings.coarseEvery, settings.tolerance)
                     .c_str());
    record.adaptive = AdaptiveRecord{settings.coarseEvery, settings.tolerance,
                                     static_cast<unsigned long long>(region.computed_count())};
    if (rows.report) rows.report(whole);
  };
  passes.write = rows.write;
  return run_cell_passes(ctx, table, passes, files.files, *files.table);
}

}  // namespace

const char* const kAdaptiveHelp =
    "  --adaptive\n"
    "            compute only the cells that matter: first the coarse nodes (every K-th row and\n"
    "            column, and the last), then at the full step the region that holds all but TOL\n"
    "            of their posterior, widened by K cells, grown cell by cell while a cell on its\n"
    "            border holds TOL of the largest cell's mass; the other cells hold -inf (the\n"
    "            sidecar says so, with the count of computed cells; standard error each pass)\n"
    "  --adaptive-every K  with --adaptive: the coarse step, in cells                [5]\n"
    "  --adaptive-tolerance TOL  with --adaptive: above 0 and below 1                [1e-06]\n";

std::string grid_estimator_help(const char* purpose, const char* output, const char* prior,
                                const char* ownOptions, const char* notes) {
  char defaults[1024];
  std::snprintf(
      defaults, sizeof defaults,
      "  -o FILE   output table                                                    [%s]\n"
      "  -f REAL   detection probability of one survey                             [1]\n"
      "  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]\n"
      "  -d REAL   distance between neighbouring patches on a line                 [100]\n"
      "  --coordinates FILE  instead of -d: the x and y of each patch, one line per patch in\n"
      "            the order of the columns, separated by a comma, tabs or blanks (a header\n"
      "            line allowed), in the unit of -m; the distance is the straight one\n"
      "  -p REAL   first-year occupancy prior of %-34s[0.5]\n",
      output, prior);
  return std::string(purpose) +
         "Options (every one takes a value):\n"
         "  -i FILE   observation file: per year (line) and patch (column), the number of surveys "
         "in\n"
         "            which the patch was found occupied; values on the first line separated by "
         "exactly\n"
         "            one tab or blank, every line ending with a newline              [input.txt]\n"
         "  -J FILE   survey file: surveys made per year and patch, same order; 0 = not surveyed "
         "[J.txt]\n" +
         defaults +
         "  -l REAL   lowest e (first row)                                            [0]\n"
         "  -u REAL   highest e (last row, exactly)                                   [1]\n"
         "  -h REAL   lowest c (first column)                                         [0]\n"
         "  -v REAL   highest c (last column, exactly)                                [1]\n"
         "  -s REAL   grid step on both axes                                          [0.01]\n" +
         ownOptions + balance_help("e values (rows)") + kAdaptiveHelp + kThreadsHelp +
         "  --help    print this text;  --version  print the version, git revision and build type\n"
         "Values: -f, -p, -l and -u from 0 to 1; -m, -d, -h, -v and -n 0 or more (-m 0:\n"
         "isolated patches, but not with -d 0); -s above 0. Another value, or a word that is\n"
         "not an option, ends the run before any work.\n"
         "\n" +
         model_terms_help() +
         "With --colonisation sigmoid the columns are y: -h and -v bound it, -h above 0. Give\n"
         "-f or --detection-by-year, not both. The sidecar records every term not at its default.\n"
         "\n" +
         notes;
}

IsolatedGroups connectivity_groups(const DoubleMatrix& D, const ModelTerms& terms,
                                   unsigned patchCount) {
  return find_isolated_groups(emigration_weighted(D, terms, patchCount), patchCount);
}

GridCellModel::GridCellModel(const SurveyData& data, const DoubleMatrix& D, double f,
                             const ModelTerms& terms, const std::vector<float>& firstYearWeight,
                             std::vector<unsigned char> kept)
    : pressures_(std::in_place, emigration_weighted(D, terms, data.patchCount), data.patchCount),
      emissions_(build_patch_emissions(data, f, terms)) {
  forward_.emplace(*pressures_, emissions_, firstYearWeight, std::move(kept), terms);
  takesLanes_ = forward_->takes_lanes();
}

GridCellModel::GridCellModel(const SurveyData& data, const DoubleMatrix& D, double f,
                             const ModelTerms& terms, const IsolatedGroups& groups, float p,
                             FirstYearPrior prior,
                             std::vector<std::vector<unsigned char>> keptByGroup)
    : emissions_(build_patch_emissions(data, f, terms)) {
  VELQUORN_BUG_CHECK(groups.splits());
  grouped_.emplace(groups, data, emigration_weighted(D, terms, data.patchCount), terms, f, p, prior,
                   std::move(keptByGroup));
  // The groups share the terms, and so the order.
  takesLanes_ = grouped_->forward(0).takes_lanes();
}

StructuredForward& GridCellModel::forward() {
  VELQUORN_BUG_CHECK(forward_.has_value());
  return *forward_;
}

GroupedForward& GridCellModel::groups() {
  VELQUORN_BUG_CHECK(grouped_.has_value());
  return *grouped_;
}

GridCellLanes::GridCellLanes(GridCellModel& model) {
  VELQUORN_BUG_CHECK(model.takes_lanes());
  if (!model.grouped()) {
    passes_.emplace_back(model.forward());
    return;
  }
  GroupedForward& groups = model.groups();
  passes_.reserve(groups.group_count());
  for (std::size_t g = 0; g < groups.group_count(); ++g) passes_.emplace_back(groups.forward(g));
}

void GridCellLanes::log_likelihoods(const double* e, unsigned count, double c,
                                    double* logLikelihood) {
  if (passes_.size() == 1) {
    passes_[0].log_likelihoods(e, count, c, logLikelihood);
    return;
  }
  // Each lane's groups added up as GroupedForward::log_likelihood adds them.
  double group[BatchedForward::kMaxLanes];
  std::fill(logLikelihood, logLikelihood + count, 0.0);
  for (BatchedForward& pass : passes_) {
    pass.log_likelihoods(e, count, c, group);
    for (unsigned l = 0; l < count; ++l) logLikelihood[l] += group[l];
  }
}

unsigned batched_row_lanes(unsigned patchCount) {
  const double vectorBytes = std::ldexp(static_cast<double>(sizeof(double)), patchCount);
  // A pass holds 4 or 8 lanes, however few of them carry rows.
  for (unsigned lanes = BatchedForward::kMaxLanes; lanes >= 4; lanes /= 2)
    if (2.0 * lanes * vectorBytes <= kBatchedRowBytes) return lanes;
  return 1;
}

namespace {

template <class Lanes>
void column_values(Lanes& lanes, double offset, const double* e, unsigned count, double c,
                   double* values) {
  lanes.log_likelihoods(e, count, c, values);
  for (unsigned r = 0; r < count; ++r) values[r] += offset;
}

template <class Lanes>
void rows_values(Lanes& lanes, double offset, const double* e, unsigned count,
                 const std::vector<double>& c, DoubleMatrix& values) {
  double cells[BatchedForward::kMaxLanes];
  for (std::size_t j = 0; j < c.size(); ++j) {
    column_values(lanes, offset, e, count, c[j], cells);
    for (unsigned r = 0; r < count; ++r) values[r][j] = cells[r];
  }
}

}  // namespace

void grid_column_values(BatchedForward& forward, double offset, const double* e, unsigned count,
                        double c, double* values) {
  column_values(forward, offset, e, count, c, values);
}

void grid_rows_values(BatchedForward& forward, double offset, const double* e, unsigned count,
                      const std::vector<double>& c, DoubleMatrix& values) {
  rows_values(forward, offset, e, count, c, values);
}

void grid_column_values(GridCellLanes& lanes, double offset, const double* e, unsigned count,
                        double c, double* values) {
  column_values(lanes, offset, e, count, c, values);
}

void grid_rows_values(GridCellLanes& lanes, double offset, const double* e, unsigned count,
                      const std::vector<double>& c, DoubleMatrix& values) {
  rows_values(lanes, offset, e, count, c, values);
}

int run_grid_estimator(RunContext& ctx, int argc, char** argv, const GridEstimator& estimator) {
  const GridOptions o = parse_grid_options(argc, argv, estimator);
  start_threads(ctx, o.threads);

  ParameterGrid grid;
  SurveyData data;
  DoubleMatrix D;
  std::vector<float> firstYearWeight;
  std::vector<unsigned char> kept;  // empty: every state
  ModelTerms terms;
  IsolatedGroups groups;
  // Where the landscape splits and the groups are computed apart: each group's kept states (empty:
  // every state).
  bool grouped = false;
  std::vector<std::vector<unsigned char>> keptByGroup;
  GridFiles files(ctx, o);
  GridSidecar record;
  run_setup(ctx, [&] {
    grid = build_parameter_grid(o.grid);
    root_print(ctx,
               "Parameters for numerical approximation of the posterior density:\n\tWindow "
               "size=%lf, number of steps=%dx%d\n",
               grid.step, grid.rowCount, grid.columnCount);
    data = read_survey_data(ctx, o.model.observationFile, o.model.surveyFile);
    terms = resolve_model_terms(o.terms, data.patchCount, data.yearCount, o.model.observationFile);
    const Landscape landscape = model_landscape(o.model.layout, o.model.spacing, o.terms,
                                                data.patchCount, o.model.observationFile);
    require_dispersal_memory(data.patchCount);
    D = landscape.dispersal_matrix(o.model.alpha);
    print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    // The groups are found on a weighted copy of D, held beside it for a moment.
    require_memory(dispersal_matrix_bytes(data.patchCount),
                   "the dispersal matrix of " + std::to_string(data.patchCount) +
                       " patches weighted by the sources' areas, beside the dispersal matrix");
    groups = connectivity_groups(D, terms, data.patchCount);
    if (estimator.screened) {
      ScreenedMask screened = screened_states(data, o, terms, groups, keptByGroup);
      print_survey_data(ctx, data);
      root_print(ctx, "Number of states to compute: %lu\n", screened.count);
      grouped = !keptByGroup.empty();
      if (!grouped) kept = std::move(screened.kept);
    } else {
      grouped = groups.splits();
      if (grouped)
        require_group_memory(o.model.observationFile, groups, terms);
      else
        require_cell_memory(o.model.observationFile, data.patchCount, terms);
      print_survey_data(ctx, data);
      print_every_state_count(ctx, data);
    }
    // The groups take their own from the prior.
    if (!grouped)
      firstYearWeight = first_year_weights_by_id(
          data, first_year_priors(terms, o.model.prior, data.patchCount), estimator.prior);
    if (ctx.is_root()) record = run_record(estimator, o, data, terms);
  });
  print_model_terms(ctx, terms);
  if (ctx.is_root() && groups.splits()) {
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), isolated_groups_text(groups).c_str());
    if (!grouped)
      std::fprintf(stderr,
                   "%s: the states the screening keeps are not a product of the groups' own: "
                   "the cells are computed over all %u patches together\n",
                   ctx.program.c_str(), data.patchCount);
  }

  DoubleMatrix table(grid.rowCount, grid.columnCount, 0.0);
  std::optional<GridCellModel> model;
  // The recursion is rescaled every year, so the fixed scale is added here and cannot overflow.
  const double offset = table_offset(estimator.screened, data.yearCount);
  std::string impossible;  // the root's account of a table that is -inf in every cell

  RowRun run;
  run.split = o.split;
  run.console.unbuffered = true;
  run.console.clockAtStart = estimator.clockAtStartLine;
  run.console.rootProgress = true;
  run.console.gather = GatherMarks::kDoneOnce;
  run.console.closing = ClosingLines::kTotalRunningTime;
  run.prepare = [&] {
    if (grouped)
      model.emplace(data, D, o.model.detection, terms, groups, o.model.prior, estimator.prior,
                    std::move(keptByGroup));
    else
      model.emplace(data, D, o.model.detection, terms, firstYearWeight, std::move(kept));
    VELQUORN_BUG_CHECK(model->takes_lanes() == lanes_taken(terms));
    firstYearWeight = {};
  };
  // Rows are e values: up to `lanes` rows of the process's block go through each column's pass
  // together, the first time the kernel asks for one of them. With threads that share each step,
  // one cell at a time; the two give the same numbers to the bit. Groups take the lanes of their
  // largest: a pass of 8 lanes per group measured 2.8 times as fast as the cells one by one on
  // isolated patches (bench/README.md).
  const unsigned widest = grouped ? groups.largest_size() : data.patchCount;
  const unsigned lanes = shares_work(widest) || !lanes_taken(terms) ? 1 : batched_row_lanes(widest);
  std::optional<GridCellLanes> batched;
  DoubleMatrix batch(lanes, grid.columnCount, 0.0);
  unsigned batchFirst = 0, batchCount = 0, blockEnd = 0;
  run.rows = [&](unsigned, unsigned endRow) {
    blockEnd = endRow;
    if (lanes > 1) batched.emplace(*model);
  };
  run.kernel = [&](unsigned i, double* values) {
    if (!batched) {
      for (unsigned j = 0; j < grid.columnCount; ++j)
        values[j] = grid_cell_value(*model, offset, grid.eValues[i], grid.cValues[j]);
      return;
    }
    if (i < batchFirst || i >= batchFirst + batchCount) {
      batchFirst = i;
      batchCount = std::min(lanes, blockEnd - i);
      grid_rows_values(*batched, offset, &grid.eValues[i], batchCount, grid.cValues, batch);
    }
    std::copy(batch[i - batchFirst], batch[i - batchFirst] + grid.columnCount, values);
  };
  run.report = [&](const DoubleMatrix& whole) {
    const double* cells = whole.data();
    if (std::all_of(cells, cells + whole.rows() * whole.columns(), [](double value) {
          return value == -std::numeric_limits<double>::infinity();
        })) {
      impossible = std::string("every cell is -inf: the data are impossible at every (e, ") +
                   column_parameter(terms.form) + ") of the grid";
      const std::string cause =
          impossible_table_cause(o, data, terms, *model, grid, estimator.screened);
      if (!cause.empty()) impossible += "; " + cause;
    }
    // The work memory goes before the table is written.
    batched.reset();
    model.reset();
    std::printf("Total log-likelihood=%.5lf\n", trapezoid_log_total(whole, grid.step));
  };
  run.write = [&](std::FILE* out, const DoubleMatrix& whole) {
    write_rows(out, whole);
    if (files.sidecar != nullptr) write_grid_sidecar(files.sidecar->stream(), record);
  };
  if (o.adaptive) {
    // The functions of the full run's kernel, so that a computed cell holds the value it has
    // there: a column's cells of a pass up to `lanes` at a time, a lone one by itself.
    CellPassRun cells;
    cells.cell = [&](unsigned i, unsigned j) {
      return grid_cell_value(*model, offset, grid.eValues[i], grid.cValues[j]);
    };
    cells.lanes = lanes;
    if (lanes > 1)
      cells.columnCells = [&](unsigned j, const unsigned* rows, unsigned count, double* values) {
        if (!batched) batched.emplace(*model);
        double e[BatchedForward::kMaxLanes];
        for (unsigned k = 0; k < count; ++k) e[k] = grid.eValues[rows[k]];
        grid_column_values(*batched, offset, e, count, grid.cValues[j], values);
      };
    if (!run_adaptive(ctx, *o.adaptive, grid, table, run, cells, record, files)) return 0;
  } else if (!run_rows(ctx, table, run, files.files, *files.table)) {
    return 0;
  }
  if (!impossible.empty()) warn_about_file(ctx, o.outputFile, 0, impossible);
  return 0;
}

}  // namespace velquorn

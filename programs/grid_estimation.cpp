/*
 * Computes a table of log-likelihoods over a grid of e and c values and writes it from the root
 * process. run_grid_estimator parses the options, then builds the grid, the dispersal matrix and
 * the state space, which is either the full one or the states that screen_states keeps. Each
 * process fills its own block of rows in a full-sized table, running one forward recursion per
 * cell. The rows must be gathered before the root integrates and writes the table, since until
 * then no process is sure to hold all of it.
 */
#include "grid_estimation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "dispersal.hpp"
#include "errors.hpp"
#include "hmm_factors.hpp"
#include "output_file.hpp"

namespace velquorn {

unsigned axis_length(double lower, double upper, double step) {
  // A span that is a whole number of steps in decimal, such as 0.29 / 0.01, can come out of the
  // division a hair below that number; it must not lose its last regular row.
  const double steps = (upper - lower) / step;
  // The relative 1e-9 lifts 28.999999999999996 to about 29.00000003, and the added 1 counts the
  // starting point, so the cast gives 30 points rather than 29. A real fraction of a step is still
  // cut off.
  return static_cast<unsigned>(steps + steps * 1e-9 + 1);
}

namespace {

// Multiplies instead of adding the step repeatedly, so rounding errors do not build up along the
// axis. The last point is the upper bound itself: 0 to 1 by 0.3 gives 0, 0.3, 0.6 and 1. The count
// must be at least 1.
std::vector<double> axis_values(unsigned count, double lower, double upper, double step) {
  std::vector<double> values(count);
  for (unsigned i = 0; i + 1 < count; ++i) values[i] = i * step + lower;
  values[count - 1] = upper;
  return values;
}

void check_axis(const char* name, char lowOption, char highOption, double lower, double upper) {
  // Written as a negation so that a NaN bound is refused too. Equal bounds pass and give an axis
  // of one point.
  if (!(upper >= lower))
    throw InputError(std::string("the grid of ") + name + " runs from " + std::to_string(lower) +
                     " (-" + lowOption + ") to " + std::to_string(upper) + " (-" + highOption +
                     "): the upper bound must not be below the lower one");
}

}  // namespace

ParameterGrid build_parameter_grid(double step, double eLow, double eHigh, double cLow,
                                   double cHigh) {
  if (!(step > 0.0))
    throw InputError("the grid step (-s) is " + std::to_string(step) + ": it must be above 0");
  check_axis("e", 'l', 'u', eLow, eHigh);
  check_axis("c", 'h', 'v', cLow, cHigh);
  // Estimated in floating point before anything is cast to unsigned or allocated, because a tiny
  // step would overflow the counts. The defaults, 0 to 1 by 0.01 on both axes, give 101 x 101 =
  // 10201 cells. The negated test also catches a NaN.
  const double cells = ((eHigh - eLow) / step + 1) * ((cHigh - cLow) / step + 1);
  if (!(cells < 1e9))
    throw InputError("the grid step (-s) " + std::to_string(step) + " gives " +
                     std::to_string(cells) + " grid cells: too many to compute");
  ParameterGrid grid;
  grid.step = step;
  grid.rowCount = axis_length(eLow, eHigh, step);
  grid.columnCount = axis_length(cLow, cHigh, step);
  grid.eValues = axis_values(grid.rowCount, eLow, eHigh, step);
  grid.cValues = axis_values(grid.columnCount, cLow, cHigh, step);
  return grid;
}

// On a 2 x 2 grid whose cells all hold v, the four corner weights of 0.25 sum to 1 and the result
// is v + 2 ln(step).
double trapezoid_log_total(const DoubleMatrix& values, double step) {
  const std::size_t rows = values.rows(), columns = values.columns();
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < columns; ++j) largest = std::fmax(largest, values[i][j]);
  if (std::isinf(largest)) return largest;  // -inf: every cell has likelihood 0

  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    const bool edgeRow = i == 0 || i == rows - 1;
    for (std::size_t j = 0; j < columns; ++j) {
      const bool edgeColumn = j == 0 || j == columns - 1;
      // A cell's weight is the product of its row and column weights, 0.5 at an end and 1 inside,
      // hence 0.25 at a corner and 0.5 along an edge.
      const double w = edgeRow && edgeColumn ? 0.25 : (edgeRow || edgeColumn ? 0.5 : 1.0);
      total += w * std::exp(values[i][j] - largest);
    }
  }
  return std::log(total) + largest + (std::log(step) + std::log(step));
}

// Walks the candidate ids upward and keeps those whose score reaches the threshold, so a limit
// takes the lowest qualifying ids, not the best scores. A limit of 0 or below sets no limit.
ScreenedStates screen_states(const SurveyData& data, double f, double threshold, long limit,
                             std::size_t capacity) {
  const unsigned n = data.patchCount;
  unsigned k = 0;
  for (unsigned i = 0; i < n; ++i)
    if (data.varies[i] == 1) ++k;
  // Every patch read varies, so the candidate ids run over all N patches.
  VELQUORN_BUG_CHECK(k == n && k <= 30);
  const unsigned candidates = static_cast<unsigned>(std::pow(2.0, k));
  const unsigned long wanted = limit == 0 ? candidates : static_cast<unsigned long>(limit);

  ScreenedStates result;
  result.bestScore = -std::numeric_limits<double>::infinity();
  std::vector<int> kept;
  std::vector<int> vector(n);
  std::size_t count = 0;
  for (unsigned g = 0; g < candidates; ++g) {
    // Stopping here leaves later candidates out of bestScore. The caller reads bestScore only when
    // nothing was kept, and in that case every candidate has been scored.
    if (limit >= 0 && count == wanted) break;
    // Unpacks the id with patch 0 as the highest bit: with 3 patches, id 4 gives 1, 0, 0 and id 1
    // gives 0, 0, 1.
    for (unsigned i = 0; i < n; ++i)
      vector[i] = static_cast<int>(
          (g / static_cast<unsigned>(std::pow(2.0, static_cast<double>(k - 1 - i)))) % 2);
    double score = 0.0;
    for (unsigned t = 0; t < data.yearCount; ++t)
      score += ylik(data.detections, data.surveys, static_cast<int>(t), n, vector.data(), f);
    if (score > result.bestScore) result.bestScore = score;
    // A NaN score fails this comparison and the one above, so it is neither kept nor taken as the
    // best.
    if (!(score >= threshold)) continue;
    // Reached only when one more state qualifies than fits, so exactly `capacity` states still
    // count as a complete result.
    if (count == capacity) {
      result.complete = false;
      break;
    }
    kept.insert(kept.end(), vector.begin(), vector.end());
    ++count;
  }
  result.states = IntMatrix(count, n);
  std::copy(kept.begin(), kept.end(), result.states.data());
  return result;
}

namespace {

struct GridOptions {
  // The inverse of the -m value, so this default equals -m 400.
  double alpha = 0.0025;
  float prior = 0.5f;
  double spacing = 100.0;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::string outputFile;
  double step = 0.01;
  double eLow = 0.0, eHigh = 1.0;
  double cLow = 0.0, cHigh = 1.0;
  double detection = 1.0;
  double threshold = 0.0;  // -t
  long stateLimit = 0;     // -n
};

// Starts from the defaults, with the output name taken from the estimator, and lets the options
// overwrite them. The estimators share this switch; the option string tells the parser which
// letters belong to the program at hand.
GridOptions parse_grid_options(int argc, char** argv, const GridEstimator& estimator) {
  GridOptions o;
  o.outputFile = estimator.defaultOutput;
  parse_options(argc, argv, estimator.optionString, OptionErrors::kStandard,
                [&](int option, const char* value) {
                  switch (option) {
                    case 'm': o.alpha = 1.0 / real_option(value); break;
                    case 'p': o.prior = static_cast<float>(real_option(value)); break;
                    case 'd': o.spacing = real_option(value); break;
                    case 'i': o.observationFile = value; break;
                    case 'J': o.surveyFile = value; break;
                    case 'o': o.outputFile = value; break;
                    case 's': o.step = real_option(value); break;
                    case 'l': o.eLow = real_option(value); break;
                    case 'u': o.eHigh = real_option(value); break;
                    case 'h': o.cLow = real_option(value); break;
                    case 'v': o.cHigh = real_option(value); break;
                    case 'f': o.detection = real_option(value); break;
                    case 't': o.threshold = real_option(value); break;
                    case 'n': o.stateLimit = integer_option(value); break;
                    default: std::abort();
                  }
                },
                estimator.help);
  return o;
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The kept states and their weights, with the count line from every process. Refuses a screening
// that keeps no state, or more than the dense matrices can hold.
StateSpace screened_state_space(const SurveyData& data, const GridOptions& o,
                                FirstYearPrior prior) {
  const unsigned kMaxScreenedPatches = 30;  // candidate ids are ints
  // Checked before screen_states, which treats more than 30 patches as a bug rather than as bad
  // input.
  if (data.patchCount > kMaxScreenedPatches)
    throw_input_error(o.observationFile, 0,
                      std::to_string(data.patchCount) +
                          " patches are more than the screening can enumerate: it takes at most " +
                          std::to_string(kMaxScreenedPatches) + " patches");
  ScreenedStates screened =
      screen_states(data, o.detection, o.threshold, o.stateLimit, kMaxDenseStates);
  if (!screened.complete)
    throw_input_error(o.observationFile, 0,
                      "more than " + std::to_string(kMaxDenseStates) +
                          " occupancy states reach the screening threshold (-t) " +
                          number_text(o.threshold) +
                          ", more than the exact computation can hold: raise -t or keep fewer "
                          "states with -n");
  if (screened.states.rows() == 0) {
    std::string best = std::isinf(screened.bestScore)
                           ? std::string("no state's score is a number")
                           : "the best score, a state's detection likelihood summed over the " +
                                 std::to_string(data.yearCount) + " years, is " +
                                 number_text(screened.bestScore);
    throw_input_error(o.observationFile, 0,
                      "no occupancy state reaches the screening threshold (-t) " +
                          number_text(o.threshold) + ": " + best);
  }
  // The 3 matches the S x S matrices that each process allocates for the grid: transition,
  // extinction and colonisation.
  require_dense_matrices(o.observationFile, screened.states.rows(), 3);

  StateSpace space;
  space.varyingCount = data.patchCount;
  space.stateCount = static_cast<unsigned>(screened.states.rows());
  space.states = std::move(screened.states);
  std::printf("Number of states to compute: %d\n", space.stateCount);
  space.firstYearWeight = first_year_weights(data, space.states, o.prior, prior);
  return space;
}

}  // namespace

int run_grid_estimator(RunContext& ctx, int argc, char** argv, const GridEstimator& estimator) {
  const GridOptions o = parse_grid_options(argc, argv, estimator);

  ParameterGrid grid;
  SurveyData data;
  DoubleMatrix D;
  StateSpace space;
  // Declared outside the setup so that the root's open file lasts until the table is written; it
  // stays empty on the other processes.
  std::optional<OutputFile> output;
  run_setup(ctx, [&] {
    grid = build_parameter_grid(o.step, o.eLow, o.eHigh, o.cLow, o.cHigh);
    root_print(ctx,
               "Parameters for numerical approximation of the posterior density:\n\tWindow "
               "size=%lf, number of steps=%dx%d\n",
               grid.step, grid.rowCount, grid.columnCount);
    data = read_survey_data(ctx, o.observationFile, o.surveyFile);
    D = build_dispersal_matrix(data.patchCount, o.alpha, o.spacing);
    print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    if (estimator.screened) {
      space = screened_state_space(data, o, estimator.prior);
      print_survey_data(ctx, data);
      root_print(ctx, "Number of states to compute: %d\n", space.stateCount);
    } else {
      require_dense_state_matrices(o.observationFile, data.patchCount, 3);
      space = build_state_space(data, o.prior, estimator.prior);
      print_survey_data(ctx, data);
      print_state_counts(ctx, data, space.stateCount);
    }
    // Found out now rather than after the whole grid: an output file that cannot be created.
    if (ctx.is_root()) output.emplace(o.outputFile);
  });

  DoubleMatrix table(grid.rowCount, grid.columnCount, 0.0);
  std::setbuf(stdout, nullptr);
  if (estimator.clockAtStartLine) ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);

  const RowBlock block = row_block(ctx.rank, ctx.processCount, grid.rowCount);
  {
    const std::size_t S = space.stateCount;
    std::vector<double> T(S * S), extinction(S * S), colonisation(S * S), work;
    const EmissionTable emissions = build_emission_table(data, space.states, o.detection);
    // The recursion is rescaled every year, so the fixed scale is added here and cannot overflow.
    const double offset =
        (estimator.offsetPerYear * data.yearCount - estimator.offsetConstant) * std::log(10.0);
    for (unsigned i = block.firstRow; i < block.endRow; ++i) {
      for (unsigned j = 0; j < grid.columnCount; ++j) {
        // A single year has no transition to make, so T keeps its zeros.
        if (data.yearCount > 1)
          build_transition_matrix(T.data(), extinction.data(), colonisation.data(), space.states, D,
                                  grid.eValues[i], grid.cValues[j]);
        table[i][j] = forward_log_likelihood(T.data(), emissions, space.firstYearWeight, work) + offset;
      }
      if (ctx.is_root()) {
        // Counts the rows of the root's own block, not of the grid: 5 rows done in a block of 10
        // print 50.00%.
        float done = static_cast<float>(i + 1 - block.firstRow);
        std::printf("%.2f%% done\n",
                    static_cast<double>(done) * 100.0 / (block.endRow - block.firstRow));
      }
    }
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  gather_rows(ctx, table, block, GatherMarks::kDoneOnce);
  if (!ctx.is_root()) return 0;

  // The offset added to each cell is still contained in this total.
  std::printf("Total log-likelihood=%.5lf\n", trapezoid_log_total(table, grid.step));
  std::printf("Writing output in file %s... ", o.outputFile.c_str());
  write_rows(output->stream(), table);
  output->commit();
  std::printf("done\n Total running time: %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace velquorn

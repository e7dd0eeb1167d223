#include "scenario_driver.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "model_console.hpp"
#include "model_memory.hpp"
#include "number_reader.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "row_run.hpp"
#include "run_files.hpp"
#include "scenario.hpp"
#include "scenario_operators.hpp"
#include "simulated_state_lists.hpp"
#include "state_list_file.hpp"
#include "state_simulation.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

namespace {

// -r and -w name one state-list file; the read mode is on once -r has appeared.
struct StateListOptions {
  std::string file = "piall.txt";
  bool read = false;
};

bool take_state_list_option(StateListOptions& o, int option, const char* value) {
  if (option != 'r' && option != 'w') return false;
  o.file = value;
  if (option == 'r') o.read = true;
  return true;
}

// Every process: "Reading observations from file %s... ", the list, "nstates=%d\n"; the root's
// warning about values that are not read.
IntMatrix read_announced_state_list(const RunContext& ctx, const std::string& path,
                                    unsigned patchCount) {
  std::printf("Reading observations from file %s... ", path.c_str());
  std::string warning;
  IntMatrix list = read_state_list(path, patchCount, &warning);
  std::printf("nstates=%d\n", static_cast<int>(list.rows()));
  if (!warning.empty()) warn_about_file(ctx, path, 0, warning);
  return list;
}

// The steps over a list, refused (InputError: `file`, `what`) when its nested pairs cannot be held.
std::unique_ptr<ListYear> held_list_year(const IntMatrix& list, const DoubleMatrix& D,
                                         const std::string& file, const std::string& what) {
  const NestedPairs pairs = count_nested_pairs(list, file, what);
  require_list_year_memory(pairs, file, what);
  return std::make_unique<ListYear>(list, D, pairs);
}

// The steps over a list read with -r, refused when its nested pairs cannot be held.
std::unique_ptr<ListYear> read_list_year(const std::string& path, const IntMatrix& list,
                                         const DoubleMatrix& D) {
  return held_list_year(list, D, path, "the state list");
}

// The steps over all 2^N vectors: the pressure table, the year's work vector and the caller's
// vectors (the weights, the vector after the change and the one of a grid point) must fit.
void require_full_space(const std::string& observationFile, unsigned N) {
  require_operator_memory(observationFile, N, FullSpaceYear::vectors_needed(3));
}

// A simulated list: refused when its nested pairs cannot be held, counted on every process, and
// written by the root to its file, which is put in place with the table.
std::unique_ptr<ListYear> announce_and_save_simulated_list(const RunContext& ctx, OutputFile* file,
                                                           const IntMatrix& list,
                                                           const DoubleMatrix& D) {
  auto year = held_list_year(list, D, "the simulated state list", "its distinct vectors");
  const long long n = static_cast<long long>(list.rows());
  std::printf("Number of states to compute: %lld; total matrix size: %lld\n", n, n * n);
  if (ctx.is_root()) {
    std::printf("Writing list of occupancy states in file %s\n", file->path().c_str());
    write_state_list(file->stream(), list);
  }
  return year;
}

// The files of a scenario run: the value file and a list read with -r, the table and a list to
// write with -w. Checked and opened by the root before any process reads.
struct ScenarioFiles {
  RunOutputs files;
  OutputFile* table = nullptr;
  OutputFile* list = nullptr;  // a simulated list's file

  ScenarioFiles(RunContext& ctx, const ScenarioOptions& o, const StateListOptions& stateList,
                bool simulated) {
    declare_survey_inputs(files, o.observationFile, nullptr, o.layout);
    if (stateList.read) files.add_input("-r", stateList.file);
    table = &files.add_output("-o", o.outputFile);
    if (simulated && !stateList.read) list = &files.add_output("-w", stateList.file);
    open_outputs_on_root(ctx, files);
  }
};

double total(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

std::vector<double> as_doubles(const std::vector<float>& w) { return {w.begin(), w.end()}; }

// An empty grid leaves the simulation only the vector drawn from the observation values.
void note_empty_grid(const RunContext& ctx, const char* what) {
  if (ctx.is_root())
    std::fprintf(stderr,
                 "%s: note: -s 0 gives no %s: the state list is the single vector drawn from the "
                 "observation values\n",
                 ctx.program.c_str(), what);
}

// mantissa x 2^exponent as a double: infinite or 0 beyond the double range.
double scaled_value(double mantissa, long exponent) {
  const long bound = 1L << 20;
  return std::ldexp(mantissa, static_cast<int>(exponent < -bound  ? -bound
                                               : exponent > bound ? bound
                                                                  : exponent));
}

// ln(mantissa x 2^exponent): the logarithm of the value itself wherever it is a normal double, so
// that the result does not depend on how the power was scaled.
double scaled_log(double mantissa, long exponent) {
  const double value = scaled_value(mantissa, exponent);
  if (exponent == 0 || mantissa == 0.0 || (std::isfinite(value) && std::fabs(value) >= DBL_MIN))
    return std::log(value);
  return std::log(mantissa) + static_cast<double>(exponent) * std::log(2.0);
}

// --log on the exact programs: natural logarithms, taken from the rescaled recursion, so that a
// likelihood far below the range of a double still has its logarithm.
const int kLogOption = 256;

std::vector<LongOption> log_option(bool simulated) {
  if (simulated) return {};
  return {{"log", kLogOption, false}};
}

// --log of the exact programs, the patch layout's options (--source-direction only where there
// is an outside source) and --balance.
std::vector<LongOption> scenario_long_options(bool simulated, bool withSource) {
  std::vector<LongOption> options = log_option(simulated);
  for (const LongOption& option : patch_layout_options(withSource)) options.push_back(option);
  options.push_back(balance_option());
  return options;
}

// "%.17g\t" logarithms, a newline after each row.
void write_log_rows(std::FILE* out, const DoubleMatrix& table) {
  for (std::size_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns(); ++column)
      std::fprintf(out, "%.17g\t", table[row][column]);
    std::fprintf(out, "\n");
  }
}

// -x is declared by the exact die-off program but selects nothing.
[[noreturn]] void refuse_as_unknown(int option) {
  std::fprintf(stderr, "Unknown option `-%c'.\n", option);
  throw RunExit{1};
}

// ---- Die-off ----

struct DieOffOptions {
  ScenarioOptions scenario{"lh_dieoff.txt"};  // -s, -l, -u: the die-off factors
  StateListOptions stateList;
  bool logValues = false;                          // --log
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance
};

// The options both drivers take: --log, the scenario's, --balance and the state list's.
template <class Options>
bool take_driver_option(Options& o, int option, const char* value) {
  if (option == kLogOption) {
    o.logValues = true;
    return true;
  }
  return take_scenario_option(o.scenario, option, value) || take_balance_option(o.split, option) ||
         take_state_list_option(o.stateList, option, value);
}

DieOffOptions parse_dieoff(int argc, char** argv, bool simulated, const char* help) {
  DieOffOptions o;
  parse_options(
      argc, argv, simulated ? "b:a:e:c:m:p:d:i:o:s:l:r:u:w:" : "b:a:e:c:m:p:d:i:o:s:l:r:u:x:",
      scenario_long_options(simulated, false), OptionErrors::kStandard,
      [&](int option, const char* value) {
        if (take_driver_option(o, option, value)) return;
        if (option == 'x') refuse_as_unknown(option);
        std::abort();
      },
      help);
  check_scenario_option_values(o.scenario);
  return o;
}

}  // namespace

double dieoff_factor_likelihood(ScenarioYear& year, const ScenarioOptions& o,
                                const ScaledVector& after, double factor, bool logValues) {
  year.set_dynamics({capped_extinction(o.e, factor), {o.c * factor, nullptr}});
  std::vector<double> v = after.values;
  long exponent = after.exponent;
  backward_years(year, o.before, 1.0, logValues, v, exponent);
  return logValues ? scaled_log(total(v), exponent) : total(v);
}

int run_dieoff_driver(RunContext& ctx, int argc, char** argv, StateListSource source,
                      const char* help) {
  const bool simulated = source == StateListSource::kSimulated;
  DieOffOptions options = parse_dieoff(argc, argv, simulated, help);
  const ScenarioOptions& o = options.scenario;
  const StateListOptions& stateList = options.stateList;
  const bool logValues = options.logValues;

  IntMatrix list;
  std::vector<float> w;
  DoubleMatrix D;
  std::vector<double> factors;
  std::unique_ptr<ScenarioYear> year;
  run_setup(ctx, [&] { check_scenario_options(o); });
  ScenarioFiles files(ctx, o, stateList, simulated);
  run_setup(ctx, [&] {
    root_print(ctx, "%d years before increased die-off, %d years after increased die-off\n",
               o.before, o.after);
    unsigned N = 0;
    NumberReader reader = open_patch_values(ctx, o.observationFile, N);
    const std::vector<double> q = read_patch_values(reader, N);
    warn_values_outside_probability(ctx, o.observationFile, q, false);
    for (double value : q) root_print(ctx, "%lf\t", value);
    root_print(ctx, "\n");

    factors = log_spaced_axis(o.gridCount, o.gridLow, o.gridHigh);
    set_up_scenario_landscape(options.scenario, N);
    D = scenario_dispersal_matrix(o, N);
    print_dispersal_matrix(ctx, "Migration matrix:", D);

    if (stateList.read) {
      list = read_announced_state_list(ctx, stateList.file, N);
      if (!simulated) write_state_list(stdout, list);
      year = read_list_year(stateList.file, list, D);
    } else if (simulated) {
      if (factors.empty()) note_empty_grid(ctx, "die-off factor");
      restart_unseeded_draws();
      list = simulate_dieoff_states(o, factors, D, q, stdout);
      year = announce_and_save_simulated_list(ctx, files.list, list, D);
    } else {
      require_full_space(o.observationFile, N);
      year = std::make_unique<FullSpaceYear>(D, N);
    }
    std::printf("Start computing proba of observation in first year\n");
    w = year->state_count() == list.rows() ? observation_weights(list, q)
                                           : observation_weights_by_id(N, q);
  });

  DoubleMatrix likelihoods(factors.size(), 1, 0.0);
  ScaledVector after;
  RowRun run;
  run.split = options.split;
  run.console.gather = GatherMarks::kProcDone;
  run.prepare = [&] {
    // The a years after the die-off are the same for every factor, so the column recursion from
    // w takes them once. Rescaled only for logarithms.
    year->set_dynamics({capped_extinction(o.e), {o.c, nullptr}});
    after.values = as_doubles(w);
    backward_years(*year, o.after, 1.0, logValues, after.values, after.exponent);
  };
  run.kernel = [&](unsigned g, double* value) {
    *value = dieoff_factor_likelihood(*year, o, after, factors[g], logValues);
    if (simulated) std::printf("Lik[%d]=%lf\n", static_cast<int>(g), *value);
  };
  // One line of tab-ended values and no newline at all.
  run.write = [&](std::FILE* out, const DoubleMatrix& table) {
    for (std::size_t g = 0; g < table.rows(); ++g) {
      const double value = table[g][0];
      if (logValues)
        std::fprintf(out, "%.17g\t", value);
      else
        std::fprintf(out, "%.20lf\t", simulated ? std::log(value) : value);
    }
  };
  run_rows(ctx, likelihoods, run, files.files, *files.table);
  return 0;
}

namespace {

// ---- Habitat loss ----

struct LossOptions {
  ScenarioOptions scenario{"lh_loss.txt"};  // -s, -l, -u: the source strengths
  int distanceCount = 20;
  double distanceLow = 200.0, distanceHigh = 4000.0;
  StateListOptions stateList;
  bool logValues = false;                          // --log
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance
};

LossOptions parse_loss(int argc, char** argv, bool simulated, const char* help) {
  LossOptions o;
  parse_options(
      argc, argv,
      simulated ? "b:a:e:c:m:p:d:i:o:s:v:l:u:L:U:r:w:" : "b:a:e:c:m:p:d:i:o:s:v:l:u:L:U:",
      scenario_long_options(simulated, true), OptionErrors::kStandard,
      [&](int option, const char* value) {
        if (take_driver_option(o, option, value)) return;
        switch (option) {
          case 'v':
            o.distanceCount = static_cast<int>(integer_option("-v", value, 0, INT_MAX));
            break;
          case 'L': o.distanceLow = real_option("-L", value, kNotNegative); break;
          case 'U': o.distanceHigh = real_option("-U", value, kNotNegative); break;
          default: std::abort();
        }
      },
      help);
  check_scenario_option_values(o.scenario);
  // The source row weighs the source at each distance of the axis.
  require_defined_dispersal(o.scenario.alpha, o.distanceLow, "-L");
  require_defined_dispersal(o.scenario.alpha, o.distanceHigh, "-U");
  return o;
}

// Every year's matrix and the product of the two regimes are scaled by 100.
const double kProductScale = 100.0;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

// What every process builds before the habitat-loss grid: the axes, the landscape with its source
// row, the steps over all 2^N vectors or over a state list, the observation weights and the table.
struct LossModel {
  IntMatrix list;  // the simulated program's state list
  std::vector<float> w;
  DoubleMatrix D;
  std::vector<double> strengths, distances;
  DoubleMatrix table;
  std::unique_ptr<FullSpaceYear> fullYear;
  std::unique_ptr<ListYear> listYear;
};

// The set-up step of a habitat-loss run on every process, with its console; `listFile` takes a
// simulated list.
void set_up_loss(const RunContext& ctx, LossOptions& options, bool simulated, OutputFile* listFile,
                 LossModel& m) {
  const ScenarioOptions& o = options.scenario;
  const StateListOptions& stateList = options.stateList;
  root_print(ctx, "%d years before habitat loss, %d years after the loss\n", o.before, o.after);
  unsigned N = 0;
  NumberReader reader = open_patch_values(ctx, o.observationFile, N);
  root_print(ctx, "Reading observations from file %s... ", o.observationFile.c_str());
  const std::vector<double> q = read_patch_values(reader, N);
  root_print(ctx, "done\n");
  warn_values_outside_probability(ctx, o.observationFile, q, false);
  auto weigh_list = [&] {
    std::printf("Start computing proba of observation in first year\n");
    m.w = observation_weights(m.list, q);
  };

  if (!simulated) {
    require_full_space(o.observationFile, N);
    std::printf("Start computing proba of observation in first year\n");
    m.w = observation_weights_by_id(N, q);
  }

  set_up_scenario_landscape(options.scenario, N);
  m.D = scenario_dispersal_matrix(o, N, true);
  if (!simulated) m.fullYear = std::make_unique<FullSpaceYear>(m.D, N);

  print_dispersal_matrix(ctx, "Migration matrix:", m.D);
  m.strengths = log_spaced_axis(o.gridCount, o.gridLow, o.gridHigh);
  m.distances = linear_axis(options.distanceCount, options.distanceLow, options.distanceHigh);
  // The simulated program keeps logarithms: a point no process computed stays ln 0.
  m.table = DoubleMatrix(m.strengths.size(), m.distances.size(), simulated ? -HUGE_VAL : 0.0);

  if (simulated) {
    if (stateList.read) {
      m.list = read_announced_state_list(ctx, stateList.file, N);
      m.listYear = read_list_year(stateList.file, m.list, m.D);
    } else {
      if (m.strengths.empty()) note_empty_grid(ctx, "source strength");
      restart_unseeded_draws();
      m.list = simulate_loss_states(o, m.strengths, m.distances, m.D, q, stdout);
      m.listYear = announce_and_save_simulated_list(ctx, listFile, m.list, m.D);
    }
    weigh_list();
    for (std::size_t x = 0; x < m.list.rows(); ++x) {
      for (unsigned j = 0; j < N; ++j) std::printf("%d\t", m.list[x][j]);
      std::printf(": %lf\n", static_cast<double>(m.w[x]));
    }
  }
}

// The source's pressure on each patch: its strength times the dispersal weight of the source row
// at `distance`, written into row N of D.
std::vector<double> source_pressures(DoubleMatrix& D, const ScenarioOptions& o, double strength,
                                     double distance) {
  const unsigned N = static_cast<unsigned>(D.columns());
  write_scenario_source_row(D, o, distance);
  std::vector<double> source(N);
  for (unsigned k = 0; k < N; ++k) source[k] = strength * D[N][k];
  return source;
}

}  // namespace

double loss_point_likelihood(ScenarioYear& year, DoubleMatrix& D, const ScenarioOptions& o,
                             const ScaledVector& after, double strength, double distance,
                             bool logValues) {
  // 1' (E C_s)^b (E C)^a w, the source years first.
  const std::vector<double> source = source_pressures(D, o, strength, distance);
  year.set_dynamics({capped_extinction(o.e), {o.c, source.data()}});
  std::vector<double> v = after.values;
  long exponent = after.exponent;
  backward_years(year, o.before, 1.0, logValues, v, exponent);
  return logValues ? scaled_log(total(v), exponent) : total(v);
}

ListLossPoint list_loss_point(ListYear& year, DoubleMatrix& D, const ScenarioOptions& o,
                              const ScaledVector& reachAfter, const ScaledVector& totalAfter,
                              double strength, double distance) {
  // The row 1' (100 E C_s)^b, then its products with the baseline columns: the sum of the
  // power, the probability of reaching the final vector and the sum of the whole product, each
  // scaled by 100.
  const std::vector<double> source = source_pressures(D, o, strength, distance);
  year.set_dynamics({capped_extinction(o.e), {o.c, source.data()}});
  ListLossPoint point;
  point.colonisationSum = year.colonisation_sum();
  point.yearSum = kProductScale * year.year_sum();
  std::vector<double> v(year.state_count(), 1.0);
  long exponent = 0;
  forward_years(year, o.before, kProductScale, true, v, exponent);
  point.powerSum = scaled_value(total(v), exponent);
  point.logValue =
      scaled_log(kProductScale * dot(v, reachAfter.values), exponent + reachAfter.exponent);
  point.totalSum =
      scaled_value(kProductScale * dot(v, totalAfter.values), exponent + totalAfter.exponent);
  return point;
}

int run_loss_driver(RunContext& ctx, int argc, char** argv, StateListSource source,
                    const char* help) {
  const bool simulated = source == StateListSource::kSimulated;
  LossOptions options = parse_loss(argc, argv, simulated, help);
  const ScenarioOptions& o = options.scenario;
  const StateListOptions& stateList = options.stateList;
  const bool logValues = options.logValues;

  LossModel m;
  run_setup(ctx, [&] { check_scenario_options(o); });
  ScenarioFiles files(ctx, o, stateList, simulated);
  run_setup(ctx, [&] { set_up_loss(ctx, options, simulated, files.list, m); });

  ScenarioYear& year = m.listYear ? static_cast<ScenarioYear&>(*m.listYear) : *m.fullYear;
  // The a years after the loss, the same for every grid point, taken once by column recursions:
  // from w (exact), or (simulated) from the final vector and from all ones, each year's matrix
  // scaled by 100 and every vector kept in range by its own power of 2.
  ScaledVector after, reachAfter, totalAfter;
  RowRun run;
  run.split = options.split;
  run.console.gather = GatherMarks::kDonePerMessage;
  run.prepare = [&] {
    const std::size_t n = year.state_count();
    year.set_dynamics({capped_extinction(o.e), {o.c, nullptr}});
    if (simulated) {
      reachAfter.values.assign(n, 0.0);
      reachAfter.values[n - 1] = 1.0;  // the final vector, the last of the list
      totalAfter.values.assign(n, 1.0);
      backward_years(year, o.after, kProductScale, true, reachAfter.values, reachAfter.exponent);
      backward_years(year, o.after, kProductScale, true, totalAfter.values, totalAfter.exponent);
    } else {
      // Rescaled only for logarithms.
      after.values = as_doubles(m.w);
      backward_years(year, o.after, 1.0, logValues, after.values, after.exponent);
    }
  };
  run.kernel = [&](unsigned i, double* values) {
    if (!simulated) {
      for (std::size_t j = 0; j < m.distances.size(); ++j)
        values[j] =
            loss_point_likelihood(year, m.D, o, after, m.strengths[i], m.distances[j], logValues);
      return;
    }
    std::printf("K[%d]=%lf:\t", static_cast<int>(i), m.strengths[i]);
    for (std::size_t j = 0; j < m.distances.size(); ++j) {
      const ListLossPoint point = list_loss_point(*m.listYear, m.D, o, reachAfter, totalAfter,
                                                  m.strengths[i], m.distances[j]);
      values[j] = point.logValue;
      std::printf("d[%d]=%lf\t", static_cast<int>(j), m.distances[j]);
      std::printf("LLik[%d][%d]=%lf (SKc=%lf, SK=%lf, SKpow=%lf, Stotpow=%lf), \n",
                  static_cast<int>(i), static_cast<int>(j), point.logValue, point.colonisationSum,
                  point.yearSum, point.powerSum, point.totalSum);
    }
  };
  if (logValues) run.write = write_log_rows;
  run_rows(ctx, m.table, run, files.files, *files.table);
  return 0;
}

}  // namespace velquorn

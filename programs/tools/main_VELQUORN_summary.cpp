// VELQUORN_summary: the posterior of (e, c) from a grid estimator's log-likelihood table: the
// maximum, the means, standard deviations and credible intervals, the marginal likelihood, the
// checks on the window and the step, and the files that R, Python and the forecast program read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "number_reader.hpp"
#include "output_file.hpp"
#include "parameter_grid.hpp"
#include "posterior_summary.hpp"
#include "run_files.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"

using namespace velquorn;

namespace {

const int kScreenedOption = 256;
const int kCsvOption = 257;
const int kForecastOption = 258;
const int kJsonOption = 259;

const char* const kHelp = R"(Usage: VELQUORN_summary [options]
The posterior of (e, c) under a flat prior over the grid window, from the log-likelihood table of
VELQUORN_MPI or VELQUORNA_MPI: the maximum-posterior cell, the mean, standard deviation and 95 %
credible interval of e and of c (trapezoid marginals), and the log marginal likelihood. Give the
observation file of the run that wrote the table. The grid options and --screened not given are
taken from TABLE.grid, the sidecar the estimator writes beside its table; a given one that
contradicts it is refused, and so is an observation file of another number of patches or years
than the one it records (one of other bytes is read with a warning). A table without a sidecar
needs the grid options of its run (the defaults below otherwise). Runs on one process.

Options (every one but --screened takes a value):
  -q FILE   log-likelihood table of the estimator (its -o)                  [loglik.txt]
  -i FILE   observation file of that run (for Y, its number of lines)       [input.txt]
  -l REAL   lowest e of that run (first row)                                [0]
  -u REAL   highest e of that run (last row, exactly)                       [1]
  -h REAL   lowest c of that run (first column)                             [0]
  -v REAL   highest c of that run (last column, exactly)                    [1]
  -s REAL   grid step of that run                                           [0.01]
  --screened
            the table was written by VELQUORNA_MPI: its offset is (24 Y - 8) ln 10, not
            VELQUORN_MPI's (15 Y - 5) ln 10
  --csv FILE
            also write a CSV for R or Python: header "e,c,loglik,posterior", then one line per
            cell, row by row: e, c, the log-likelihood without the offset (-Inf where the data
            are impossible) and, in the column "posterior", the posterior density at the node
            (its integral over the window is 1; not the cell's probability)
  --json FILE
            also write every number and warning of the summary as JSON, for a script: the
            grid, the offset, the maximum, the mean, sd and 95 % interval of e and c, the log
            marginal likelihood, the estimated share beyond each side that can be widened, the
            summaries at twice the step, the warnings' texts, and "adaptive": the sidecar's
            --adaptive settings and count of computed cells (null for a table of every cell)
  --forecast-table FILE
            also write the posterior table of VELQUORN_future_MPI (give it with -q FILE and
            -u equal to -s here): weights on e = i s, c = j s from 0, zero below -l and -h,
            such that the forecast draws each cell with its posterior mass; needs -l and -h
            whole numbers of steps and both axes one step apart to the end
  --help    print this text;  --version  print the version, git revision and build type
Values: -l and -u from 0 to 1, -h and -v 0 or more, -s above 0. Another value, or a word that
is not an option, ends the run before any work.

Prints the summary on standard output; warns on standard error when more than 1 % of the
marginal posterior of e or c is estimated to lie beyond a side of the window that can be widened
(from the marginal's density and slope at that side: naming the side, the share and the bound to
move; e = 0, e = 1 and c = 0 are the parameters' own bounds), and when the means or 95 % intervals
move by more than a tenth of the step when the same table is read at twice the step (the step is
too coarse). No file is written when the input is wrong. A table of the estimators' --adaptive
(its sidecar says so) holds -inf in the cells they did not compute: cells of zero posterior, as
the checks read them too; standard error then says how many cells were computed.
)";

struct Options {
  std::string tableFile = "loglik.txt";
  std::string observationFile = "input.txt";
  GridBounds bounds;
  GivenOptions given;  // which of the grid options were given
  bool screened = false;
  std::string csvFile;
  std::string forecastFile;
  std::string jsonFile;
  std::optional<AdaptiveRecord> adaptive;  // the sidecar's, for a table of --adaptive
};

Options parse(int argc, char** argv) {
  Options o;
  parse_options(
      argc, argv, "q:i:l:u:h:v:s:",
      {{"screened", kScreenedOption, false},
       {"csv", kCsvOption},
       {"forecast-table", kForecastOption},
       {"json", kJsonOption}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        if (option < 128) o.given.insert(static_cast<char>(option));
        switch (option) {
          case 'q': o.tableFile = value; break;
          case 'i': o.observationFile = value; break;
          case 'l': o.bounds.eLow = real_option("-l", value, kProbability); break;
          case 'u': o.bounds.eHigh = real_option("-u", value, kProbability); break;
          case 'h': o.bounds.cLow = real_option("-h", value, kNotNegative); break;
          case 'v': o.bounds.cHigh = real_option("-v", value, kNotNegative); break;
          case 's': o.bounds.step = real_option("-s", value, kAboveZero); break;
          case kScreenedOption: o.screened = true; break;
          case kCsvOption: o.csvFile = value; break;
          case kForecastOption: o.forecastFile = value; break;
          case kJsonOption: o.jsonFile = value; break;
          default: std::abort();
        }
      },
      kHelp);
  return o;
}

void print_summary(const Options& o, const GridPosterior& p, unsigned years, double offset) {
  const ParameterGrid& g = p.grid;
  std::printf("Posterior of (e, c) from %s, flat prior over the window:\n", o.tableFile.c_str());
  std::printf("\tgrid %ux%u, e from %g to %g, c from %g to %g, step %g\n", g.rowCount,
              g.columnCount, g.eValues.front(), g.eValues.back(), g.cValues.front(),
              g.cValues.back(), g.step);
  std::printf("\toffset removed: %s ln 10 = %.6f, Y = %u lines of %s\n",
              table_offset_text(o.screened).c_str(), offset, years, o.observationFile.c_str());
  std::printf("Maximum posterior: e=%.6g c=%.6g log-likelihood=%.6f\n", g.eValues[p.mapRow],
              g.cValues[p.mapColumn], p.logLikelihood[p.mapRow][p.mapColumn]);
  for (const auto& [name, m] : {std::pair<const char*, MarginalSummary>{"e", p.e}, {"c", p.c}})
    std::printf("%s: mean=%.6g sd=%.6g 95%% credible interval=[%.6g, %.6g]\n", name, m.mean, m.sd,
                m.lower, m.upper);
  std::printf("Log marginal likelihood over the window: %.6f\n", p.logMarginal);
  std::printf("Log likelihood integrated over the window: %.6f\n", p.logIntegral);
}

nlohmann::ordered_json marginal_json(const MarginalSummary& m) {
  return {{"mean", m.mean}, {"sd", m.sd}, {"lower", m.lower}, {"upper", m.upper}};
}

// The numbers at full precision (the console rounds them), under names a script can rely on.
std::string summary_json(const Options& o, const GridPosterior& p, unsigned years, double offset,
                         const GridChecks& checks, const std::vector<std::string>& warnings) {
  const ParameterGrid& g = p.grid;
  nlohmann::ordered_json j;
  j["table"] = o.tableFile;
  j["observation_file"] = o.observationFile;
  j["years"] = years;
  j["screened"] = o.screened;
  j["offset"] = {{"formula", table_offset_text(o.screened) + " ln 10"}, {"value", offset}};
  j["grid"] = {{"rows", g.rowCount},
               {"columns", g.columnCount},
               {"e_low", g.eValues.front()},
               {"e_high", g.eValues.back()},
               {"c_low", g.cValues.front()},
               {"c_high", g.cValues.back()},
               {"step", g.step}};
  j["maximum"] = {{"e", g.eValues[p.mapRow]},
                  {"c", g.cValues[p.mapColumn]},
                  {"log_likelihood", p.logLikelihood[p.mapRow][p.mapColumn]}};
  j["e"] = marginal_json(p.e);
  j["c"] = marginal_json(p.c);
  j["log_marginal_likelihood"] = p.logMarginal;
  j["log_integrated_likelihood"] = p.logIntegral;
  static const char* const sideNames[4] = {"first row", "last row", "first column", "last column"};
  nlohmann::ordered_json sides = nlohmann::ordered_json::array();
  for (const SideTail& tail : checks.tails) {
    const bool e = tail.side == kLowE || tail.side == kHighE;
    // null: the density does not fall toward the side, and the share beyond is unknown.
    sides.push_back(
        {{"side", sideNames[tail.side]},
         {"parameter", e ? "e" : "c"},
         {"bound", tail.bound},
         {"option", side_option(tail.side)},
         {"share_beyond",
          std::isinf(tail.share) ? nlohmann::ordered_json() : nlohmann::ordered_json(tail.share)}});
  }
  j["border"] = sides;
  if (checks.step.done)
    j["twice_the_step"] = {{"step", checks.step.coarseStep},
                           {"e", marginal_json(checks.step.e)},
                           {"c", marginal_json(checks.step.c)},
                           {"largest_move", std::isinf(checks.step.largestMove)
                                                ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json(checks.step.largestMove)}};
  else
    j["twice_the_step"] = nullptr;
  // null for a table of every cell.
  j["adaptive"] = o.adaptive ? nlohmann::ordered_json{{"every", o.adaptive->coarseEvery},
                                                      {"tolerance", o.adaptive->tolerance},
                                                      {"computed_cells", o.adaptive->computedCells}}
                             : nlohmann::ordered_json();
  j["warnings"] = warnings;
  // A file name need not be UTF-8: its stray bytes are replaced rather than refused.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// With a sidecar beside the table, the grid options and --screened not given are its own.
void take_table_options(Options& o, GridOptionNames& names, std::string& advice,
                        std::optional<GridSidecar>& sidecar) {
  sidecar = read_grid_sidecar(o.tableFile);
  if (!sidecar) return;
  o.bounds = agreed_grid(*sidecar, o.bounds, o.given, names);
  if (o.screened && !sidecar->screened)
    throw InputError(sidecar->path + " says screened = no (a table of " + sidecar->program +
                     "), but --screened was given: leave --screened out to use the table's own");
  o.screened = sidecar->screened;
  o.adaptive = sidecar->adaptive;
  advice = sidecar_shape_advice(*sidecar);
  names.advice = advice.c_str();
}

int run(RunContext& ctx, int argc, char** argv) {
  Options o = parse(argc, argv);
  GridOptionNames names;
  std::string advice;
  const GridBounds& b = o.bounds;

  RunOutputs files;
  files.add_input("-q", o.tableFile);
  if (const auto sidecar = existing_grid_sidecar(o.tableFile))
    files.add_input("the sidecar of -q", *sidecar);
  files.add_input("-i", o.observationFile);
  OutputFile* csv = o.csvFile.empty() ? nullptr : &files.add_output("--csv", o.csvFile);
  OutputFile* forecast =
      o.forecastFile.empty() ? nullptr : &files.add_output("--forecast-table", o.forecastFile);
  OutputFile* json = o.jsonFile.empty() ? nullptr : &files.add_output("--json", o.jsonFile);
  open_outputs_on_root(ctx, files);
  std::optional<GridSidecar> sidecar;
  run_setup(ctx, [&] { take_table_options(o, names, advice, sidecar); });

  // Every process reads and checks the same inputs; agreeing on the outcome lets one message
  // speak for them all.
  unsigned years = 0;
  std::string dataWarning;
  double offset = 0.0;
  std::optional<ForecastLayout> layout;
  std::optional<GridPosterior> computed;
  run_setup(ctx, [&] {
    const ParameterGrid grid = build_parameter_grid(b);
    const FileShape counts =
        count_patches_and_years(o.observationFile, NumberReader(o.observationFile).text());
    years = counts.yearCount;
    // The offset counts the years, so a table goes only with data of its own shape.
    if (sidecar)
      dataWarning = checked_data_warning(sidecar->path, sidecar_data(*sidecar), o.observationFile,
                                         counts.patchCount, years,
                                         {{"-i", o.observationFile, &DataRecord::observations}});
    offset = table_offset(o.screened, years);
    const DoubleMatrix table = read_loglik_table(o.tableFile, grid, b, names);
    // Refused before anything is written: a grid the forecast table cannot hold.
    if (!o.forecastFile.empty()) layout = forecast_layout(grid, b);
    computed.emplace(compute_posterior(grid, table, offset, o.tableFile));
  });
  const GridPosterior& posterior = *computed;
  // A plain program: under mpirun the other processes check the input too, but only the root
  // writes.
  if (!ctx.is_root()) return 0;

  if (!dataWarning.empty()) print_warnings(ctx, {dataWarning});
  const GridChecks checks = check_grid(posterior, b);
  const std::vector<std::string> warnings = posterior_warnings(posterior, checks, b);
  if (csv) write_posterior_csv(csv->stream(), posterior);
  if (layout) write_forecast_table(forecast->stream(), forecast_weights(posterior, *layout));
  if (json)
    std::fputs(summary_json(o, posterior, years, offset, checks, warnings).c_str(), json->stream());
  files.commit();

  print_summary(o, posterior, years, offset);
  std::fflush(stdout);
  // A cell the estimator did not compute holds -inf, a cell of zero posterior, as the summary
  // reads it.
  if (o.adaptive)
    std::fprintf(stderr, "%s: %s: %s\n", ctx.program.c_str(), o.tableFile.c_str(),
                 adaptive_cells_text(
                     o.adaptive->computedCells,
                     static_cast<std::size_t>(posterior.grid.rowCount) * posterior.grid.columnCount,
                     o.adaptive->coarseEvery, o.adaptive->tolerance)
                     .c_str());
  print_warnings(ctx, warnings);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

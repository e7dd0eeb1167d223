#include "summary_run.hpp"

#include <cmath>
#include <cstdio>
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
#include "summary_options.hpp"
#include "survey_data.hpp"

namespace velquorn {

namespace {

void print_summary(const SummaryOptions& o, const GridPosterior& p, unsigned years, double offset) {
  const ParameterGrid& g = p.grid;
  const char* c = p.column;
  std::printf("Posterior of (e, %s) from %s, flat prior over the window:\n", c,
              o.tableFile.c_str());
  std::printf("\tgrid %ux%u, e from %g to %g, %s from %g to %g, step %g\n", g.rowCount,
              g.columnCount, g.eValues.front(), g.eValues.back(), c, g.cValues.front(),
              g.cValues.back(), g.step);
  std::printf("\toffset removed: %s ln 10 = %.6f, Y = %u lines of %s\n",
              table_offset_text(o.screened).c_str(), offset, years, o.observationFile.c_str());
  std::printf("Maximum posterior: e=%.6g %s=%.6g log-likelihood=%.6f\n", g.eValues[p.mapRow], c,
              g.cValues[p.mapColumn], p.logLikelihood[p.mapRow][p.mapColumn]);
  for (const auto& [name, m] : {std::pair<const char*, MarginalSummary>{"e", p.e}, {c, p.c}})
    std::printf("%s: mean=%.6g sd=%.6g 95%% credible interval=[%.6g, %.6g]\n", name, m.mean, m.sd,
                m.lower, m.upper);
  std::printf("Log marginal likelihood over the window: %.6f\n", p.logMarginal);
  std::printf("Log likelihood integrated over the window: %.6f\n", p.logIntegral);
}

nlohmann::ordered_json marginal_json(const MarginalSummary& m) {
  return {{"mean", m.mean}, {"sd", m.sd}, {"lower", m.lower}, {"upper", m.upper}};
}

// The numbers at full precision (the console rounds them), under names a script can rely on.
std::string summary_json(const SummaryOptions& o, const GridPosterior& p, unsigned years,
                         double offset, const GridChecks& checks,
                         const std::vector<std::string>& warnings) {
  const ParameterGrid& g = p.grid;
  const std::string c = p.column;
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
               {c + "_low", g.cValues.front()},
               {c + "_high", g.cValues.back()},
               {"step", g.step}};
  j["maximum"] = {{"e", g.eValues[p.mapRow]},
                  {c, g.cValues[p.mapColumn]},
                  {"log_likelihood", p.logLikelihood[p.mapRow][p.mapColumn]}};
  j["e"] = marginal_json(p.e);
  j[c] = marginal_json(p.c);
  j["log_marginal_likelihood"] = p.logMarginal;
  j["log_integrated_likelihood"] = p.logIntegral;
  static const char* const sideNames[4] = {"first row", "last row", "first column", "last column"};
  nlohmann::ordered_json sides = nlohmann::ordered_json::array();
  for (const SideTail& tail : checks.tails) {
    const bool e = tail.side == kLowE || tail.side == kHighE;
    // null: the density does not fall toward the side, and the share beyond is unknown.
    sides.push_back(
        {{"side", sideNames[tail.side]},
         {"parameter", e ? "e" : c},
         {"bound", tail.bound},
         {"option", side_option(tail.side)},
         {"share_beyond",
          std::isinf(tail.share) ? nlohmann::ordered_json() : nlohmann::ordered_json(tail.share)}});
  }
  j["border"] = sides;
  if (checks.step.done)
    j["twice_the_step"] = {{"step", checks.step.coarseStep},
                           {"e", marginal_json(checks.step.e)},
                           {c, marginal_json(checks.step.c)},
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
void take_table_options(SummaryOptions& o, GridOptionNames& names, std::string& advice,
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

}  // namespace

int run_summary(RunContext& ctx, SummaryOptions o) {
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
    // The sigmoid form's columns are y.
    if (sidecar) computed->column = column_parameter(sidecar->model.terms.form);
  });
  const GridPosterior& posterior = *computed;
  // A plain program: under mpirun the other processes check the input too, but only the root
  // writes.
  if (!ctx.is_root()) return 0;

  if (!dataWarning.empty()) print_warnings(ctx, {dataWarning});
  // The forecast table holds the weights of the cells alone; the terms they were computed under
  // must reach the forecast by its options.
  if (layout && sidecar) {
    const std::string terms = model_terms_options_text(sidecar->model, sidecar->path);
    if (!terms.empty())
      print_warnings(ctx, {o.forecastFile +
                           " holds the weights of the table's cells alone, "
                           "which were computed with " +
                           terms + ": give VELQUORN_future_MPI the same options"});
  }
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

}  // namespace velquorn

#include "forecast_run.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "forecast_inputs.hpp"
#include "forecast_replicate.hpp"
#include "model_console.hpp"
#include "model_options.hpp"
#include "model_rules.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "posterior_draws.hpp"
#include "row_run.hpp"
#include "run_files.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"

namespace velquorn {

// Every line leaves the process whole, in one write, so that the lines of the processes sharing
// a console are not cut into each other here. mpirun still reads each process's console 4 KiB at
// a time, and once it falls behind a read ends inside a line, which the merged console then
// splices with another process's; only its --output-filename keeps each console whole.
void write_whole_lines() { std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16); }

namespace {

// A table of zeros leaves nothing to draw. Any other is drawn with its own sum: say so when that
// is not the sum the table should have (a single cell, whose T is 0, is drawn every time anyway).
void check_table_sum(const RunContext& ctx, const std::string& path, const DoubleMatrix& table,
                     const ParameterDraw& draw) {
  if (draw.table_sum() == 0)
    throw_input_error(path, 0,
                      "every weight is 0: the table must give some (e, c) a positive weight");
  if (!ctx.is_root() || !draw.rescaled() || table.rows() * table.columns() == 1) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: note: %s: the trapezoid sum of the weights is %.6g, not (R - 1)(C - 1) = %.0f "
               "for its %zu x %zu cells; each (e, c) is drawn with its share of the table's own "
               "sum\n",
               ctx.program.c_str(), path.c_str(), draw.table_sum(), draw.specified_sum(),
               table.rows(), table.columns());
}

// The fit's draws, the patches placed as in the fit; a draw with m = 0 (isolated patches) where a
// distance of 0 leaves the dispersal weight undefined is refused.
// `read` is the draws file, its landscape already taken. The forecast's -i is the occupancy of the
// last year, often the imputation's table rather than the data fitted, so only the number of
// patches is checked against the fit's.
FitDraws read_fit_draws(const RunContext& ctx, ForecastOptions& o, PosteriorDraws read,
                        unsigned patchCount) {
  const std::string& path = *o.drawsFile;
  const std::string warning =
      checked_data_warning(path, read.data, o.observationFile, patchCount, 0, {}, false);
  if (ctx.is_root() && !warning.empty()) {
    std::fflush(stdout);
    print_warnings(ctx, {warning});
  }
  if (ctx.is_root()) {
    const std::string landscape = o.layout.coordinatesFile.empty()
                                      ? read.landscape
                                      : "--coordinates " + o.layout.coordinatesFile;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %zu posterior draws from %s, the patches as in the fit: %s\n",
                 ctx.program.c_str(), read.draws.size(), path.c_str(), landscape.c_str());
  }
  FitDraws fit{std::move(read.draws),
               model_landscape(o.layout, o.spacing, o.terms, patchCount, o.observationFile),
               o.sourceDistance};
  refuse_isolated_draw_at_zero_distance(path, fit.draws, o.sourceDistance == 0.0, "-s");
  refuse_isolated_draw_at_zero_distance(path, fit.draws,
                                        o.layout.coordinatesFile.empty() && o.spacing == 0.0, "-d");
  // At points, two patches at one place are refused here for a draw with m = 0.
  if (std::any_of(fit.draws.begin(), fit.draws.end(),
                  [](const PosteriorDraw& d) { return d.m == 0.0; }))
    forecast_dispersal(fit.landscape, HUGE_VAL, o.sourceDistance);
  return fit;
}

// The dispersal matrix is printed when every draw has the same m; otherwise it changes from one
// replicate to the next, and standard error says so.
void print_draws_dispersal(const RunContext& ctx, const FitDraws& fit, const ModelTerms& terms) {
  if (draws_share(fit.draws, &PosteriorDraw::m)) {
    print_dispersal_matrix(ctx, "Migration matrix:",
                           forecast_dispersal(fit.landscape, kernel_rate(fit.draws.front().m),
                                              fit.sourceDistance, terms),
                           true);
    return;
  }
  if (!ctx.is_root()) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: the draws' m differ, so each replicate's migration matrix is that of its "
               "draw's m\n",
               ctx.program.c_str());
}

// The sigmoid form's y is above 0: refuses a table that can draw its first column (y = 0) and a
// draw whose c, the sigmoid's y, is 0.
void refuse_sigmoid_at_zero(const std::string& path, const DoubleMatrix* table,
                            const FitDraws* fit) {
  if (table)
    for (std::size_t i = 0; i < table->rows(); ++i)
      if ((*table)[i][0] > 0.0)
        throw_input_error(path, static_cast<long>(i + 1),
                          "the first column, y = 0, holds a positive weight, but --colonisation "
                          "sigmoid needs y above 0");
  if (fit)
    for (const PosteriorDraw& d : fit->draws)
      if (d.c == 0.0)
        throw_input_error(path, 0,
                          "chain " + std::to_string(d.chain) + ", draw " + std::to_string(d.draw) +
                              " has c = 0, but with --colonisation sigmoid the draws' c is y, "
                              "which must be above 0");
}

}  // namespace

int run_forecast(RunContext& ctx, ForecastOptions o) {
  std::optional<ForecastModel> model;
  std::optional<ReplicateState> state;
  RunOutputs files;
  OutputFile* output = nullptr;
  std::optional<PosteriorDraws> fitted;
  run_setup(ctx, [&] {
    // The draws file may name the coordinates file, which the run reads too; then, before any
    // process reads the data, an output that cannot be written or would destroy an input is
    // refused.
    if (o.drawsFile) {
      fitted = read_posterior_draws(*o.drawsFile);
      take_draws_landscape(*o.drawsFile, *fitted, o.layout, o.spacing);
      // The fit's terms, with which a given one must agree; its detection by year is not used.
      o.terms = agreed_model_terms(*o.drawsFile, fitted->model, o.terms);
      o.terms.detectionByYear.reset();
    }
    declare_survey_inputs(files, o.observationFile, nullptr, o.layout);
    if (!o.terms.areasFile.empty()) files.add_input("--areas", o.terms.areasFile);
    declare_patches_inputs(files, o.terms);
    if (o.drawsFile) files.add_input("--posterior-draws", *o.drawsFile);
    if (o.statesFile) files.add_input("--posterior-states", *o.statesFile);
    if (!o.drawsFile) files.add_input("-q", o.posteriorFile);
    output = &files.add_output("-o", o.outputFile);
    if (ctx.is_root()) files.open();
  });
  run_setup(ctx, [&] {
    root_print(ctx, "%d years in the future\n", o.years);
    root_print(ctx, "Reading observations from file %s... ", o.observationFile.c_str());
    LastSurvey survey = read_last_survey(o.observationFile);
    warn_values_outside_probability(ctx, o.observationFile, survey.values, true);
    for (const FileWarning& warning : survey.warnings)
      warn_about_file(ctx, o.observationFile, warning.line, warning.what);
    std::printf("tmax = %d\n", survey.yearCount);
    root_print(ctx, "Last occupancy survey:\n");
    for (double value : survey.values) root_print(ctx, "%lf ", value);
    root_print(ctx, "\n");
    root_print(ctx, "\n done\n");
    root_print(ctx, "Number of habitat patches: %d\nNumber of sampled years: %d\n",
               survey.patchCount, survey.yearCount);

    const ModelTerms terms =
        resolve_model_terms(o.terms, survey.patchCount, survey.yearCount, o.observationFile);
    const bool sigmoid = terms.form == ColonisationForm::kSigmoid;
    // A fit's covariates of detection and of the first year are left aside: the replicates start
    // from the last survey and follow the true occupancy.
    ModelTerms shown = terms;
    for (CovariateTarget target : {CovariateTarget::kDetection, CovariateTarget::kFirstYear})
      shown.covariates.of(target) = CovariateEffect{};
    print_model_terms(ctx, shown);
    std::optional<FitDraws> fit;
    std::optional<ParameterDraw> draw;
    DoubleMatrix W;
    if (o.drawsFile) {
      if (o.statesFile && !fitted->latent)
        throw_input_error(*o.drawsFile, 0,
                          "records no \"# method = latent\": --posterior-states takes the "
                          "states of the draws of VELQUORN_fit --method latent");
      fit = read_fit_draws(ctx, o, std::move(*fitted), survey.patchCount);
      if (o.statesFile)
        fit->states =
            read_posterior_states(*o.statesFile, fit->draws, *o.drawsFile, survey.patchCount);
      if (sigmoid) refuse_sigmoid_at_zero(*o.drawsFile, nullptr, &*fit);
      print_draws_dispersal(ctx, *fit, terms);
    } else {
      root_print(ctx, "Reading posterior distribution from file %s... ", o.posteriorFile.c_str());
      const DoubleMatrix posterior = read_posterior_table(o.posteriorFile);
      if (sigmoid) refuse_sigmoid_at_zero(o.posteriorFile, &posterior, nullptr);
      root_print(ctx, "%dX%d posterior distribution\n", static_cast<int>(posterior.rows()),
                 static_cast<int>(posterior.columns()));
      W = forecast_dispersal(
          model_landscape(o.layout, o.spacing, o.terms, survey.patchCount, o.observationFile),
          o.alpha, o.sourceDistance, terms);
      print_dispersal_matrix(ctx, "Migration matrix:", W, true);
      draw.emplace(posterior, o.step);
      check_table_sum(ctx, o.posteriorFile, posterior, *draw);
    }

    const unsigned unknown = count_unknown_patches(survey.values);
    if (unknown > 30)
      throw_input_error(o.observationFile, survey.yearCount,
                        std::to_string(unknown) + " patches have the unknown state -1: their 2^" +
                            std::to_string(unknown) +
                            " occupancies are too many to list (at most "
                            "30 unknown patches)");
    print_unknown_patch_listing(ctx, survey.values, o.prior);

    std::vector<double> areaFactors;
    if (has_extinction_factors(terms))
      areaFactors = extinction_area_factors(terms, survey.patchCount);
    model.emplace(ForecastModel{std::move(draw), std::move(survey.values), std::move(W), o.factor,
                                o.sourceStrength, static_cast<double>(o.prior), std::move(fit),
                                terms, std::move(areaFactors)});
    state = start_replicates(*model, o.years);
  });

  ctx.startTime = std::time(nullptr);
  // Every replicate draws its own stream from the one run seed and its number, so that the run
  // seed alone repeats the run, whichever process takes which replicate.
  unsigned runSeed = o.seed ? *o.seed : clock_seed();
  if (!o.seed) broadcast_from_root(ctx, runSeed);
  if (ctx.is_root()) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: run seed %u (--seed %u repeats this run on any number of processes)\n",
                 ctx.program.c_str(), runSeed, runSeed);
  }

  // The replicates are the rows; each process tallies its block, the root adds up the tallies.
  RowSumRun run;
  run.split = o.split;
  run.console.clockAtStart = false;
  run.console.gather = GatherMarks::kDonePerMessage;
  run.console.closing = ClosingLines::kFinished;
  run.block = [&](unsigned firstReplicate, unsigned endReplicate, std::vector<double>& tally) {
    run_replicate_block(*model, *state, runSeed, firstReplicate, endReplicate, stdout);
    for (std::size_t t = 0; t < tally.size(); ++t) tally[t] += state->tally[t];
  };
  run.write = [](std::FILE* out, const std::vector<double>& tally) {
    for (double extinct : tally) std::fprintf(out, "%d\t", static_cast<int>(extinct));
  };
  run_row_sums(ctx, static_cast<unsigned>(o.replicates), state->tally.size(), run, files, *output);
  return 0;
}

}  // namespace velquorn

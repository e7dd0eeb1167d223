/*
 * Draws one picture from a checked request. Every process registers the input and output files;
 * then the root alone reads the input, writes the figure's data into the plot folder, runs gnuplot
 * there and copies the finished picture to the output. Tables and draws files take separate paths,
 * but both end in a Figure, which holds the script, the picture size and a possible note. The
 * output is committed last, after the picture has come back from gnuplot.
 */
#include "plot_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "gnuplot_figure.hpp"
#include "grid_sidecar.hpp"
#include "output_file.hpp"
#include "parameter_grid.hpp"
#include "plot_figures.hpp"
#include "plot_options.hpp"
#include "plot_tables.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

GridPosterior read_posterior(const PlotRequest& r) {
  // Filled with the typed values or the defaults first; a sidecar may then replace the ones that
  // were not typed.
  GridBounds b;
  b.eLow = r.real('l', 0.0, kProbability);
  b.eHigh = r.real('u', 1.0, kProbability);
  b.cLow = r.real('h', 0.0, kNotNegative);
  b.cHigh = r.real('v', 1.0, kNotNegative);
  b.step = r.real('s', 0.01, kAboveZero);
  // With a sidecar beside the table, the grid options not given are its own.
  GridOptionNames names;
  // Declared outside the block below because `names.advice` points into this string, and `names`
  // is still used when the table is read. The string must not change or go out of scope before
  // then.
  std::string advice;
  const char* column = "c";
  if (const std::optional<GridSidecar> sidecar = read_grid_sidecar(r.input)) {
    column = column_parameter(sidecar->model.terms.form);
    GivenOptions given;
    // The bounds already have their defaults filled in, so they cannot show whether 0.01 was typed
    // or assumed. This set of letters tells agreed_grid which values the user gave.
    for (const auto& entry : r.values) given.insert(entry.first);
    b = agreed_grid(*sidecar, b, given, names);
    advice = sidecar_shape_advice(*sidecar);
    names.advice = advice.c_str();
  }
  // Must come after the sidecar has been consulted, as the table is read against this grid. When
  // both axes are too short, the message names e.
  const ParameterGrid grid = build_parameter_grid(b);
  if (grid.rowCount < 2 || grid.columnCount < 2)
    throw InputError("the grid holds one " + std::string(grid.rowCount < 2 ? "e" : column) +
                     " value only: a plot needs at least two on each axis (check -l -u -h -v -s)");
  // The offset of the table is the same in every cell, so the posterior does not depend on it.
  GridPosterior posterior =
      compute_posterior(grid, read_loglik_table(r.input, grid, b, names), 0.0, r.input);
  // Set afterwards because compute_posterior is not told the name: "c" without a sidecar, else the
  // parameter its model form gives.
  posterior.column = column;
  return posterior;
}

// Keeps the option letters together with their values, so that one function serves both axes of
// the loss table, -s -l -u and -v -L -U. The count must be 0 or more; the two ends may be any
// number here.
ScenarioAxisOptions axis_options(const PlotRequest& r, char count, char low, char high,
                                 const char* name, int countDefault, double lowDefault,
                                 double highDefault) {
  return {count,
          low,
          high,
          name,
          r.integer(count, countDefault, 0),
          r.real(low, lowDefault),
          r.real(high, highDefault)};
}

// Without --log the scale is left to be judged from the table's values, so absence of the option
// does not mean plain likelihoods.
LikelihoodScale scale_of(const PlotRequest& r) {
  return r.logValues ? LikelihoodScale::kLogarithms : LikelihoodScale::kSeen;
}

PosteriorView view_of(const PlotRequest& r) {
  PosteriorView view;
  view.wholeWindow = r.wholeWindow;
  view.truth = r.truth;
  return view;
}

// Reads a table and writes the figure's data; returns the script after the preamble.
std::string prepare_table_figure(const PlotRequest& r, const PlotFolder& folder) {
  switch (r.kind->kind) {
    case PlotKind::kPosterior: return posterior_figure(folder, read_posterior(r), view_of(r));
    case PlotKind::kMarginals: return marginals_figure(folder, read_posterior(r), view_of(r));
    case PlotKind::kOccupancy:
    case PlotKind::kSmoothed: {
      // Read first because its size is needed for the other files: the survey marks must fit its
      // rows and columns, and the site names its columns.
      const DoubleMatrix patches = read_patch_table(r.input);
      OccupancyData data;
      if (!r.observations.empty())
        data.marks =
            read_survey_marks(r.observations, r.surveys, patches.rows(), patches.columns());
      if (!r.sites.empty()) data.siteNames = read_site_names(r.sites, patches.columns());
      return occupancy_figure(folder, patches, r.kind->kind == PlotKind::kSmoothed, data);
    }
    case PlotKind::kRisk: {
      // Checked here because parse_request only refuses options that do not fit and does not ask
      // for missing ones. Once this has passed, the fallback 0 below is never used.
      if (!r.has('n'))
        throw InputError(
            "option -n is required for the risk plot: the number of replicates of "
            "the forecast run (its -n; 10000 when it was not given)");
      const long n = r.integer('n', 0, 1);
      return risk_figure(folder, read_extinction_tally(r.input, n), n);
    }
    case PlotKind::kLoss: {
      const ScenarioAxisOptions rows =
          axis_options(r, 's', 'l', 'u', "source strengths", 151, 0.1, 100.0);
      const ScenarioAxisOptions columns =
          axis_options(r, 'v', 'L', 'U', "source distances", 20, 200.0, 4000.0);
      // The flag selects logarithmic spacing for the strengths and linear spacing for the
      // distances. The axes come from the same options the table is read with, so that its rows
      // and columns match the values they are drawn at.
      const std::vector<double> strengths = scenario_axis(rows, true);
      const std::vector<double> distances = scenario_axis(columns, false);
      return loss_figure(folder, read_loss_table(r.input, rows, columns, scale_of(r)), strengths,
                         distances);
    }
    case PlotKind::kDieoff: {
      const ScenarioAxisOptions axis =
          axis_options(r, 's', 'l', 'u', "die-off factors", 151, 0.1, 100.0);
      const std::vector<double> factors = scenario_axis(axis, true);
      return dieoff_figure(folder, read_dieoff_line(r.input, axis, scale_of(r)), factors);
    }
    case PlotKind::kTrace:
    case PlotKind::kPairs: break;
  }
  // Not reached through prepare_figure, which handles the two draws kinds itself before calling
  // this function.
  std::abort();
}

// Table figures leave the size at its default and the note empty; the draws figures set the size
// from their columns.
struct Figure {
  std::string script;  // after the preamble
  PictureSize size;
  std::string note;  // for standard error, when not empty
};

// The varying parameters of a draws file, which must have one; the note names the fixed ones.
DrawColumns shown_draw_columns(const std::string& file, const PosteriorDraws& draws,
                               std::string& note) {
  DrawColumns columns = draw_columns(draws);
  // Worked out before the test below because the error message quotes it too.
  const std::string fixed = fixed_parameters_text(columns);
  if (columns.varying.empty())
    throw_input_error(file, 0,
                      "every parameter holds one value in all its draws (" + fixed +
                          "): there is nothing to draw");
  // With one fixed parameter the note reads "p = 0.5 is fixed in ...", with two "m = 400 and p =
  // 0.5 are fixed in ...". With none, `note` is left untouched.
  if (!fixed.empty())
    note = fixed + (columns.fixed.size() == 1 ? " is" : " are") + " fixed in " + file +
           ": left out of the plot";
  return columns;
}

// Reads the input and writes the figure's data.
Figure prepare_figure(const PlotRequest& r, const PlotFolder& folder) {
  switch (r.kind->kind) {
    case PlotKind::kTrace:
    case PlotKind::kPairs: {
      const PosteriorDraws draws = read_posterior_draws(r.input);
      std::string note;
      const DrawColumns columns = shown_draw_columns(r.input, draws, note);
      // The trace needs the draws as well as the columns, for the chains and the log-likelihood;
      // the pairs plot needs the columns alone.
      if (r.kind->kind == PlotKind::kTrace)
        return {trace_figure(folder, draws, columns), trace_picture_size(columns), note};
      return {pairs_figure(folder, columns), pairs_picture_size(columns), note};
    }
    default: return {prepare_table_figure(r, folder), {}, ""};
  }
}

}  // namespace

int run_plot(RunContext& ctx, const PlotRequest& request) {
  std::optional<ImageFormat> format;
  // Kept outside the set-up step that fills it, because gnuplot still has to read the data files
  // after that step has ended.
  std::optional<PlotFolder> folder;
  RunOutputs files;
  OutputFile* output = nullptr;
  Figure figure;
  // Every process checks the input; only the root draws.
  run_setup(ctx, [&] {
    format = image_format(request.output);
    files.add_input(reads_draws(request.kind->kind) ? "the draws file" : "the table",
                    request.input);
    if (!request.observations.empty()) files.add_input("-i", request.observations);
    if (!request.surveys.empty()) files.add_input("-J", request.surveys);
    if (!request.sites.empty()) files.add_input("--sites", request.sites);
    if (const auto sidecar = existing_grid_sidecar(request.input))
      files.add_input("the table's sidecar", *sidecar);
    output = &files.add_output("-o", request.output);
    // The other processes register the files but open nothing, so only one process ever writes the
    // picture.
    if (ctx.is_root()) files.open();
  });
  // A set-up step although only the root works in it, so that an input error found while reading
  // ends the run on every process and not on the root alone.
  run_setup(ctx, [&] {
    if (!ctx.is_root()) return;
    folder.emplace();
    figure = prepare_figure(request, *folder);
  });
  if (!ctx.is_root()) return 0;
  if (!figure.note.empty())
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), figure.note.c_str());

  // A fixed name inside the folder, so the user's file name stays out of the script. The preamble
  // and run_gnuplot must be given the same one.
  const std::string outputName = *format == ImageFormat::kPng ? "figure.png" : "figure.svg";
  folder->write("figure.gp", gnuplot_preamble(*format, outputName, figure.size) + figure.script);
  const std::string picture = run_gnuplot(*folder, "figure.gp", outputName);
  std::fwrite(picture.data(), 1, picture.size(), output->stream());
  // Follows the write of the whole picture, and the success message follows it in turn, so a run
  // that fails in gnuplot reports no picture.
  files.commit();
  std::printf("Wrote the %s plot of %s to %s\n", request.kind->name, request.input.c_str(),
              request.output.c_str());
  return 0;
}

}  // namespace velquorn

// VELQUORN_plot: pictures of the suite's tables, drawn by gnuplot: the (e, c) posterior and its
// marginals, occupancy by patch and year, the extinction risk by year, the two scenario
// likelihoods, and the fit's draws as traces and pairs.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "gnuplot_figure.hpp"
#include "grid_sidecar.hpp"
#include "output_file.hpp"
#include "parameter_grid.hpp"
#include "plot_figures.hpp"
#include "plot_tables.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "run_frame.hpp"

using namespace velquorn;

namespace {

const char* const kHelp = R"(Usage: VELQUORN_plot KIND INPUT -o FILE [options]
Draws one of the suite's tables, or the fit's draws, with gnuplot, as a PNG or an SVG picture (by
the extension of FILE). Give the grid options of the run that wrote the table: the table is refused
when its shape does not match them. For an estimator's table they are taken from its sidecar
TABLE.grid when it is there (given ones must agree with it).

Kinds, and the file each draws:
  posterior TABLE   the log-likelihood table of VELQUORN_MPI or VELQUORNA_MPI (their -o) as the
                    posterior of (e, c) under a flat prior over the grid: a heat map with the
                    95 % highest-posterior region outlined and the maximum marked
  marginals TABLE   the same table: the marginal posteriors of e and of c, with the equal-tailed
                    95 % credible intervals and the means (as VELQUORN_summary prints them)
      grid options: -l -u (e), -h -v (c), -s (step), as in the estimator run [0 1 0 1 0.01]
      both zoom to the cells that hold 99.9 % of the posterior (and one more on each side);
      a maximum on a side of the grid that cuts e or c off (not e = 0, e = 1 or c = 0) is
      named in the title: it is no estimate, the grid must be wider
      --whole-window    show the whole grid instead
      --true E,C        mark the values the data were simulated with (e 0 to 1, c 0 or more)
  occupancy TABLE   the patch table of VELQUORN_impute_MPI (its -q): the probability that each
                    patch is occupied, by year and patch (grey: a year no state explains)
  smoothed TABLE    the same for its --smoothed table: occupancy given all the surveys
      -i FILE -J FILE   the observation and survey files of that run: each patch-year is
                        marked detected, surveyed without detection or not surveyed
      --sites FILE      the site names, one a line in patch order, to label the patches
  risk TALLY        the tally of VELQUORN_future_MPI (its -o): the extinction risk by year,
                    extinct replicates / n, with Wilson's 95 % interval for n replicates
      -n N          the number of replicates of that run (its -n; required)
  loss TABLE        the table of VELQUORN_loss_MPI (its -o): the likelihood over source strength
                    and distance, relative to the largest, its colours spanning the values
      -s S -l L -u U    the source strengths of that run (log-spaced) [151 0.1 100]
      -v V -L L -U U    the source distances of that run (linear)     [20 200 4000]
  dieoff LINE       the line of VELQUORN_dieoff_MPI (its -o): the likelihood over the die-off
                    factor r, relative to the largest
      -s S -l L -u U    the factors of that run (log-spaced)          [151 0.1 100]
      --log             (loss, dieoff) the table holds natural logarithms, as the programs
                        write them with --log and the A-variants always; without it a table
                        is read as logarithms when it holds a negative value or -inf
  trace DRAWS       the draws file of VELQUORN_fit --method mcmc (its --draws): one panel per
                    parameter that varies, each chain over its draws in its own colour, and the
                    log-likelihood in the last panel (at most 10000 draws a chain, spread evenly)
  pairs DRAWS       the same file: the marginal density of each parameter that varies (a
                    histogram of every draw) on the diagonal, the scatter of each pair below it
                    (at most 3000 draws, spread evenly over the chains and the run)
      a parameter that holds one value in every draw was fixed in the fit: it is left out
      (standard error says which); a file in which nothing varies is refused

Options:
  -o FILE   the picture to write: FILE.png or FILE.svg (required)
  --help    print this text;  --version  print the version, git revision and build type
Loss and dieoff name a largest value on a side of their grid in the title too.
Every option but -o, -i, -J, --sites and --true takes a number: for the posterior and marginals, -l and -u from 0 to 1, -h
and -v 0 or more, -s above 0; the counts -n (1 or more), -s and -v of loss and dieoff whole
numbers.

Needs gnuplot (Debian package gnuplot-nox). The picture is written whole or not at all; nothing
is written when the input is wrong. Runs on one process.
)";

enum class Kind {
  kPosterior,
  kMarginals,
  kOccupancy,
  kSmoothed,
  kRisk,
  kLoss,
  kDieoff,
  kTrace,
  kPairs
};

struct KindInfo {
  const char* name;
  Kind kind;
  const char* options;  // the option letters it takes besides -o
};
const KindInfo kKinds[] = {
    {"posterior", Kind::kPosterior, "luhvs"},
    {"marginals", Kind::kMarginals, "luhvs"},
    {"occupancy", Kind::kOccupancy, ""},
    {"smoothed", Kind::kSmoothed, ""},
    {"risk", Kind::kRisk, "n"},
    {"loss", Kind::kLoss, "sluvLU"},
    {"dieoff", Kind::kDieoff, "slu"},
    {"trace", Kind::kTrace, ""},
    {"pairs", Kind::kPairs, ""},
};

// The kinds drawn from the fit's draws file rather than from a table.
bool reads_draws(Kind kind) { return kind == Kind::kTrace || kind == Kind::kPairs; }

const int kLogOption = 256, kSitesOption = 257, kWholeWindowOption = 258, kTrueOption = 259;

struct Request {
  const KindInfo* kind = nullptr;
  std::string input;
  std::string output;
  bool logValues = false;                          // --log
  std::string observations, surveys;               // -i, -J
  std::string sites;                               // --sites
  bool wholeWindow = false;                        // --whole-window
  std::optional<std::pair<double, double>> truth;  // --true
  std::map<char, std::string> values;              // the other options, as given

  bool has(char option) const { return values.count(option) != 0; }
  // The value of an option whose meaning depends on the kind, checked once the kind is known.
  double real(char option, double fallback, const NumberRange& range = kAnyNumber) const {
    return has(option) ? real_option(std::string("-") + option, values.at(option).c_str(), range)
                       : fallback;
  }
  int integer(char option, int fallback, int lowest) const {
    if (!has(option)) return fallback;
    return static_cast<int>(
        integer_option(std::string("-") + option, values.at(option).c_str(), lowest, INT_MAX));
  }
};

// --true E,C: the values the data were simulated with, e a probability and c 0 or more.
std::pair<double, double> true_value(const char* value) {
  const std::string text = value;
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
    refuse_options("Option --true needs E,C (two numbers and a comma), not `" + text + "'.");
  const std::string e = text.substr(0, comma), c = text.substr(comma + 1);
  return {real_option("--true", e.c_str(), kProbability),
          real_option("--true", c.c_str(), kNotNegative)};
}

Request parse(int argc, char** argv) {
  Request r;
  const std::vector<std::string> words = parse_options_and_words(
      argc, argv, "o:l:u:h:v:s:n:L:U:i:J:",
      {{"log", kLogOption, false},
       {"sites", kSitesOption, true},
       {"whole-window", kWholeWindowOption, false},
       {"true", kTrueOption, true}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        switch (option) {
          case kLogOption: r.logValues = true; return;
          case kSitesOption: r.sites = value; return;
          case kWholeWindowOption: r.wholeWindow = true; return;
          case kTrueOption: r.truth = true_value(value); return;
          case 'o': r.output = value; return;
          case 'i': r.observations = value; return;
          case 'J': r.surveys = value; return;
          default: break;
        }
        // Every other option takes a number, whatever the kind.
        real_option(std::string("-") + static_cast<char>(option), value);
        r.values[static_cast<char>(option)] = value;
      },
      kHelp);
  std::string kinds;
  for (const KindInfo& info : kKinds) kinds += std::string(kinds.empty() ? "" : ", ") + info.name;
  if (words.empty())
    throw InputError("no plot kind given: VELQUORN_plot KIND INPUT -o FILE, KIND one of " + kinds +
                     " (see --help)");
  for (const KindInfo& info : kKinds)
    if (words[0] == info.name) r.kind = &info;
  if (r.kind == nullptr)
    throw InputError("unknown plot kind `" + words[0] + "': use one of " + kinds);
  if (words.size() != 2)
    throw InputError(std::string("the ") + r.kind->name + " plot draws one " +
                     (reads_draws(r.kind->kind) ? "draws file" : "table") + ": give " +
                     (words.size() < 2 ? "its file" : "only one file") + " after the kind");
  r.input = words[1];
  if (r.output.empty())
    throw InputError("option -o is required: the picture to write, FILE.png or FILE.svg");
  for (const auto& [option, value] : r.values)
    if (std::strchr(r.kind->options, option) == nullptr)
      throw InputError(std::string("option -") + option + " is not used by the " + r.kind->name +
                       " plot (see --help)");
  const Kind kind = r.kind->kind;
  const bool occupancy = kind == Kind::kOccupancy || kind == Kind::kSmoothed;
  const bool posterior = kind == Kind::kPosterior || kind == Kind::kMarginals;
  const struct {
    bool given, used;
    const char* option;
  } kindOptions[] = {
      {r.logValues, kind == Kind::kLoss || kind == Kind::kDieoff, "--log"},
      {!r.observations.empty(), occupancy, "-i"},
      {!r.surveys.empty(), occupancy, "-J"},
      {!r.sites.empty(), occupancy, "--sites"},
      {r.wholeWindow, posterior, "--whole-window"},
      {r.truth.has_value(), posterior, "--true"},
  };
  for (const auto& k : kindOptions)
    if (k.given && !k.used)
      throw InputError(std::string("option ") + k.option + " is not used by the " + r.kind->name +
                       " plot (see --help)");
  if (r.observations.empty() != r.surveys.empty())
    throw InputError(
        "options -i and -J go together: the observation file and the survey file of the "
        "imputation run, to draw its surveys over the map");
  return r;
}

GridPosterior read_posterior(const Request& r) {
  GridBounds b;
  b.eLow = r.real('l', 0.0, kProbability);
  b.eHigh = r.real('u', 1.0, kProbability);
  b.cLow = r.real('h', 0.0, kNotNegative);
  b.cHigh = r.real('v', 1.0, kNotNegative);
  b.step = r.real('s', 0.01, kAboveZero);
  // With a sidecar beside the table, the grid options not given are its own.
  GridOptionNames names;
  std::string advice;
  if (const std::optional<GridSidecar> sidecar = read_grid_sidecar(r.input)) {
    GivenOptions given;
    for (const auto& entry : r.values) given.insert(entry.first);
    b = agreed_grid(*sidecar, b, given, names);
    advice = sidecar_shape_advice(*sidecar);
    names.advice = advice.c_str();
  }
  const ParameterGrid grid = build_parameter_grid(b);
  if (grid.rowCount < 2 || grid.columnCount < 2)
    throw InputError("the grid holds one " + std::string(grid.rowCount < 2 ? "e" : "c") +
                     " value only: a plot needs at least two on each axis (check -l -u -h -v -s)");
  // The offset of the table is the same in every cell, so the posterior does not depend on it.
  return compute_posterior(grid, read_loglik_table(r.input, grid, b, names), 0.0, r.input);
}

ScenarioAxisOptions axis_options(const Request& r, char count, char low, char high,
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

LikelihoodScale scale_of(const Request& r) {
  return r.logValues ? LikelihoodScale::kLogarithms : LikelihoodScale::kSeen;
}

PosteriorView view_of(const Request& r) {
  PosteriorView view;
  view.wholeWindow = r.wholeWindow;
  view.truth = r.truth;
  return view;
}

// Reads a table and writes the figure's data; returns the script after the preamble.
std::string prepare_table_figure(const Request& r, const PlotFolder& folder) {
  switch (r.kind->kind) {
    case Kind::kPosterior: return posterior_figure(folder, read_posterior(r), view_of(r));
    case Kind::kMarginals: return marginals_figure(folder, read_posterior(r), view_of(r));
    case Kind::kOccupancy:
    case Kind::kSmoothed: {
      const DoubleMatrix patches = read_patch_table(r.input);
      OccupancyData data;
      if (!r.observations.empty())
        data.marks =
            read_survey_marks(r.observations, r.surveys, patches.rows(), patches.columns());
      if (!r.sites.empty()) data.siteNames = read_site_names(r.sites, patches.columns());
      return occupancy_figure(folder, patches, r.kind->kind == Kind::kSmoothed, data);
    }
    case Kind::kRisk: {
      if (!r.has('n'))
        throw InputError(
            "option -n is required for the risk plot: the number of replicates of "
            "the forecast run (its -n; 10000 when it was not given)");
      const long n = r.integer('n', 0, 1);
      return risk_figure(folder, read_extinction_tally(r.input, n), n);
    }
    case Kind::kLoss: {
      const ScenarioAxisOptions rows =
          axis_options(r, 's', 'l', 'u', "source strengths", 151, 0.1, 100.0);
      const ScenarioAxisOptions columns =
          axis_options(r, 'v', 'L', 'U', "source distances", 20, 200.0, 4000.0);
      const std::vector<double> strengths = scenario_axis(rows, true);
      const std::vector<double> distances = scenario_axis(columns, false);
      return loss_figure(folder, read_loss_table(r.input, rows, columns, scale_of(r)), strengths,
                         distances);
    }
    case Kind::kDieoff: {
      const ScenarioAxisOptions axis =
          axis_options(r, 's', 'l', 'u', "die-off factors", 151, 0.1, 100.0);
      const std::vector<double> factors = scenario_axis(axis, true);
      return dieoff_figure(folder, read_dieoff_line(r.input, axis, scale_of(r)), factors);
    }
    case Kind::kTrace:
    case Kind::kPairs: break;
  }
  std::abort();
}

struct Figure {
  std::string script;  // after the preamble
  PictureSize size;
  std::string note;  // for standard error, when not empty
};

// The varying parameters of a draws file, which must have one; the note names the fixed ones.
DrawColumns shown_draw_columns(const std::string& file, const PosteriorDraws& draws,
                               std::string& note) {
  DrawColumns columns = draw_columns(draws);
  const std::string fixed = fixed_parameters_text(columns);
  if (columns.varying.empty())
    throw_input_error(file, 0,
                      "every parameter holds one value in all its draws (" + fixed +
                          "): there is nothing to draw");
  if (!fixed.empty())
    note = fixed + (columns.fixed.size() == 1 ? " is" : " are") + " fixed in " + file +
           ": left out of the plot";
  return columns;
}

// Reads the input and writes the figure's data.
Figure prepare_figure(const Request& r, const PlotFolder& folder) {
  switch (r.kind->kind) {
    case Kind::kTrace:
    case Kind::kPairs: {
      const PosteriorDraws draws = read_posterior_draws(r.input);
      std::string note;
      const DrawColumns columns = shown_draw_columns(r.input, draws, note);
      if (r.kind->kind == Kind::kTrace)
        return {trace_figure(folder, draws, columns), trace_picture_size(columns), note};
      return {pairs_figure(folder, columns), pairs_picture_size(columns), note};
    }
    default: return {prepare_table_figure(r, folder), {}, ""};
  }
}

int run(RunContext& ctx, int argc, char** argv) {
  std::optional<Request> request;
  std::optional<ImageFormat> format;
  std::optional<PlotFolder> folder;
  RunOutputs files;
  OutputFile* output = nullptr;
  Figure figure;
  // Every process checks the input; only the root draws.
  run_setup(ctx, [&] {
    request = parse(argc, argv);
    format = image_format(request->output);
    files.add_input(reads_draws(request->kind->kind) ? "the draws file" : "the table",
                    request->input);
    if (!request->observations.empty()) files.add_input("-i", request->observations);
    if (!request->surveys.empty()) files.add_input("-J", request->surveys);
    if (!request->sites.empty()) files.add_input("--sites", request->sites);
    if (const auto sidecar = existing_grid_sidecar(request->input))
      files.add_input("the table's sidecar", *sidecar);
    output = &files.add_output("-o", request->output);
    if (ctx.is_root()) files.open();
  });
  run_setup(ctx, [&] {
    if (!ctx.is_root()) return;
    folder.emplace();
    figure = prepare_figure(*request, *folder);
  });
  if (!ctx.is_root()) return 0;
  if (!figure.note.empty())
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), figure.note.c_str());

  const std::string outputName = *format == ImageFormat::kPng ? "figure.png" : "figure.svg";
  folder->write("figure.gp", gnuplot_preamble(*format, outputName, figure.size) + figure.script);
  const std::string picture = run_gnuplot(*folder, "figure.gp", outputName);
  std::fwrite(picture.data(), 1, picture.size(), output->stream());
  files.commit();
  std::printf("Wrote the %s plot of %s to %s\n", request->kind->name, request->input.c_str(),
              request->output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

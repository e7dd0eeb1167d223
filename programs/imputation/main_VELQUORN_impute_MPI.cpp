// VELQUORN_impute_MPI: for one (e, c), the probability that each patch was occupied in each survey
// year and the distribution of the number of occupied patches, by the forward filter over all
// occupancy states. Every process computes the whole result; only the root writes it. On request
// also the same given all the surveys (smoothed), the most probable history and drawn histories,
// or the tables averaged over the posterior of a grid estimator's table, its rows shared out, or
// over the fit's draws, shared out the same way.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "dispersal.hpp"
#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "imputation_run.hpp"
#include "memory.hpp"
#include "model_console.hpp"
#include "model_memory.hpp"
#include "occupancy_smoother.hpp"
#include "options.hpp"
#include "patch_layout.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "thread_option.hpp"
#include "transition_operators.hpp"

using namespace velquorn;

namespace {

// The text is two raw string literals joined around balance_help(), whose argument names what this
// program shares out among processes. The bracketed defaults are typed by hand: parse() sets no
// defaults of its own, they come from ImputationOptions, so a default changed there must be
// changed here as well. Inside the text a closing parenthesis followed directly by a double quote
// would end the literal.
const std::string kHelp =
    R"(Usage: VELQUORN_impute_MPI [options]
For one (e, c): in every survey year, given that year's and the earlier surveys, the
distribution of the number of occupied patches and each patch's occupancy probability. Every
process computes the whole result and the root writes it: one process is enough (except with
--posterior and --posterior-draws, whose grid rows or draws are shared out among the processes).

Options (every one takes a value):
  -i FILE   observation file: detections per year (line) and patch (column); values on the
            first line separated by exactly one tab or blank, every line ending with a newline
                                                                            [input.txt]
  -J FILE   survey file: surveys made per year and patch, same order; 0 = not surveyed [J.txt]
  -o FILE   occupied-count table: per year N + 1 probabilities, of 0 .. N occupied patches
                                                                            [posterior.txt]
  -q FILE   patch occupancy table: per year N probabilities, one per patch
                                                                            [posterior_patches.txt]
  -e REAL   extinction probability                                          [0]
  -c REAL   colonisation parameter                                          [1]
  -f REAL   detection probability of one survey                             [1]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches on a line                 [100]
  --coordinates FILE  instead of -d: the x and y of each patch, one line per patch in the
            order of the columns, separated by a comma, tabs or blanks (a header line
            allowed), in the unit of -m; the distance is the straight one
  -p REAL   first-year occupancy prior of patches not surveyed in year 0    [0.5]
  --threads T  threads that share the work of each process (1 to 1024), the results the same
            for every T; more threads than the cores free to the process only slow it (under
            mpirun: give --bind-to none)                                    [1]
  --help    print this text;  --version  print the version, git revision and build type

Given all the surveys, before and after each year (each file only when asked for):
  --smoothed FILE         patch occupancy table given all the surveys (layout of -q)
  --smoothed-counts FILE  occupied-count table given all the surveys (layout of -o)
  --history FILE          the most probable occupancy history: one line per year, N values 0 or
                          1; its log-probability goes to standard error
  --draws FILE            histories drawn from their distribution given all the surveys: one
                          line per draw and year, "draw<TAB>year<TAB>" then the N values 0 or 1;
                          draws numbered from 1, years from 0
  --draw-count K          number of drawn histories                         [100]
  --seed N                seed of the draws (0 .. 18446744073709551615); without it one is taken
                          from the clock and printed on standard error. The draws are made by
                          the root alone: the same seed gives the same file on any number of
                          processes and any machine.
Averaged over the posterior of (e, c) instead of at -e and -c:
  --posterior TABLE       a log-likelihood table written by VELQUORN_MPI from these files and
                          options; -o, -q, --smoothed and --smoothed-counts then hold the tables
                          averaged over its grid with the posterior weights (trapezoid rule, flat
                          prior). --history and --draws are made at one (e, c) only.
  --e-min, --e-max, --c-min, --c-max, --step REAL
                          the grid of that table: -l, -u, -h, -v and -s of its run [0 1 0 1 0.01]
                          With the sidecar TABLE.grid that VELQUORN_MPI writes beside its table,
                          the grid options and -f -m -d -p --coordinates not given are its own
                          (listed on standard error), given ones must agree with it (-d and
                          --coordinates keep the table's way of placing the patches; its
                          coordinates file is found from the sidecar's folder, and a
                          --coordinates must be that file or a copy), a table it says
                          VELQUORNA_MPI wrote is refused, and so are data of another number of
                          patches or years than its own (other bytes: a warning).
Averaged over the fit's draws instead of at -e -c -f -m -p:
  --posterior-draws FILE  the draws file of VELQUORN_fit; -o, -q, --smoothed and
                          --smoothed-counts then hold the tables averaged over the draws, each
                          of equal weight and at its own e, c, f, m and p. Where the fit left p
                          free (the file's "# free" line says so; in a file without one, p
                          differs between the draws), every patch's first-year prior is p, as in
                          the fit; a fixed p weighs only the patches not surveyed in year 0, as
                          -p does. The patches lie as in
                          the fit: without -d and --coordinates they are the file's own
                          landscape (its coordinates file found from the draws file's
                          folder); a -d or --coordinates that contradicts it is refused, and so
                          are data of another number of patches or years than the fit's.
                          Neither -e -c -f -m -p, --posterior, --history nor --draws can go
                          with it.
  --draws-used K          the draws averaged over, evenly spaced through the file (draw k of
                          the K is number floor(k n / K) of its n), all of them when it holds
                          no more than K                                    [100]
)" + balance_help("e values of its grid (or draws)") +
    R"(Values: -e, -f, -p, --e-min and --e-max from 0 to 1; -c, -m, -d, --c-min and --c-max 0 or more
(-m 0: isolated patches, but not with -d 0); --step above 0. Another value, or a word that is
not an option, ends the run before any work.

The tables hold "%.5lf" values separated by single tabs, one line per survey year. A year that
no reachable state explains gives nan from that year on in the filtered tables, in every year in
the smoothed ones (with a warning). The patch table is the value form the scenario programs
(first line) and VELQUORN_future_MPI (last line) read. Lines beyond the original console go to
standard error.
)";

// Codes of the options that have a long name only. They start at 256, above every character code,
// so none can be mistaken for a short option's letter in the switches, and parse() can tell a
// letter by testing for a code below 128.
enum OptionCode {
  kSmoothedOption = 256,
  kSmoothedCountsOption,
  kHistoryOption,
  kDrawsOption,
  kDrawCountOption,
  kSeedOption,
  kPosteriorOption,
  kEMinOption,
  kEMaxOption,
  kCMinOption,
  kCMaxOption,
  kStepOption,
  kPosteriorDrawsOption,
  kDrawsUsedOption,
  kThreadsOption,
};

// The options a grid table's sidecar records, under the estimators' letters.
void mark_given(GivenOptions& given, int option) {
  // The letters f, m, d and p are the same here and in the sidecar, while the grid options are
  // translated: --e-min is recorded as 'l', the key take_table_options() later looks up. -e and -c
  // fall to the default, since a table's run covers a grid of them and records no single value.
  switch (option) {
    case 'f':
    case 'm':
    case 'd':
    case 'p': given.insert(static_cast<char>(option)); break;
    case kStepOption: given.insert('s'); break;
    case kEMinOption: given.insert('l'); break;
    case kEMaxOption: given.insert('u'); break;
    case kCMinOption: given.insert('h'); break;
    case kCMaxOption: given.insert('v'); break;
    default: break;
  }
}

// With the fit's draws every cell is a draw's: refuses what would give (e, c, f, m, p) another way.
void check_draws_options(const ImputationOptions& o, const std::string& cellOptions,
                         bool drawsUsedGiven) {
  // Without the draws file none of the refusals below apply. The separate flag is needed because
  // drawsUsed has a value even when the option is absent, so the value alone cannot show that it
  // was typed.
  if (!o.posteriorDrawsFile) {
    if (drawsUsedGiven)
      refuse_options(
          "Option --draws-used needs --posterior-draws: it sets how many of the fit's "
          "draws the tables are averaged over.");
    return;
  }
  // The text lists the options in the order typed: "-e 0.1 -c 2" arrives here as "-e -c", and the
  // message names exactly those two.
  if (!cellOptions.empty())
    refuse_options("Options --posterior-draws and " + cellOptions +
                   " cannot go together: each draw of the fit gives its own e, c, f, m and p.");
  if (o.posteriorFile)
    refuse_options(
        "Options --posterior-draws and --posterior cannot go together: the tables are averaged "
        "over the fit's draws or over a grid table's posterior, not both.");
  if (o.histories())
    refuse_options(
        "--history and --draws are made at one (e, c), given by -e and -c: they cannot be "
        "combined with --posterior-draws.");
}

// Turns the command line into options in one pass, then checks the combinations. Each option first
// leaves its trace in o.given and cellOptions, then goes to the first taker that knows it: the
// survey model, the balance option, or the switch. What comes back is not final for a run with a
// table or a draws file, because run() still fills in values from the sidecar or the fit.
ImputationOptions parse(int argc, char** argv) {
  ImputationOptions o;
  std::vector<LongOption> longOptions{
      {"smoothed", kSmoothedOption},    {"smoothed-counts", kSmoothedCountsOption},
      {"history", kHistoryOption},      {"draws", kDrawsOption},
      {"draw-count", kDrawCountOption}, {"seed", kSeedOption},
      {"posterior", kPosteriorOption},  {"e-min", kEMinOption},
      {"e-max", kEMaxOption},           {"c-min", kCMinOption},
      {"c-max", kCMaxOption},           {"step", kStepOption},
      {"threads", kThreadsOption}};
  // The shared options are appended from their own lists, so their names and codes stay with the
  // code that handles them.
  for (const LongOption& option : patch_layout_options(false)) longOptions.push_back(option);
  longOptions.push_back({"posterior-draws", kPosteriorDrawsOption});
  longOptions.push_back({"draws-used", kDrawsUsedOption});
  longOptions.push_back(balance_option());
  std::string cellOptions;  // -e -c -f -m -p as given, for the refusal beside the draws
  bool drawsUsedGiven = false;
  // A colon after a letter says that it takes a value. A new short option needs its letter here
  // and either a taker or a case in the switch, otherwise it ends in the abort below.
  parse_options(
      argc, argv, "m:p:d:i:J:o:q:e:c:f:", longOptions, OptionErrors::kUnknownOnly,
      [&](int option, const char* value) {
        // Recorded before any taker sees the option, because the takers below return early: -f,
        // -m, -d and -p have no case in the switch and would otherwise never be marked as given.
        mark_given(o.given, option);
        // The test for a code below 128 must come first. strchr converts its argument to char, so
        // kSmoothedOption (256) would become the null character, and strchr finds that at the end
        // of the string: --smoothed would count as one of the letters.
        if (option < 128 && std::strchr("ecfmp", option) != nullptr)
          cellOptions += std::string(cellOptions.empty() ? "-" : " -") + static_cast<char>(option);
        if (take_survey_model_option(o.model, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        switch (option) {
          case 'o': o.countsFile = value; break;
          case 'q': o.patchesFile = value; break;
          case 'e': o.e = real_option("-e", value, kProbability); break;
          case 'c': o.c = real_option("-c", value, kNotNegative); break;
          case kSmoothedOption: o.smoothedFile = value; break;
          case kSmoothedCountsOption: o.smoothedCountsFile = value; break;
          case kHistoryOption: o.historyFile = value; break;
          case kDrawsOption: o.drawsFile = value; break;
          case kDrawCountOption:
            // The upper limit of 1000000000 is below the largest 32-bit unsigned value,
            // 4294967295, so the cast loses nothing.
            o.drawCount =
                static_cast<unsigned>(whole_number_option("draw-count", value, 1, 1000000000));
            break;
          case kSeedOption: o.seed = whole_number_option("seed", value, 0, ULLONG_MAX); break;
          case kPosteriorOption: o.posteriorFile = value; break;
          case kEMinOption: o.grid.eLow = real_option("--e-min", value, kProbability); break;
          case kEMaxOption: o.grid.eHigh = real_option("--e-max", value, kProbability); break;
          case kCMinOption: o.grid.cLow = real_option("--c-min", value, kNotNegative); break;
          case kCMaxOption: o.grid.cHigh = real_option("--c-max", value, kNotNegative); break;
          case kStepOption: o.grid.step = real_option("--step", value, kAboveZero); break;
          case kPosteriorDrawsOption: o.posteriorDrawsFile = value; break;
          case kDrawsUsedOption:
            o.drawsUsed =
                static_cast<unsigned>(whole_number_option("draws-used", value, 1, 1000000000));
            drawsUsedGiven = true;
            break;
          case kThreadsOption: o.threads = threads_option(value); break;
          // Reached by a code that was declared in the option lists but that neither a taker nor a
          // case handles. That is a mistake in this program, not in the user's input, so it stops
          // at once instead of ignoring the option.
          default: std::abort();
        }
      },
      kHelp.c_str());
  // The checks wait until every option has been read, so the result does not depend on the order
  // in which the options were typed.
  check_survey_model_options(o.model);
  check_draws_options(o, cellOptions, drawsUsedGiven);
  return o;
}

// Histories are made at one (e, c).
void require_one_cell(const ImputationOptions& o) {
  // Called when histories were asked for. The same clash with --posterior-draws was already
  // refused in check_draws_options(), so the grid table is the one case left to refuse here.
  if (o.posteriorFile)
    throw InputError(
        "--history and --draws are made at one (e, c), given by -e and -c: they cannot be "
        "combined with --posterior");
}

// The grid options as this program names them, checked before the grid is built.
const GridOptionNames kGridNames{
    "--step",
    "--e-min",
    "--e-max",
    "--c-min",
    "--c-max",
    "give --e-min --e-max --c-min --c-max --step the -l -u -h -v -s of the run that wrote the "
    "table"};

// The patches of the table's run: on a line at the -d it records, or at the points of the
// coordinates file it records, taken when neither -d nor --coordinates is given. The other way of
// placing them than the table's is refused.
void take_table_layout(ImputationOptions& o, const GridSidecar& sidecar, std::string& taken) {
  // A reference into the options: what is set on it below changes the landscape that run() builds
  // later.
  PatchLayout& layout = o.model.layout;
  const bool given = layout.spacingGiven || !layout.coordinatesFile.empty();
  // The two refusals are mirror images: a table with a coordinates file rejects -d, and a table on
  // a line rejects --coordinates. A -d given for a table on a line passes both, its value having
  // been compared with the recorded one before this call.
  if (sidecar.coordinatesFile && layout.spacingGiven)
    throw InputError(sidecar.path + " says --coordinates = " + *sidecar.coordinatesFile +
                     ": the table's patches lie at the points of that file, so -d cannot be "
                     "given; give --coordinates or nothing");
  if (!sidecar.coordinatesFile && !layout.coordinatesFile.empty())
    throw InputError(sidecar.path +
                     " records no --coordinates: the table's patches lie on a line at its -d, so "
                     "--coordinates cannot be given");
  // For patches on a line nothing is left to do, since take_table_options() has already settled
  // the spacing.
  if (!sidecar.coordinatesFile) return;
  // A sidecar that records the file's bytes finds it from its own folder, and a --coordinates
  // given must be that file or a copy of it.
  if (sidecar.format >= 2) {
    // An empty last argument means that no --coordinates was given.
    const std::string points =
        agreed_coordinates(sidecar.path, sidecar_coordinates(sidecar), layout.coordinatesFile);
    // The note lists what was taken from the table, so a file the user named is left out of it.
    if (layout.coordinatesFile.empty())
      taken += std::string(taken.empty() ? "" : " ") + "--coordinates " + points;
    // Set in both cases, so from here on the run reads the agreed path even when --coordinates was
    // given.
    layout.coordinatesFile = points;
    return;
  }
  // For the formats before 2. Here `given` can mean --coordinates alone, because a -d beside a
  // recorded coordinates file was refused above; the user's path then stays as typed.
  if (given) return;
  layout.coordinatesFile = *sidecar.coordinatesFile;
  taken += std::string(taken.empty() ? "" : " ") + "--coordinates " + layout.coordinatesFile;
}

// With a sidecar beside the --posterior table, the grid options and -f -m -d -p not given are
// the table's own, and those given must agree with it. Returns what was taken, for a note.
std::string take_table_options(ImputationOptions& o, const GridSidecar& sidecar) {
  // Refused before anything is taken, so no option is changed by a table that this program cannot
  // use.
  if (sidecar.screened)
    throw InputError(sidecar.path + " says screened = yes (a table of " + sidecar.program +
                     "): --posterior takes a table of VELQUORN_MPI, whose states and first-year "
                     "prior are this program's");
  std::string taken;
  // The sidecar's value of the option with the estimators' `letter` when it was not given.
  auto take = [&](char letter, const char* option, std::optional<double> recorded, double value,
                  bool singlePrecision = false) -> std::optional<double> {
    // A value the sidecar does not record can be neither compared nor taken, so the option keeps
    // what was typed or its default.
    if (!recorded) return std::nullopt;
    const bool given = o.given.count(letter) != 0;
    const std::string key = std::string("-") + letter;
    // The recorded value goes through the same check whether or not the option was given; a
    // missing option is passed as empty, so there is nothing for it to disagree with.
    const double agreed =
        agreed_option(sidecar, key.c_str(), *recorded, option,
                      given ? std::optional<double>(value) : std::nullopt, singlePrecision);
    // An empty result tells the caller to leave its variable alone: a given value has just been
    // found to agree and is not news for the note.
    if (given) return std::nullopt;
    taken += std::string(taken.empty() ? "" : " ") + option + " " +
             shortest_text(agreed, singlePrecision);
    return agreed;
  };
  const GridBounds& b = sidecar.bounds;
  // Each of these lines has the same shape: take() returns a value when the sidecar supplies one,
  // and the assignment then replaces the default. With --e-min absent and 0.1 recorded,
  // o.grid.eLow becomes 0.1 and the note gains "--e-min 0.1". This must be done before the grid is
  // built, since the table is read against that grid.
  if (auto v = take('l', kGridNames.eLow, b.eLow, o.grid.eLow)) o.grid.eLow = *v;
  if (auto v = take('u', kGridNames.eHigh, b.eHigh, o.grid.eHigh)) o.grid.eHigh = *v;
  if (auto v = take('h', kGridNames.cLow, b.cLow, o.grid.cLow)) o.grid.cLow = *v;
  if (auto v = take('v', kGridNames.cHigh, b.cHigh, o.grid.cHigh)) o.grid.cHigh = *v;
  if (auto v = take('s', kGridNames.step, b.step, o.grid.step)) o.grid.step = *v;
  if (auto v = take('f', "-f", sidecar.detection, o.model.detection)) o.model.detection = *v;
  // alpha is kept as the inverse of -m.
  if (auto v = take('m', "-m", sidecar.meanDistance, 1.0 / o.model.alpha)) o.model.alpha = 1.0 / *v;
  if (auto v = take('d', "-d", sidecar.spacing, o.model.spacing)) o.model.spacing = *v;
  take_table_layout(o, sidecar, taken);
  // The prior is held as a float, so it is compared and printed in single precision. Widened to
  // double, 0.1f is 0.10000000149011612, which would not equal a recorded 0.1 and would look odd
  // in the note.
  if (auto v = take('p', "-p", sidecar.prior, static_cast<double>(o.model.prior), true))
    o.model.prior = static_cast<float>(*v);
  // Empty when the sidecar supplied nothing; the caller then prints no note.
  return taken;
}

// The draws the tables are averaged over, thinned, with the patches placed as in the fit; says on
// standard error what was taken. `record` is what the draws file records of its data.
std::vector<PosteriorDraw> read_fit_draws(const RunContext& ctx, ImputationOptions& o,
                                          FirstYearPrior& prior,
                                          std::optional<DataRecord>& record) {
  const std::string& path = *o.posteriorDrawsFile;
  const PosteriorDraws read = read_posterior_draws(path);
  // Settles the layout and spacing in the options themselves. It must come before the
  // zero-distance check and the landscape text below, which both read them, and before the output
  // files are checked against the inputs.
  take_draws_landscape(path, read, o.model.layout, o.model.spacing);
  record = read.data;
  prior = fitted_first_year_prior(read);
  // The check covers every draw in the file, not the thinned ones, so whether a fit is refused
  // does not depend on --draws-used. Patches lie at distance zero when they are on a line with
  // spacing 0; a mean distance of 0 would then make the kernel's exponent 0 / 0.
  refuse_isolated_draw_at_zero_distance(
      path, read.draws, o.model.layout.coordinatesFile.empty() && o.model.spacing == 0.0, "-d");
  // With 250 draws in the file and --draws-used 100, the draws used are numbers 2, 5, 7 and so on
  // up to 250, as floor(2.5 k) gives them. The file's order is kept.
  std::vector<PosteriorDraw> used = thinned_draws(read.draws, o.drawsUsed);
  const std::string landscape = o.model.layout.coordinatesFile.empty()
                                    ? read.landscape
                                    : "--coordinates " + o.model.layout.coordinatesFile;
  // This wording is for the message alone. The calculation follows `prior`, which the caller
  // receives by reference, so a new kind of prior needs both.
  const char* const priorText =
      read.everyPatchPrior ? "every patch's first-year prior is its draw's p, as in the fit"
      : prior == FirstYearPrior::kEveryPatch
          ? "p was free in the fit: every patch's first-year prior is its draw's p"
          : "p was fixed in the fit: it weighs the patches not surveyed in year 0";
  if (ctx.is_root())
    std::fprintf(stderr,
                 "%s: averaged over %zu of the %zu posterior draws of %s, the patches as in the "
                 "fit: %s; %s\n",
                 ctx.program.c_str(), used.size(), read.draws.size(), path.c_str(),
                 landscape.c_str(), priorText);
  return used;
}

// Works in three stages: options, two setup blocks, then one of three runs. The first block
// completes the options from the sidecar or the draws file and opens the outputs; the second reads
// the data and prepares what the chosen run needs. The variables declared ahead of the blocks
// carry the results from one stage to the next, and those that a mode does not use stay empty.
int run(RunContext& ctx, int argc, char** argv) {
  ImputationOptions o = parse(argc, argv);
  start_threads(ctx, o.threads);

  SurveyData data;
  DoubleMatrix D;
  std::optional<Landscape> landscape;
  std::vector<PosteriorDraw> draws;
  // Replaced by read_fit_draws() when the tables are averaged over the fit; the other two modes
  // use this same rule directly when they compute firstYearWeight.
  FirstYearPrior drawsPrior = FirstYearPrior::kUnsurveyedPatches;
  std::vector<float> firstYearWeight;
  std::optional<GridPosterior> posterior;
  std::optional<GridSidecar> sidecar;
  std::optional<DataRecord> record;  // of the sidecar or the draws file
  // Optional because it can be built only once the options are final; it then lives until the run
  // has written its tables.
  std::optional<ImputationFiles> files;
  // The sidecar and the draws file name files that the run reads too, so they are read first;
  // then, before any process reads the data, an output that cannot be written or would destroy
  // an input is refused.
  run_setup(ctx, [&] {
    if (o.histories()) require_one_cell(o);
    if (o.posteriorFile) {
      // Empty when the table has no sidecar. The grid options then stay as typed or at their
      // defaults, and the data are not compared with any record.
      sidecar = read_grid_sidecar(*o.posteriorFile);
      if (sidecar) {
        // Every process changes its own copy of the options in the same way; the note is printed
        // by the root alone, so that it appears once.
        const std::string taken = take_table_options(o, *sidecar);
        if (ctx.is_root() && !taken.empty())
          std::fprintf(stderr, "%s: from %s: %s\n", ctx.program.c_str(), sidecar->path.c_str(),
                       taken.c_str());
        record = sidecar_data(*sidecar);
      }
    }
    // Must precede the line that builds `files`, because the fit can name the coordinates file,
    // which is one of the inputs an output must not overwrite.
    if (o.posteriorDrawsFile) draws = read_fit_draws(ctx, o, drawsPrior, record);
    files.emplace(o);
    // Every process builds the list of files from its options, but the root alone opens them, as
    // it is the one that writes.
    if (ctx.is_root()) files->all.open();
  });
  run_setup(ctx, [&] {
    // Needed only to read the table and weigh it, both inside this block, so it is not kept for
    // the run. It is set exactly when o.posteriorFile is, the condition under which it is
    // dereferenced further down.
    std::optional<ParameterGrid> grid;
    if (o.posteriorFile) grid = build_parameter_grid(o.grid, kGridNames);
    data = read_survey_data(ctx, o.model.observationFile, o.model.surveyFile);
    // Names the file whose record the data are held against, for the messages. It is empty at one
    // (e, c) and for a table without a sidecar, and the comparison is then skipped.
    const std::string recording = o.posteriorDrawsFile ? *o.posteriorDrawsFile
                                  : sidecar            ? sidecar->path
                                                       : "";
    if (!recording.empty()) {
      const std::string warning = checked_data_warning(
          recording, record, o.model.observationFile, data.patchCount, data.yearCount,
          {{"-i", o.model.observationFile, &DataRecord::observations},
           {"-J", o.model.surveyFile, &DataRecord::surveys}});
      if (ctx.is_root() && !warning.empty()) {
        // Standard output is buffered and the warning goes to standard error; without the flush,
        // earlier console lines could appear after it when both go to the same place.
        std::fflush(stdout);
        print_warnings(ctx, {warning});
      }
    }
    // Has to follow the reading of the data, because the number of patches comes from the
    // observation file.
    landscape =
        make_landscape(o.model.layout, o.model.spacing, data.patchCount, o.model.observationFile);
    // One matrix serves the whole run when there is a single m: that of -m or the table, or one
    // common to all the draws used. When the draws differ in m, D stays empty.
    if (!o.posteriorDrawsFile || draws_share(draws, &PosteriorDraw::m)) {
      // Asked before the matrix is allocated, so that too many patches end in a message and not in
      // a failed allocation.
      require_dispersal_memory(data.patchCount);
      // The matrix takes the inverse of the mean distance: a common m of 400 gives 0.0025. All the
      // draws used share it here, so the first one stands for them.
      D = landscape->dispersal_matrix(o.posteriorDrawsFile ? 1.0 / draws.front().m : o.model.alpha);
      print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    } else if (ctx.is_root()) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "%s: the draws' m differ, so each draw has the dispersal matrix of its m\n",
                   ctx.program.c_str());
    }
    // The pressure table, the two forward vectors and the first-year weights; the root keeps
    // every year's filtered weights, and three more vectors, for what goes back over the years.
    const bool keepStates = o.smoothing() || (o.drawsFile && !o.posteriorFile);
    // With 10 survey years this is 3 vectors for a plain filter and 3 + 10 + 3 = 16 when the years
    // are also gone through backwards. A change in what the smoother or the sampler keeps has to
    // be matched here, or the check passes for less memory than the run takes.
    const unsigned vectors = 3 + (keepStates ? data.yearCount + 3 : 0);
    require_operator_memory(o.model.observationFile, data.patchCount, vectors);
    // The most probable history needs its own tables on top of the vectors counted above, so the
    // two amounts are added and checked as one. The 3^N in the message grows fast: 59049 patterns
    // for 10 patches, over 3.4 billion for 20.
    if (o.historyFile)
      require_memory(operator_memory_bytes(data.patchCount, vectors) +
                         history_memory_bytes(data.patchCount, data.yearCount),
                     o.model.observationFile + ": " + std::to_string(data.patchCount) +
                         " patches, the most probable history over 3^" +
                         std::to_string(data.patchCount) + " patterns of states");
    // Each draw has first-year weights of its own.
    if (!o.posteriorDrawsFile)
      firstYearWeight =
          first_year_weights_by_id(data, o.model.prior, FirstYearPrior::kUnsurveyedPatches);
    print_survey_data(ctx, data);
    print_state_counts(ctx, data, static_cast<unsigned>(full_state_count(data.patchCount)));
    if (o.posteriorFile) {
      // A copy, since kGridNames is constant and the advice is replaced when a sidecar exists: its
      // grid options were taken from the sidecar, so advice to type them would not help.
      GridOptionNames names = kGridNames;
      // Must stay in this scope. names.advice is a plain pointer into this string, and
      // read_loglik_table() uses it after the if statement below has ended.
      const std::string advice = sidecar ? sidecar_shape_advice(*sidecar) : "";
      if (sidecar) names.advice = advice.c_str();
      // Read after the data, memory and grid have passed their checks. The grid was built from
      // o.grid as completed from the sidecar, so the table is matched to the grid of its own run.
      const DoubleMatrix table = read_loglik_table(*o.posteriorFile, *grid, o.grid, names);
      posterior =
          compute_posterior(*grid, table, table_offset(false, data.yearCount), *o.posteriorFile);
    }
  });

  // The three modes exclude one another, since parse() refuses --posterior beside
  // --posterior-draws. The draws run gets the landscape and the prior rule in place of D and
  // firstYearWeight, because the matrix and the weights can differ from draw to draw.
  if (o.posteriorDrawsFile)
    return run_posterior_draws(ctx, o, data, *landscape, draws, drawsPrior, *files);
  if (posterior) return run_posterior(ctx, o, data, firstYearWeight, D, *posterior, *files);
  // Neither average was asked for, so this is the run at the given -e and -c, and the one mode in
  // which histories can be made.
  return run_single(ctx, o, data, firstYearWeight, D, *files);
}

}  // namespace

// run_program() supplies the context that run() works in. The lambda captures argc and argv by
// reference, so the options are parsed inside that frame, and the status that run() returns is
// passed back through it.
int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

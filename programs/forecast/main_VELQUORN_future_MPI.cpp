// VELQUORN_future_MPI: how likely the metapopulation is to have no occupied patch in each of the
// years after the last survey, from replicates that draw (e, c) from a posterior table (or (e, c)
// and m from the fit's draws) and the present occupancy from the last survey; the replicates are
// shared out among the processes.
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
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "posterior_draws.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"

using namespace velquorn;

namespace {

// The codes of the long options start at 256, above every value an unsigned char can hold, so
// neither can equal the letter of a short option in the switch of parse.
const int kSeedOption = 256;
const int kPosteriorDrawsOption = 257;

const std::string kHelp =
    R"(Usage: mpirun -np P VELQUORN_future_MPI [options]
Extinction risk in the years after the last survey: n replicates, shared out among the
processes, each draw (e, c) from the posterior table (or (e, c) and m from the draws of
VELQUORN_fit) and the present occupancy from the last survey, then simulate the metapopulation a
years forward.

Options (every one takes a value):
  -i FILE   observation file, value form: per-patch occupancy probabilities, the last line is
            used; -1 marks a patch whose state is unknown; every line ends with a newline
                                                                            [input.txt]
  -q FILE   posterior table: non-negative weights, not all 0, row i for e = i u, column j
            for c = j u, values separated by tabs or blanks; each replicate draws a cell with
            its share of the table's trapezoid sum, normally (rows - 1)(columns - 1), and a
            note on standard error says when the sum is another (VELQUORN_summary
            --forecast-table writes the table from an estimator's table)    [posterior.txt]
  -u REAL   grid step u of the posterior table                              [0.01]
  --posterior-draws FILE  instead of -q: the draws file of VELQUORN_fit; each replicate takes
            (e, c) and m from one draw chosen by its own stream, every draw as likely (their
            f and p are not used). The patches lie as in the fit: without -d and --coordinates
            they are the file's own landscape (its coordinates file found from the draws
            file's folder); a -d or --coordinates that contradicts it is refused, and so is
            an -i of another number of patches than the fit's. Neither -q, -u nor -m can go
            with it.
  -o FILE   extinction tally                                                [pext_future.txt]
  -n INT    number of replicates                                            [10000]
  -a INT    number of years to forecast                                     [50]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches on a line                 [200]
            (with --posterior-draws: the fit's own)
  --coordinates FILE  instead of -d: the x and y of each patch, one line per patch in the
            order of the columns, separated by a comma, tabs or blanks (a header line
            allowed), in the unit of -m; the distance is the straight one
  -S REAL   strength of an outside source of colonists                      [0]
  -s REAL   distance of that source from patch 0: on a line beyond patch 0, on the far side
            from patch 1; with --coordinates along --source-direction       [200]
  --source-direction DX,DY  with --coordinates, the direction from patch 0 to the source
            [from patch 1 to patch 0]
  -D REAL   factor dividing e and multiplying the colonisation pressure     [1]
  -p REAL   probability that a patch of unknown state (-1) is occupied at the start of a
            replicate; also the weights of the printed listing              [0.5]
  --seed N  run seed (0 .. 4294967295); without it one is taken from the clock (with the
            process id and the sub-second time, so that runs started together differ) and
            printed on standard error. Each replicate draws from its own stream, seeded from
            the run seed and the replicate's number, so a seed repeats the tally and every
            replicate's draws (and its choice among the fit's draws) on any number of processes.
            A seed of an earlier version of the program gives a different tally.
)" + balance_help("replicates") +
    R"(  --help    print this text;  --version  print the version, git revision and build type
Values: -p from 0 to 1; -n, -a, -m, -d, -S and -s 0 or more (-m 0: isolated patches, but not
with -d 0 or -s 0); -u and -D above 0. Another value, or a word that is not an option, ends the
run before any work.

Writes one line of a counts, each followed by a tab and no final newline: count t is the number
of replicates with no occupied patch at the end of year t + 1. Divide by n for probabilities.

Every process prints a line e=...,c=... for each of its replicates, each line in one write; but
mpirun reads each process's console 4 KiB at a time, so on a busy machine the console it merges
can cut one process's line with another's. mpirun --output-filename DIR keeps the console of
each process whole, in a file of its own under DIR.
)";

// The settings of one run, with the defaults that hold where an option is not given. A default
// cannot be told from the same value typed by the user, so parse notes separately whether -q, -u
// and -m were given.
struct Options {
  int replicates = 10000;  // n
  int years = 50;          // a
  // The inverse of -m, 1 / 400 by default. The dispersal functions take this inverse, so -m 0 is
  // held as infinity.
  double alpha = 0.0025;
  // Single precision: -p 0.1 is held as about 0.1000000015. The listing and the replicates both
  // take this rounded value, so the printed weights belong to the prior that is drawn with.
  float prior = 0.5f;
  std::string posteriorFile = "posterior.txt";
  double spacing = 200.0;
  std::string observationFile = "input.txt";
  std::string outputFile = "pext_future.txt";
  double sourceStrength = 0.0;
  double sourceDistance = 200.0;
  double step = 0.01;
  double factor = 1.0;  // D
  // Empty means that no --seed was given, which keeps --seed 0 usable as a seed like the others.
  std::optional<unsigned> seed;
  PatchLayout layout;                              // --coordinates, --source-direction
  std::optional<std::string> drawsFile;            // --posterior-draws
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance
};

// With the fit's draws, each replicate's (e, c) and m are a draw's: refuses what would give them
// another way.
void check_draws_options(const Options& o, bool tableGiven, bool stepGiven, bool mGiven) {
  // The tests go by what was typed and not by the values, because posteriorFile, step and alpha
  // hold defaults even when their options are absent. -d and --coordinates are not tested here:
  // they may accompany the draws, and can be compared with the fit's landscape only once the draws
  // file is read.
  if (!o.drawsFile) return;
  if (tableGiven)
    refuse_options(
        "Options --posterior-draws and -q cannot go together: each replicate takes its (e, c) "
        "from the fit's draws or from a posterior table, not both.");
  if (stepGiven)
    refuse_options(
        "Options --posterior-draws and -u cannot go together: -u is the grid step of a posterior "
        "table, and the draws give (e, c) themselves.");
  if (mGiven)
    refuse_options(
        "Options --posterior-draws and -m cannot go together: each replicate takes m from its "
        "draw of the fit.");
}

// Fills the options in the order typed, then checks the combinations, so that the result does not
// depend on that order. The checks need no input file, so a bad combination ends the run before
// one is read.
Options parse(int argc, char** argv) {
  Options o;
  std::vector<LongOption> longOptions = patch_layout_options(true);
  longOptions.push_back({"seed", kSeedOption});
  longOptions.push_back({"posterior-draws", kPosteriorDrawsOption});
  longOptions.push_back(balance_option());
  // Set by the cases below and used only by check_draws_options.
  bool tableGiven = false, stepGiven = false, mGiven = false;
  parse_options(
      argc, argv, "n:a:m:p:q:d:i:o:S:s:u:D:", longOptions, OptionErrors::kStandard,
      [&](int option, const char* value) {
        // The options shared with other code are offered first; the switch sees only what neither
        // helper has taken.
        if (take_patch_layout_option(o.layout, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        switch (option) {
          // The upper limit INT_MAX lets the count fit the int it is cast to. 0 is accepted and
          // gives a run without replicates.
          case 'n': o.replicates = static_cast<int>(integer_option("-n", value, 0, INT_MAX)); break;
          case 'a': o.years = static_cast<int>(integer_option("-a", value, 0, INT_MAX)); break;
          case 'm':
            // For -m 0 the division gives infinity, the inverse distance of isolated patches. It
            // is no error by itself; the checks at the end of parse refuse it where a distance is
            // 0, since infinity times 0 has no defined value.
            o.alpha = 1.0 / real_option("-m", value, kNotNegative);
            mGiven = true;
            break;
          case 'p': o.prior = static_cast<float>(real_option("-p", value, kProbability)); break;
          case 'q':
            o.posteriorFile = value;
            tableGiven = true;
            break;
          case 'd':
            o.spacing = real_option("-d", value, kNotNegative);
            o.layout.spacingGiven = true;
            break;
          case 'i': o.observationFile = value; break;
          case 'o': o.outputFile = value; break;
          case 'S': o.sourceStrength = real_option("-S", value, kNotNegative); break;
          case 's': o.sourceDistance = real_option("-s", value, kNotNegative); break;
          case 'u':
            o.step = real_option("-u", value, kAboveZero);
            stepGiven = true;
            break;
          case 'D': o.factor = real_option("-D", value, kAboveZero); break;
          case kSeedOption:
            o.seed = static_cast<unsigned>(whole_number_option("seed", value, 0, UINT_MAX));
            break;
          case kPosteriorDrawsOption: o.drawsFile = value; break;
          // Reached when a letter or code is added to the option tables without a case here.
          default: std::abort();
        }
      },
      kHelp.c_str());
  check_patch_layout(o.layout);
  check_draws_options(o, tableGiven, stepGiven, mGiven);
  // The draws' m values are checked once they are read.
  if (o.drawsFile) return o;
  // The spacing counts only for patches on a line, so it is not checked when coordinates are
  // given. The source distance is used in both layouts and is checked in both.
  if (o.layout.coordinatesFile.empty()) require_defined_dispersal(o.alpha, o.spacing, "-d");
  require_defined_dispersal(o.alpha, o.sourceDistance, "-s");
  return o;
}

// Every line leaves the process whole, in one write, so that the lines of the processes sharing
// a console are not cut into each other here. mpirun still reads each process's console 4 KiB at
// a time, and once it falls behind a read ends inside a line, which the merged console then
// splices with another process's; only its --output-filename keeps each console whole.
void write_whole_lines() { std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16); }

// A table of zeros leaves nothing to draw. Any other is drawn with its own sum: say so when that
// is not the sum the table should have (a single cell, whose T is 0, is drawn every time anyway).
void check_table_sum(const RunContext& ctx, const std::string& path, const DoubleMatrix& table,
                     const ParameterDraw& draw) {
  // Comparing with exactly 0 is enough: the weights are non-negative, so positive and negative
  // shares cannot cancel. The test comes before the root test, so every process that calls this
  // throws on such a table.
  if (draw.table_sum() == 0)
    throw_input_error(path, 0,
                      "every weight is 0: the table must give some (e, c) a positive weight");
  // The sum counts as T within one part in a million. For a 101 x 101 table T is 10000 and the
  // margin 0.01: a sum of 10000.005 passes without a note, one of 9999 is reported.
  if (!ctx.is_root() || !draw.rescaled() || table.rows() * table.columns() == 1) return;
  // Sends out the unfinished or buffered lines of standard output first, so that the note does not
  // overtake them where both streams go to one console.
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
FitDraws read_fit_draws(const RunContext& ctx, Options& o, PosteriorDraws read,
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
               make_landscape(o.layout, o.spacing, patchCount, o.observationFile),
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
void print_draws_dispersal(const RunContext& ctx, const FitDraws& fit) {
  // With one common m the matrix of the first draw stands for all. It is built for printing alone:
  // take_fit_draw builds the one that the replicates use at the first replicate and keeps it while
  // m stays the same.
  if (draws_share(fit.draws, &PosteriorDraw::m)) {
    print_dispersal_matrix(
        ctx, "Migration matrix:",
        forecast_dispersal(fit.landscape, 1.0 / fit.draws.front().m, fit.sourceDistance), true);
    return;
  }
  if (!ctx.is_root()) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: the draws' m differ, so each replicate's migration matrix is that of its "
               "draw's m\n",
               ctx.program.c_str());
}

int run(RunContext& ctx, int argc, char** argv) {
  write_whole_lines();
  root_print(ctx, "------VELQUORN, beta MPI version -------\n-> the VELQUORN developers  <-\n");
  Options o = parse(argc, argv);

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
    }
    files.add_input("-i", o.observationFile);
    if (o.drawsFile)
      files.add_input("--posterior-draws", *o.drawsFile);
    else
      files.add_input("-q", o.posteriorFile);
    if (!o.layout.coordinatesFile.empty())
      files.add_input("--coordinates", o.layout.coordinatesFile);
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

    std::optional<FitDraws> fit;
    std::optional<ParameterDraw> draw;
    DoubleMatrix W;
    if (o.drawsFile) {
      fit = read_fit_draws(ctx, o, std::move(*fitted), survey.patchCount);
      print_draws_dispersal(ctx, *fit);
    } else {
      root_print(ctx, "Reading posterior distribution from file %s... ", o.posteriorFile.c_str());
      const DoubleMatrix posterior = read_posterior_table(o.posteriorFile);
      root_print(ctx, "%dX%d posterior distribution\n", static_cast<int>(posterior.rows()),
                 static_cast<int>(posterior.columns()));
      W = forecast_dispersal(
          make_landscape(o.layout, o.spacing, survey.patchCount, o.observationFile), o.alpha,
          o.sourceDistance);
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

    model.emplace(ForecastModel{std::move(draw), std::move(survey.values), std::move(W), o.factor,
                                o.sourceStrength, static_cast<double>(o.prior), std::move(fit)});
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

}  // namespace

// The lambda captures argc and argv by reference, so parse sees them as they stand when
// run_program calls back.
int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

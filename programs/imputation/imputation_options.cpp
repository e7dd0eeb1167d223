/*
 * Turns the command line into an ImputationOptions value, or ends the run with a message. Each
 * option is first noted in the records that later checks need, then offered in turn to the shared
 * takers for the survey model, the model terms and the row split, and what they leave is stored by
 * a switch. Rules about combinations are checked after the last option has been read, because
 * options may come in any order. The help text is assembled here too, with the shared modules'
 * parts set between its own.
 */
#include "imputation_options.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "options.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"
#include "thread_option.hpp"

namespace velquorn {

namespace {

// The bracketed defaults of -o, -q, -e, -c, --draw-count, --threads and --draws-used repeat the
// initialisers of ImputationOptions, so a change to one of those needs the same change here. The
// defaults of the grid options likewise describe values held elsewhere. The parts on the row split
// and the model terms come from the functions that also describe those options to other programs,
// and are joined in when the constant is built.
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
  -y REAL   with --colonisation sigmoid, in place of -c: the connectivity y (above 0) at
            which an empty patch is colonised with chance 1/2 (needed there)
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
    model_terms_help() +
    R"(With --posterior or --posterior-draws the terms are those the table's sidecar or the draws
file records (a table of the sigmoid form has y on its c axis); a term given must agree with it.
Values: -e, -f, -p, --e-min and --e-max from 0 to 1; -c, -m, -d, --c-min and --c-max 0 or more
(-m 0: isolated patches, but not with -d 0); --step above 0. Another value, or a word that is
not an option, ends the run before any work.

The tables hold "%.5lf" values separated by single tabs, one line per survey year. A year that
no reachable state explains gives nan from that year on in the filtered tables, in every year in
the smoothed ones (with a warning). The patch table is the value form the scenario programs
(first line) and VELQUORN_future_MPI (last line) read. Lines beyond the original console go to
standard error.
)";

// Codes for options that have a long name only. They start at 256, above every value of an
// unsigned char, so that none can equal a short option's letter in the switches below.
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
  // The grid options have long names here but single letters in VELQUORN_MPI, so --e-min is
  // recorded as l and --c-max as v, while -f -m -d -p keep their own letters. Options without a
  // counterpart in the sidecar, such as -e or -o, fall to the default and leave no mark.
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

// The sigmoid form takes y in c's place; the other forms take c. Only a run at one cell takes
// either.
void check_cell_colonisation(const ImputationOptions& o, bool cGiven) {
  // Over a grid or over the fit's draws the colonisation parameter comes from the table's axis or
  // from the draw, so there is no single cell to check.
  if (o.posteriorFile || o.posteriorDrawsFile) return;
  // A form that was not given counts as linear, so -y without --colonisation is refused below.
  const ColonisationForm form = o.terms.form.value_or(ColonisationForm::kLinear);
  if (form == ColonisationForm::kSigmoid) {
    // The flag is needed because c holds 1.0 even when -c was not given; its value cannot tell the
    // two cases apart.
    if (cGiven)
      refuse_options(
          "Option -c cannot go with --colonisation sigmoid: that form takes y (-y) in place of "
          "c.");
    // There is no default for y, so its absence can be seen directly. By the formula in the
    // message, S = y gives a chance of 1/2, and S = 3 with y = 1 gives 9/10.
    if (!o.y)
      refuse_options(
          "Option --colonisation sigmoid needs -y: an empty patch of connectivity S is "
          "colonised with chance S^2 / (S^2 + y^2), y above 0.");
  } else if (o.y) {
    refuse_options(std::string("Option -y needs --colonisation sigmoid: the ") + form_name(form) +
                   " form takes c (-c).");
  }
}

// With the fit's draws every cell is a draw's: refuses what would give (e, c, f, m, p) another way.
void check_draws_options(const ImputationOptions& o, const std::string& cellOptions,
                         bool drawsUsedGiven) {
  // Without the draws file the one thing left to refuse is --draws-used, which would have no
  // effect. It needs its own flag because drawsUsed is 100 by default.
  if (!o.posteriorDrawsFile) {
    if (drawsUsedGiven)
      refuse_options(
          "Option --draws-used needs --posterior-draws: it sets how many of the fit's "
          "draws the tables are averaged over.");
    return;
  }
  // The collected text names the offending options in the order they were typed: after "-e 0.2 -m
  // 300" the message reads "Options --posterior-draws and -e -m cannot go together".
  if (!cellOptions.empty())
    refuse_options("Options --posterior-draws and " + cellOptions +
                   " cannot go together: each draw of the fit gives its own e, c, f, m and p.");
  // Both would supply the weights of the average, and the run can follow one source.
  if (o.posteriorFile)
    refuse_options(
        "Options --posterior-draws and --posterior cannot go together: the tables are averaged "
        "over the fit's draws or over a grid table's posterior, not both.");
  // A history belongs to one set of parameters, whereas the draws file brings a new set with each
  // draw.
  if (o.histories())
    refuse_options(
        "--history and --draws are made at one (e, c), given by -e and -c: they cannot be "
        "combined with --posterior-draws.");
}

}  // namespace

ImputationOptions parse_imputation_options(int argc, char** argv) {
  ImputationOptions o;
  // Pairs each long name with the code that the callback below receives. The lists of the shared
  // modules are appended to it, and their codes are handled by the take_ functions and not by the
  // switch.
  std::vector<LongOption> longOptions{
      {"smoothed", kSmoothedOption},    {"smoothed-counts", kSmoothedCountsOption},
      {"history", kHistoryOption},      {"draws", kDrawsOption},
      {"draw-count", kDrawCountOption}, {"seed", kSeedOption},
      {"posterior", kPosteriorOption},  {"e-min", kEMinOption},
      {"e-max", kEMaxOption},           {"c-min", kCMinOption},
      {"c-max", kCMaxOption},           {"step", kStepOption},
      {"threads", kThreadsOption}};
  for (const LongOption& option : patch_layout_options(false)) longOptions.push_back(option);
  for (const LongOption& option : model_terms_long_options()) longOptions.push_back(option);
  longOptions.push_back({"posterior-draws", kPosteriorDrawsOption});
  longOptions.push_back({"draws-used", kDrawsUsedOption});
  longOptions.push_back(balance_option());
  // Kept as text and not as a flag, so that the refusal can name what was typed.
  std::string cellOptions;  // -e -c -y -f -m -p as given, for the refusal beside the draws
  bool drawsUsedGiven = false, cGiven = false;
  // Each letter is followed by a colon, so each short option takes a value. The callback gets one
  // option at a time, as its letter or its long option's code, and stores it in o at once; a
  // repeated option therefore overwrites the earlier value where the switch assigns it.
  parse_options(
      argc, argv, "m:p:d:i:J:o:q:e:c:f:x:b:g:y:", longOptions, OptionErrors::kUnknownOnly,
      [&](int option, const char* value) {
        // Must come before the takers below: they return early for options such as -f and -m,
        // which would then never be recorded as given.
        mark_given(o.given, option);
        // The bound keeps the long options' codes away from strchr, which converts its argument to
        // char. Code 256 would become the terminating zero, which strchr finds in any string, and
        // --smoothed would be listed among the cell options.
        if (option < 128 && std::strchr("ecyfmp", option) != nullptr)
          cellOptions += std::string(cellOptions.empty() ? "-" : " -") + static_cast<char>(option);
        // A taker returns true once it has used the option, and that ends the callback. The
        // letters -f, -m, -p, -d, -i and -J have no case in the switch, so they have to be used up
        // by one of these three calls.
        if (take_survey_model_option(o.model, option, value)) return;
        if (take_model_terms_option(o.terms, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        switch (option) {
          case 'o': o.countsFile = value; break;
          case 'q': o.patchesFile = value; break;
          case 'e': o.e = real_option("-e", value, kProbability); break;
          case 'c':
            // The value is stored even when the sigmoid form is chosen; whether -c was allowed is
            // decided after parsing, when the form is known.
            o.c = real_option("-c", value, kNotNegative);
            cGiven = true;
            break;
          case 'y': o.y = real_option("-y", value, kAboveZero); break;
          case kSmoothedOption: o.smoothedFile = value; break;
          case kSmoothedCountsOption: o.smoothedCountsFile = value; break;
          case kHistoryOption: o.historyFile = value; break;
          case kDrawsOption: o.drawsFile = value; break;
          case kDrawCountOption:
            // The upper limit of 1000000000 fits a 32-bit unsigned, so the cast loses nothing.
            o.drawCount =
                static_cast<unsigned>(whole_number_option("draw-count", value, 1, 1000000000));
            break;
          // The seed may be any 64-bit value, 0 included. An absent seed is the empty optional, so
          // 0 does not have to stand for it.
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
            // Remembers that the option was typed, since giving the default of 100 explicitly must
            // still be refused without a draws file.
            drawsUsedGiven = true;
            break;
          case kThreadsOption: o.threads = threads_option(value); break;
          // Reached when an option was declared in the letters or the long list but nothing
          // handles it. That is a programming error and not the user's, so a new option needs
          // either a taker or a case above.
          default: std::abort();
        }
      },
      kHelp.c_str());
  // These checks wait until parsing is over because they judge combinations: -y may stand before
  // the --colonisation that allows it, and -e before the --posterior-draws that forbids it.
  check_survey_model_options(o.model);
  check_model_terms_options(o.terms, &o.model.layout, o.model.observationFile);
  // Comes before the check of -c and -y, which returns at once under --posterior-draws; there it
  // is cellOptions that gets both letters refused.
  check_draws_options(o, cellOptions, drawsUsedGiven);
  check_cell_colonisation(o, cGiven);
  return o;
}

}  // namespace velquorn

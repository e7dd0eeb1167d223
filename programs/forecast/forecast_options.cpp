/*
 * Turns the command line into a ForecastOptions, or ends the run with a message. parse_options
 * hands each option to a callback, which offers it to the takers shared with the landscape,
 * balance and model-term code, and then to a switch for the forecast's own options. Rules that
 * involve several options wait until everything is read, since options may come in any order. When
 * a draws file is named, the checks on the model terms and on the dispersal distance are left for
 * later, because both depend on what that file records.
 */
#include "forecast_options.hpp"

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
#include "model_options.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "posterior_draws.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"

namespace velquorn {

namespace {

// Numbered from 256, above every character code, so that a long option cannot be mistaken for a
// letter in the one switch that handles both. They must also differ from the codes of the shared
// long options, which reach the same callback.
const int kSeedOption = 256;
const int kPosteriorDrawsOption = 257;
const int kPosteriorStatesOption = 258;

// The defaults in brackets are typed by hand and mirror the initialisers of ForecastOptions, so
// change both together; [400] for -m is the alpha of 0.0025, as 1 / 400. The text is joined when
// the program starts, before main, so balance_help and model_terms_help must not depend on globals
// that another source file sets up.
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
  --posterior-states FILE  with --posterior-draws of VELQUORN_fit --method latent: the fit's
            --last-states file; each replicate starts from the occupancy its draw of the fit
            sampled in the last year, instead of drawing it from -i's last line (whose number
            of patches must still be the fit's)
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

The replicates follow the model's further terms below: the source of -S and -s adds its pressure
to S_i before the form is applied, and -D divides E_i and multiplies the patches' pressure in
every form. With --colonisation sigmoid the table's columns (or the draws' c) are y, which must
be above 0. With --posterior-draws the terms are those its file records (its areas file found
from the draws file's folder), and one given must agree with them. --detection-by-year has no use
here: the replicates follow the true occupancy, which no survey detects; nor have
--detection-covariates and --first-year-covariates (the draws' own are left aside), the
replicates starting from the last survey.
)" + model_terms_help() +
    R"(
Writes one line of a counts, each followed by a tab and no final newline: count t is the number
of replicates with no occupied patch at the end of year t + 1. Divide by n for probabilities.

Every process prints a line e=...,c=... for each of its replicates, each line in one write; but
mpirun reads each process's console 4 KiB at a time, so on a busy machine the console it merges
can cut one process's line with another's. mpirun --output-filename DIR keeps the console of
each process whole, in a file of its own under DIR.
)";

// With the fit's draws, each replicate's (e, c) and m are a draw's: refuses what would give them
// another way.
void check_draws_options(const ForecastOptions& o, bool tableGiven, bool stepGiven, bool mGiven) {
  if (!o.drawsFile) return;
  // A flag is needed because posteriorFile is never empty by default: -q posterior.txt leaves the
  // same value as no -q at all.
  if (tableGiven)
    refuse_options(
        "Options --posterior-draws and -q cannot go together: each replicate takes its (e, c) "
        "from the fit's draws or from a posterior table, not both.");
  // Likewise -u 0.01 equals the default step, so comparing values would miss it.
  if (stepGiven)
    refuse_options(
        "Options --posterior-draws and -u cannot go together: -u is the grid step of a posterior "
        "table, and the draws give (e, c) themselves.");
  // alpha holds 1 / m, and -m 400 gives just the default 0.0025; only the flag shows that -m was
  // typed.
  if (mGiven)
    refuse_options(
        "Options --posterior-draws and -m cannot go together: each replicate takes m from its "
        "draw of the fit.");
}

// A replicate looks up its starting occupancy by the index of the draw it chose, so states without
// draws have nothing to select them. Both fields are optionals, which record by themselves whether
// the option was given.
void check_states_options(const ForecastOptions& o) {
  if (o.statesFile && !o.drawsFile)
    refuse_options(
        "Option --posterior-states needs --posterior-draws: the states are those of the fit's "
        "draws.");
}

}  // namespace

ForecastOptions parse_forecast_options(int argc, char** argv) {
  ForecastOptions o;
  std::vector<LongOption> longOptions = patch_layout_options(true);
  longOptions.push_back({"seed", kSeedOption});
  longOptions.push_back({"posterior-draws", kPosteriorDrawsOption});
  longOptions.push_back({"posterior-states", kPosteriorStatesOption});
  longOptions.push_back(balance_option());
  for (const LongOption& option : model_terms_long_options()) longOptions.push_back(option);
  bool tableGiven = false, stepGiven = false, mGiven = false;
  // A colon after a letter means that it takes a value. The letters m, d, x, b and g have no case
  // in the switch below, so one of the shared takers has to claim them; a letter added here needs
  // a taker or a case, or it ends in the abort.
  parse_options(
      argc, argv, "n:a:m:p:q:d:i:o:S:s:u:D:x:b:g:", longOptions, OptionErrors::kStandard,
      [&](int option, const char* value) {
        // Noted before take_landscape_option, which returns from the callback once it has taken
        // -m. The || keeps the flag set through the options that follow.
        mGiven = mGiven || option == 'm';
        if (take_landscape_option(o.alpha, o.spacing, o.layout, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        // Refused ahead of take_model_terms_option, so that a term without effect here is never
        // silently accepted.
        if (option == kDetectionByYearOption)
          refuse_options(
              "Option --detection-by-year has no use in the forecast: its replicates follow the "
              "true occupancy, which no survey detects.");
        // Each target's code is a base plus the target's number, one base for covariates and one
        // for coefficients. The message picks its word by option < kCoefficientsOption, so the
        // covariate codes must all lie below that base. The extinction covariates are not in this
        // list and pass on, since the replicates use them.
        for (CovariateTarget target : {CovariateTarget::kDetection, CovariateTarget::kFirstYear})
          if (option == kCovariatesOption + static_cast<int>(target) ||
              option == kCoefficientsOption + static_cast<int>(target))
            refuse_options(
                "Option --" + std::string(covariate_target_word(target)) +
                (option < kCoefficientsOption ? "-covariates" : "-coefficients") +
                " has no use in the forecast: its replicates follow the true occupancy from the "
                "last survey, which no survey detects and no first-year prior draws.");
        if (take_model_terms_option(o.terms, option, value)) return;
        switch (option) {
          // The upper limit INT_MAX makes the cast to int exact.
          case 'n': o.replicates = static_cast<int>(integer_option("-n", value, 0, INT_MAX)); break;
          // Years size the tally, one entry each, so a negative number must not get through; 0
          // gives an empty tally.
          case 'a': o.years = static_cast<int>(integer_option("-a", value, 0, INT_MAX)); break;
          // Held in single precision: -p 0.1 becomes about 0.1000000015.
          case 'p': o.prior = static_cast<float>(real_option("-p", value, kProbability)); break;
          case 'q':
            o.posteriorFile = value;
            tableGiven = true;
            break;
          case 'i': o.observationFile = value; break;
          case 'o': o.outputFile = value; break;
          case 'S': o.sourceStrength = real_option("-S", value, kNotNegative); break;
          case 's': o.sourceDistance = real_option("-s", value, kNotNegative); break;
          // The step multiplies the row and column of the drawn cell: with 0.01, row 3 and column
          // 7 give e = 0.03 and c = 0.07. A step of 0 would turn every cell into e = c = 0.
          case 'u':
            o.step = real_option("-u", value, kAboveZero);
            stepGiven = true;
            break;
          case 'D': o.factor = real_option("-D", value, kAboveZero); break;
          // Stored in an optional, so --seed 0 stays distinct from no seed, which asks for one
          // from the clock.
          case kSeedOption:
            o.seed = static_cast<unsigned>(whole_number_option("seed", value, 0, UINT_MAX));
            break;
          case kPosteriorDrawsOption: o.drawsFile = value; break;
          case kPosteriorStatesOption: o.statesFile = value; break;
          // Reached only by an option that is declared above but that nothing takes: a programming
          // error, hence an abort instead of a usage message.
          default: std::abort();
        }
      },
      kHelp.c_str());
  // The checks from here on need the final values, so they cannot move into the callback.
  check_patch_layout(o.layout);
  check_draws_options(o, tableGiven, stepGiven, mGiven);
  check_states_options(o);
  // With the fit's draws, the terms are checked once agreed with those the file records.
  if (!o.drawsFile) check_model_terms_options(o.terms, &o.layout, o.observationFile);
  // The draws' m values are checked once they are read.
  if (o.drawsFile) return o;
  // With coordinates the spacing plays no part, so -d is checked only for patches on a line. The
  // pair to refuse is -m 0 with a distance of 0, where distance / m is 0 / 0.
  if (o.layout.coordinatesFile.empty()) require_defined_dispersal(o.alpha, o.spacing, "-d");
  // Checked for either layout and whatever -S is: the source row is written even at strength 0,
  // and an undefined weight times 0 would still be undefined and spoil each patch's pressure.
  require_defined_dispersal(o.alpha, o.sourceDistance, "-s");
  return o;
}

}  // namespace velquorn

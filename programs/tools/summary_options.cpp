/*
 * Reads the command line of the posterior summary into a SummaryOptions that starts from its own
 * defaults. Values are checked one at a time, and the letters typed are noted in `given`, so that
 * a later step can tell a default bound from a typed one when the table's sidecar supplies the
 * rest. For that reason no rule between options, such as the order of two bounds, is tested here.
 * No file is opened either.
 */
#include "summary_options.hpp"

#include <cstdlib>
#include <string>

#include "options.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

// Kept at 256 and above on purpose: the callback takes a code below 128 for a letter and records
// it in `given`, so a smaller number here would be noted as a letter that was not typed.
const int kScreenedOption = 256;
const int kCsvOption = 257;
const int kForecastOption = 258;
const int kJsonOption = 259;

// The defaults in square brackets are typed by hand and must follow the initial values in
// SummaryOptions and GridBounds. As an example of the two offsets, 10 survey years give 232 ln 10,
// about 534.2, with --screened and 145 ln 10, about 333.9, without it, so the wrong choice shifts
// the log-likelihoods by about 200.3.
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

}  // namespace

SummaryOptions parse_summary_options(int argc, char** argv) {
  SummaryOptions o;
  // The false beside "screened" marks an option without a value, which is why its case below
  // leaves `value` alone. The other long options omit the mark and take one.
  parse_options(
      argc, argv, "q:i:l:u:h:v:s:",
      {{"screened", kScreenedOption, false},
       {"csv", kCsvOption},
       {"forecast-table", kForecastOption},
       {"json", kJsonOption}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        // -s 0.02 adds the letter s, while --csv, code 257, adds nothing. The letters q and i are
        // recorded too, so a reader of the set should ask for the grid letters by name. --screened
        // needs no entry: it can only be switched on, so true means it was given.
        if (option < 128) o.given.insert(static_cast<char>(option));
        switch (option) {
          case 'q': o.tableFile = value; break;
          case 'i': o.observationFile = value; break;
          // A bound of e is a probability and has to lie from 0 to 1, while the bounds of c below
          // have no upper limit.
          case 'l': o.bounds.eLow = real_option("-l", value, kProbability); break;
          case 'u': o.bounds.eHigh = real_option("-u", value, kProbability); break;
          // Here -h is the lowest c and not a request for help, which has the long form --help
          // alone.
          case 'h': o.bounds.cLow = real_option("-h", value, kNotNegative); break;
          case 'v': o.bounds.cHigh = real_option("-v", value, kNotNegative); break;
          // 0 is refused because steps of that size would never lead from the low bound to the
          // high one.
          case 's': o.bounds.step = real_option("-s", value, kAboveZero); break;
          case kScreenedOption: o.screened = true; break;
          // No flag is kept for this file or the two below: the name itself is the only sign that
          // the output was asked for.
          case kCsvOption: o.csvFile = value; break;
          case kForecastOption: o.forecastFile = value; break;
          case kJsonOption: o.jsonFile = value; break;
          // Reached when an option is added to the letters or the table above without a case here;
          // a mistyped option is meant to be refused by parse_options before this.
          default: std::abort();
        }
      },
      kHelp);
  // The bounds may still be defaults at this point, to be settled against the sidecar with the
  // help of `given`.
  return o;
}

}  // namespace velquorn

/*
 * Turns the command line into a checked PlotRequest. The options are gathered first, before the
 * kind of plot is known, so a number whose meaning depends on the kind is kept as text. The two
 * plain words then give the kind and the input, and every option the kind does not take is
 * refused. The caller later converts the kept texts through PlotRequest::real and
 * PlotRequest::integer, giving the range that fits the kind. The whole parse runs as one set-up
 * step, so a refused command line ends the run there.
 */
#include "plot_options.hpp"

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

// The defaults in square brackets are repeated as literals where plot_run.cpp reads the options
// (such as 0.01 for -s, or 151 0.1 100), and the limits of 10000 and 3000 draws are default
// arguments in plot_figures.hpp. A change there needs the same change in this text.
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

// The third field lists the number-taking letters a kind accepts, and parse_request refuses a
// stored letter that is not in it. A new letter must also go into the option string of
// parse_request. -o, -i, -J and the long options have fields of their own and do not belong here.
// A request keeps a pointer to its entry, which stays valid because the table lives as long as the
// program.
const PlotKindInfo kKinds[] = {
    {"posterior", PlotKind::kPosterior, "luhvs"},
    {"marginals", PlotKind::kMarginals, "luhvs"},
    {"occupancy", PlotKind::kOccupancy, ""},
    {"smoothed", PlotKind::kSmoothed, ""},
    {"risk", PlotKind::kRisk, "n"},
    {"loss", PlotKind::kLoss, "sluvLU"},
    {"dieoff", PlotKind::kDieoff, "slu"},
    {"trace", PlotKind::kTrace, ""},
    {"pairs", PlotKind::kPairs, ""},
};

// Numbered from 256, above every one-byte character, so that no long option can be mistaken for a
// letter in the switch of parse_request.
const int kLogOption = 256, kSitesOption = 257, kWholeWindowOption = 258, kTrueOption = 259;

// --true E,C: the values the data were simulated with, e a probability and c 0 or more.
std::pair<double, double> true_value(const char* value) {
  const std::string text = value;
  // Exactly one comma is accepted: "0.3,1.5" splits at index 3 into "0.3" and "1.5", while "0.3"
  // fails the first test and "1,2,3" the second. The first test must stay in front, since the
  // second search starts from the comma that was found.
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
    refuse_options("Option --true needs E,C (two numbers and a comma), not `" + text + "'.");
  const std::string e = text.substr(0, comma), c = text.substr(comma + 1);
  return {real_option("--true", e.c_str(), kProbability),
          real_option("--true", c.c_str(), kNotNegative)};
}

// The checks run from general to particular: the kind must be found before the messages that name
// it, and before its option letters can be looked up.
PlotRequest parse_request(int argc, char** argv) {
  PlotRequest r;
  const std::vector<std::string> words = parse_options_and_words(
      argc, argv, "o:l:u:h:v:s:n:L:U:i:J:",
      {{"log", kLogOption, false},
       {"sites", kSitesOption, true},
       {"whole-window", kWholeWindowOption, false},
       {"true", kTrueOption, true}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        // The cases that return have a field of their own. Only the number-taking letters reach
        // the code below the switch.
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
        // Stored as text because neither range nor type is known yet: -s is a step for a posterior
        // but a whole count for a loss table. A letter given twice keeps its last value.
        r.values[static_cast<char>(option)] = value;
      },
      kHelp);
  std::string kinds;
  for (const PlotKindInfo& info : kKinds)
    kinds += std::string(kinds.empty() ? "" : ", ") + info.name;
  if (words.empty())
    throw InputError("no plot kind given: VELQUORN_plot KIND INPUT -o FILE, KIND one of " + kinds +
                     " (see --help)");
  // Compares the text of the names, which are all different, so at most one entry matches. The
  // pointer stays null for an unknown kind, which the next test catches.
  for (const PlotKindInfo& info : kKinds)
    if (words[0] == info.name) r.kind = &info;
  if (r.kind == nullptr)
    throw InputError("unknown plot kind `" + words[0] + "': use one of " + kinds);
  // The first word is the kind and the second the input, so one word means the file is missing and
  // three mean there is one too many.
  if (words.size() != 2)
    throw InputError(std::string("the ") + r.kind->name + " plot draws one " +
                     (reads_draws(r.kind->kind) ? "draws file" : "table") + ": give " +
                     (words.size() < 2 ? "its file" : "only one file") + " after the kind");
  r.input = words[1];
  if (r.output.empty())
    throw InputError("option -o is required: the picture to write, FILE.png or FILE.svg");
  // For the risk plot, whose letters are "n", a stored -s is not found and is refused. An empty
  // list refuses every stored letter. The map is sorted by character, so with several wrong
  // letters the message names the lowest, capitals before small ones.
  for (const auto& [option, value] : r.values)
    if (std::strchr(r.kind->options, option) == nullptr)
      throw InputError(std::string("option -") + option + " is not used by the " + r.kind->name +
                       " plot (see --help)");
  const PlotKind kind = r.kind->kind;
  const bool occupancy = kind == PlotKind::kOccupancy || kind == PlotKind::kSmoothed;
  const bool posterior = kind == PlotKind::kPosterior || kind == PlotKind::kMarginals;
  // The options with their own fields never enter `values`, so the loop above cannot see them and
  // this table makes the same check. A new option of that sort needs a row here, or it would be
  // silently ignored by the kinds that do not use it.
  const struct {
    bool given, used;
    const char* option;
  } kindOptions[] = {
      {r.logValues, kind == PlotKind::kLoss || kind == PlotKind::kDieoff, "--log"},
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
  // The two tests differ exactly when one file is given without the other. Later code relies on
  // this and looks at the observations alone.
  if (r.observations.empty() != r.surveys.empty())
    throw InputError(
        "options -i and -J go together: the observation file and the survey file of the "
        "imputation run, to draw its surveys over the map");
  return r;
}

}  // namespace

// Chooses the wording for the input here and in run_plot. prepare_figure has its own cases for
// these kinds, so a further draws kind must be added in both places.
bool reads_draws(PlotKind kind) { return kind == PlotKind::kTrace || kind == PlotKind::kPairs; }

// The fallback is returned as it is, without a check against `range`; only a value the user typed
// is checked.
double PlotRequest::real(char option, double fallback, const NumberRange& range) const {
  return has(option) ? real_option(std::string("-") + option, values.at(option).c_str(), range)
                     : fallback;
}

// INT_MAX as the upper limit keeps the cast to int from losing anything. The fallback may lie
// below `lowest`, as the risk plot's 0 does, because it is not checked.
int PlotRequest::integer(char option, int fallback, int lowest) const {
  if (!has(option)) return fallback;
  return static_cast<int>(
      integer_option(std::string("-") + option, values.at(option).c_str(), lowest, INT_MAX));
}

// The result is dereferenced without a test, which relies on run_setup not returning after a
// failed parse, when the optional would still be empty.
PlotRequest parse_plot_options(RunContext& ctx, int argc, char** argv) {
  std::optional<PlotRequest> request;
  run_setup(ctx, [&] { request = parse_request(argc, argv); });
  return *request;
}

}  // namespace velquorn

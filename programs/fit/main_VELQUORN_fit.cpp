// VELQUORN_fit: estimates e, c, f, m and p, each fixed or free within bounds, from the field data
// by maximum likelihood or by MCMC on the exact likelihood of the grid estimators' cell; the starts
// of the optimiser, or the chains, are shared out among the processes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "fit_progress.hpp"
#include "maximum_likelihood.hpp"
#include "mcmc.hpp"
#include "model_memory.hpp"
#include "number_text.hpp"
#include "output_file.hpp"
#include "posterior_draws.hpp"
#include "predictive_check.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"
#include "thread_option.hpp"

using namespace velquorn;

namespace {

// The bracketed defaults are written by hand and must agree with the initial values in FitOptions
// and the fallbacks in parse_fit_options: starts = 8 there is the [8] here. balance_help supplies
// the part on sharing out the work, so the text is joined from three pieces.
const std::string kHelp =
    R"(Usage: mpirun -np P VELQUORN_fit [options]
Estimates the extinction probability e, the colonisation parameter c, the detection probability
f, the mean dispersal distance m and the first-year occupancy prior p from the field data, with
the exact likelihood over all 2^N occupancy states that VELQUORN_MPI computes. Each parameter is
fixed at a value or free within bounds: by default e, c and f are free on [0, 1], m is fixed at
400 and p at 0.5.
Options (every one takes a value):
  -i FILE   observation file, as VELQUORN_MPI reads it                     [input.txt]
  -J FILE   survey file, as VELQUORN_MPI reads it                          [J.txt]
  -d REAL   distance between neighbouring patches on a line                [100]
  --coordinates FILE  instead of -d: the x and y of each patch, as VELQUORN_MPI reads them
  -e REAL   fix the extinction probability e (0 to 1)                      [free]
  -c REAL   fix the colonisation parameter c (0 or more)                   [free]
  -f REAL   fix the detection probability of one survey f (0 to 1)         [free]
  -m REAL   fix the mean dispersal distance m (0 or more; 0: isolated)     [400]
  -p REAL   fix the first-year occupancy prior p (0 to 1)                  [0.5]
  --e-range LOW,HIGH  free e within these bounds (0 to 1)                  [0,1]
  --c-range LOW,HIGH  free c within these bounds (0 or more)               [0,1]
  --f-range LOW,HIGH  free f within these bounds (0 to 1)                  [0,1]
  --m-range LOW,HIGH  free m within these bounds (0 or more), e.g. 50,5000  [fixed]
  --p-range LOW,HIGH  free p within these bounds (0 to 1)                  [fixed]
  --m-prior flat|log-uniform  the prior of a free m for --method mcmc (log-uniform: LOW above 0)
                                                                           [flat]
  --method ml|mcmc    maximum likelihood, or the posterior by MCMC         [mcmc]
  --starts N  ml: starts of the optimiser, drawn uniformly within the bounds (1 to 10000) [8]
  --chains K  mcmc: chains, shared out among the processes (2 to 1000)     [4]
  --warmup N  mcmc: adapting iterations of each chain, discarded           [1000]
  --samples N mcmc: kept draws of each chain (4 to 10000000)               [2000]
  --draws FILE    mcmc: the draws, CSV                                     [fit_draws.csv]
  --summary FILE  mcmc: the summary of each free parameter, CSV            [fit_summary.csv]
  --check-draws N replicates of the predictive check (0 to 100000, 0: none)  [200]
  --check FILE    the predictive check, CSV                                [none]
  --seed N    seed of the starts, the chains and the check (0 to 4294967295) [from the clock]
  --threads T threads that share each likelihood of a process (1 to 1024), the results the same
            for every T; more threads than the cores free to the process only slow it (under
            mpirun: give --bind-to none)                                   [1]
)" + balance_help("starts or chains") +
    R"(  --help    print this text;  --version  print the version, git revision and build type
A parameter is either fixed (-e -c -f -m -p) or free (--e-range ...), not both; LOW must be below
HIGH; at least one parameter must be free. Another value, or a word that is not an option, ends
the run before any work.

The likelihood is the probability of the data: every patch's first-year prior is p, fixed or free
(VELQUORNA_MPI's first-year form), so that fits with p fixed and p free can be compared by their
ln L and AIC. At p = 0.5 it is VELQUORN_MPI's value for the same e, c, f, m and -d less its table
offset (15 Y - 5) ln 10 and less N0 ln 2, N0 the patches surveyed in year 0, which VELQUORN_MPI
weighs 1 in both states.

--method ml prints the estimates, the maximised log-likelihood, AIC (2 k - 2 ln L for k free
parameters) and each free parameter's 95 % profile-likelihood interval (where the log-likelihood,
maximised over the other free parameters, falls 1.92 below its maximum; a bound where it does
not fall so far). Standard error warns when an estimate lies on a bound. The starts are drawn
from the seed alone and shared out over the processes, then the ends of the intervals, each found
from the best point alone, so a seed gives the same answer on any number of processes.

--method mcmc (the default) samples the posterior of the free parameters under a prior flat
within their bounds (log-uniform for m with --m-prior log-uniform): adaptive random-walk
Metropolis on the logit of each parameter's place within its bounds (with the Jacobian), adapting
during the warm-up only; chain k starts from a draw of the prior and is seeded from (seed, k)
alone, so a seed gives the same draws on any number of processes. It prints, for each free
parameter, the mean, sd, 2.5 %, 50 % and 97.5 % quantiles, the Monte Carlo standard error of the
mean, the rank-normalised split R-hat (the larger of bulk and tail), the bulk and tail effective
sample sizes and the acceptance rate; standard error warns when R-hat exceeds 1.01 or an ESS is
below 400. The draws file starts with "# key = value" lines that record the run: "# format = 2", the
landscape ("# landscape = -d D" or "--coordinates FILE", FILE relative to the draws file's folder,
with its size and checksum), the number of patches and years, -i and -J (named so, with their
sizes and checksums), "# free = e c f" (the free parameters) and "# first-year prior = every
patch" (the likelihood's form, which the imputation then uses too); then the header
chain,draw,e,c,f,m,p,loglik and one line a draw. The programs that read it find the files it
names from its folder and refuse data of another shape. The summary file holds one line a free
parameter.

Then the predictive check: does the model reproduce the data? Each of N replicates (--check-draws)
is a data set simulated on the survey design of the data (the same patches, years and surveys a
patch-year; an unsurveyed patch-year stays unsurveyed) from a draw of the posterior, the draws
evenly spaced over the chains taken one after another (--method mcmc), or from the estimate
(--method ml): every patch occupied in the first year with probability p, as the likelihood has
it, then each year the
extinctions, the colonisations and the surveys, each finding an occupied patch with probability f.
Replicate r is drawn from a stream of (seed, r) alone, so a seed gives the same check on any number
of processes. Counted over the surveyed patch-years, for the data and every replicate: the
detections of each year (summed over the patches), the patches detected in each year, and the
turnovers of each year: a patch detected in its previous surveyed year and not detected in this
one, or the reverse (so year 0 has none); and the total of each over the years. For each, the
table gives the observed value, the replicates' 95 % range (the smallest values with 2.5 % and
97.5 % of the replicates at or below them), their mean, and the p-value P(rep >= obs), the ties
counted half (mid-p: P(rep > obs) + P(rep = obs) / 2). Standard error warns of each p-value
outside 0.025 to 0.975: the data hold more (p low) or fewer (p high) of that count than the model
gives. Among the many yearly counts a few such p-values arise by chance even when the model holds;
a total, or several years in a row, out of range says more. --check FILE writes the table as CSV:
statistic,year,observed,rep_2.5,rep_97.5,rep_mean,p_value, with the year "total" for a total.
)";

// Codes start at 256, above every single-character option. The five ranges keep the order of the
// parameters, because the parser registers and decodes them as kERange + k: --m-range is 259,
// which gives back index 3.
enum LongCode {
  kERange = 256,
  kCRange,
  kFRange,
  kMRange,
  kPRange,
  kMPrior,
  kMethod,
  kStarts,
  kSeed,
  kChains,
  kWarmup,
  kSamples,
  kDrawsFile,
  kSummaryFile,
  kCheckDraws,
  kCheckFile,
  kThreads,
};

// Once parsing has ended, fixed and ranged are opposites. A fixed parameter uses value alone, a
// free one low and high, and the bounds 0 and 1 hold where no range was given.
struct ParameterOption {
  bool fixed = false, ranged = false;
  double value = 0.0, low = 0.0, high = 1.0;
};

// The initial values are the defaults of the program. parameters is indexed 0 to 4 as e, c, f, m
// and p, the order that the ranges, the draws and the replicates share.
struct FitOptions {
  SurveyModelOptions model;
  ParameterOption parameters[kFitParameterCount];
  bool logUniformM = false;
  bool maximumLikelihood = false;
  unsigned starts = 8;
  unsigned chains = 4;
  std::size_t warmup = 1000, samples = 2000;
  std::string drawsFile = "fit_draws.csv", summaryFile = "fit_summary.csv";
  unsigned checkDraws = 200;  // 0: no predictive check
  std::string checkFile;      // empty: no file of the check
  bool seedGiven = false;
  unsigned seed = 0;
  unsigned threads = 1;
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance: of the starts or chains
};

// The model's range of each parameter: e, f and p probabilities; c and m 0 or more.
const NumberRange& model_range(unsigned index) {
  return index == 1 || index == 3 ? kNotNegative : kProbability;
}

// Must split the parameters in the same way as model_range, or a refusal would state other limits
// than those checked.
const char* range_words(unsigned index) {
  return index == 1 || index == 3 ? "of 0 or more" : "from 0 to 1";
}

// Reads LOW,HIGH into q, or refuses the whole text with one message for every kind of error. Only
// the first comma splits it, so 0.2,0.5,0.8 leaves 0.5,0.8 as the upper text, where strtod stops
// at the comma and the value is refused.
void take_range(ParameterOption& q, unsigned index, const char* value) {
  const std::string option = std::string("--") + kFitParameterNames[index] + "-range";
  const std::string refusal = "Option " + option + " needs two numbers LOW,HIGH " +
                              range_words(index) + ", LOW below HIGH, not `" + value + "'.";
  const char* comma = std::strchr(value, ',');
  if (comma == nullptr) refuse_options(refusal);
  const std::string lowText(value, comma), highText(comma + 1);
  char* end = nullptr;
  const double low = std::strtod(lowText.c_str(), &end);
  // An empty half has to be tested for itself: strtod reads nothing from it and leaves end on the
  // terminator, which would pass as 0. Trailing text, as in 0.8x, leaves end short of the
  // terminator.
  const bool lowOk = !lowText.empty() && *end == '\0';
  const double high = std::strtod(highText.c_str(), &end);
  const bool highOk = !highText.empty() && *end == '\0';
  const NumberRange& range = model_range(index);
  // strtod also accepts words such as inf and nan, which isfinite turns away before the limits are
  // compared.
  auto inside = [&](double v) {
    return std::isfinite(v) && v >= range.lowest && v <= range.highest;
  };
  // Equal bounds such as 0.3,0.3 are refused too, since a free parameter needs a span above 0; one
  // value is held by fixing it.
  if (!lowOk || !highOk || !inside(low) || !inside(high) || !(low < high)) refuse_options(refusal);
  q.ranged = true;
  q.low = low == 0.0 ? 0.0 : low;  // a negative zero reads as 0
  q.high = high;
}

// Turns the command line into settings in two stages. The callback records what each option says,
// in whatever order they come; the rules that involve several options, and the defaults that
// depend on them, are applied once all have been read.
FitOptions parse_fit_options(int argc, char** argv) {
  FitOptions o;
  bool ranged[kFitParameterCount] = {}, fixed[kFitParameterCount] = {};
  std::string method = "mcmc";
  std::vector<LongOption> longOptions = patch_layout_options(false);
  const char* const rangeNames[kFitParameterCount] = {"e-range", "c-range", "f-range", "m-range",
                                                      "p-range"};
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    longOptions.push_back({rangeNames[k], static_cast<int>(kERange + k)});
  longOptions.push_back({"m-prior", kMPrior});
  longOptions.push_back({"method", kMethod});
  longOptions.push_back({"starts", kStarts});
  longOptions.push_back({"seed", kSeed});
  longOptions.push_back({"chains", kChains});
  longOptions.push_back({"warmup", kWarmup});
  longOptions.push_back({"samples", kSamples});
  longOptions.push_back({"draws", kDrawsFile});
  longOptions.push_back({"summary", kSummaryFile});
  longOptions.push_back({"check-draws", kCheckDraws});
  longOptions.push_back({"check", kCheckFile});
  longOptions.push_back({"threads", kThreads});
  longOptions.push_back(balance_option());
  parse_options(
      argc, argv, "i:J:d:e:c:f:m:p:", longOptions, OptionErrors::kStandard,
      [&](int option, const char* value) {
        const char* letters = "ecfmp";
        // The test against 256 comes first because strchr converts its argument to char: a code of
        // 357 would become 101, the letter e in ASCII, and a long option would pass for a short
        // one. The position in letters is the parameter's index.
        if (option < 256 && std::strchr(letters, option) != nullptr) {
          const unsigned k = static_cast<unsigned>(std::strchr(letters, option) - letters);
          ParameterOption& q = o.parameters[k];
          q.value = real_option(std::string("-") + letters[k], value, model_range(k));
          // fixed and ranged are kept apart from q until the end, so that giving both forms of one
          // parameter is found whichever comes first.
          fixed[k] = true;
          return;
        }
        if (option >= kERange && option <= kPRange) {
          const unsigned k = static_cast<unsigned>(option - kERange);
          take_range(o.parameters[k], k, value);
          ranged[k] = true;
          return;
        }
        // The shared handlers return true for an option they have taken, so only the fit's own
        // options reach the switch.
        if (take_survey_model_option(o.model, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        switch (option) {
          case kMPrior:
            if (std::strcmp(value, "flat") == 0)
              o.logUniformM = false;
            else if (std::strcmp(value, "log-uniform") == 0)
              o.logUniformM = true;
            else
              refuse_options(std::string("Option --m-prior needs flat or log-uniform, not `") +
                             value + "'.");
            break;
          case kMethod:
            if (std::strcmp(value, "ml") != 0 && std::strcmp(value, "mcmc") != 0)
              refuse_options(std::string("Option --method needs ml or mcmc, not `") + value + "'.");
            method = value;
            break;
          case kStarts:
            o.starts = static_cast<unsigned>(whole_number_option("starts", value, 1, 10000));
            break;
          case kSeed:
            o.seed = static_cast<unsigned>(whole_number_option("seed", value, 0, 4294967295ULL));
            // Zero is a valid seed, so a flag and not the value tells whether one was given.
            o.seedGiven = true;
            break;
          case kChains:
            o.chains = static_cast<unsigned>(whole_number_option("chains", value, 2, 1000));
            break;
          case kWarmup: o.warmup = whole_number_option("warmup", value, 0, 10000000); break;
          case kSamples: o.samples = whole_number_option("samples", value, 4, 10000000); break;
          case kDrawsFile: o.drawsFile = value; break;
          case kSummaryFile: o.summaryFile = value; break;
          case kCheckDraws:
            o.checkDraws =
                static_cast<unsigned>(whole_number_option("check-draws", value, 0, 100000));
            break;
          case kCheckFile: o.checkFile = value; break;
          case kThreads: o.threads = threads_option(value); break;
          default: std::abort();
        }
      },
      kHelp.c_str());

  // Settles each parameter: e, c and f are free unless a letter fixes them, m and p are fixed
  // unless a range frees them. So no options at all leave e, c and f on [0, 1] with m at 400 and p
  // at 0.5, while --m-range 50,5000 frees m and -m 300 fixes it at 300.
  for (unsigned k = 0; k < kFitParameterCount; ++k) {
    ParameterOption& q = o.parameters[k];
    const std::string name = kFitParameterNames[k];
    if (fixed[k] && ranged[k])
      refuse_options("Options -" + name + " and --" + name +
                     "-range cannot go together: the first fixes " + name +
                     ", the second frees it within bounds.");
    q.fixed = fixed[k] || (!ranged[k] && k >= 3);
    q.ranged = !q.fixed;
    if (!fixed[k] && k == 3) q.value = 400.0;
    if (!fixed[k] && k == 4) q.value = 0.5;
  }
  bool anyFree = false;
  for (const ParameterOption& q : o.parameters) anyFree = anyFree || q.ranged;
  if (!anyFree)
    refuse_options(
        "Every parameter is fixed: free at least one with --e-range, --c-range, --f-range, "
        "--m-range or --p-range.");
  const ParameterOption& m = o.parameters[3];
  // A log-uniform prior is flat in log m, which has no lower end at 0; a fixed m has no prior at
  // all.
  if (o.logUniformM && !(m.ranged && m.low > 0.0))
    refuse_options(
        "Option --m-prior log-uniform needs a free m with a lower bound above 0 (--m-range).");
  // The dispersal weight must be defined at every m the fit may visit; the smallest is the worst.
  o.model.alpha = 1.0 / (m.fixed ? m.value : m.low);
  // alpha must be set first, since the check is passed the whole of o.model. A fixed m of 400
  // gives 1 / 400 = 0.0025; a free one on 50 to 5000 gives 1 / 50 = 0.02.
  check_survey_model_options(o.model);
  o.maximumLikelihood = method == "ml";
  if (!o.checkFile.empty() && o.checkDraws == 0)
    refuse_options("Option --check needs the predictive check, which --check-draws 0 turns off.");
  return o;
}

// Separates the fixed values from the free ranges. free keeps the order of the parameters but not
// their indices: with c fixed and e and f free, free[1] is f and its index is 2. Vectors of free
// values follow the order of free.
FitSpace fit_space(const FitOptions& o) {
  FitSpace space;
  for (unsigned k = 0; k < kFitParameterCount; ++k) {
    const ParameterOption& q = o.parameters[k];
    if (q.fixed)
      parameter(space.values, k) = q.value;
    else
      space.free.push_back({k, q.low, q.high});
  }
  return space;
}

std::string free_names(const FitSpace& space) {
  std::string names;
  for (const FreeParameter& q : space.free)
    names += (names.empty() ? "" : ", ") + std::string(kFitParameterNames[q.index]);
  return names;
}

// The estimate lies on a bound when it is within a millionth of the span of it.
bool on_bound(double value, double bound, const FreeParameter& q) {
  // The tolerance follows the width of the range: 1e-6 on [0, 1], but 0.00495 on [50, 5000].
  return std::fabs(value - bound) <= 1e-6 * (q.high - q.low);
}

// The predictive check: the root gives the parameters of every replicate (the five values of
// each, one replicate after another), each process simulates a block of the replicates, and the
// root compares their counts with the data's. Returns the check's lines on the root.
std::vector<CheckLine> predictive_check(RunContext& ctx, const FitModel& model,
                                        std::vector<double> replicateValues, unsigned seed) {
  // Broadcast and gather are steps that all processes take part in, so each must call this
  // function, and with the same seed. Only the root need bring the values; the argument is a copy
  // because the broadcast fills it on the others, and the number of replicates is read from its
  // size only afterwards.
  broadcast_from_root(ctx, replicateValues);
  const unsigned replicates = static_cast<unsigned>(replicateValues.size() / kFitParameterCount);
  const SurveyData& data = model.data();
  const RowBlock block = row_block(ctx.rank, ctx.processCount, replicates);
  std::vector<double> mine;
  for (unsigned r = block.firstRow; r < block.endRow; ++r) {
    FitParameters x;
    for (unsigned k = 0; k < kFitParameterCount; ++k)
      parameter(x, k) = replicateValues[r * kFitParameterCount + k];
    // Each record opens with the number of its replicate, by which the root puts the counts in
    // place whichever process they come from.
    mine.push_back(r);
    // The random stream depends on seed and r and not on the process, so the split of the
    // replicates does not alter their counts.
    const std::vector<double> counts =
        pack_counts(replicate_counts(data, model.landscape(), x, seed, r));
    mine.insert(mine.end(), counts.begin(), counts.end());
  }
  const std::vector<std::vector<double>> blocks =
      gather_blocks(ctx, mine, GatherMarks::kDoneOnce, nullptr);
  // Past the gather only the root has work; the others return no lines, and their callers must not
  // print them.
  if (!ctx.is_root()) return {};
  // One number and three counts for each year: with 10 years a record is 31 values long. It has to
  // match what pack_counts produces.
  const std::size_t width = 1 + 3 * std::size_t{data.yearCount};
  std::vector<CheckCounts> counts(replicates);
  // The blocks are walked record by record; an empty block, from a process without replicates, is
  // passed over by the loop condition.
  for (const std::vector<double>& from : blocks)
    for (std::size_t at = 0; at + width <= from.size(); at += width)
      counts[static_cast<std::size_t>(from[at])] = unpack_counts(&from[at + 1], data.yearCount);
  return summarise_check(check_counts(data.detections, data.surveys), counts);
}

// The check's table on standard output, its warnings on standard error.
void print_check(const RunContext& ctx, const std::vector<CheckLine>& lines,
                 const std::string& heading) {
  std::printf("\n%s\n%s", heading.c_str(), check_table(lines).c_str());
  // Flushed before the warnings, so that they follow the table when both streams go to one
  // terminal or file.
  std::fflush(stdout);
  for (const std::string& warning : check_warnings(lines))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
}

// Lists all five parameters, the fixed ones included, so that position k in a draw is parameter k.
// The likelihood in run_mcmc, the predictive check and the warnings on the bounds all index draws
// in this way.
std::vector<SampledParameter> sampled_parameters(const FitOptions& o) {
  std::vector<SampledParameter> sampled;
  for (unsigned k = 0; k < kFitParameterCount; ++k) {
    const ParameterOption& q = o.parameters[k];
    SampledParameter param;
    param.name = kFitParameterNames[k];
    param.free = !q.fixed;
    param.value = q.value;
    param.lower = q.low;
    param.upper = q.high;
    param.prior = k == 3 && o.logUniformM ? Prior::kLogUniform : Prior::kFlat;
    sampled.push_back(param);
  }
  return sampled;
}

// A bound of a free parameter that the model itself does not impose (the upper bound of c or m, a
// bound of e, f or p inside [0, 1]) cuts the posterior when more than 1 % of the draws lie in
// the outer 1 % of the range next to it, measured on the prior's scale.
std::vector<std::string> cut_posterior_warnings(const std::vector<SampledParameter>& sampled,
                                                const std::vector<Chain>& chains) {
  const double kOuterShare = 0.01, kDrawShare = 0.01;
  std::vector<std::string> warnings;
  for (std::size_t k = 0; k < sampled.size(); ++k) {
    const SampledParameter& q = sampled[k];
    if (!q.free) continue;
    const bool logScale = q.prior == Prior::kLogUniform;
    const auto scale = [logScale](double v) { return logScale ? std::log(v) : v; };
    // For a log-uniform m over [50, 5000] the span is ln 100, about 4.605, so the bottom 1 % ends
    // near 52.4; for a flat one it ends at 99.5.
    const double low = scale(q.lower), high = scale(q.upper), span = high - low;
    const bool probability = k == 0 || k == 2 || k == 4;  // e, f and p
    // No parameter may be negative, so a lower bound of 0 is the model's own for all five. An
    // upper bound is the model's own only at 1 and for a probability.
    const bool lowerIsLimit = q.lower == 0.0;
    const bool upperIsLimit = probability && q.upper == 1.0;
    std::size_t total = 0, nearLower = 0, nearUpper = 0;
    for (const Chain& chain : chains)
      for (const std::vector<double>& draw : chain.draws) {
        const double v = scale(draw[k]);
        ++total;
        nearLower += v <= low + kOuterShare * span;
        nearUpper += v >= high - kOuterShare * span;
      }
    const auto warn = [&](std::size_t near, bool upper) {
      const double share = static_cast<double>(near) / static_cast<double>(total);
      // Exactly 1 % gives no warning: of 8000 draws, 80 pass and 81 are reported. With no draws at
      // all there is no share to judge.
      if (total == 0 || share <= kDrawShare) return;
      char text[512];
      std::snprintf(text, sizeof text,
                    "%.1f %% of the draws of %s lie in the %s 1 %% of its range [%s, %s]: the "
                    "bound %s cuts the posterior; give a wider --%s-range",
                    100.0 * share, q.name.c_str(), upper ? "top" : "bottom",
                    number_text(q.lower).c_str(), number_text(q.upper).c_str(),
                    number_text(upper ? q.upper : q.lower).c_str(), q.name.c_str());
      warnings.push_back(text);
    };
    if (!lowerIsLimit) warn(nearLower, false);
    if (!upperIsLimit) warn(nearUpper, true);
  }
  return warnings;
}

// The chains of this process, gathered on the root, which summarises and writes them.
int run_mcmc(RunContext& ctx, const FitOptions& o, const FitSpace& space, unsigned seed,
             FitModel& model, RunOutputs& files, OutputFile& draws, OutputFile& summary,
             OutputFile* checkFile) {
  const std::vector<SampledParameter> sampled = sampled_parameters(o);
  root_print(ctx, "MCMC of %s: %u chains of %zu warm-up and %zu kept draws, seed %u\n",
             free_names(space).c_str(), o.chains, o.warmup, o.samples, seed);
  // The sampler's vector holds all five values, fixed ones too, in the order of the parameters.
  // The model is captured by reference and must outlive the chains.
  const LogLikelihood logLikelihood = [&](const std::vector<double>& natural) {
    FitParameters x;
    for (unsigned k = 0; k < kFitParameterCount; ++k) parameter(x, k) = natural[k];
    return model.log_likelihood(x);
  };
  SamplerSettings settings;
  settings.warmup = o.warmup;
  settings.samples = o.samples;
  settings.seed = seed;
  const RowBlock block = row_block(ctx.rank, ctx.processCount, o.chains, o.split);
  // Counts the work of this process alone: two chains at the default lengths make 2 * (1000 +
  // 2000) = 6000 iterations.
  FitProgress progress(ctx, "chains: iterations",
                       std::size_t{block.endRow - block.firstRow} * (o.warmup + o.samples));
  // The chains run outside a set-up step: a process may have none, and the likelihood's memory
  // checks would then be agreements that only some processes reach. The processes agree on the
  // outcome once every chain has ended.
  std::vector<double> mine;
  // An error is kept as text and not thrown at once, so that this process still reaches the common
  // step below, which the others reach as well.
  std::string failure;
  try {
    mine = pack_chains(run_chains(sampled, logLikelihood, settings, block.firstRow, block.endRow,
                                  [&progress](std::size_t done) { progress.update(done); }));
  } catch (const std::bad_alloc&) {
    failure = "out of memory while running the chains";
  } catch (const std::runtime_error& error) {
    // InputError already carries a full message; any other runtime error gets the observation
    // file's name in front. bad_alloc does not derive from runtime_error and so has its own
    // clause.
    failure = dynamic_cast<const InputError*>(&error) != nullptr
                  ? error.what()
                  : o.model.observationFile + ": " + error.what();
  }
  run_setup(ctx, [&] {
    if (!failure.empty()) throw InputError(failure);
  });
  const std::vector<std::vector<double>> blocks =
      gather_blocks(ctx, mine, GatherMarks::kDoneOnce, nullptr);

  std::vector<Chain> chains;
  for (const std::vector<double>& from : blocks)
    for (Chain& chain : unpack_chains(from, sampled.size())) chains.push_back(std::move(chain));
  // Chains come in grouped by process. Sorting by index puts them in the order of their numbers,
  // which the choice of draws below and the files need to be the same for any number of processes.
  std::sort(chains.begin(), chains.end(),
            [](const Chain& a, const Chain& b) { return a.index < b.index; });
  // Then the predictive check, from draws evenly spaced over the chains taken one after another.
  std::vector<CheckLine> check;
  if (o.checkDraws > 0) {
    std::vector<double> replicateValues;
    if (ctx.is_root()) {
      const std::size_t total = chains.size() * o.samples;
      for (unsigned r = 0; r < o.checkDraws; ++r) {
        // The position counts through the chains end to end, each holding o.samples draws: with
        // 2000 a chain, position 4500 is draw 500 of the third chain, at chains[2].
        const std::size_t at = replicate_draw(r, o.checkDraws, total);
        const std::vector<double>& draw = chains[at / o.samples].draws[at % o.samples];
        replicateValues.insert(replicateValues.end(), draw.begin(), draw.end());
      }
    }
    check = predictive_check(ctx, model, replicateValues, seed);
  }
  if (!ctx.is_root()) return 0;

  const std::vector<ParameterSummary> summaries = summarise_chains(sampled, chains);
  const SurveyData& data = model.data();
  // The name of the draws file is passed on because the header gives the other files relative to
  // its folder.
  const std::string header =
      draws_file_header(o.drawsFile, o.model.layout, o.model.spacing,
                        record_data(o.drawsFile, data.patchCount, data.yearCount,
                                    o.model.observationFile, o.model.surveyFile),
                        free_parameter_names(sampled), o.logUniformM);
  // The contents go to the streams here and are put in place by files.commit() at the end, after
  // the console has the results.
  write_draws_csv(draws.stream(), sampled, chains, header);
  write_summary_csv(summary.stream(), summaries);
  if (checkFile != nullptr) write_check_csv(checkFile->stream(), check);
  // The console first: a disk that fills as the files are put in place loses no result.
  std::fputs(summary_table(summaries).c_str(), stdout);
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    if (o.parameters[k].fixed)
      std::printf("%s\t%s\t(fixed)\n", kFitParameterNames[k],
                  number_text(parameter(space.values, k)).c_str());
  std::fflush(stdout);
  for (const std::string& warning : diagnostic_warnings(summaries))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
  for (const std::string& warning : cut_posterior_warnings(sampled, chains))
    std::fprintf(stderr, "%s: warning: %s\n", ctx.program.c_str(), warning.c_str());
  if (o.checkDraws > 0)
    print_check(ctx, check,
                "Posterior predictive check: " + std::to_string(o.checkDraws) +
                    " replicates of the data on its survey design, from draws of the posterior");
  files.commit();
  return 0;
}

// The best of the starts, each process running a block of them; then the two ends of every free
// parameter's interval, end t = 2 k + (0 lower, 1 upper) on process t mod P, each from the best
// point alone, so that neither depends on the number of processes.
int run_maximum_likelihood(RunContext& ctx, const FitOptions& o, const FitSpace& space,
                           unsigned seed, FitModel& model, RunOutputs& files,
                           OutputFile* checkFile) {
  root_print(ctx, "Maximum likelihood of %s from %u starts, seed %u\n", free_names(space).c_str(),
             o.starts, seed);
  // This process's starts, each recorded as its number, its log-likelihood and its free values.
  const RowBlock block = row_block(ctx.rank, ctx.processCount, o.starts, o.split);
  const std::size_t n = space.free.size();
  std::vector<double> mine;
  for (unsigned k = block.firstRow; k < block.endRow; ++k) {
    // The start comes from the seed and k, not from the process, so any split tries the same
    // points. The search itself returns only the free values, n of them, which fixes the record at
    // 2 + n values.
    const FitPoint point = maximise(model, space, draw_start(space, seed, k));
    mine.push_back(k);
    mine.push_back(point.logLikelihood);
    mine.insert(mine.end(), point.freeValues.begin(), point.freeValues.end());
  }
  const std::vector<std::vector<double>> blocks =
      gather_blocks(ctx, mine, GatherMarks::kDoneOnce, nullptr);

  // The best start; among equal values the lowest-numbered, so that the split cannot matter. The
  // root sends it to every process as its log-likelihood and its free values.
  std::vector<double> bestValues;
  if (ctx.is_root()) {
    double bestStart = HUGE_VAL;
    for (const std::vector<double>& from : blocks)
      for (std::size_t at = 0; at + 2 + n <= from.size(); at += 2 + n) {
        const double k = from[at], value = from[at + 1];
        // The first record is taken whatever its value, even minus infinity, so bestValues is
        // filled before its element 0 is read. Blocks need not come in order of the starts, hence
        // the explicit test: if starts 2 and 5 tie, 2 is kept.
        const bool better = bestValues.empty() || value > bestValues[0] ||
                            (value == bestValues[0] && k < bestStart);
        if (better) {
          bestStart = k;
          // Skips the start's number and copies 1 + n values, the log-likelihood first, which is
          // the layout read after the broadcast.
          bestValues.assign(from.begin() + static_cast<long>(at) + 1,
                            from.begin() + static_cast<long>(at + 2 + n));
        }
      }
  }
  broadcast_from_root(ctx, bestValues);
  FitPoint best;
  best.logLikelihood = bestValues[0];
  best.freeValues.assign(bestValues.begin() + 1, bestValues.end());
  // Every process has the same broadcast value here and so reaches the same outcome. If even the
  // best start is not finite, there is no point from which to measure an interval.
  run_setup(ctx, [&] {
    if (!std::isfinite(best.logLikelihood))
      throw InputError(o.model.observationFile +
                       ": the data are impossible at every point the optimiser tried within the "
                       "bounds");
  });

  // This process's interval ends, each recorded as its number, its value and whether it is a bound.
  const unsigned endCount = static_cast<unsigned>(2 * n);
  std::vector<double> ends;
  // With three free parameters there are six ends; on four processes rank 1 takes t = 1 and t = 5.
  // The number decodes as t / 2 for the place in space.free and t % 2 for the side, so 5 is the
  // upper end of the third.
  for (unsigned t = static_cast<unsigned>(ctx.rank); t < endCount;
       t += static_cast<unsigned>(ctx.processCount)) {
    bool atBound = false;
    const double value = profile_interval_end(model, space, best, t / 2, t % 2 == 1, atBound);
    ends.insert(ends.end(), {static_cast<double>(t), value, atBound ? 1.0 : 0.0});
  }
  const std::vector<std::vector<double>> endBlocks =
      gather_blocks(ctx, ends, GatherMarks::kDoneOnce, nullptr);
  std::vector<CheckLine> check;
  if (o.checkDraws > 0) {
    // Every replicate at the estimate.
    const FitParameters estimate = space.at(best.freeValues);
    std::vector<double> replicateValues;
    for (unsigned r = 0; ctx.is_root() && r < o.checkDraws; ++r)
      for (unsigned k = 0; k < kFitParameterCount; ++k)
        replicateValues.push_back(parameter(estimate, k));
    check = predictive_check(ctx, model, replicateValues, seed);
  }
  if (!ctx.is_root()) return 0;
  // The check file is the only output of this method, so without it there is nothing to commit.
  if (checkFile != nullptr) {
    write_check_csv(checkFile->stream(), check);
    files.commit();
  }
  std::vector<ProfileInterval> intervals(n);
  for (const std::vector<double>& from : endBlocks)
    for (std::size_t at = 0; at + 3 <= from.size(); at += 3) {
      // Undoes the numbering of the ends. Each t from 0 to 2 n - 1 was recorded by one process, so
      // both sides of every interval are filled whatever the order of the blocks.
      const unsigned t = static_cast<unsigned>(from[at]);
      ProfileInterval& interval = intervals[t / 2];
      (t % 2 == 1 ? interval.upper : interval.lower) = from[at + 1];
      (t % 2 == 1 ? interval.upperAtBound : interval.lowerAtBound) = from[at + 2] != 0.0;
    }

  std::printf("Maximised log-likelihood=%.6f\n", best.logLikelihood);
  // Two for each free parameter less twice the log-likelihood: three parameters at -100 give 206.
  // Fixed parameters do not count.
  std::printf("AIC=%.6f (%zu free parameters)\n",
              2.0 * static_cast<double>(n) - 2.0 * best.logLikelihood, n);
  std::printf("parameter\testimate\t2.5%%\t97.5%%\t(95%% profile-likelihood interval)\n");
  for (unsigned k = 0; k < n; ++k) {
    const FreeParameter& q = space.free[k];
    const ProfileInterval& interval = intervals[k];
    const double value = best.freeValues[k];
    std::printf("%s\t%.6f\t%.6f%s\t%.6f%s\n", kFitParameterNames[q.index], value, interval.lower,
                interval.lowerAtBound ? " (bound)" : "", interval.upper,
                interval.upperAtBound ? " (bound)" : "");
    // Either bound triggers the warning, even one that the model itself sets, such as f estimated
    // at 1.
    if (on_bound(value, q.low, q) || on_bound(value, q.high, q))
      std::fprintf(stderr,
                   "Warning: the estimate of %s, %s, lies on its bound: the maximum may lie "
                   "beyond it, and the interval is not the usual one\n",
                   kFitParameterNames[q.index], number_text(value).c_str());
  }
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    if (o.parameters[k].fixed)
      std::printf("%s\t%s\t(fixed)\n", kFitParameterNames[k],
                  number_text(parameter(space.values, k)).c_str());
  if (o.checkDraws > 0)
    print_check(ctx, check,
                "Predictive check: " + std::to_string(o.checkDraws) +
                    " replicates of the data on its survey design at the estimate");
  return 0;
}

// Options and output files are checked before the data are read, so that a mistake in them ends
// the run ahead of the long work. The processes follow the same path, since each parses the
// arguments and the seed is made common before it is used.
int run_fit(RunContext& ctx, int argc, char** argv) {
  const FitOptions o = parse_fit_options(argc, argv);
  start_threads(ctx, o.threads);
  const FitSpace space = fit_space(o);
  unsigned seed = o.seed;
  // The clocks of the processes can differ, so the root's seed replaces the others. The mask keeps
  // the low 32 bits, a number that --seed accepts, and both methods print it, so a run without
  // --seed can be repeated from its output.
  if (!o.seedGiven) {
    seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count() &
                                 0xffffffffULL);
    broadcast_from_root(ctx, seed);
  }

  RunOutputs files;
  files.add_input("-i", o.model.observationFile);
  files.add_input("-J", o.model.surveyFile);
  if (!o.model.layout.coordinatesFile.empty())
    files.add_input("--coordinates", o.model.layout.coordinatesFile);
  // Null under maximum likelihood. Both are dereferenced below only on the MCMC path.
  OutputFile* draws = nullptr;
  OutputFile* summary = nullptr;
  if (!o.maximumLikelihood) {
    draws = &files.add_output("--draws", o.drawsFile, RunOutputs::Temporary::kAtTheEnd);
    summary = &files.add_output("--summary", o.summaryFile, RunOutputs::Temporary::kAtTheEnd);
  }
  // A fit may run for hours, and mpirun kills its processes soon after passing a signal on:
  // the temporary files are made only once their contents are complete.
  OutputFile* checkFile = o.checkFile.empty() ? nullptr
                                              : &files.add_output("--check", o.checkFile,
                                                                  RunOutputs::Temporary::kAtTheEnd);
  // Before any process reads: an output that cannot be written or would destroy an input.
  run_setup(ctx, [&] {
    // One process opens the files, but within a step that all take, so that a refusal ends the run
    // for every one.
    if (ctx.is_root()) files.open();
  });

  // Optional because the model is built inside the step below from data read there, yet must last
  // until the fit returns.
  std::optional<FitModel> model;
  run_setup(ctx, [&] {
    SurveyData data = read_survey_data(ctx, o.model.observationFile, o.model.surveyFile);
    // The patch count is known only now; the check comes before the landscape is made from it.
    require_operator_memory(o.model.observationFile, data.patchCount, 4);
    Landscape landscape =
        make_landscape(o.model.layout, o.model.spacing, data.patchCount, o.model.observationFile);
    print_survey_data(ctx, data);
    // data and landscape are given up to the model here, so this has to come after their last use.
    model.emplace(std::move(data), std::move(landscape));
  });

  if (!o.maximumLikelihood)
    return run_mcmc(ctx, o, space, seed, *model, files, *draws, *summary, checkFile);
  return run_maximum_likelihood(ctx, o, space, seed, *model, files, checkFile);
}

}  // namespace

int main(int argc, char** argv) {
  // run_program supplies the context of the processes and its result is the exit status; the
  // lambda passes on the arguments.
  return run_program(argc, argv, [&](RunContext& ctx) { return run_fit(ctx, argc, argv); });
}

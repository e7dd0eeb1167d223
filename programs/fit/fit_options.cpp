/*
 * Turns the command line of the fit into one FitOptions, in which each model parameter is either
 * fixed at a value or free within bounds, and refuses combinations that contradict each other or
 * leave nothing to estimate. parse_fit_options first records the options as they come, in whatever
 * order, and then judges them together. Once the data and the model terms are at hand, fit_space
 * and sampled_parameters turn the options into the values, bounds and priors the fit works on.
 * Both walk the list of model_parameters, so its order is the order of the parameters everywhere.
 * The remaining functions describe the resulting model: a line of text, warnings, and the keys of
 * the draws file's header.
 */
#include "fit_options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "model_rules.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "run_frame.hpp"
#include "thread_option.hpp"

namespace velquorn {

namespace {

// The defaults, bounds and limits quoted in this text are written by hand, not taken from the
// code. A change to a default in parse_fit_options, to a limit given to whole_number_option or to
// a refused combination must be repeated here. The string is assembled when the program starts,
// from two raw literals around the shared text of balance_help.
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
  -x REAL   fix the extinction exponent x of the areas (0 or more)         [free with --areas]
  -b REAL   fix the emigration exponent b of the areas (0 or more)         [free with --areas]
  -y REAL   fix the half-saturation y of the sigmoid form (above 0)        [free if sigmoid]
  -g REAL   fix the colonisation from outside g (0 to 1)                   [0]
  --e-range LOW,HIGH  free e within these bounds (0 to 1)                  [0,1]
  --c-range LOW,HIGH  free c within these bounds (0 or more)               [0,1]
  --f-range LOW,HIGH  free f within these bounds (0 to 1)                  [0,1]
  --m-range LOW,HIGH  free m within these bounds (0 or more), e.g. 50,5000  [fixed]
  --p-range LOW,HIGH  free p within these bounds (0 to 1)                  [fixed]
  --x-range LOW,HIGH  free x within these bounds (0 or more)               [0,5 with --areas]
  --b-range LOW,HIGH  free b within these bounds (0 or more)               [0,5 with --areas]
  --y-range LOW,HIGH  free y within these bounds (above 0)                 [0.001,20 if sigmoid]
  --g-range LOW,HIGH  free g within these bounds (0 to 1)                  [fixed]
  --areas FILE  each patch's area A_i (above 0), one a line in patch order   [none]
  --colonisation linear|exponential|sigmoid  the form of colonisation from inside  [linear]
  --order sequential|simultaneous  the order of a year's events          [sequential]
  --rescue 0|1  the rescue effect of the simultaneous order               [0]
  --detection-by-year LIST|FILE|free  one detection probability per year in place of f: fixed at
            the Y values of LIST (separated by commas) or of FILE (one a line), or each year's
            free within --f-range (free; ./free names a file of that name)  [one f]
  --patches FILE  the patches file (VELQUORN_data --patches): columns site, x and y (in place of
            --coordinates), area (in place of --areas) and covariate columns     [none]
  --sites FILE  the site names in patch order, one a line, for --patches [sites.txt beside -i]
  --extinction-covariates LIST  columns u_i of the patches file on extinction:
            E_i = min(1, e a_i^-x exp(beta_e . u_i))                          [none]
  --colonisation-covariates LIST  on colonisation: q_i S_i in place of S_i in the form, the
            target's quality q_i = exp(beta_c . u_i)                         [none]
  --detection-covariates LIST  on detection: logit f_it = logit f_t + beta_f . u_i  [none]
  --first-year-covariates LIST  on the first year: logit p_i = logit p + beta_p . u_i  [none]
  --extinction-coefficients V1,V2,...  fix beta_e, one value per covariate column, and so
            --colonisation-, --detection- and --first-year-coefficients      [free]
  --coefficient-range LOW,HIGH  free coefficients within these bounds       [-5,5]
  --m-prior flat|log-uniform  the prior of a free m for --method mcmc (log-uniform: LOW above 0)
                                                                           [flat]
  --method ml|mcmc|latent|auto  maximum likelihood, the posterior by MCMC, or by MCMC over
            the parameters and the hidden occupancy together, for networks of any size; auto:
            mcmc where every isolated group has at most 12 patches, latent beyond   [mcmc]
  --starts N  ml: starts of the optimiser, spread over the bounds (1 to 10000)   [8]
  --intervals profile|none  ml: each free parameter's profile-likelihood interval, or none (the
            estimates alone, in a fraction of the time)                    [profile]
  --chains K  mcmc: chains, shared out among the processes (2 to 1000)     [4]
  --warmup N  mcmc: adapting iterations of each chain, discarded           [1000]
  --samples N mcmc: kept draws of each chain (4 to 10000000)               [2000]
  --draws FILE    mcmc: the draws, CSV                                     [fit_draws.csv]
  --summary FILE  mcmc: the summary of each free parameter, CSV            [fit_summary.csv]
  --occupancy FILE  latent: the posterior probability that each patch is occupied in each year,
            one line a year (VELQUORN_impute_MPI's --smoothed layout)      [none]
  --last-states FILE  latent: the last year's occupancy of every draw: chain,draw and each
            patch's 0 or 1, for VELQUORN_future_MPI --posterior-states     [none]
  --comparison loo|none  mcmc: WAIC and PSIS-LOO from each kept draw's pointwise terms of ln L,
            or none                                                        [loo]
  --pointwise FILE  mcmc: those terms at every kept draw, CSV              [none]
  --check-draws N replicates of the predictive check (0 to 100000, 0: none)  [200]
  --check FILE    the predictive check, CSV                                [none]
  --seed N    seed of the starts, the chains and the check (0 to 4294967295) [from the clock]
  --threads T threads that share each likelihood of a process (1 to 1024), the results the same
            for every T; more threads than the cores free to the process only slow it (under
            mpirun: give --bind-to none)                                   [1]
)" + balance_help("starts or chains") +
    R"(  --help    print this text;  --version  print the version, git revision and build type
A parameter is either fixed (-e -c -f -m -p -x -b -y -g) or free (--e-range ...), not both; LOW
must be below HIGH; at least one parameter must be free. Another value, or a word that is not an
option, ends the run before any work.

The model's further terms (each left out: the model above), with a_i = A_i / A_gm the area of
patch i relative to the geometric mean A_gm of the areas (--areas):
  extinction falls with area: E_i = min(1, e a_i^-x); emigration grows with area: the
  connectivity S_i = sum over j != i of exp(-d_ij / m) a_j^b z_j; x and b are free by default
  once --areas gives the areas, which must then differ between the patches;
  colonisation from inside of an empty patch, by --colonisation: linear min(1, c S_i),
  exponential 1 - exp(-c S_i), or sigmoid S_i^2 / (S_i^2 + y^2), where y (free by default) takes
  c's place and c is refused;
  colonisation from outside the network: C_i = col_i + g (1 - col_i), g fixed at 0 unless -g or
  --g-range gives it;
  --order sequential: extinctions, then colonisation of every empty patch from the survivors;
  simultaneous: both from last year's occupancy, P(occupied next year) = z_i (1 - E_i (1 - R
  C_i)) + (1 - z_i) C_i, R the rescue effect (--rescue);
  --detection-by-year: f_t in year t in place of f, which -f and --f-range then cannot fix or
  free (but --f-range bounds every f_t with --detection-by-year free). Standard error warns of a
  free f_t in a year where no patch has more than one survey: the data then hardly tell f_t from
  the year's occupancy.
Each covariate column of the patches file is centred and scaled to sd 1 (the sample sd) when it
holds numbers; a text column gives one 0/1 column per level but its first, the baseline (the first
level the patches file names, in its own row order). A named column with an empty or NA cell is
refused. Each parameter's coefficients are free by default, columns beta_e:COLUMN (or
beta_e:COLUMN=LEVEL for a level), beta_c, beta_f and beta_p of the draws file; standard error
says each column's mean and sd, or its levels and baseline.
With -m 0 the patches are isolated and nothing depends on c, y, b or the colonisation covariates'
coefficients: each must then be fixed.
A free y, c or m over bounds more than a factor of 100 apart takes its starts and the optimiser's
steps on a log scale. Standard error says the terms in use and A_gm.

The likelihood is the probability of the data: every patch's first-year prior is p, fixed or free
(VELQUORNA_MPI's first-year form), so that fits with p fixed and p free can be compared by their
ln L and AIC. At p = 0.5 it is VELQUORN_MPI's value for the same e, c, f, m and -d less its table
offset (15 Y - 5) ln 10 and less N0 ln 2, N0 the patches surveyed in year 0, which VELQUORN_MPI
weighs 1 in both states.

--method ml prints the estimates, the maximised log-likelihood, AIC (2 k - 2 ln L for k free
parameters, the further terms' and each year's f among them) and each free parameter's 95 %
profile-likelihood interval (where the log-likelihood, maximised over the other free parameters,
falls 1.92 below its maximum; the bound, marked (bound), where it does not fall so far). The
optimiser (NLopt's subplex) runs from each start; the starts are spread over every part of the
bounds, for c, m and y over bounds more than a factor of 100 apart on a log scale (from a
ten-thousandth of HIGH when LOW is 0, with starts near 0 too), and the best point is kept. Each end
of an interval is found by walking from the maximum towards the bound in steps, maximising over the
other parameters at each (from the maximum and from the previous step, the better kept), until the
log-likelihood falls 1.92 below the maximum; the crossing is then refined. An end is checked: the
log-likelihood there must lie 1.92 below the maximum within 0.001, and no profile point between the
estimate and it may fall further; an end that fails is marked (unconfirmed) and standard error says
why. A profile that passes a point above the maximum starts the maximisation again from it, and the
intervals are found again. Standard error warns when an estimate lies on a bound, and when fewer
than two starts end within 0.01 of the maximised log-likelihood (a higher maximum may then lie
elsewhere: give more --starts). --intervals none prints the estimates without intervals. The starts
are drawn from the seed alone and shared out over the processes, then the ends of the intervals,
each found from the best point alone, so a seed gives the same answer on any number of processes.
--chains, --warmup, --samples, --draws, --summary, --comparison and --pointwise belong to --method
mcmc and are refused with ml, as --intervals is with mcmc; --chains, --warmup, --samples, --draws
and --summary go with --method latent and auto too, --occupancy and --last-states with latent
alone, and latent and auto make no model comparison (they refuse --comparison and --pointwise).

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
patch" (the likelihood's form, which the imputation then uses too), and the further terms' fixed
values (the areas file with its size and checksum, A_gm, x, b, the form, g, the order and rescue,
the years' f); then the header chain,draw,e,c,f,m,p,loglik and one line a draw. With the further
terms the header holds the columns of the model's parameters in the order
e,c,f,m,p,x,b,y,g,f_0,...,f_{Y-1}: c but in the sigmoid form, f but with one f per year, x and b
with areas, y in the sigmoid form, g where it is not 0, each year's f with one f per year. The
programs that read it find the files it names from its folder and refuse data of another shape.
The summary file holds one line a free parameter, then the model comparison's rows.

The model comparison (--comparison loo, the default) gives the expected log predictive density of
data like the data's, for comparing models fitted to the same data (the larger elpd the better;
a difference of a few of its standard errors says more than one of them): PSIS-LOO (Vehtari,
Gelman and Gabry 2017) and WAIC from the pointwise terms of ln L at every kept draw. Where the
landscape splits into isolated groups at the m and b that link the patches the most (as with
-m 0: one group a site), which every draw splits as finely or more, term i is ln L of group i,
and the groups' ln L sum to ln L: each is left out in turn. Otherwise term t is year t's ln p(its
data | the other years' data) = ln L - ln L_-t, L_-t the likelihood with year t unsurveyed, by a
forward and a backward pass over the states at each draw that a proposal moved (which slows the
kept draws; 2^N x Y doubles more per process, or the comparison is left out with a line on
standard error); these terms do not sum to ln L. With S draws of n terms l_is: lppd_i = log mean_s
exp(l_is); WAIC: p_waic_i = var_s(l_is) and elpd_waic_i = lppd_i - p_waic_i; PSIS-LOO: elpd_loo_i
= log(sum w_s exp(l_is) / sum w_s), the weights exp(-l_is) Pareto-smoothed (Vehtari et al. 2024:
the M = min(ceil(0.2 S), ceil(3 sqrt S)) largest replaced by the quantiles of the generalized
Pareto distribution fitted to them by Zhang and Stephens's (2009) method with the weakly
informative prior on its shape k, none above the largest raw weight), p_loo = lppd - elpd_loo;
each summed over the terms, with the standard error sqrt(n var_i); looic and waic are -2 elpd.
Standard output gives the six with their standard errors, the kind and count of the terms and the
largest k-hat; the summary file the rows elpd_loo, p_loo, looic, elpd_waic, p_waic and waic (the
estimate as the mean, its standard error as the sd, NA elsewhere) and pareto_k_max. Standard error
warns when a term's k-hat exceeds min(1 - 1 / log10 S, 0.7), naming the terms (the group by its
first patch, numbered from 0, or the year) and counting those above 0.5: PSIS-LOO may be
unreliable there. --pointwise FILE writes the terms: chain,draw and a column a term (patch_I for
the isolated patch I, group_I for the group whose first patch is I, year_T for year T), one line a
draw in the draws file's order.

--method latent samples the same posterior without the sum over all 2^N states, so that networks
of hundreds of patches can be fitted: its chains move the hidden occupancy of every patch and year
(and, in the sequential order, each patch's survival of the year's extinctions) together with the
parameters. Each sweep draws every patch's whole history given the other patches' from its exact
conditional (forward filtering, backward sampling over its own years, its weight on the other
patches' colonisations included); moves the patch-years on which another patch's colonisation
probability of 0 or 1 hangs, with the colonisations so decided; draws f (or each year's f), p, and
e and g where their complete-data likelihood is a Beta (f and p without their covariates; e with
x = 0, without extinction covariates and not with rescue; g with -m 0, but not with rescue) from
that Beta within their bounds; moves the other free parameters (the covariates' coefficients
among them, flat on --coefficient-range) by
adaptive random-walk Metropolis with the states held, as --method mcmc moves them; and moves every
free parameter of extinction and colonisation once more with the states carried along by the
uniforms that make them. A chain starts from a draw of the prior and states the data allow; its
draws, summary and files are those of --method mcmc, with "# method = latent" in the draws file's
header, iterations counting sweeps, the acceptance that of the random walks (1 where every free
parameter has its Beta), and the number of occupied patches in each year (occupied_0 ...)
summarised after the parameters. The loglik column holds each draw's ln L where every isolated
group of patches has at most 12 (where the exact computation costs little beside the sweeps), and
is empty otherwise. It needs memory for three matrices of N x N doubles a process, and its draws
are the same on any number of processes and threads. It takes the sites' covariates as the exact
fit does, and makes no model comparison. --method auto takes --method mcmc where
every isolated group of patches (at the m and b that link them the most) has at most 12 patches,
--method latent beyond, and says which on standard error.

Then the predictive check, of the fitted model with all its terms: does it reproduce the data? Each
of N replicates (--check-draws) is a data set simulated on the survey design of the data (the same
patches, years and surveys a patch-year; an unsurveyed patch-year stays unsurveyed) from a draw of
the posterior, the draws evenly spaced over the chains taken one after another (--method mcmc), or
from the estimate (--method ml): every patch occupied in the first year with probability p, as the
likelihood has it, then each year the extinctions, the colonisations and the surveys, each finding
an occupied patch with probability f. Replicate r is drawn from a stream of (seed, r) alone, so a
seed gives the same check on any number of processes. Counted over the surveyed patch-years, for
the data and every replicate: the detections of each year (summed over the patches), the patches
detected in each year, and the turnovers of each year: a patch detected in its previous surveyed
year and not detected in this one, or the reverse (so year 0 has none); and the total of each over
the years. For each, the table gives the observed value, the replicates' 95 % range (the smallest
values with 2.5 % and 97.5 % of the replicates at or below them), their mean, and the p-value P(rep
>= obs), the ties counted half (mid-p: P(rep > obs) + P(rep = obs) / 2). Standard error warns of
each p-value outside 0.025 to 0.975: the data hold more (p low) or fewer (p high) of that count
than the model gives. Among the many yearly counts a few such p-values arise by chance even when
the model holds; a total, or several years in a row, out of range says more. --check FILE writes
the table as CSV: statistic,year,observed,rep_2.5,rep_97.5,rep_mean,p_value, with the year "total"
for a total.
)";

// Codes start at 256, above every character, so that they cannot be confused with the one-letter
// options, whose code is the letter itself. The nine range codes must stay first, together and in
// the order of the parameters' indices: the parser turns code - kERange into an index, so kMRange
// gives 259 - 256 = 3, which is kM. New codes belong after kGRange.
enum LongCode {
  kERange = 256,
  kCRange,
  kFRange,
  kMRange,
  kPRange,
  kXRange,
  kBRange,
  kYRange,
  kGRange,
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
  kIntervals,
  kComparison,
  kPointwiseFile,
  kCoefficientRange,
  kOccupancyFile,
  kLastStatesFile,
};

// Indices into FitOptions::parameters, and also positions in kFitParameterNames, in rangeNames and
// in the string of option letters; all of these must keep the same order. The parameter e has
// index 0 and no constant here.
constexpr unsigned kC = 1, kF = 2, kM = 3, kP = 4, kX = 5, kB = 6, kY = 7, kG = 8;

// The model's range of each parameter: e, f, p and g probabilities; c, m, x and b 0 or more; y
// above 0.
const NumberRange& model_range(unsigned index) {
  if (index == kY) return kAboveZero;
  return probability_parameter(index) ? kProbability : kNotNegative;
}

// The wording of model_range's limits for a refusal; the two functions must branch alike, or the
// message would state another range than the one applied.
const char* range_words(unsigned index) {
  if (index == kY) return "above 0";
  return probability_parameter(index) ? "from 0 to 1" : "of 0 or more";
}

// Reads LOW,HIGH into the bounds of one parameter and marks it as ranged. It either stores both
// bounds or refuses the option, so a half-read range is not left behind. For `50,5000` and the
// index of m it sets low to 50 and high to 5000.
void take_range(ParameterOption& q, unsigned index, const char* value) {
  const std::string option = std::string("--") + kFitParameterNames[index] + "-range";
  // Built before any parsing so that each way of failing, from a missing comma to a bound out of
  // range, gives the same complete message.
  const std::string refusal = "Option " + option + " needs two numbers LOW,HIGH " +
                              range_words(index) + ", LOW below HIGH, not `" + value + "'.";
  const char* comma = std::strchr(value, ',');
  // The code counts on refuse_options not returning: the next statement would otherwise build a
  // string up to a null pointer.
  if (comma == nullptr) refuse_options(refusal);
  // The split is at the first comma, so a second one stays in highText. For `1,2,3` that text is
  // `2,3`, where strtod stops at the comma, and the option is refused.
  const std::string lowText(value, comma), highText(comma + 1);
  char* end = nullptr;
  const double low = std::strtod(lowText.c_str(), &end);
  // This must be worked out before the second strtod, which points end into highText. The test for
  // empty text is needed because strtod leaves end at the start of an empty string, where it
  // already finds the closing zero, and `,1` would pass as a lower bound of 0.
  const bool lowOk = !lowText.empty() && *end == '\0';
  const double high = std::strtod(highText.c_str(), &end);
  const bool highOk = !highText.empty() && *end == '\0';
  const NumberRange& range = model_range(index);
  // The check for a finite value is there because strtod also reads `inf` and `nan`. Only the
  // lower limit may be excluded, which y needs: its bounds must lie strictly above 0, while the
  // upper limit is always part of the range.
  auto inside = [&](double v) {
    return std::isfinite(v) && (range.lowestIncluded ? v >= range.lowest : v > range.lowest) &&
           v <= range.highest;
  };
  // Equal bounds are refused too: a parameter with no room to move has to be fixed with its own
  // letter instead.
  if (!lowOk || !highOk || !inside(low) || !inside(high) || !(low < high)) refuse_options(refusal);
  q.ranged = true;
  q.low = low == 0.0 ? 0.0 : low;  // a negative zero reads as 0
  q.high = high;
}

// The options that only --method mcmc uses, by name; null for any other.
const char* mcmc_option_name(int option) {
  // An option named here is refused with ml alone. With latent and auto the same options are
  // accepted, except --comparison and --pointwise, which the parser also records in
  // comparisonOption for a check of their own.
  switch (option) {
    case kChains: return "--chains";
    case kWarmup: return "--warmup";
    case kSamples: return "--samples";
    case kDrawsFile: return "--draws";
    case kSummaryFile: return "--summary";
    case kComparison: return "--comparison";
    case kPointwiseFile: return "--pointwise";
    default: return nullptr;
  }
}

// The parameter whose coefficients coefficient j is one of.
unsigned coefficient_target(const FitOptions& o, unsigned j) {
  // Coefficients are numbered through all targets in turn, and each pass takes one target's
  // columns off j until j falls within a target. With 2, 0 and 1 columns in the first three
  // targets, j = 2 becomes 0 after the first, stays 0 past the empty second, and 0 < 1 then gives
  // the third, index 2.
  for (unsigned k = 0; k < kCovariateTargetCount; ++k) {
    if (j < o.terms.designColumns[k].size()) return k;
    j -= static_cast<unsigned>(o.terms.designColumns[k].size());
  }
  // Reached only when j is at or beyond the total number of design columns. That is an error in
  // the calling code and not in the user's input, hence a bug check and no refusal.
  VELQUORN_BUG_CHECK(false);
  return 0;
}

// A parameter's option: each year's f has f's, each coefficient its parameter's.
const ParameterOption& option_of(const FitOptions& o, unsigned index) {
  // Coefficients are singled out first, so that the comparison with kYearDetectionIndex below only
  // has to tell a named parameter from a year's f. All years share the one entry of f, and all
  // coefficients of a target share that target's entry, so a change to such an entry changes the
  // bounds of the whole group.
  if (is_coefficient(index))
    return o.coefficients[coefficient_target(o, index - kCoefficientIndex)];
  return o.parameters[index >= kYearDetectionIndex ? kF : index];
}

// A form that was not given counts as linear. The answer can still change while options are being
// read, so it is asked only after parse_options has returned.
bool sigmoid(const FitOptions& o) {
  return o.terms.form.value_or(ColonisationForm::kLinear) == ColonisationForm::kSigmoid;
}

// "-c" or "--c-range", as the parameter was given.
std::string given_option(unsigned index, const bool* fixed) {
  // Meaningful only for a parameter that was given in exactly one of the two ways: whatever is not
  // fixed is reported as a range. The callers test this beforehand, and giving both has been
  // refused by then.
  const std::string name = kFitParameterNames[index];
  return fixed[index] ? "-" + name : "--" + name + "-range";
}

}  // namespace

// Works in three stages whose order matters: the callback records each option, the defaults are
// then filled in for what was not given, and last come the checks that need the settled state of
// every parameter. Checks that involve two options cannot sit in the callback, because the second
// may not have been read yet: `-c 0.2 --colonisation sigmoid` is wrong only once the form is
// known.
FitOptions parse_fit_options(int argc, char** argv) {
  FitOptions o;
  // These bounds are set before parsing so that --coefficient-range can simply overwrite them. The
  // defaults of the named parameters have to wait until after parsing, since some depend on
  // whether there are areas and on the form of colonisation.
  for (ParameterOption& q : o.coefficients) q.low = -5.0, q.high = 5.0;
  // These arrays hold what the command line said. The fixed and ranged members of ParameterOption
  // hold the outcome after the defaults, so the two differ for a parameter that was not given: by
  // default ranged[0] is false while the option of e ends up ranged.
  bool ranged[kFitParameterCount] = {}, fixed[kFitParameterCount] = {};
  std::string method = "mcmc";
  // The first option given that only the MCMC uses; whether --intervals, which only the ML uses,
  // was given.
  std::string mcmcOption;
  // The first option given that only --method latent uses, and of the model comparison's.
  std::string latentOption, comparisonOption;
  bool intervalsGiven = false;
  std::vector<LongOption> longOptions = patch_layout_options(false);
  // Indexed by parameter, so the order must be that of the range codes: entry k is registered with
  // the code kERange + k.
  const char* const rangeNames[kFitParameterCount] = {"e-range", "c-range", "f-range",
                                                      "m-range", "p-range", "x-range",
                                                      "b-range", "y-range", "g-range"};
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    longOptions.push_back({rangeNames[k], static_cast<int>(kERange + k)});
  for (const LongOption& option : model_terms_long_options()) longOptions.push_back(option);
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
  longOptions.push_back({"intervals", kIntervals});
  longOptions.push_back({"comparison", kComparison});
  longOptions.push_back({"pointwise", kPointwiseFile});
  longOptions.push_back({"coefficient-range", kCoefficientRange});
  bool coefficientRangeGiven = false;
  longOptions.push_back({"occupancy", kOccupancyFile});
  longOptions.push_back({"last-states", kLastStatesFile});
  longOptions.push_back(balance_option());
  parse_options(
      argc, argv, "i:J:d:e:c:f:m:p:x:b:y:g:", longOptions, OptionErrors::kStandard,
      [&](int option, const char* value) {
        // The position of a letter is the index of its parameter, so this string must keep the
        // order of kFitParameterNames.
        const char* letters = "ecfmpxbyg";
        // Both limits on option matter. strchr also finds the closing zero of the string, so a
        // code of 0 would count as a tenth letter; and it converts its argument to char, so 256
        // would become that same zero and 357 would become 101, the letter e.
        if (option > 0 && option < 256 && std::strchr(letters, option) != nullptr) {
          const unsigned k = static_cast<unsigned>(std::strchr(letters, option) - letters);
          ParameterOption& q = o.parameters[k];
          // The terms' own letters are read as every program reads them.
          if (take_model_terms_option(o.terms, option, value))
            q.value = k == kX   ? *o.terms.extinctionExponent
                      : k == kB ? *o.terms.emigrationExponent
                                : *o.terms.outside;
          else
            q.value = real_option(std::string("-") + letters[k], value, model_range(k));
          fixed[k] = true;
          return;
        }
        // The bounds are checked against the model's range at once, since that needs no other
        // option. Whether the model has the parameter at all is judged after parsing.
        if (option >= kERange && option <= kGRange) {
          const unsigned k = static_cast<unsigned>(option - kERange);
          take_range(o.parameters[k], k, value);
          ranged[k] = true;
          return;
        }
        if (option == kDetectionByYearOption) {
          // The word free is caught here and not passed on, where it would be taken for a list or
          // a file name; `./free` does not compare equal and so goes on as a file. The reset drops
          // the values of an earlier --detection-by-year, so that the last one given counts.
          if (std::strcmp(value, "free") == 0) {
            o.yearDetection = YearDetection::kFree;
            o.terms.detectionByYear.reset();
            return;
          }
          // There is no return here: the option goes on to take_model_terms_option, which reads
          // the list or file itself. This line only records that the years' f are fixed.
          o.yearDetection = YearDetection::kFixed;
        }
        // Each shared reader returns true for an option it has consumed. What none of them takes
        // is one of this program's own options and must have a case in the switch below.
        if (take_model_terms_option(o.terms, option, value)) return;
        if (take_survey_model_option(o.model, option, value)) return;
        if (take_balance_option(o.split, option)) return;
        // Only noted, not refused, because --method may still follow. The first such option is
        // kept so that the message can name one the user typed.
        if (mcmcOption.empty() && mcmc_option_name(option) != nullptr)
          mcmcOption = mcmc_option_name(option);
        switch (option) {
          // Only the choice is stored. That a log-uniform prior needs a free m with a lower bound
          // above 0 is tested after parsing, when the bounds are known.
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
            if (std::strcmp(value, "ml") != 0 && std::strcmp(value, "mcmc") != 0 &&
                std::strcmp(value, "latent") != 0 && std::strcmp(value, "auto") != 0)
              refuse_options(std::string("Option --method needs ml, mcmc, latent or auto, not `") +
                             value + "'.");
            // Kept as text until the end, because the later refusals quote the method by name.
            method = value;
            break;
          case kStarts:
            o.starts = static_cast<unsigned>(whole_number_option("starts", value, 1, 10000));
            break;
          case kSeed:
            o.seed = static_cast<unsigned>(whole_number_option("seed", value, 0, 4294967295ULL));
            // A flag of its own is needed because every seed from 0 to 4294967295 is valid, so no
            // value is left to mean that none was given.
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
          case kOccupancyFile:
            o.occupancyFile = value;
            // Noted apart from mcmcOption, since the rule is narrower: it is refused with each
            // method other than latent, auto included.
            if (latentOption.empty()) latentOption = "--occupancy";
            break;
          case kLastStatesFile:
            o.lastStatesFile = value;
            if (latentOption.empty()) latentOption = "--last-states";
            break;
          // Splits and reads the pair as take_range does, with the same care about empty text and
          // about end being reused. It differs in having no range of the model to respect:
          // coefficients may have either sign, so any two finite numbers in rising order will do.
          case kCoefficientRange: {
            const std::string refusal =
                std::string(
                    "Option --coefficient-range needs two numbers LOW,HIGH, LOW below "
                    "HIGH, not `") +
                value + "'.";
            const char* comma = std::strchr(value, ',');
            if (comma == nullptr) refuse_options(refusal);
            const std::string lowText(value, comma), highText(comma + 1);
            char* end = nullptr;
            const double low = std::strtod(lowText.c_str(), &end);
            const bool lowOk = !lowText.empty() && *end == '\0' && std::isfinite(low);
            const double high = std::strtod(highText.c_str(), &end);
            const bool highOk = !highText.empty() && *end == '\0' && std::isfinite(high);
            if (!lowOk || !highOk || !(low < high)) refuse_options(refusal);
            // One pair of bounds serves the coefficients of every target, and those of targets
            // without covariates as well, where it has no effect. The flag below lets the range be
            // refused when there are no covariates at all.
            for (ParameterOption& q : o.coefficients) q.low = low, q.high = high;
            coefficientRangeGiven = true;
            break;
          }
          case kIntervals:
            if (std::strcmp(value, "profile") != 0 && std::strcmp(value, "none") != 0)
              refuse_options(std::string("Option --intervals needs profile or none, not `") +
                             value + "'.");
            o.profileIntervals = std::strcmp(value, "profile") == 0;
            intervalsGiven = true;
            break;
          case kComparison:
            if (std::strcmp(value, "loo") != 0 && std::strcmp(value, "none") != 0)
              refuse_options(std::string("Option --comparison needs loo or none, not `") + value +
                             "'.");
            o.modelComparison = std::strcmp(value, "loo") == 0;
            // --comparison and --pointwise are noted here as well as in mcmcOption: with ml the
            // general refusal catches them, with latent and auto only this one can.
            if (comparisonOption.empty()) comparisonOption = "--comparison";
            break;
          case kPointwiseFile:
            o.pointwiseFile = value;
            if (comparisonOption.empty()) comparisonOption = "--pointwise";
            break;
          // Reached when an option is registered in longOptions but handled nowhere. That is a
          // mistake in the program, so it aborts and does not refuse the user's input.
          default: std::abort();
        }
      },
      kHelp.c_str());

  // This comes before the other checks because given_option, which words several of them, assumes
  // that a parameter is not both fixed and ranged.
  for (unsigned k = 0; k < kFitParameterCount; ++k) {
    const std::string name = kFitParameterNames[k];
    if (fixed[k] && ranged[k])
      refuse_options("Options -" + name + " and --" + name +
                     "-range cannot go together: the first fixes " + name +
                     ", the second frees it within bounds.");
  }
  // The coefficients not given are free.
  o.terms.coefficientsMayBeUnset = true;
  // The flag above has to be set before this call, which gets the terms with any missing
  // coefficients still unset.
  check_model_terms_options(o.terms, &o.model.layout, o.model.observationFile);
  if (coefficientRangeGiven && !o.terms.any_covariates())
    refuse_options(
        "Option --coefficient-range needs covariates (--extinction-covariates and the others): "
        "it bounds their coefficients.");
  // Coefficients are fixed for a whole target or not at all: values given for the target fix them,
  // and without values they are free within the shared bounds. A target without covariates is
  // marked free too, but that does no harm to the count of free parameters, since model_parameters
  // lists coefficients by design column and it has none.
  for (unsigned k = 0; k < kCovariateTargetCount; ++k) {
    o.coefficients[k].fixed = o.terms.coefficients[k].has_value();
    o.coefficients[k].ranged = !o.coefficients[k].fixed;
  }
  // True for given and for free yearly values alike. Either way the single f leaves the model, and
  // -f has nothing left to fix.
  const bool byYear = o.yearDetection != YearDetection::kOne;
  if (byYear && fixed[kF])
    refuse_options(
        "Options -f and --detection-by-year cannot go together: the first fixes one f for every "
        "year, the second gives each year its own.");
  // With free yearly values --f-range is welcome: option_of sends each year's f to the entry of f,
  // so the range bounds every one of them. Only given yearly values conflict with it.
  if (o.yearDetection == YearDetection::kFixed && ranged[kF])
    refuse_options(
        "Option --f-range frees the one f, or with --detection-by-year free each year's: "
        "--detection-by-year LIST or FILE fixes each year's f.");
  // Exactly one of c and y belongs to the model, depending on the form. An option for the absent
  // one is refused and not ignored, so that a run cannot seem to honour a value it never uses.
  if (sigmoid(o) && (fixed[kC] || ranged[kC]))
    refuse_options("Option " + given_option(kC, fixed) +
                   " does not go with --colonisation sigmoid: there y takes c's place (-y or "
                   "--y-range).");
  if (!sigmoid(o) && (fixed[kY] || ranged[kY]))
    refuse_options("Option " + given_option(kY, fixed) +
                   " needs --colonisation sigmoid: only that form has the half-saturation y.");
  // Only the ranges are tested here, as they are known to this function alone; the fixed values of
  // x and b are also in o.terms, which check_model_terms_options has been given above.
  for (unsigned k : {kX, kB})
    if (o.terms.areasFile.empty() && !o.terms.patchesAreas && ranged[k])
      refuse_options("Option " + given_option(k, fixed) +
                     " needs --areas: without areas every patch has the area 1, and nothing "
                     "depends on " +
                     kFitParameterNames[k] + ".");

  // The defaults: e, c and f free on [0, 1]; m fixed at 400 and p at 0.5; x and b free on
  // [0, 5] with areas, y on [0.001, 20] in the sigmoid form; g fixed at 0. A parameter the model
  // does not have stays fixed at its neutral value.
  const FitParameters neutral;
  for (unsigned k = 0; k < kFitParameterCount; ++k) {
    ParameterOption& q = o.parameters[k];
    // Only parameters with no option get a default value and, for x, b and y, default bounds. A
    // given range must not be touched here, or --x-range 0,2 would be widened to 5.
    if (!fixed[k] && !ranged[k]) {
      if (k == kX || k == kB) q.high = 5.0;
      if (k == kY) q.low = 0.001, q.high = 20.0;
      q.value = parameter(neutral, k);
    }
    const bool freeByDefault = k <= kF || k == kX || k == kB || k == kY;
    // Four cases meet here. A given value fixes the parameter, and a given range frees it. Without
    // either, e is free, while m is fixed because it is not free by default. The areas' x without
    // areas is free by default but absent from the model, so it is fixed at its neutral value.
    // has_parameter is asked only for parameters free by default, so never for g, whose answer
    // would depend on the entries being settled here.
    q.fixed = fixed[k] || (!ranged[k] && !(freeByDefault && has_parameter(o, k)));
    q.ranged = !q.fixed;
  }
  // With one f per year f's option says whether the years' f are fixed, and their bounds.
  if (byYear) {
    // The loop above has just marked f as fixed, because has_parameter denies the single f once
    // there is one per year. The entry is set again here because option_of uses it for the years.
    // Its bounds stay as they are: those of --f-range or the default.
    ParameterOption& f = o.parameters[kF];
    f.fixed = o.yearDetection == YearDetection::kFixed;
    f.ranged = !f.fixed;
  }
  const ParameterOption& m = o.parameters[kM];
  // This looks at the settled state, so a parameter that is free merely by default is refused as
  // well: `-m 0` alone stops at c, and `-m 0 -c 0.2` passes this test. With areas, b has to be
  // fixed too. The extinction exponent x is not in the list, since a patch's own area still acts
  // on its extinction. A free m whose range starts at 0 is let through, as other values of m do
  // link the patches.
  if (m.fixed && m.value == 0.0)
    for (unsigned k : {kC, kY, kB})
      if (has_parameter(o, k) && o.parameters[k].ranged)
        refuse_options(
            std::string("Option -m 0 isolates the patches, and then nothing depends on ") +
            kFitParameterNames[k] + ": fix it with -" + kFitParameterNames[k] +
            ", or give m above 0.");
  // A target's quality multiplies a connectivity that is 0 there, so its coefficients would
  // wander over their range and count in AIC.
  const auto colonisation = static_cast<unsigned>(CovariateTarget::kColonisation);
  // The target without covariates has to be excluded explicitly, because its entry is marked as
  // not fixed even though it has no coefficients.
  if (m.fixed && m.value == 0.0 && !o.terms.covariates[colonisation].empty() &&
      !o.coefficients[colonisation].fixed)
    refuse_options(
        "Option -m 0 isolates the patches, and then nothing depends on the colonisation "
        "covariates' coefficients: fix them with --colonisation-coefficients, or give m above 0.");
  bool anyFree = false;
  std::vector<std::string> freeing;
  // The number of years is not known before the data are read, so the list is asked for with 0
  // years and the years' f are added after the loop. Free coefficients count as something to
  // estimate, but they add no option to the suggestions.
  for (unsigned k : model_parameters(o, 0)) {
    if (is_coefficient(k)) {
      anyFree = anyFree || !option_of(o, k).fixed;
      continue;
    }
    anyFree = anyFree || !o.parameters[k].fixed;
    freeing.push_back(std::string("--") + kFitParameterNames[k] + "-range");
  }
  if (byYear) {
    anyFree = anyFree || !o.parameters[kF].fixed;
    freeing.push_back("--detection-by-year free");
  }
  if (!anyFree) {
    std::string options;
    // Joins the names with commas and a final `or`. With the plain model the list reads --e-range,
    // --c-range, --f-range, --m-range or --p-range; the parameters the model lacks are not
    // suggested.
    for (std::size_t k = 0; k < freeing.size(); ++k)
      options += (k == 0 ? "" : k + 1 == freeing.size() ? " or " : ", ") + freeing[k];
    refuse_options("Every parameter is fixed: free at least one with " + options + ".");
  }
  // A log-uniform density is proportional to 1 / m, which cannot be normalised on a range that
  // reaches down to 0. A fixed m has no prior, so asking for one is refused too.
  if (o.logUniformM && !(m.ranged && m.low > 0.0))
    refuse_options(
        "Option --m-prior log-uniform needs a free m with a lower bound above 0 (--m-range).");
  // The dispersal weight must be defined at every m the fit may visit; the smallest is the worst.
  o.model.alpha = kernel_rate(m.fixed ? m.value : m.low);
  // Has to follow the assignment of alpha, which is part of the model handed over here.
  check_survey_model_options(o.model);
  // At most one of the three flags is set, and none of them means mcmc. With auto the choice is
  // left open here, because it depends on how the landscape splits into isolated groups, which the
  // options alone do not tell.
  o.maximumLikelihood = method == "ml";
  o.latent = method == "latent";
  o.autoMethod = method == "auto";
  if (o.maximumLikelihood && !mcmcOption.empty())
    refuse_options("Option " + mcmcOption +
                   " belongs to --method mcmc: --method ml would not use it.");
  // auto is refused here even though it may settle on latent later: whether these files could be
  // written would depend on the data.
  if (!o.latent && !latentOption.empty())
    refuse_options("Option " + latentOption + " belongs to --method latent: --method " + method +
                   " would not use it.");
  if (!o.maximumLikelihood && intervalsGiven)
    refuse_options("Option --intervals belongs to --method ml: --method " + method +
                   " would not use it.");
  // ml needs no mention: --comparison and --pointwise are among the names of mcmc_option_name, so
  // the check on mcmcOption has already refused them.
  if ((o.latent || o.autoMethod) && !comparisonOption.empty())
    refuse_options("Option " + comparisonOption + " belongs to --method mcmc: --method " + method +
                   " makes no model comparison.");
  // Tests the final setting and not the option, so the order of --pointwise and --comparison on
  // the command line does not matter.
  if (!o.pointwiseFile.empty() && !o.modelComparison)
    refuse_options(
        "Option --pointwise needs the model comparison's terms, which --comparison none turns "
        "off.");
  if (!o.checkFile.empty() && o.checkDraws == 0)
    refuse_options("Option --check needs the predictive check, which --check-draws 0 turns off.");
  return o;
}

// Tells whether the model contains a parameter, fixed or free, and not whether it is estimated.
// For c, f, x, b and y the answer rests on the terms alone, so parse_fit_options may ask while it
// is still settling the entries. For g it rests on g's own entry: fixed at 0 it drops out of the
// model. Other indices count as present only if they are named parameters.
bool has_parameter(const FitOptions& o, unsigned index) {
  switch (index) {
    case kC: return !sigmoid(o);
    case kF: return o.yearDetection == YearDetection::kOne;
    case kX:
    case kB: return !o.terms.areasFile.empty() || o.terms.patchesAreas;
    case kY: return sigmoid(o);
    case kG: return o.parameters[kG].ranged || o.parameters[kG].value != 0.0;
    default: return index < kFitParameterCount;
  }
}

// Lists the named parameters in index order, then one f per year, then the coefficients. Positions
// in fit_space and sampled_parameters follow from this order, so a change here reorders them all.
// With areas, the sigmoid form, g at 0 and 3 years of separate f, it gives e, m, p, x, b, y, f_0,
// f_1, f_2: y stands in for c, and the years for f.
std::vector<unsigned> model_parameters(const FitOptions& o, unsigned yearCount) {
  std::vector<unsigned> indices;
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    if (has_parameter(o, k)) indices.push_back(k);
  if (o.yearDetection != YearDetection::kOne)
    for (unsigned t = 0; t < yearCount; ++t) indices.push_back(year_detection_index(t));
  // Counted over all targets together, the same numbering that coefficient_target takes apart
  // again.
  unsigned coefficients = 0;
  for (const std::vector<std::string>& columns : o.terms.designColumns)
    coefficients += static_cast<unsigned>(columns.size());
  for (unsigned j = 0; j < coefficients; ++j) indices.push_back(coefficient_index(j));
  return indices;
}

// An option given at its default value leaves the model plain: --colonisation linear, --order
// sequential and --rescue 0 read the same as if they were absent. A g fixed at 0 does not count
// either, since has_parameter leaves it out.
bool extended_model(const FitOptions& o) {
  const ModelTermsOptions& t = o.terms;
  return !t.areasFile.empty() ||
         t.form.value_or(ColonisationForm::kLinear) != ColonisationForm::kLinear ||
         t.order.value_or(EventOrder::kSequential) != EventOrder::kSequential ||
         t.rescue.value_or(false) || o.yearDetection != YearDetection::kOne ||
         has_parameter(o, kG) || t.any_covariates();
}

// Combines the settled options with the loaded terms into a full set of values and a list of the
// free parameters with their bounds. The values include the fixed and the free parameters alike.
// By default the free list is e, c and f, each on [0, 1], while m = 400 and p = 0.5 are found only
// among the values.
FitSpace fit_space(const FitOptions& o, const ModelTerms& terms, unsigned yearCount) {
  FitSpace space;
  for (unsigned k = 0; k < kFitParameterCount; ++k)
    parameter(space.values, k) = o.parameters[k].value;
  if (o.yearDetection != YearDetection::kOne) {
    space.values.fByYear = terms.detectionByYear;
    // Years without a given value are filled with 1, so that the vector has an entry for each year
    // even when every f is free. For a free year this is only a filler, and fixed_model_keys takes
    // care not to report it.
    space.values.fByYear.resize(yearCount, 1.0);
  }
  // The given coefficients, and 0 where they are free; their design is the one the options saw.
  space.values.coefficients = terms.covariates.all_coefficients();
  space.coefficientNames = terms.covariates.coefficient_names();
  // The values and names of the coefficients come from the terms, while their bounds are found
  // through designColumns in option_of. If the two lists differed in content or order, a
  // coefficient would silently get the bounds of another target, so they must match name for name.
  for (unsigned k = 0; k < kCovariateTargetCount; ++k)
    VELQUORN_BUG_CHECK(terms.covariates.effects[k].names == o.terms.designColumns[k]);
  for (unsigned k : model_parameters(o, yearCount)) {
    const ParameterOption& q = option_of(o, k);
    // All free years of f get the same bounds here, and so do all coefficients, through the entry
    // they share; each still becomes a free parameter with an index of its own.
    if (!q.fixed) space.free.push_back({k, q.low, q.high});
  }
  return space;
}

// Gives `e, c, f` for the defaults, in the order of the free list, and an empty text for an empty
// list.
std::string free_names(const FitSpace& space) {
  std::string names;
  for (const FreeParameter& q : space.free)
    names += (names.empty() ? "" : ", ") + parameter_name(q.index, space.coefficientNames);
  return names;
}

// Unlike the free list of fit_space, this includes the fixed parameters, marked as not free, so
// that they keep their place among the others. For those only the value matters; the bounds are
// copied along regardless.
std::vector<SampledParameter> sampled_parameters(const FitOptions& o, const FitSpace& space,
                                                 unsigned yearCount) {
  std::vector<SampledParameter> sampled;
  for (unsigned k : model_parameters(o, yearCount)) {
    const ParameterOption& q = option_of(o, k);
    SampledParameter param;
    param.name = parameter_name(k, space.coefficientNames);
    param.free = !q.fixed;
    param.value = parameter(space.values, k);
    param.lower = q.low;
    param.upper = q.high;
    // The log-uniform prior is for m alone. parse_fit_options has made sure that m is then free
    // with a lower bound above 0.
    param.prior = k == kM && o.logUniformM ? Prior::kLogUniform : Prior::kFlat;
    sampled.push_back(param);
  }
  return sampled;
}

// Throws an InputError when areas are given but cannot inform the fit. Areas of 2, 2 and 2 have
// the geometric mean 2 and become 1, 1 and 1, and 1 to any power is 1, so the likelihood does not
// change with x or b. A single patch falls under the same rule. This needs the areas themselves,
// so it cannot be done while the options are parsed.
void check_fit_terms(const FitOptions& o, const ModelTerms& terms) {
  if (!terms.has_areas()) return;
  const std::vector<double>& a = terms.relativeAreas;
  // One differing patch is enough to go on. The comparison is exact, as it only has to recognise
  // areas that are the same and not areas that are close.
  if (std::any_of(a.begin(), a.end(), [&](double v) { return v != a.front(); })) return;
  std::string moving;
  for (unsigned k : {kX, kB}) {
    const ParameterOption& q = o.parameters[k];
    // An exponent fixed at 0 asks for no effect of area, so equal areas do not contradict it. One
    // fixed at another value, such as -x 0.5, is reported just like a free one, because it would
    // have no effect either.
    if (q.fixed && q.value == 0.0) continue;
    moving += std::string(moving.empty() ? "" : " or ") + kFitParameterNames[k];
  }
  if (moving.empty()) return;
  // The areas of --areas, or of the patches file's column area.
  const std::string& file = o.terms.areasFile.empty() ? o.terms.patchesFile : o.terms.areasFile;
  throw InputError(file + ": every patch has the same area, so nothing depends on " + moving +
                   ": give the patches' own areas, or leave --areas out");
}

namespace {

// "free", or "= VALUE" when fixed.
std::string state_text(const FitSpace& space, unsigned index) {
  // A parameter absent from the free list is taken to be fixed. The callers therefore ask only
  // about parameters the model has; for another this would print its neutral value as if it had
  // been chosen.
  for (const FreeParameter& q : space.free)
    if (q.index == index) return "free";
  return "= " + number_text(parameter(space.values, index));
}

}  // namespace

// Builds one line that names the terms in use, with each parameter as free or at its value, and
// returns an empty text for the plain model. It takes the form, order and rescue from the loaded
// terms but whether coefficients are fixed from the options, so both must belong to the same run.
std::string fit_model_text(const FitOptions& o, const FitSpace& space, const ModelTerms& terms) {
  if (!extended_model(o)) return "";
  std::string text = "model:";
  if (terms.has_areas())
    text += " areas relative to their geometric mean " + number_text(terms.areaGeometricMean) +
            ", x " + state_text(space, kX) + ", b " + state_text(space, kB) + ";";
  // The part on areas ends with its own semicolon, while the later parts begin with theirs, so
  // that any of them can be left out without a stray separator.
  text += std::string(" ") + form_name(terms.form) + " colonisation";
  if (terms.form == ColonisationForm::kSigmoid) text += ", y " + state_text(space, kY);
  if (has_parameter(o, kG)) text += ", from outside g " + state_text(space, kG);
  text += std::string("; ") + order_name(terms.order) + " order";
  if (terms.rescue) text += " with rescue";
  if (o.yearDetection == YearDetection::kFixed) text += "; detection by year, fixed";
  if (o.yearDetection == YearDetection::kFree) text += "; detection by year, each year's free";
  for (CovariateTarget target : kCovariateTargets) {
    const std::size_t count = terms.covariates.of(target).size();
    if (count == 0) continue;
    text += std::string("; ") + covariate_target_word(target) + " covariates, " +
            std::to_string(count) + (count == 1 ? " coefficient " : " coefficients ") +
            (o.coefficients[static_cast<unsigned>(target)].fixed ? "fixed" : "free");
  }
  return text;
}

// Returns one warning for each year whose free f the data can hardly determine, and none unless
// the years' f are free. With one survey per patch, occupancy 0.5 with detection 0.8 gives the
// same chance of a detection, 0.4, as occupancy 0.8 with detection 0.5; a repeated survey of some
// patch is what separates them.
std::vector<std::string> year_detection_warnings(const FitOptions& o, const SurveyData& data) {
  std::vector<std::string> warnings;
  if (o.yearDetection != YearDetection::kFree) return warnings;
  for (unsigned t = 0; t < data.yearCount; ++t) {
    int most = 0;
    // The largest number of surveys of any one patch counts, not the total: four patches surveyed
    // once each give 1 and a warning, whereas 0 and 3 surveys give 3 and none.
    for (unsigned k = 0; k < data.patchCount; ++k) most = std::max(most, data.surveys[t][k]);
    const std::string f = parameter_name(year_detection_index(t));
    if (most == 0)
      warnings.push_back("warning: year " + std::to_string(t) +
                         " has no survey, so nothing depends on its detection probability " + f +
                         " but its bounds");
    else if (most == 1)
      warnings.push_back("warning: in year " + std::to_string(t) +
                         " no patch has more than one survey, so the data hardly tell its "
                         "detection probability " +
                         f + " from its occupancy: expect a wide interval, or fix the years' f");
  }
  return warnings;
}

// Collects the header entries of the draws file for those terms that are the same for every draw.
// A free parameter is left out, since its value changes from draw to draw and one header value
// would contradict the draws.
std::vector<std::pair<std::string, std::string>> fixed_model_keys(const FitOptions& o,
                                                                  const FitSpace& space,
                                                                  const ModelTerms& terms,
                                                                  const std::string& drawsFile) {
  // Works on a copy, so that the caller's terms stay as they are. The exponents and g are replaced
  // by those of the fit's own values, where the defaults have been filled in; form, order, rescue
  // and areas are kept from the terms.
  ModelTerms fixedTerms = terms;
  fixedTerms.extinctionExponent = space.values.x;
  fixedTerms.emigrationExponent = space.values.b;
  fixedTerms.outside = space.values.g;
  // Cleared first and put back only if the years' f are fixed, because with free years the vector
  // in space holds the filler values of fit_space, which must not appear as fixed values.
  fixedTerms.detectionByYear.clear();
  if (o.yearDetection == YearDetection::kFixed) fixedTerms.detectionByYear = space.values.fByYear;
  std::vector<std::pair<std::string, std::string>> keys;
  for (auto& key : model_terms_keys(fixedTerms, o.terms, drawsFile)) {
    // A free parameter's values are the draws' own, and so are free coefficients.
    bool free = false;
    // Keys are matched by the parameter's name as text, so the names from model_terms_keys and
    // from parameter_name have to agree; a free parameter under another spelling would be written
    // out as if it were fixed.
    for (const FreeParameter& q : space.free)
      free = free || key.first == parameter_name(q.index, space.coefficientNames);
    // A target's coefficients share one key, which matches none of the single coefficients' names
    // in the loop above, so it is tested by target. That suffices because a target's coefficients
    // are fixed or free together.
    for (CovariateTarget target : kCovariateTargets)
      free = free || (key.first == std::string(covariate_target_word(target)) + " coefficients" &&
                      !o.coefficients[static_cast<unsigned>(target)].fixed);
    if (!free) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace velquorn

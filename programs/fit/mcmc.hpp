// Adaptive random-walk Metropolis over bounded parameters, on unconstrained coordinates, for any
// log-likelihood; the chains' summaries and warnings, and the draws and summary files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace velquorn {

enum class Prior {
  kFlat,        // uniform on [lower, upper]
  kLogUniform,  // uniform in log(x) on [log lower, log upper]; needs lower > 0
};

// One parameter of the model: fixed at `value`, or free within [lower, upper] under `prior`.
struct SampledParameter {
  std::string name;
  bool free = false;
  double value = 0.0;  // when fixed
  double lower = 0.0, upper = 1.0;
  Prior prior = Prior::kFlat;
};

// Throws std::invalid_argument naming the parameter that cannot be sampled: bounds not
// finite or not increasing, a log-uniform lower bound not above 0, a fixed value that is not
// finite, or no parameter free.
void check_sampled_parameters(const std::vector<SampledParameter>& sampled);

// A free parameter's unconstrained coordinate: u = logit((v - a) / (b - a)) with v = x (flat) or
// v = log x (log-uniform) and [a, b] the bounds on v's scale.
double to_unconstrained(const SampledParameter& param, double natural);
double to_natural(const SampledParameter& param, double unconstrained);
// log of the prior density of u, up to a constant: log |dv/du| = log(v - a) + log(b - v) -
// log(b - a), which makes the prior flat in v within the bounds.
double log_prior_in_unconstrained(const SampledParameter& param, double unconstrained);

// The log-likelihood at the values of every parameter in parameter order, fixed ones included. It
// may return -infinity (a point the data rule out); NaN stops the chain with an error.
using LogLikelihood = std::function<double(const std::vector<double>& natural)>;

struct SamplerSettings {
  std::size_t warmup = 1000;   // adapting iterations, discarded
  std::size_t samples = 2000;  // kept draws a chain
  std::uint64_t seed = 0;
};

// Called before each iteration and once at the end with the iterations done so far by run_chain,
// or by run_chains over all its chains; it does not change the draws.
using SamplerProgress = std::function<void(std::size_t)>;

// The pointwise terms of the log-likelihood at a chain's state, for comparing models by them:
// called at the first kept draw and at each later one whose state a proposal has just moved, with
// the natural values of every parameter there and whether the log-likelihood's latest call was at
// that point (the proposal accepted in this iteration), so that terms the call left behind may be
// taken as they are. A draw whose state stayed repeats the terms before it. The draws do not
// depend on it.
using PointwiseTerms =
    std::function<std::vector<double>(const std::vector<double>& natural, bool lastEvaluated)>;

struct Chain {
  std::size_t index = 0;                   // k in the run's chains 0 .. K-1
  std::vector<std::vector<double>> draws;  // [draw][parameter], natural values of every parameter
  std::vector<double> logLikelihood;       // at each kept draw
  std::size_t accepted = 0;                // proposals accepted among the kept draws
  std::vector<std::vector<double>> pointwise;  // [draw][term], when the run asks for them
  double acceptance_rate() const;
};

// Chain k's random numbers: std::mt19937_64 seeded by std::seed_seq over the 32-bit words
// (seed low, seed high, k low, k high), so its draws depend on (seed, k) alone and not on which
// process runs it, nor on the other chains.
std::mt19937_64 chain_stream(std::uint64_t seed, std::size_t chainIndex);

// Lower-triangular L with L L' = a (row-major d x d), the diagonal raised (up to 1) until it is
// positive: the root of a proposal covariance. Throws std::runtime_error when no jitter makes it
// so.
std::vector<double> cholesky(const std::vector<double>& a, std::size_t d);

// One chain. It starts from a prior draw within the middle 90 % of every free parameter's
// range on its prior scale (redrawn, up to 1000 times, while the log-likelihood is -infinity).
// During warm-up the Gaussian proposal on u adapts: (2.38^2 / d) times the running covariance
// of the warm-up states plus 1e-6 I, scaled by a factor steered towards the acceptance 0.44
// (d = 1) or 0.234 (d >= 2); at the end of warm-up it freezes, so the kept draws come from one
// Markov kernel. Throws std::runtime_error when no start has a finite log-likelihood or the
// log-likelihood is NaN.
// With `pointwise`, each kept draw's terms (PointwiseTerms).
Chain run_chain(const std::vector<SampledParameter>& sampled, const LogLikelihood& logLikelihood,
                const SamplerSettings& settings, std::size_t chainIndex,
                const SamplerProgress& progress = {}, const PointwiseTerms& pointwise = {});

// Chains first .. last-1 of the run, for the caller to share out over processes.
std::vector<Chain> run_chains(const std::vector<SampledParameter>& sampled,
                              const LogLikelihood& logLikelihood, const SamplerSettings& settings,
                              std::size_t first, std::size_t last,
                              const SamplerProgress& progress = {},
                              const PointwiseTerms& pointwise = {});

// Chains as one block of doubles, for a gather of every process's chains on the root
// (gather_blocks): a chain is its index, its draw count, its accepted count, then each draw's
// values and log-likelihood. unpack_chains reads blocks back, one block or several joined;
// throws std::invalid_argument when a block does not have that layout.
std::vector<double> pack_chains(const std::vector<Chain>& chains);
std::vector<Chain> unpack_chains(const std::vector<double>& block, std::size_t parameterCount);
// The chains' pointwise terms as one block of doubles, beside pack_chains': a chain is its index,
// its draw count and its terms' count, then each draw's terms. unpack_pointwise puts a block's
// (one or several joined) into the chains of those indices, which must have those draws; throws
// std::invalid_argument when a block does not have that layout or names another chain.
std::vector<double> pack_pointwise(const std::vector<Chain>& chains);
void unpack_pointwise(const std::vector<double>& block, std::vector<Chain>& chains);

// The posterior of one free parameter from every chain of the run.
struct ParameterSummary {
  std::string name;
  double mean = 0.0, sd = 0.0;
  double q025 = 0.0, q50 = 0.0, q975 = 0.0;
  double mcse = 0.0;  // of the mean: sd / sqrt(ESS of the draws)
  double rhatBulk = 0.0, rhatTail = 0.0;
  double essBulk = 0.0, essTail = 0.0;
  double acceptance = 0.0;  // over every chain's kept draws (one joint proposal moves them all)
  double rhat() const;      // the larger of bulk and tail (NaN when either is)
};

// One summary per free parameter, in parameter order; `chains` holds every chain of the run (any
// order), each with at least four draws.
std::vector<ParameterSummary> summarise_chains(const std::vector<SampledParameter>& sampled,
                                               const std::vector<Chain>& chains);

// A line for standard error per diagnostic out of its range: R-hat above 1.01, a bulk or tail
// ESS below 400 (or not computable).
std::vector<std::string> diagnostic_warnings(const std::vector<ParameterSummary>& summaries);

// The summaries as a table for the console: a header line, then one line a parameter, values
// with four significant digits (ESS as whole draws), "NA" for an undefined value.
std::string summary_table(const std::vector<ParameterSummary>& summaries);

// `header` (the lines that record the run), the header "chain,draw,NAME...,loglik", then one line
// a draw, chains in index order; chain and draw numbered from 1. Values with 17 significant
// digits; a log-likelihood of NaN (not computed) left empty.
void write_draws_csv(std::FILE* out, const std::vector<SampledParameter>& sampled,
                     const std::vector<Chain>& chains, const std::string& header);

// The names of the free parameters, in order.
std::vector<std::string> free_parameter_names(const std::vector<SampledParameter>& sampled);

// "parameter,mean,sd,q2.5,q50,q97.5,mcse_mean,rhat,rhat_bulk,rhat_tail,ess_bulk,ess_tail,
// acceptance", then one line a free parameter; "NA" for an undefined value.
void write_summary_csv(std::FILE* out, const std::vector<ParameterSummary>& summaries);

}  // namespace velquorn

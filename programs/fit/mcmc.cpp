/*
 * Samples a posterior with adaptive random-walk Metropolis chains and turns the draws into
 * summaries, warnings and CSV. A chain moves in unconstrained coordinates, where a logistic map
 * keeps each free parameter within its bounds, and the target adds that map's log Jacobian to the
 * log-likelihood. Warm-up tunes the proposal, which is then frozen, and only later states are
 * kept. Each chain draws from its own stream of (seed, chain index), so chains can be run in
 * separate groups, packed into flat blocks of doubles and joined again. Pointwise terms travel in
 * a second block, which is unpacked into chains that already hold their draws.
 */
#include "mcmc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "chain_diagnostics.hpp"
#include "number_text.hpp"
#include "posterior_draws.hpp"

namespace velquorn {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793238462643383279502884;
// The warnings in diagnostic_warnings spell out 1.01 and 400 in their text, so a change to either
// limit must be made there too.
constexpr double kRhatLimit = 1.01;
constexpr double kEssLimit = 400.0;
constexpr std::size_t kStartAttempts = 1000;

// Bounds on the scale the prior is flat on.
double scale_lower(const SampledParameter& s) {
  // The logarithm needs a bound above 0, which check_sampled_parameters enforces for free
  // log-uniform parameters before a chain starts.
  return s.prior == Prior::kLogUniform ? std::log(s.lower) : s.lower;
}
double scale_upper(const SampledParameter& s) {
  return s.prior == Prior::kLogUniform ? std::log(s.upper) : s.upper;
}

// log(1 + exp(x)) without overflow.
double softplus(double x) {
  // For x = 1000, exp(x) would overflow, while 1000 + log1p(exp(-1000)) gives 1000. The other
  // branch keeps the small result at very negative x, which log(1 + exp(x)) would round to 0.
  return x > 0.0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

// The random numbers are built from the generator's raw 64-bit words, not from the standard
// distributions (whose algorithms each library chooses), so a seed gives the same draws with any
// compiler.
double uniform01(std::mt19937_64& stream) {  // in (0, 1)
  // The top 53 bits fill a double's precision. The added half keeps the result above 0: a word of
  // 0 gives 2^-54, so the logarithms taken of these numbers stay finite.
  return (static_cast<double>(stream() >> 11) + 0.5) * 0x1.0p-53;
}

double standard_normal(std::mt19937_64& stream) {
  // Box-Muller, one value a pair of uniforms: simple and exactly reproducible.
  const double u1 = uniform01(stream), u2 = uniform01(stream);
  // The sine partner is dropped, so no spare value is carried between calls and each normal uses
  // exactly two words of the stream. Changing that count changes the draws a seed gives.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// The target on the unconstrained coordinates of the free parameters.
class Target {
 public:
  // Both arguments are kept by reference, so they must outlive the Target. Coordinate j of u
  // belongs to the parameter at free_[j], in the order of the sampled list.
  Target(const std::vector<SampledParameter>& sampled, const LogLikelihood& logLikelihood)
      : parameters_(sampled), logLikelihood_(logLikelihood) {
    for (std::size_t i = 0; i < sampled.size(); ++i)
      if (sampled[i].free) free_.push_back(i);
  }

  std::size_t dimension() const { return free_.size(); }

  // Returns the full parameter vector the likelihood expects: fixed parameters keep their value,
  // and the free ones are overwritten from u.
  std::vector<double> natural(const std::vector<double>& u) const {
    std::vector<double> x(parameters_.size());
    for (std::size_t i = 0; i < parameters_.size(); ++i) x[i] = parameters_[i].value;
    for (std::size_t j = 0; j < free_.size(); ++j)
      x[free_[j]] = to_natural(parameters_[free_[j]], u[j]);
    return x;
  }

  // The log target at u; `logLik` receives the log-likelihood.
  double operator()(const std::vector<double>& u, double& logLik) const {
    double logPrior = 0.0;
    for (std::size_t j = 0; j < free_.size(); ++j)
      logPrior += log_prior_in_unconstrained(parameters_[free_[j]], u[j]);
    logLik = -kInfinity;
    // Leaves before the likelihood is called, so it does not see a point whose prior density has
    // underflowed to nothing.
    if (!std::isfinite(logPrior)) return -kInfinity;
    const std::vector<double> x = natural(u);
    logLik = logLikelihood_(x);
    // A log-likelihood of -infinity is a legitimate impossible point and leads to a rejection. NaN
    // is an error instead: every comparison with it is false, so the chain would reject such
    // points silently.
    if (std::isnan(logLik)) {
      std::string where;
      for (std::size_t i = 0; i < x.size(); ++i)
        where += (i ? ", " : "") + parameters_[i].name + " = " + number_text(x[i], kExactDigits);
      throw std::runtime_error("the log-likelihood is not a number at " + where);
    }
    // An infinite target, once accepted, would hold the chain there for good, since each finite
    // candidate would have a log ratio of -infinity.
    if (logLik == kInfinity) throw std::runtime_error("the log-likelihood is +infinity");
    return logLik + logPrior;
  }

  const std::vector<std::size_t>& free_indices() const { return free_; }

 private:
  const std::vector<SampledParameter>& parameters_;
  const LogLikelihood& logLikelihood_;
  std::vector<std::size_t> free_;
};

std::string value_or_na(double value, int digits) {
  return std::isfinite(value) ? number_text(value, digits) : "NA";
}

}  // namespace

// Returns the lower-triangular, row-major root l with l l^T = a, reading only the lower triangle
// of a. For a = {4, 2, 2, 3} it gives l00 = 2, l10 = 2 / 2 = 1 and l11 = sqrt(3 - 1). When a pivot
// fails, the whole factorisation restarts with a jitter on the diagonal of 1e-10, then ten times
// more each time, until a try with a jitter above 1 has failed too.
std::vector<double> cholesky(const std::vector<double>& a, std::size_t d) {
  for (double jitter = 0.0;; jitter = jitter == 0.0 ? 1e-10 : jitter * 10.0) {
    std::vector<double> l(d * d, 0.0);
    bool ok = true;
    for (std::size_t i = 0; i < d && ok; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        double sum = a[i * d + j] + (i == j ? jitter : 0.0);
        for (std::size_t k = 0; k < j; ++k) sum -= l[i * d + k] * l[j * d + k];
        if (i == j) {
          // Written as a negation so that a NaN pivot fails as well as a zero or negative one.
          if (!(sum > 0.0)) {
            ok = false;
            break;
          }
          l[i * d + i] = std::sqrt(sum);
        } else {
          l[i * d + j] = sum / l[j * d + j];
        }
      }
    if (ok) return l;
    if (jitter > 1.0) throw std::runtime_error("the proposal covariance is not positive definite");
  }
}

// Guards the divisions and logarithms of the coordinate maps: equal bounds would make b - a zero,
// and a log-uniform lower bound of 0 would have no finite logarithm. A fixed parameter needs only
// a finite value; its bounds are not looked at.
void check_sampled_parameters(const std::vector<SampledParameter>& sampled) {
  bool anyFree = false;
  for (const SampledParameter& s : sampled) {
    if (!s.free) {
      if (!std::isfinite(s.value))
        throw std::invalid_argument("the fixed value of " + s.name + " is not finite");
      continue;
    }
    anyFree = true;
    if (!std::isfinite(s.lower) || !std::isfinite(s.upper) || !(s.lower < s.upper))
      throw std::invalid_argument("the bounds of " + s.name + " must be finite, lower below upper");
    if (s.prior == Prior::kLogUniform && !(s.lower > 0.0))
      throw std::invalid_argument("a log-uniform " + s.name + " needs a lower bound above 0");
  }
  if (!anyFree) throw std::invalid_argument("no parameter is free");
}

// The logit of the place within the bounds, on the scale the prior is flat on. For a log-uniform
// parameter from 1 to 100, the value 10 lies halfway, so q = 0.5 and the result is 0. A value on a
// bound maps to an infinity, and one outside gives NaN.
double to_unconstrained(const SampledParameter& param, double natural) {
  const double v = param.prior == Prior::kLogUniform ? std::log(natural) : natural;
  const double a = scale_lower(param), b = scale_upper(param);
  const double q = (v - a) / (b - a);
  return std::log(q) - std::log1p(-q);
}

// Inverse of to_unconstrained: 0 on log-uniform bounds 1 to 100 gives exp(ln(100) / 2) = 10. For
// very negative input the exponential overflows to infinity, which makes q exactly 0 and the
// result the lower bound.
double to_natural(const SampledParameter& param, double unconstrained) {
  const double a = scale_lower(param), b = scale_upper(param);
  const double q = 1.0 / (1.0 + std::exp(-unconstrained));
  const double v = std::min(b, std::max(a, a + (b - a) * q));
  const double x = param.prior == Prior::kLogUniform ? std::exp(v) : v;
  // The second clamp is needed because exp(log(upper)) can round to just above upper, and the
  // likelihood must not be given a value outside the bounds.
  return std::min(param.upper, std::max(param.lower, x));
}

// The log Jacobian of the logistic map. At u = 0 both softplus terms are ln 2, giving log((b - a)
// / 4), the steepest slope of the map. The term log(b - a) does not depend on u and cancels in the
// acceptance ratio.
double log_prior_in_unconstrained(const SampledParameter& param, double unconstrained) {
  // log(b - a) + log q + log(1 - q), q the logistic of u, in a form that neither overflows nor
  // loses the tails.
  return std::log(scale_upper(param) - scale_lower(param)) - softplus(-unconstrained) -
         softplus(unconstrained);
}

double Chain::acceptance_rate() const {
  // Only iterations after warm-up count, in both numbers; a chain without draws has no rate and
  // gives NaN.
  return draws.empty() ? kNaN : static_cast<double>(accepted) / static_cast<double>(draws.size());
}

// The standard fixes the algorithms of both seed_seq and mt19937_64, so the stream is the same on
// every platform. Seed and index are split into 32-bit words because seed_seq keeps only the low
// 32 bits of each value.
std::mt19937_64 chain_stream(std::uint64_t seed, std::size_t chainIndex) {
  const auto k = static_cast<std::uint64_t>(chainIndex);
  std::seed_seq words{
      static_cast<std::uint32_t>(seed & 0xffffffffu), static_cast<std::uint32_t>(seed >> 32),
      static_cast<std::uint32_t>(k & 0xffffffffu), static_cast<std::uint32_t>(k >> 32)};
  return std::mt19937_64(words);
}

Chain run_chain(const std::vector<SampledParameter>& sampled, const LogLikelihood& logLikelihood,
                const SamplerSettings& settings, std::size_t chainIndex,
                const SamplerProgress& progress, const PointwiseTerms& pointwise) {
  check_sampled_parameters(sampled);
  const Target target(sampled, logLikelihood);
  const std::size_t d = target.dimension();
  std::mt19937_64 stream = chain_stream(settings.seed, chainIndex);

  // A dispersed start: a prior draw away from the bounds, where the likelihood is finite.
  std::vector<double> u(d);
  double logLik = -kInfinity, logTarget = -kInfinity;
  for (std::size_t attempt = 0; attempt < kStartAttempts && !std::isfinite(logTarget); ++attempt) {
    for (std::size_t j = 0; j < d; ++j) {
      // Keeps q between 0.05 and 0.95, so that the logit u stays within about 2.94 of 0, clear of
      // the flat tails where steps hardly move the natural value.
      const double q = 0.05 + 0.9 * uniform01(stream);
      u[j] = std::log(q) - std::log1p(-q);
    }
    logTarget = target(u, logLik);
  }
  if (!std::isfinite(logTarget))
    throw std::runtime_error("chain " + std::to_string(chainIndex + 1) +
                             " found no starting point with a finite log-likelihood");

  const double dd = static_cast<double>(d);
  // The well-known optimal acceptance rates of random-walk Metropolis, for one dimension and for
  // many; 2.38^2 / d is the matching factor on the covariance of the target. With d = 2 it is
  // about 2.83.
  const double targetAcceptance = d == 1 ? 0.44 : 0.234;
  const double optimalScale = 2.38 * 2.38 / dd;
  // Until enough warm-up states give a covariance, a small isotropic step.
  const std::size_t covarianceFrom =
      std::min<std::size_t>(std::max<std::size_t>(100, 10 * d), settings.warmup / 2);
  // A row-major covariance, with a standard deviation of 0.1 in each unconstrained coordinate.
  // With 4 free parameters and 1000 warm-up steps it serves until covarianceFrom = min(max(100,
  // 40), 500) = 100.
  std::vector<double> proposal(d * d, 0.0);
  for (std::size_t j = 0; j < d; ++j) proposal[j * d + j] = 0.1 * 0.1;
  double logScale = 0.0;
  std::vector<double> runningMean(d, 0.0), runningSquares(d * d, 0.0);
  std::vector<double> root = cholesky(proposal, d);

  Chain chain;
  chain.index = chainIndex;
  chain.draws.reserve(settings.samples);
  chain.logLikelihood.reserve(settings.samples);
  std::vector<double> step(d), candidate(d);
  const std::size_t total = settings.warmup + settings.samples;
  for (std::size_t t = 0; t < total; ++t) {
    if (progress) progress(t);
    const bool warming = t < settings.warmup;
    const double spread = warming ? std::exp(logScale) : 1.0;  // frozen into root after warm-up
    for (std::size_t j = 0; j < d; ++j) step[j] = standard_normal(stream);
    for (std::size_t i = 0; i < d; ++i) {
      double move = 0.0;
      // With independent normals in step, root times step has covariance root root^T, the
      // proposal. The factor spread multiplies the covariance, hence its square root on the move.
      for (std::size_t j = 0; j <= i; ++j) move += root[i * d + j] * step[j];
      candidate[i] = u[i] + std::sqrt(spread) * move;
    }
    double candidateLogLik = -kInfinity;
    const double candidateTarget = target(candidate, candidateLogLik);
    // The proposal is symmetric, so the ratio of targets needs no correction. logTarget is finite
    // from the start onwards, so an impossible candidate gives -infinity, an acceptance
    // probability of 0 and a rejection.
    const double logRatio = candidateTarget - logTarget;
    const double acceptProbability = logRatio >= 0.0 ? 1.0 : std::exp(logRatio);
    // One uniform is used whether or not the outcome is already certain, so the number of random
    // words per iteration does not depend on the path taken.
    const bool accept = std::log(uniform01(stream)) < logRatio;
    if (accept) {
      u = candidate;
      logTarget = candidateTarget;
      logLik = candidateLogLik;
    }

    if (warming) {
      // Robbins-Monro on the scale, then the running covariance of the states (Welford).
      // The scale's steps restart when the proposal changes shape, so that what the small
      // first steps taught it does not carry over to the covariance.
      const std::size_t sinceShape = t < covarianceFrom ? t : t - covarianceFrom;
      // Accepting more often than the target rate widens the steps, and less often narrows them.
      // The gain shrinks as n^-0.6, from 1 at the first step to about 0.25 at the tenth, so the
      // scale settles.
      logScale += (acceptProbability - targetAcceptance) /
                  std::pow(static_cast<double>(sinceShape + 1), 0.6);
      if (t + 1 == covarianceFrom) logScale = 0.0;
      const double n = static_cast<double>(t + 1);
      std::vector<double> delta(d);
      for (std::size_t j = 0; j < d; ++j) {
        // delta is taken before the mean moves, and the product below uses the mean after it, so
        // the mean must be updated in every coordinate first. States 1 then 3 give deltas 1 and 2,
        // means 1 and 2, and squares 0 + 2 (3 - 2) = 2, a variance of 2 / (2 - 1) = 2.
        delta[j] = u[j] - runningMean[j];
        runningMean[j] += delta[j] / n;
      }
      for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j)
          runningSquares[i * d + j] += delta[i] * (u[j] - runningMean[j]);
      // The second condition protects the division by n - 1 when a very short warm-up makes
      // covarianceFrom 0. The 1e-6 on the diagonal keeps some movement in a coordinate that has
      // not moved yet.
      if (t + 1 >= covarianceFrom && t + 1 >= 2) {
        for (std::size_t i = 0; i < d; ++i)
          for (std::size_t j = 0; j < d; ++j)
            proposal[i * d + j] =
                optimalScale * (runningSquares[i * d + j] / (n - 1.0) + (i == j ? 1e-6 : 0.0));
      }
      // At the end of warm-up the scale goes into the covariance, which then no longer changes.
      if (t + 1 == settings.warmup)
        for (double& v : proposal) v *= std::exp(logScale);
      // Must follow the scaling above: the sampling iterations use spread = 1, so the tuned scale
      // reaches them only through this root.
      root = cholesky(proposal, d);
      // Warm-up states are not recorded, since the proposal still depends on the chain's past
      // while they are made.
      continue;
    }
    if (accept) ++chain.accepted;
    // A rejected candidate records the old state again; leaving the repeat out would bias the
    // sample.
    chain.draws.push_back(target.natural(u));
    chain.logLikelihood.push_back(logLik);
    if (!pointwise) continue;
    // Terms are computed only when the state has changed and otherwise copied from the previous
    // draw. The first kept draw computes them even after a rejection, as there is nothing to copy
    // yet.
    if (accept || chain.pointwise.empty())
      chain.pointwise.push_back(pointwise(chain.draws.back(), accept));
    else
      chain.pointwise.push_back(chain.pointwise.back());
  }
  if (progress) progress(total);
  return chain;
}

// Runs the chains first to last - 1. The index k is the one over all groups and selects the random
// stream, so groups running side by side need ranges that do not overlap.
std::vector<Chain> run_chains(const std::vector<SampledParameter>& sampled,
                              const LogLikelihood& logLikelihood, const SamplerSettings& settings,
                              std::size_t first, std::size_t last, const SamplerProgress& progress,
                              const PointwiseTerms& pointwise) {
  std::vector<Chain> chains;
  const std::size_t perChain = settings.warmup + settings.samples;
  for (std::size_t k = first; k < last; ++k) {
    SamplerProgress each;
    if (progress) {
      // Joins the chains into one running count. With 2000 iterations a chain and first = 2, chain
      // 3 reports from 2000 to 4000.
      const std::size_t before = (k - first) * perChain;
      each = [&progress, before](std::size_t done) { progress(before + done); };
    }
    chains.push_back(run_chain(sampled, logLikelihood, settings, k, each, pointwise));
  }
  return chains;
}

// Layout per chain: index, number of draws, accepted count, then for each draw its parameters and
// log-likelihood. Two draws of 3 parameters take 3 + 2 * 4 = 11 doubles. Blocks put end to end
// form a valid block. Pointwise terms are left to pack_pointwise.
std::vector<double> pack_chains(const std::vector<Chain>& chains) {
  std::vector<double> block;
  for (const Chain& c : chains) {
    block.push_back(static_cast<double>(c.index));
    block.push_back(static_cast<double>(c.draws.size()));
    block.push_back(static_cast<double>(c.accepted));
    for (std::size_t t = 0; t < c.draws.size(); ++t) {
      block.insert(block.end(), c.draws[t].begin(), c.draws[t].end());
      block.push_back(c.logLikelihood[t]);
    }
  }
  return block;
}

// parameterCount must be the full number of parameters, fixed ones included, because the block
// does not store it and the row length follows from it.
std::vector<Chain> unpack_chains(const std::vector<double>& block, std::size_t parameterCount) {
  std::vector<Chain> chains;
  const auto count = [&](std::size_t at) {
    // The comparison is negated so that NaN is refused along with negative numbers.
    if (at >= block.size() || !(block[at] >= 0.0) || block[at] != std::floor(block[at]))
      throw std::invalid_argument("a block of chains is cut short or malformed");
    return static_cast<std::size_t>(block[at]);
  };
  for (std::size_t at = 0; at < block.size();) {
    Chain c;
    c.index = count(at);
    const std::size_t draws = count(at + 1);
    c.accepted = count(at + 2);
    at += 3;
    if (block.size() - at < draws * (parameterCount + 1))
      throw std::invalid_argument("a block of chains is cut short or malformed");
    for (std::size_t t = 0; t < draws; ++t) {
      const auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
      c.draws.emplace_back(first, first + static_cast<std::ptrdiff_t>(parameterCount));
      c.logLikelihood.push_back(block[at + parameterCount]);
      at += parameterCount + 1;
    }
    chains.push_back(std::move(c));
  }
  return chains;
}

// Layout per chain: index, number of rows, terms per row, then the rows. The width is stored once,
// which is why rows of unequal length are refused.
std::vector<double> pack_pointwise(const std::vector<Chain>& chains) {
  std::vector<double> block;
  for (const Chain& c : chains) {
    const std::size_t width = c.pointwise.empty() ? 0 : c.pointwise[0].size();
    block.insert(block.end(),
                 {static_cast<double>(c.index), static_cast<double>(c.pointwise.size()),
                  static_cast<double>(width)});
    for (const std::vector<double>& terms : c.pointwise) {
      if (terms.size() != width)
        throw std::invalid_argument("the draws of a chain have pointwise terms of other counts");
      block.insert(block.end(), terms.begin(), terms.end());
    }
  }
  return block;
}

// Matches each part to a chain by its index, not its position, and requires as many rows as the
// chain has draws. So unpack_chains must have filled the chains first.
void unpack_pointwise(const std::vector<double>& block, std::vector<Chain>& chains) {
  const auto count = [&](std::size_t at) {
    if (at >= block.size() || !(block[at] >= 0.0) || block[at] != std::floor(block[at]))
      throw std::invalid_argument("a block of pointwise terms is cut short or malformed");
    return static_cast<std::size_t>(block[at]);
  };
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t index = count(at), draws = count(at + 1), width = count(at + 2);
    at += 3;
    auto chain = std::find_if(chains.begin(), chains.end(),
                              [index](const Chain& c) { return c.index == index; });
    if (chain == chains.end() || chain->draws.size() != draws || block.size() - at < draws * width)
      throw std::invalid_argument("a block of pointwise terms is cut short or malformed");
    chain->pointwise.clear();
    for (std::size_t t = 0; t < draws; ++t, at += width) {
      const auto first = block.begin() + static_cast<std::ptrdiff_t>(at);
      chain->pointwise.emplace_back(first, first + static_cast<std::ptrdiff_t>(width));
    }
  }
}

double ParameterSummary::rhat() const {
  // std::max returns its first argument when the second is NaN, which would hide a missing tail
  // value, so NaN is checked explicitly.
  if (std::isnan(rhatBulk) || std::isnan(rhatTail)) return kNaN;
  return std::max(rhatBulk, rhatTail);
}

std::vector<ParameterSummary> summarise_chains(const std::vector<SampledParameter>& sampled,
                                               const std::vector<Chain>& chains) {
  // Sorting by index makes the sums and diagnostics independent of the order in which the chains
  // were gathered. The pointers refer into `chains`, which is not copied.
  std::vector<const Chain*> ordered;
  for (const Chain& c : chains) ordered.push_back(&c);
  std::sort(ordered.begin(), ordered.end(),
            [](const Chain* a, const Chain* b) { return a->index < b->index; });
  std::size_t accepted = 0, kept = 0;
  for (const Chain* c : ordered) {
    accepted += c->accepted;
    kept += c->draws.size();
  }
  std::vector<ParameterSummary> summaries;
  for (std::size_t i = 0; i < sampled.size(); ++i) {
    if (!sampled[i].free) continue;
    // The diagnostics compare chains and so need them separate, while mean, sd and quantiles use
    // the pooled draws.
    ChainDraws draws;
    std::vector<double> all;
    for (const Chain* c : ordered) {
      draws.emplace_back();
      for (const auto& row : c->draws) draws.back().push_back(row[i]);
      all.insert(all.end(), draws.back().begin(), draws.back().end());
    }
    ParameterSummary s;
    s.name = sampled[i].name;
    s.mean = std::accumulate(all.begin(), all.end(), 0.0) / static_cast<double>(all.size());
    // Deviations relative to the largest, so that their squares neither underflow in a tiny range
    // ([0, 1e-200]) nor overflow in a huge one.
    double spread = 0.0;
    for (const double v : all) spread = std::max(spread, std::fabs(v - s.mean));
    double squares = 0.0;
    if (spread > 0.0)
      for (const double v : all) squares += ((v - s.mean) / spread) * ((v - s.mean) / spread);
    // Draws 10 and 30 have mean 20, spread 10 and squares 2, so sd = 10 sqrt(2 / 1), about 14.1. A
    // single draw gives 0 / 0 and so NaN.
    s.sd = spread * std::sqrt(squares / static_cast<double>(all.size() - 1));
    s.q025 = sample_quantile(all, 0.025);
    s.q50 = sample_quantile(all, 0.5);
    s.q975 = sample_quantile(all, 0.975);
    // The error of the mean uses the effective number of draws, not their count: sd 2 with an
    // effective size of 400 gives 0.1.
    s.mcse = s.sd / std::sqrt(ess_mean(draws));
    s.rhatBulk = rhat_bulk(draws);
    s.rhatTail = rhat_tail(draws);
    s.essBulk = ess_bulk(draws);
    s.essTail = ess_tail(draws);
    // Pooled over all chains, and the same for every parameter, because a proposal moves all free
    // coordinates at once.
    s.acceptance = static_cast<double>(accepted) / static_cast<double>(kept);
    summaries.push_back(s);
  }
  return summaries;
}

std::vector<std::string> diagnostic_warnings(const std::vector<ParameterSummary>& summaries) {
  std::vector<std::string> lines;
  for (const ParameterSummary& s : summaries) {
    const double rhat = s.rhat();
    // Negated so that an undefined R-hat (NaN) also warns, shown as NA. The effective sizes below
    // are tested the same way.
    if (!(rhat <= kRhatLimit)) {
      // Digits enough that a value just above the limit does not read as the limit itself.
      int digits = 4;
      while (digits < 17 && value_or_na(rhat, digits) == number_text(kRhatLimit, 4)) ++digits;
      lines.push_back("warning: R-hat of " + s.name + " is " + value_or_na(rhat, digits) +
                      ", above 1.01: the chains have not mixed; run longer chains");
    }
    const struct {
      const char* kind;
      double value;
    } sizes[] = {{"bulk", s.essBulk}, {"tail", s.essTail}};
    for (const auto& size : sizes)
      if (!(size.value >= kEssLimit))
        lines.push_back(std::string("warning: the ") + size.kind + " ESS of " + s.name + " is " +
                        value_or_na(std::floor(size.value), 6) +
                        ", below 400: its intervals are not yet reliable; run longer chains");
  }
  return lines;
}

std::string summary_table(const std::vector<ParameterSummary>& summaries) {
  // Right-aligns text in 11 characters. Longer text still gets one space before it, so columns may
  // shift but do not run together.
  const auto cell = [](const std::string& text) {
    return std::string(text.size() < 11 ? 11 - text.size() : 1, ' ') + text;
  };
  std::string table = "parameter";
  for (const char* heading :
       {"mean", "sd", "2.5%", "50%", "97.5%", "MCSE", "R-hat", "ESS bulk", "ESS tail", "accepted"})
    table += cell(heading);
  table += "\n";
  for (const ParameterSummary& s : summaries) {
    table += s.name + std::string(s.name.size() < 9 ? 9 - s.name.size() : 1, ' ');
    for (const double v : {s.mean, s.sd, s.q025, s.q50, s.q975, s.mcse, s.rhat()})
      table += cell(value_or_na(v, 4));
    for (const double v : {s.essBulk, s.essTail}) table += cell(value_or_na(std::floor(v), 10));
    table += cell(value_or_na(s.acceptance, 3)) + "\n";
  }
  return table;
}

void write_draws_csv(std::FILE* out, const std::vector<SampledParameter>& sampled,
                     const std::vector<Chain>& chains, const std::string& header) {
  std::vector<const Chain*> ordered;
  for (const Chain& c : chains) ordered.push_back(&c);
  std::sort(ordered.begin(), ordered.end(),
            [](const Chain* a, const Chain* b) { return a->index < b->index; });
  // The header is written as given, directly before the column names, so it must bring its own
  // line ends.
  std::fprintf(out, "%schain,draw", header.c_str());
  // One column for each parameter, fixed ones too, matching the full vectors that run_chain stores
  // in draws.
  for (const SampledParameter& s : sampled) std::fprintf(out, ",%s", s.name.c_str());
  std::fprintf(out, ",loglik\n");
  for (const Chain* c : ordered)
    for (std::size_t t = 0; t < c->draws.size(); ++t) {
      std::fprintf(out, "%zu,%zu", c->index + 1, t + 1);
      for (const double v : c->draws[t])
        std::fprintf(out, ",%s", number_text(v, kExactDigits).c_str());
      // A log-likelihood that was not computed (NaN) is left empty.
      const double logLik = c->logLikelihood[t];
      std::fprintf(out, ",%s\n",
                   std::isnan(logLik) ? "" : number_text(logLik, kExactDigits).c_str());
    }
}

// Keeps the order of `sampled`, the same order in which summarise_chains lists its summaries.
std::vector<std::string> free_parameter_names(const std::vector<SampledParameter>& sampled) {
  std::vector<std::string> names;
  for (const SampledParameter& s : sampled)
    if (s.free) names.push_back(s.name);
  return names;
}

void write_summary_csv(std::FILE* out, const std::vector<ParameterSummary>& summaries) {
  std::fprintf(out,
               "parameter,mean,sd,q2.5,q50,q97.5,mcse_mean,rhat,rhat_bulk,rhat_tail,ess_bulk,"
               "ess_tail,acceptance\n");
  for (const ParameterSummary& s : summaries) {
    std::fprintf(out, "%s", s.name.c_str());
    // The order must match the column names written above, with the combined R-hat before its bulk
    // and tail parts.
    for (const double v : {s.mean, s.sd, s.q025, s.q50, s.q975, s.mcse, s.rhat(), s.rhatBulk,
                           s.rhatTail, s.essBulk, s.essTail, s.acceptance})
      std::fprintf(out, ",%s", value_or_na(v, kExactDigits).c_str());
    std::fprintf(out, "\n");
  }
}

}  // namespace velquorn

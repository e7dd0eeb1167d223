#include "chain_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace velquorn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793238462643383279502884;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

void check_shape(const ChainDraws& chains) {
  if (chains.empty()) throw std::invalid_argument("chain diagnostics need at least one chain");
  const std::size_t n = chains.front().size();
  // Four draws leave two in each half after split_chains, the fewest for which the n - 1 divisor
  // of variance_of is not 0.
  if (n < 4) throw std::invalid_argument("chain diagnostics need at least four draws a chain");
  for (const auto& chain : chains)
    if (chain.size() != n)
      throw std::invalid_argument("chain diagnostics need chains of one length");
}

double mean_of(const std::vector<double>& x) {
  // The start value 0.0 makes accumulate sum in double; an integer 0 would truncate every partial
  // sum.
  return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// Divisor n - 1.
double variance_of(const std::vector<double>& x) {
  const double m = mean_of(x);
  double sum = 0.0;
  for (const double v : x) sum += (v - m) * (v - m);
  return sum / static_cast<double>(x.size() - 1);
}

std::vector<double> pooled(const ChainDraws& chains) {
  std::vector<double> all;
  for (const auto& chain : chains) all.insert(all.end(), chain.begin(), chain.end());
  return all;
}

// The autocovariances of one chain at lags 0 .. n-1, divisor n. A direct sum: chains here hold
// a few thousand draws, and the sum stops being needed long before the last lag (see basic_ess).
std::vector<double> autocovariance(const std::vector<double>& x, std::size_t lags) {
  // Lag t has only n - t products but is still divided by n, which damps the noisy long lags. For
  // 1, 2, 3, 4, lag 0 gives 5 / 4 = 1.25 and lag 1 gives 1.25 / 4 = 0.3125.
  const std::size_t n = x.size();
  const double m = mean_of(x);
  std::vector<double> acov(lags, 0.0);
  for (std::size_t t = 0; t < lags; ++t) {
    double sum = 0.0;
    for (std::size_t i = 0; i + t < n; ++i) sum += (x[i] - m) * (x[i + t] - m);
    acov[t] = sum / static_cast<double>(n);
  }
  return acov;
}

// The within- and between-chain parts of the variance.
struct VarianceParts {
  double within = 0.0;   // W: the mean of the chains' variances
  double varPlus = 0.0;  // (N - 1) / N W + B / N
};

// Chains 1, 2, 3, 4 and 3, 4, 5, 6 have variance 5/3 each and means 2.5 and 4.5, whose variance is
// 2: within is 1.667 and varPlus is 3/4 x 5/3 + 2 = 3.25.
VarianceParts variance_parts(const ChainDraws& chains) {
  const std::size_t m = chains.size(), n = chains.front().size();
  VarianceParts parts;
  std::vector<double> means(m);
  for (std::size_t k = 0; k < m; ++k) {
    means[k] = mean_of(chains[k]);
    parts.within += variance_of(chains[k]);
  }
  parts.within /= static_cast<double>(m);
  const double nd = static_cast<double>(n);
  parts.varPlus = (nd - 1.0) / nd * parts.within;
  // A single chain has no variance between means: variance_of would divide 0 by 0 and turn varPlus
  // into nan.
  if (m > 1) parts.varPlus += variance_of(means);  // B / N
  return parts;
}

// The mean of the 1s and 0s is the share of draws at or below the threshold, so the ESS of the
// result tells how well that share is known.
ChainDraws indicator(const ChainDraws& chains, double threshold) {
  ChainDraws out = chains;
  for (auto& chain : out)
    for (double& v : chain) v = v <= threshold ? 1.0 : 0.0;
  return out;
}

}  // namespace

double normal_quantile(double probability) {
  // The negated test also lets nan in, which then falls through to the nan return.
  if (!(probability > 0.0 && probability < 1.0)) {
    if (probability == 0.0) return -std::numeric_limits<double>::infinity();
    if (probability == 1.0) return std::numeric_limits<double>::infinity();
    return kNaN;
  }
  // The upper half by symmetry, where 1 - p is exact and the refinement keeps its digits.
  if (probability > 0.5) return -normal_quantile(1.0 - probability);
  // A rational first guess (relative error about 1e-9), then one Halley step on erfc.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  const double low = 0.02425;
  double x;
  // The tail below 0.02425 has its own formula, in sqrt(-2 log p), because the central one is
  // fitted only to the middle range.
  if (probability < low) {
    const double q = std::sqrt(-2.0 * std::log(probability));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  } else if (probability <= 1.0 - low) {
    const double q = probability - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    const double q = std::sqrt(-2.0 * std::log1p(-probability));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  // e is the error in probability at x, and u is e divided by the normal density there, a Newton
  // step; the return line adds Halley's curvature correction.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - probability;
  const double u = e * std::sqrt(2.0 * kPi) * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

// Takes its own copy, so sorting leaves the caller's order alone. Expects a probability in [0, 1].
// It interpolates between neighbours: 1, 2, 3, 4 at 0.05 gives h = 0.15 and the result 1.15.
double sample_quantile(std::vector<double> values, double probability) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const double h = (static_cast<double>(values.size()) - 1.0) * probability;
  const auto below = static_cast<std::size_t>(std::floor(h));
  // At probability 1, below is already the last index, so above is held there.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (h - static_cast<double>(below)) * (values[above] - values[below]);
}

// Replaces each draw by the normal score of its rank among all chains' draws, which limits the
// pull of extreme values. Entries remember their chain and position so that the scores return to
// their places.
ChainDraws rank_normalise(const ChainDraws& chains) {
  struct Entry {
    double value;
    std::size_t chain, draw;
  };
  std::vector<Entry> entries;
  for (std::size_t k = 0; k < chains.size(); ++k)
    for (std::size_t t = 0; t < chains[k].size(); ++t) entries.push_back({chains[k][t], k, t});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& x, const Entry& y) { return x.value < y.value; });
  ChainDraws z = chains;
  const double count = static_cast<double>(entries.size());
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].value == entries[i].value) ++j;
    // Ranks i+1 .. j share their average.
    const double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2.0;
    // The offsets keep the argument strictly between 0 and 1, so no score is infinite. In 5, 7, 7,
    // 9 the tied 7s share rank 2.5, and 2.125 / 4.25 = 0.5 gives score 0.
    const double score = normal_quantile((rank - 0.375) / (count + 0.25));
    for (std::size_t k = i; k < j; ++k) z[entries[k].chain][entries[k].draw] = score;
    i = j;
  }
  return z;
}

// Makes a drift within one chain visible as a difference between its halves. An odd length drops
// the middle draw, so 5 draws give the first 2 and the last 2 and the halves stay equally long.
ChainDraws split_chains(const ChainDraws& chains) {
  ChainDraws halves;
  for (const auto& chain : chains) {
    const std::size_t half = chain.size() / 2;
    halves.emplace_back(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(half));
    halves.emplace_back(chain.end() - static_cast<std::ptrdiff_t>(half), chain.end());
  }
  return halves;
}

// For the example at variance_parts this is sqrt(3.25 / 1.667), about 1.40; chains that agree give
// a value near 1.
double basic_rhat(const ChainDraws& chains) {
  const VarianceParts parts = variance_parts(chains);
  if (!(parts.within > 0.0)) return kNaN;
  return std::sqrt(parts.varPlus / parts.within);
}

double basic_ess(const ChainDraws& chains) {
  const std::size_t m = chains.size(), n = chains.front().size();
  const VarianceParts parts = variance_parts(chains);
  if (!(parts.within > 0.0) || !std::isfinite(parts.varPlus)) return kNaN;

  // The combined autocorrelation at lag t, from the chains' autocovariances. Lags are computed
  // as the pair sums need them: a well-mixed chain stops after a few.
  std::vector<std::vector<double>> acov(m);
  std::size_t computed = 0;
  auto rho = [&](std::size_t t) {
    if (t >= computed) {
      // Recomputes from lag 0 with at least double the lags, so repeats stay few: the first call,
      // rho(1), computes 17 lags and rho(17) then asks for 34. The pair loop keeps t below n, so
      // the cap at n still covers t.
      const std::size_t want = std::min(n, std::max<std::size_t>(2 * computed, t + 16));
      for (std::size_t k = 0; k < m; ++k) acov[k] = autocovariance(chains[k], want);
      computed = want;
    }
    double meanAcov = 0.0;
    for (std::size_t k = 0; k < m; ++k) meanAcov += acov[k][t];
    meanAcov /= static_cast<double>(m);
    // When varPlus exceeds within because the chains disagree, rho stays above 0 even where
    // meanAcov is 0, which lowers the ESS.
    return 1.0 - (parts.within - meanAcov) / parts.varPlus;
  };

  // Geyer's initial positive sequence: pairs P_k = rho_2k + rho_2k+1 (rho_0 = 1) while
  // positive, each held to at most the one before it (the initial monotone sequence).
  double sum = 0.0, previous = kInfinity;
  for (std::size_t k = 0; 2 * k + 1 < n; ++k) {
    // Lag 0 is set to 1 because the formula falls short of it: the autocovariance divides by n,
    // the variance by n - 1.
    const double pair = (k == 0 ? 1.0 : rho(2 * k)) + rho(2 * k + 1);
    if (!(pair > 0.0)) break;
    previous = std::min(previous, pair);
    sum += previous;
  }
  const double draws = static_cast<double>(m * n);
  // Chains that alternate could give tau near or below zero: bound the ESS at draws log10(draws).
  const double tau = std::max(-1.0 + 2.0 * sum, 1.0 / std::log10(draws));
  // tau is how many draws are worth one independent draw; the -1 undoes the doubling of lag 0.
  // Pairs 1.5 and 0.25 give tau = -1 + 2 x 1.75 = 2.5, so 1000 draws count as 400.
  return draws / tau;
}

double rhat_bulk(const ChainDraws& chains) {
  check_shape(chains);
  // Splitting comes before ranking, so the scores are computed from exactly the draws that are
  // compared.
  return basic_rhat(rank_normalise(split_chains(chains)));
}

double rhat_tail(const ChainDraws& chains) {
  check_shape(chains);
  // One median for all chains: folding each around its own would hide differences in location.
  // Distances from it expose chains that share a centre but differ in spread.
  const double median = sample_quantile(pooled(chains), 0.5);
  ChainDraws folded = chains;
  for (auto& chain : folded)
    for (double& v : chain) v = std::fabs(v - median);
  return basic_rhat(rank_normalise(split_chains(folded)));
}

double ess_bulk(const ChainDraws& chains) {
  check_shape(chains);
  return basic_ess(rank_normalise(split_chains(chains)));
}

double ess_tail(const ChainDraws& chains) {
  check_shape(chains);
  const std::vector<double> all = pooled(chains);
  const ChainDraws halves = split_chains(chains);
  // The thresholds come from all draws, and every half is cut at the same value; a threshold per
  // half would hide differences between them.
  const double low = basic_ess(indicator(halves, sample_quantile(all, 0.05)));
  const double high = basic_ess(indicator(halves, sample_quantile(all, 0.95)));
  // std::min(low, high) would return low when only high is nan, hiding the undefined tail.
  if (std::isnan(low) || std::isnan(high)) return kNaN;
  return std::min(low, high);
}

double ess_mean(const ChainDraws& chains) {
  check_shape(chains);
  // The ESS does not change with the draws' scale, but their squares would under- or overflow in a
  // range such as [0, 1e-200] or [0, 1e300]: the draws are taken relative to their spread.
  const std::vector<double> all = pooled(chains);
  const double centre = mean_of(all);
  double spread = 0.0;
  for (const double v : all) spread = std::max(spread, std::fabs(v - centre));
  if (!(spread > 0.0) || !std::isfinite(spread)) return basic_ess(split_chains(chains));
  ChainDraws scaled = chains;
  for (auto& chain : scaled)
    for (double& v : chain) v = (v - centre) / spread;
  return basic_ess(split_chains(scaled));
}

}  // namespace velquorn

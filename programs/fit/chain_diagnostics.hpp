// Convergence diagnostics of MCMC chains: rank-normalised split R-hat (bulk and tail), bulk and
// tail effective sample sizes, and the Monte Carlo standard error of the mean.
#pragma once

#include <vector>

namespace velquorn {

// The draws of one parameter: chains[k][t] is draw t of chain k. Every chain has the same count
// of draws, at least four, and there is at least one chain. Each chain is split into halves (the
// middle draw dropped when the count is odd) before any diagnostic is computed. A quantity that
// is undefined, as on draws that never move, is NaN.
using ChainDraws = std::vector<std::vector<double>>;

// The standard normal quantile function, to the last bits of a double.
double normal_quantile(double probability);

// The quantile of `values` at `probability`, linear between order statistics (R's type 7).
double sample_quantile(std::vector<double> values, double probability);

// Every draw r -> Phi^-1((rank - 3/8) / (count + 1/4)), ranked over all chains together, ties
// given their average rank.
ChainDraws rank_normalise(const ChainDraws& chains);

// Each chain as its two halves.
ChainDraws split_chains(const ChainDraws& chains);

// sqrt(var+ / W) on the chains as given, without splitting or ranking.
double basic_rhat(const ChainDraws& chains);
// M N / tau with Geyer's initial monotone sequence, on the chains as given.
double basic_ess(const ChainDraws& chains);

double rhat_bulk(const ChainDraws& chains);  // on the rank-normalised split chains
double rhat_tail(const ChainDraws& chains);  // the same on |x - median|
double ess_bulk(const ChainDraws& chains);   // on the rank-normalised split chains
// The smaller of the ESS of the indicators x <= q05 and x <= q95, on the split chains.
double ess_tail(const ChainDraws& chains);
// The ESS of the draws themselves (split chains), which the error of the mean depends on.
double ess_mean(const ChainDraws& chains);

}  // namespace velquorn

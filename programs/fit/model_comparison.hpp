// Model comparison from the draws of a posterior: WAIC and PSIS-LOO (Pareto-smoothed importance
// sampling leave-one-out, with each term's Pareto k-hat) from the pointwise terms of the
// log-likelihood at every draw, and the fit's terms: each isolated group's ln L, or each year's
// ln p(year's data | the other years' data).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "isolated_groups.hpp"
#include "matrix.hpp"

namespace velquorn {

// The generalized Pareto distribution of the excesses over a threshold, in the shape k (k > 0 a
// heavy tail) and scale sigma: P(X > x) = (1 + k x / sigma)^(-1 / k).
struct ParetoFit {
  double k = 0.0;
  double sigma = 0.0;
};
// The fit of Zhang and Stephens (2009) to `excesses` (above 0, ascending): the posterior mean of
// theta = -k / sigma over 30 + floor(sqrt(n)) points of its profile likelihood placed by their
// quantile rule, then k and sigma at it, and k pulled towards 0.5 by the weakly informative
// prior of Vehtari et al. (2024), as n more draws would: (n k + 10 x 0.5) / (n + 10). NaN in both
// where the first quartile or the largest of the excesses is 0.
ParetoFit fit_generalized_pareto(const std::vector<double>& excesses);

// Pareto-smoothed importance weights (Vehtari et al. 2024): of S log ratios, the M = min(ceil(0.2
// S), ceil(3 sqrt(S))) largest (ties in draw order) are replaced, in their order, by the
// quantiles (z - 1/2) / M, z = 1 .. M, of the generalized Pareto fitted to their excesses over
// the (M + 1)-th largest, none above the largest raw ratio; the others stay. Log weights, shifted
// so that the largest raw ratio is 0. k is the fitted shape; +inf when M is below 5 and NaN where
// the fit is undefined, the weights then raw.
struct SmoothedWeights {
  std::vector<double> logWeights;
  double k = 0.0;
};
SmoothedWeights pareto_smoothed_weights(const std::vector<double>& logRatios);

// An estimate and its standard error.
struct ComparisonValue {
  double estimate = 0.0;
  double se = 0.0;
};

// The criteria from S draws of n terms l_is: lppd_i = log mean_s exp(l_is); WAIC's p_waic_i =
// var_s(l_is) (over S - 1) and elpd_waic_i = lppd_i - p_waic_i; PSIS-LOO's elpd_loo_i = log(sum
// w_s exp(l_is) / sum w_s) with the weights smoothed from the ratios exp(-l_is), p_loo_i = lppd_i
// - elpd_loo_i; each the sum over the terms, its standard error sqrt(n var_i) (over n - 1), and
// waic and looic -2 elpd with twice the error.
struct ModelComparison {
  std::size_t draws = 0, terms = 0;
  ComparisonValue elpdLoo, pLoo, looic, elpdWaic, pWaic, waic;
  std::vector<double> paretoK;  // each term's k-hat
  // The k-hat above which a term's estimate is unreliable for S draws: min(1 - 1 / log10(S), 0.7).
  double kThreshold = 0.0;
};
// `pointwise`: S x n, row s the terms at draw s.
ModelComparison compare_models(const DoubleMatrix& pointwise);

// What the fit's terms are: each isolated group's ln L (groups, in the order of their first
// patch), or each year's term.
struct ComparisonTerms {
  bool byGroup = false;
  std::vector<std::string> names;      // for the pointwise file: "patch_3", "group_3", "year_0"
  std::vector<std::string> words;      // for messages: "patch 3", "the group of patch 3", "year 0"
  std::vector<unsigned> groupOfPatch;  // byGroup: the term of each patch
};
// By group where `groups` split the patches (those of the m and b that link them the most, which
// every draw splits as finely or more, so that each is a group at every draw), else by year.
ComparisonTerms comparison_terms(const IsolatedGroups& groups, unsigned years);
// The terms of the model's last call by the groups of `terms`: each of its own groups' ln L added
// to the term of the group holding its patches.
std::vector<double> group_terms(const FitModel& model, const ComparisonTerms& terms);

// "Model comparison of 8000 draws by 20 terms, ...", the table of the six criteria (estimate and
// standard error, in the summary table's style) and the largest k-hat, for standard output.
std::string comparison_table(const ModelComparison& comparison, const ComparisonTerms& terms);
// The warning of the terms whose k-hat exceeds the threshold ("" when none does): "PSIS-LOO may
// be unreliable: ...", naming them, with the count of those above 0.5.
std::string pareto_k_warning(const ModelComparison& comparison, const ComparisonTerms& terms);
// The rows of the summary file after the parameters': elpd_loo, p_loo, looic, elpd_waic, p_waic
// and waic, the estimate in the mean's column and its standard error in the sd's, then
// pareto_k_max, the largest k-hat, in the mean's; NA elsewhere.
void write_comparison_rows(std::FILE* out, const ModelComparison& comparison);
// "chain,draw,NAME...", then one line a draw, chains and draws from 1, values with 17
// significant digits. `chainOf` and `drawOf` number each row of `pointwise`.
void write_pointwise_csv(std::FILE* out, const DoubleMatrix& pointwise,
                         const std::vector<std::size_t>& chainOf,
                         const std::vector<std::size_t>& drawOf, const ComparisonTerms& terms);

}  // namespace velquorn

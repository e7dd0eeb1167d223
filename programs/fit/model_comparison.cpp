/*
 * Estimates how well a model predicts held-out data from a matrix of log-likelihood terms, one row
 * a draw and one column a term, by PSIS-LOO and WAIC. compare_models takes the columns one at a
 * time: pareto_smoothed_weights tames the largest importance weights with a generalized Pareto
 * fit, whose shape k then says how far the estimate can be relied on. comparison_terms decides
 * what a column stands for, an isolated group or a year, and group_terms fills a row in the
 * grouped case. The table, warning and CSV writers label columns by index, so they need the
 * ComparisonTerms that the matrix was built with.
 */
#include "model_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "errors.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Vehtari et al. (2024): a term is fine below 0.5 whatever S, and never above 0.7.
constexpr double kGoodK = 0.5, kLargestThreshold = 0.7;
// The weakly informative prior on k: as many draws more as this, at k = 0.5.
constexpr double kPriorDraws = 10.0, kPriorK = 0.5;
// Zhang and Stephens's prior on theta, scaled by the first quartile of the excesses.
constexpr double kThetaPrior = 3.0;

// log sum exp(v), taken about the largest.
double log_sum_exp(const std::vector<double>& v) {
  // Subtracting the largest keeps exp from underflowing: for {-1000, -1001} both exponentials
  // would be 0, but here the result is -1000 + log(1 + 0.368) = -999.69.
  double largest = -kInfinity;
  for (double x : v) largest = std::max(largest, x);
  // An empty input or one of all -infinity returns -infinity here; going on would compute
  // -infinity minus -infinity, a NaN.
  if (!std::isfinite(largest)) return largest;
  double sum = 0.0;
  for (double x : v) sum += std::exp(x - largest);
  return largest + std::log(sum);
}

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The sample variance (over count - 1), about the mean: NaN for fewer than two values.
double variance_of(const std::vector<double>& v) {
  if (v.size() < 2) return kNaN;
  const double mean = mean_of(v);
  double squares = 0.0;
  for (double x : v) squares += (x - mean) * (x - mean);
  return squares / static_cast<double>(v.size() - 1);
}

// The sum of n terms and its standard error sqrt(n var).
ComparisonValue total_of(const std::vector<double>& terms) {
  // With a single term the variance is NaN, so the total stands but its standard error is
  // undefined and prints as "NA".
  const double n = static_cast<double>(terms.size());
  return {std::accumulate(terms.begin(), terms.end(), 0.0), std::sqrt(n * variance_of(terms))};
}

// Moves an elpd to the deviance scale: the estimate changes sign, so smaller is better, while its
// standard error only doubles.
ComparisonValue information_criterion(const ComparisonValue& elpd) {
  return {-2.0 * elpd.estimate, 2.0 * elpd.se};
}

// The quantile p of the generalized Pareto distribution.
double pareto_quantile(double p, const ParetoFit& fit) {
  // At k = 0 the general formula is 0 / 0; this is its limit, the exponential quantile. For k =
  // 0.5, sigma = 1 and p = 0.5 the line below gives (0.5^-0.5 - 1) / 0.5 = 0.83.
  if (fit.k == 0.0) return -fit.sigma * std::log1p(-p);
  return fit.sigma * std::expm1(-fit.k * std::log1p(-p)) / fit.k;
}

// Infinite values become "NA" as well as NaN, so a caller that wants to show "inf" must test for
// it first.
std::string value_or_na(double value, int digits) {
  return std::isfinite(value) ? number_text(value, digits) : "NA";
}

}  // namespace

// Needs x in ascending order, since the quartile and the largest value are read by position: for n
// = 20 the quartile is x[4]. The shape returned is positive for a heavy tail, the opposite sign to
// the shape used inside.
ParetoFit fit_generalized_pareto(const std::vector<double>& x) {
  const std::size_t n = x.size();
  VELQUORN_BUG_CHECK(n > 0);
  const double quartile =
      x[static_cast<std::size_t>(std::floor(0.25 * static_cast<double>(n) + 0.5)) - 1];
  const double largest = x[n - 1];
  // A zero quartile, as when many tail weights tie with the cutoff, would divide by zero in the
  // grid below. The NaN shape tells the caller to keep the raw weights.
  if (!(quartile > 0.0) || !(largest > 0.0)) return {kNaN, kNaN};
  const std::size_t points = 30 + static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
  // theta = -k / sigma at each point, and its profile log-likelihood n (log(theta / k') + k' - 1)
  // with k' = -mean log(1 - theta x), Zhang and Stephens's shape (-k).
  std::vector<double> theta(points), profile(points);
  const auto shape_at = [&](double t) {
    double sum = 0.0;
    for (double v : x) sum += std::log1p(-t * v);
    return -sum / static_cast<double>(n);
  };
  for (std::size_t j = 0; j < points; ++j) {
    const double rank = static_cast<double>(j + 1) - 0.5;
    // rank stays below points, so the second part is negative and theta stays below 1 / largest.
    // That keeps 1 - theta x positive for the whole sample and its logarithm defined.
    theta[j] = 1.0 / largest +
               (1.0 - std::sqrt(static_cast<double>(points) / rank)) / (kThetaPrior * quartile);
    const double shape = shape_at(theta[j]);
    profile[j] = static_cast<double>(n) * (std::log(theta[j] / shape) + shape - 1.0);
  }
  // The posterior mean of theta over the points, each weighed by its profile likelihood.
  double thetaMean = 0.0;
  for (std::size_t j = 0; j < points; ++j) {
    double sum = 0.0;
    // 1 / sum is the normalised weight exp(profile[j]) / sum of exp(profile[i]). Working with
    // differences avoids exponentiating large log-likelihoods, and a hopeless point gets an
    // infinite sum and so weight 0.
    for (std::size_t i = 0; i < points; ++i) sum += std::exp(profile[i] - profile[j]);
    thetaMean += theta[j] / sum;
  }
  const double k = -shape_at(thetaMean);
  const double dn = static_cast<double>(n);
  // Only the shape is pulled towards 0.5; sigma uses the raw k. With n = 20 and k = 0.8 the shape
  // becomes (16 + 5) / 30 = 0.7.
  return {(dn * k + kPriorDraws * kPriorK) / (dn + kPriorDraws), -k / thetaMean};
}

// Returns log weights in the order of the draws, shifted so that the largest raw one is 0 and not
// normalised to sum to 1; the caller must divide by their sum.
SmoothedWeights pareto_smoothed_weights(const std::vector<double>& logRatios) {
  const std::size_t S = logRatios.size();
  VELQUORN_BUG_CHECK(S > 0);
  SmoothedWeights smoothed;
  const double largest = *std::max_element(logRatios.begin(), logRatios.end());
  smoothed.logWeights.reserve(S);
  for (double r : logRatios) smoothed.logWeights.push_back(r - largest);
  std::vector<double>& lw = smoothed.logWeights;
  const double dS = static_cast<double>(S);
  // Tail length: S = 100 gives min(20, 30) = 20 and S = 1000 gives min(200, 95) = 95.
  const std::size_t M = std::min(static_cast<std::size_t>(std::ceil(0.2 * dS)),
                                 static_cast<std::size_t>(std::ceil(3.0 * std::sqrt(dS))));
  // Up to 20 draws leave a tail of at most 4, too short to fit. The raw weights are kept, and the
  // infinite k puts the term above whatever threshold applies, so the warning lists it.
  if (M < 5 || M >= S) {
    smoothed.k = kInfinity;
    return smoothed;
  }
  // Sorting indices rather than weights leaves lw aligned with the draws, so each smoothed value
  // can be written back to its own draw.
  std::vector<std::size_t> order(S);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lw[a] < lw[b]; });
  // The cutoff is the largest weight outside the tail, so the excesses are not negative and come
  // out ascending, as the fit requires.
  const double cutoff = std::exp(lw[order[S - M - 1]]);
  std::vector<double> excesses(M);
  for (std::size_t z = 0; z < M; ++z) excesses[z] = std::exp(lw[order[S - M + z]]) - cutoff;
  const ParetoFit fit = fit_generalized_pareto(excesses);
  smoothed.k = fit.k;
  if (!std::isfinite(fit.k)) return smoothed;
  for (std::size_t z = 0; z < M; ++z) {
    // The tail's z-th smallest weight takes the quantile at the middle of its 1/M slice: for M =
    // 20, p runs from 0.025 to 0.975, never reaching 1, where the quantile can be infinite.
    const double p = (static_cast<double>(z) + 0.5) / static_cast<double>(M);
    // No smoothed weight above the largest raw one.
    lw[order[S - M + z]] = std::min(0.0, std::log(pareto_quantile(p, fit) + cutoff));
  }
  return smoothed;
}

ModelComparison compare_models(const DoubleMatrix& pointwise) {
  const std::size_t S = pointwise.rows(), n = pointwise.columns();
  VELQUORN_BUG_CHECK(S > 0 && n > 0);
  ModelComparison comparison;
  comparison.draws = S;
  comparison.terms = n;
  // The limit on k grows with the draws: 0.5 at S = 100, 0.667 at S = 1000, and capped at 0.7 from
  // about 2200 draws.
  comparison.kThreshold =
      std::min(1.0 - 1.0 / std::log10(static_cast<double>(S)), kLargestThreshold);
  std::vector<double> elpdLoo(n), pLoo(n), elpdWaic(n), pWaic(n);
  std::vector<double> l(S), ratio(S), weighted(S);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t s = 0; s < S; ++s) {
      l[s] = pointwise[s][i];
      // Leaving term i out reweights a draw by 1 / p(term i | draw), which on the log scale is the
      // negated log-likelihood.
      ratio[s] = -l[s];
    }
    // Log of the likelihood averaged over the draws, not the average of the logs; both criteria
    // start from it.
    const double lppd = log_sum_exp(l) - std::log(static_cast<double>(S));
    pWaic[i] = variance_of(l);
    elpdWaic[i] = lppd - pWaic[i];
    const SmoothedWeights smoothed = pareto_smoothed_weights(ratio);
    for (std::size_t s = 0; s < S; ++s) weighted[s] = smoothed.logWeights[s] + l[s];
    // Weighted mean of the likelihood, normalised by the weights' sum, so the shift made in
    // smoothing cancels. With raw weights, likelihoods 0.5 and 0.25 give weights 0.5 and 1, hence
    // log(0.5 / 1.5) = log(1/3).
    elpdLoo[i] = log_sum_exp(weighted) - log_sum_exp(smoothed.logWeights);
    pLoo[i] = lppd - elpdLoo[i];
    comparison.paretoK.push_back(smoothed.k);
  }
  comparison.elpdLoo = total_of(elpdLoo);
  comparison.pLoo = total_of(pLoo);
  comparison.looic = information_criterion(comparison.elpdLoo);
  comparison.elpdWaic = total_of(elpdWaic);
  comparison.pWaic = total_of(pWaic);
  comparison.waic = information_criterion(comparison.elpdWaic);
  return comparison;
}

// names become CSV column headers and words go into console text. Without a split there is one
// term a year and groupOfPatch stays empty. Groups {0, 2} and {1} give "group_0" and "patch_1",
// with groupOfPatch = {0, 1, 0}.
ComparisonTerms comparison_terms(const IsolatedGroups& groups, unsigned years) {
  ComparisonTerms terms;
  terms.byGroup = groups.splits();
  if (!terms.byGroup) {
    for (unsigned t = 0; t < years; ++t) {
      terms.names.push_back("year_" + std::to_string(t));
      terms.words.push_back("year " + std::to_string(t));
    }
    return terms;
  }
  terms.groupOfPatch.assign(groups.patchCount, 0);
  for (std::size_t g = 0; g < groups.count(); ++g) {
    const std::vector<unsigned>& members = groups.members[g];
    const std::string first = std::to_string(members[0]);
    terms.names.push_back((members.size() == 1 ? "patch_" : "group_") + first);
    terms.words.push_back((members.size() == 1 ? "patch " : "the group of patch ") + first);
    for (unsigned patch : members) terms.groupOfPatch[patch] = static_cast<unsigned>(g);
  }
  return terms;
}

// Reads the group log-likelihoods the model currently holds and adds them into the terms. If a
// term covers patches {0, 1, 2} and the model now splits them into {0, 1} and {2}, both values are
// summed into that term.
std::vector<double> group_terms(const FitModel& model, const ComparisonTerms& terms) {
  VELQUORN_BUG_CHECK(terms.byGroup);
  const std::vector<double> values = model.group_log_likelihoods();
  const IsolatedGroups& groups = model.groups();
  VELQUORN_BUG_CHECK(values.size() == groups.count());
  std::vector<double> sums(terms.names.size(), 0.0);
  for (std::size_t g = 0; g < groups.count(); ++g) {
    const unsigned term = terms.groupOfPatch[groups.members[g][0]];
    // Every draw splits the patches as the terms' groups do, or more finely.
    for (unsigned patch : groups.members[g]) VELQUORN_BUG_CHECK(terms.groupOfPatch[patch] == term);
    sums[term] += values[g];
  }
  return sums;
}

std::string comparison_table(const ModelComparison& c, const ComparisonTerms& terms) {
  // Right-aligns text in 11 characters; longer text still gets one space, so columns cannot run
  // together.
  const auto cell = [](const std::string& text) {
    return std::string(text.size() < 11 ? 11 - text.size() : 1, ' ') + text;
  };
  std::string table =
      "Model comparison of " + std::to_string(c.draws) + " draws by " + std::to_string(c.terms) +
      (c.terms == 1 ? " term" : " terms") +
      (terms.byGroup ? ", one an isolated group: its ln L (leave one group out)"
                     : ", one a year: ln p(its data | the other years' data), which do not "
                       "sum to ln L") +
      ":\ncriterion" + cell("estimate") + cell("SE") + "\n";
  const std::pair<const char*, const ComparisonValue*> rows[] = {
      {"elpd_loo", &c.elpdLoo},   {"p_loo", &c.pLoo},   {"looic", &c.looic},
      {"elpd_waic", &c.elpdWaic}, {"p_waic", &c.pWaic}, {"waic", &c.waic}};
  // The padding subtracts from 9, the width of "criterion", in unsigned arithmetic, so a row name
  // must not exceed 9 characters; "elpd_waic" just fits.
  for (const auto& [name, value] : rows)
    table += name + std::string(9 - std::string(name).size(), ' ') +
             cell(value_or_na(value->estimate, 6)) + cell(value_or_na(value->se, 4)) + "\n";
  // The size stands for "none found yet". NaN shapes are passed over, and on a tie the earlier
  // term is named.
  std::size_t largest = c.paretoK.size();
  for (std::size_t i = 0; i < c.paretoK.size(); ++i)
    if (!std::isnan(c.paretoK[i]) &&
        (largest == c.paretoK.size() || c.paretoK[i] > c.paretoK[largest]))
      largest = i;
  table += "largest Pareto k-hat: ";
  if (largest == c.paretoK.size())
    table += "NA";
  else
    table +=
        (std::isinf(c.paretoK[largest]) ? std::string("inf") : number_text(c.paretoK[largest], 4)) +
        " (" + terms.words[largest] + ")";
  return table + ", reliable below " + number_text(c.kThreshold, 4) + "\n";
}

// Returns an empty string when no term is above the threshold. A longer list is cut at kNamed: 12
// terms above give ten names and "and 2 more".
std::string pareto_k_warning(const ModelComparison& c, const ComparisonTerms& terms) {
  constexpr std::size_t kNamed = 10;
  std::vector<std::size_t> above;
  std::size_t aboveGood = 0;
  for (std::size_t i = 0; i < c.paretoK.size(); ++i) {
    if (c.paretoK[i] > c.kThreshold) above.push_back(i);
    // Counted apart from the list because the two limits differ: below 100 draws kThreshold is
    // under 0.5, so this count can be the smaller one.
    if (c.paretoK[i] > kGoodK) ++aboveGood;
  }
  if (above.empty()) return "";
  std::string text = "PSIS-LOO may be unreliable: the Pareto k-hat of " +
                     std::to_string(above.size()) + " of the " + std::to_string(c.terms) +
                     " terms is above " + number_text(c.kThreshold, 4) + ", the limit for " +
                     std::to_string(c.draws) + " draws (";
  for (std::size_t j = 0; j < above.size() && j < kNamed; ++j) {
    const double k = c.paretoK[above[j]];
    text += (j ? ", " : "") + terms.words[above[j]] + ": " +
            (std::isinf(k) ? std::string("inf") : number_text(k, 3));
  }
  if (above.size() > kNamed) text += ", and " + std::to_string(above.size() - kNamed) + " more";
  return text + "), and " + std::to_string(aboveGood) +
         " above 0.5: their elpd_loo may be far off (a fit without that " +
         (terms.byGroup ? "group" : "year") + "'s data would tell)";
}

void write_comparison_rows(std::FILE* out, const ModelComparison& c) {
  const std::pair<const char*, const ComparisonValue*> rows[] = {
      {"elpd_loo", &c.elpdLoo},   {"p_loo", &c.pLoo},   {"looic", &c.looic},
      {"elpd_waic", &c.elpdWaic}, {"p_waic", &c.pWaic}, {"waic", &c.waic}};
  const auto row = [out](const char* name, double estimate, double se) {
    std::fprintf(out, "%s,%s,%s", name, value_or_na(estimate, kExactDigits).c_str(),
                 value_or_na(se, kExactDigits).c_str());
    // Ten fillers bring a row to the 13 columns of write_summary_csv's header, with the estimate
    // under "mean" and its standard error under "sd". A column added there needs one more here.
    for (int column = 0; column < 10; ++column) std::fprintf(out, ",NA");
    std::fprintf(out, "\n");
  };
  for (const auto& [name, value] : rows) row(name, value->estimate, value->se);
  double largest = kNaN;
  // The negated comparison is also true while largest is still NaN, so the first defined k is
  // taken. An infinite maximum is written as "NA" here, though the console table shows "inf".
  for (double k : c.paretoK)
    if (!std::isnan(k) && !(k <= largest)) largest = k;
  row("pareto_k_max", largest, kNaN);
}

// chainOf and drawOf give each row's chain and draw counted from 0; they are written from 1, as in
// the draws file, so rows of the two can be matched.
void write_pointwise_csv(std::FILE* out, const DoubleMatrix& pointwise,
                         const std::vector<std::size_t>& chainOf,
                         const std::vector<std::size_t>& drawOf, const ComparisonTerms& terms) {
  VELQUORN_BUG_CHECK(pointwise.columns() == terms.names.size() &&
                     chainOf.size() == pointwise.rows() && drawOf.size() == pointwise.rows());
  std::fprintf(out, "chain,draw");
  for (const std::string& name : terms.names) std::fprintf(out, ",%s", name.c_str());
  std::fprintf(out, "\n");
  for (std::size_t s = 0; s < pointwise.rows(); ++s) {
    std::fprintf(out, "%zu,%zu", chainOf[s] + 1, drawOf[s] + 1);
    for (std::size_t i = 0; i < pointwise.columns(); ++i)
      std::fprintf(out, ",%s", number_text(pointwise[s][i], kExactDigits).c_str());
    std::fprintf(out, "\n");
  }
}

}  // namespace velquorn

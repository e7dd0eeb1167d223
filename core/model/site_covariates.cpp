/*
 * Keeps each parameter's coefficients in step with the numbers derived from them. Setting
 * coefficients multiplies them into the design to rebuild the patch predictors, and for
 * colonisation the qualities as well. The flat list of coefficients, their names and the bulk
 * setter share one order, so a list read out can be set again. A subset of patches copies its rows
 * and derived values instead of computing them anew.
 */
#include "site_covariates.hpp"

#include "errors.hpp"
#include "model_rules.hpp"

namespace velquorn {

// Must list the targets in the enum's order: all_coefficients walks the effects by index while the
// names and set_all_coefficients walk this table, and a mismatch would pair names with the wrong
// values.
const CovariateTarget kCovariateTargets[kCovariateTargetCount] = {
    CovariateTarget::kExtinction, CovariateTarget::kColonisation, CovariateTarget::kDetection,
    CovariateTarget::kFirstYear};

const char* covariate_target_word(CovariateTarget target) {
  switch (target) {
    case CovariateTarget::kColonisation: return "colonisation";
    case CovariateTarget::kDetection: return "detection";
    case CovariateTarget::kFirstYear: return "first-year";
    case CovariateTarget::kExtinction: break;
  }
  return "extinction";
}

const char* coefficient_prefix(CovariateTarget target) {
  switch (target) {
    case CovariateTarget::kColonisation: return "beta_c";
    case CovariateTarget::kDetection: return "beta_f";
    case CovariateTarget::kFirstYear: return "beta_p";
    case CovariateTarget::kExtinction: break;
  }
  return "beta_e";
}

bool SiteCovariates::any() const {
  for (const CovariateEffect& effect : effects)
    if (effect.present()) return true;
  return false;
}

std::size_t SiteCovariates::coefficient_count() const {
  std::size_t count = 0;
  // Counts design columns, not stored coefficients, so the count holds before any coefficients are
  // set.
  for (const CovariateEffect& effect : effects) count += effect.size();
  return count;
}

std::vector<double> SiteCovariates::all_coefficients() const {
  std::vector<double> values;
  for (const CovariateEffect& effect : effects)
    values.insert(values.end(), effect.coefficients.begin(), effect.coefficients.end());
  return values;
}

std::vector<std::string> SiteCovariates::coefficient_names() const {
  std::vector<std::string> names;
  for (CovariateTarget target : kCovariateTargets)
    for (const std::string& column : of(target).names)
      names.push_back(std::string(coefficient_prefix(target)) + ":" + column);
  return names;
}

void set_coefficients(SiteCovariates& covariates, CovariateTarget target,
                      const std::vector<double>& coefficients) {
  CovariateEffect& effect = covariates.of(target);
  const std::size_t k = effect.size();
  // Testing k == 0 first keeps the remainder from dividing by zero.
  VELQUORN_BUG_CHECK(coefficients.size() == k && (k == 0 || effect.design.size() % k == 0));
  effect.coefficients = coefficients;
  effect.predictor.clear();
  if (k == 0) return;
  const std::size_t patches = effect.design.size() / k;
  for (std::size_t i = 0; i < patches; ++i) {
    double sum = 0.0;
    // The design is stored row by row: with k = 2, patch 3 reads design[6] and design[7].
    for (std::size_t j = 0; j < k; ++j) sum += coefficients[j] * effect.design[i * k + j];
    effect.predictor.push_back(sum);
  }
  if (target != CovariateTarget::kColonisation) return;
  covariates.quality.clear();
  for (double eta : effect.predictor) covariates.quality.push_back(colonisation_quality(eta));
}

void set_all_coefficients(SiteCovariates& covariates, const std::vector<double>& coefficients) {
  VELQUORN_BUG_CHECK(coefficients.size() == covariates.coefficient_count());
  std::size_t at = 0;
  for (CovariateTarget target : kCovariateTargets) {
    const std::size_t k = covariates.of(target).size();
    // An absent effect takes no slots: with sizes 2, 0, 1, 1 extinction takes values 0 and 1,
    // detection 2 and first-year 3.
    if (k == 0) continue;
    set_coefficients(covariates, target,
                     std::vector<double>(coefficients.begin() + static_cast<long>(at),
                                         coefficients.begin() + static_cast<long>(at + k)));
    at += k;
  }
}

SiteCovariates covariates_of_patches(const SiteCovariates& covariates,
                                     const std::vector<unsigned>& patches) {
  SiteCovariates part;
  for (CovariateTarget target : kCovariateTargets) {
    const CovariateEffect& from = covariates.of(target);
    CovariateEffect& to = part.of(target);
    to.columns = from.columns;
    to.names = from.names;
    to.coefficients = from.coefficients;
    const std::size_t k = from.size();
    if (k == 0) continue;
    for (unsigned patch : patches) {
      // Rows follow the order of `patches`: for {4, 1} and k = 2, values 8 and 9 come first, then
      // 2 and 3.
      to.design.insert(to.design.end(), from.design.begin() + static_cast<long>(patch * k),
                       from.design.begin() + static_cast<long>((patch + 1) * k));
      // The predictor is empty until coefficients are set, and the part's then stays empty too.
      if (!from.predictor.empty()) to.predictor.push_back(from.predictor[patch]);
    }
  }
  if (!covariates.quality.empty())
    for (unsigned patch : patches) part.quality.push_back(covariates.quality[patch]);
  return part;
}

}  // namespace velquorn

#include "lone_patches.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "errors.hpp"
#include "pressure_table.hpp"

namespace velquorn {

namespace {

// The logarithm of the divisor that rescale_by_largest took from a patch's pair, a divisor that is
// not a positive number leaving the pair as the recursion over the patch's states leaves its
// vector: impossible from then on (0, or infinite where the parameters lie outside their ranges),
// or NaN.
double rescale_pair(double* pair) {
  const double divisor = rescale_by_largest(pair, 2);
  if (std::isfinite(divisor) || std::isnan(divisor)) return divisor;
  pair[0] = pair[1] = 0.0;
  return -std::numeric_limits<double>::infinity();
}

}  // namespace

LonePatches::LonePatches(SurveyData data, ModelTerms terms)
    : data_(std::move(data)),
      terms_(std::move(terms)),
      extinctionFactors_(extinction_area_factors(terms_, data_.patchCount)),
      uniformExtinction_(uniform_extinction(extinctionFactors_)) {
  VELQUORN_BUG_CHECK(!terms_.has_areas() || terms_.relativeAreas.size() == data_.patchCount);
  set_detection(1.0, {});
  set_first_year(0.5f, FirstYearPrior::kEveryPatch);
}

void LonePatches::set_detection(double f, const std::vector<double>& fByYear) {
  f_ = f;
  terms_.detectionByYear = fByYear;
  emissions_ = build_patch_emissions(data_, f, terms_);
}

void LonePatches::set_first_year(float p, FirstYearPrior prior) {
  p_ = p;
  prior_ = prior;
  const unsigned n = data_.patchCount;
  const std::vector<float> priors = first_year_priors(terms_, p, n);
  emptyWeight_.assign(n, 1.0);
  occupiedWeight_.assign(n, 1.0);
  for (unsigned k = 0; k < n; ++k)
    if (takes_first_year_prior(prior, data_.surveys[0][k] != 0)) {
      // In single precision, as the first-year weights of the states are kept.
      emptyWeight_[k] = static_cast<double>(first_year_factor(false, priors[k]));
      occupiedWeight_[k] = static_cast<double>(first_year_factor(true, priors[k]));
    }
}

void LonePatches::set_coefficients(CovariateTarget target,
                                   const std::vector<double>& coefficients) {
  velquorn::set_coefficients(terms_.covariates, target, coefficients);
  switch (target) {
    case CovariateTarget::kExtinction: set_extinction_exponent(terms_.extinctionExponent); break;
    case CovariateTarget::kDetection: set_detection(f_, terms_.detectionByYear); break;
    case CovariateTarget::kFirstYear: set_first_year(p_, prior_); break;
    case CovariateTarget::kColonisation: break;
  }
}

void LonePatches::set_extinction_exponent(double x) {
  terms_.extinctionExponent = x;
  extinctionFactors_ = extinction_area_factors(terms_, data_.patchCount);
  uniformExtinction_ = uniform_extinction(extinctionFactors_);
}

double LonePatches::log_likelihood(double e, double c) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const unsigned n = data_.patchCount;
  const std::size_t years = emissions_.logScale.size();
  if (n == 0) return 0.0;
  if (years == 0) return -std::numeric_limits<double>::infinity();

  std::vector<double>& F = pairs_;
  F.resize(2 * std::size_t{n});
  double logTotal = 0.0;
  const PatchFactors& first = emissions_.years[0];
  for (unsigned k = 0; k < n; ++k) {
    F[2 * k] = first.empty[k] * emptyWeight_[k];
    F[2 * k + 1] = first.occupied[k] * occupiedWeight_[k];
    logTotal += rescale_pair(&F[2 * k]);
  }
  logTotal += emissions_.logScale[0];

  const double uniformEp = capped_extinction(e);
  if (!uniformExtinction_) ep_ = patch_extinctions(extinctionFactors_, e);
  // No other patch of its group: the connectivity from inside is 0 and only g colonises.
  const double noConnectivity = 0.0;
  double stay = 0.0, col = 0.0;
  ColonisationPressure pressure = colonisation_pressure(terms_, c);
  pressure.quality = nullptr;  // a quality multiplies no connectivity
  colonisation_factor_pair(&noConnectivity, 0, pressure, nullptr, &stay, &col);
  const bool simultaneous = terms_.order == EventOrder::kSimultaneous;
  for (std::size_t t = 1; t < years; ++t) {
    const PatchFactors& factors = emissions_.years[t];
    for (unsigned k = 0; k < n; ++k) {
      const double ep = uniformExtinction_ ? uniformEp : ep_[k];
      double* pair = &F[2 * k];
      const double empty = pair[0], occupied = pair[1];
      if (simultaneous) {
        // Both events from last year's state.
        const double loss = simultaneous_loss(ep, col, terms_.rescue);
        pair[0] = (empty * stay + occupied * loss) * factors.empty[k];
        pair[1] = (empty * col + occupied * (1.0 - loss)) * factors.occupied[k];
      } else {
        // Extinction first; the patch then empty, the just-extinct included, may be colonised.
        const double emptied = empty + ep * occupied, kept = occupied * (1.0 - ep);
        pair[0] = emptied * stay * factors.empty[k];
        pair[1] = (emptied * col + kept) * factors.occupied[k];
      }
      logTotal += rescale_pair(pair);
    }
    logTotal += emissions_.logScale[t];
  }
  // A negative value (parameters outside [0, 1]) gives NaN, as it does over the states.
  for (unsigned k = 0; k < n; ++k) {
    const double empty = F[2 * k], occupied = F[2 * k + 1];
    logTotal += std::log((empty >= 0.0 ? empty : nan) + (occupied >= 0.0 ? occupied : nan));
  }
  return logTotal;
}

}  // namespace velquorn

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
  emissions_ = build_patch_emissions(data_, f, terms_, patchScales_);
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
  if (n == 0) {
    patchLog_.clear();
    return 0.0;
  }
  if (years == 0) {
    patchLog_.assign(n, -std::numeric_limits<double>::infinity());
    return -std::numeric_limits<double>::infinity();
  }

  std::vector<double>& F = pairs_;
  F.resize(2 * std::size_t{n});
  // Each patch's own ln L beside the sum, which keeps its order of additions.
  patchLog_ = patchScales_;
  double logTotal = 0.0;
  const PatchFactors& first = emissions_.years[0];
  for (unsigned k = 0; k < n; ++k) {
    F[2 * k] = first.empty[k] * emptyWeight_[k];
    F[2 * k + 1] = first.occupied[k] * occupiedWeight_[k];
    const double divisor = rescale_pair(&F[2 * k]);
    logTotal += divisor;
    patchLog_[k] += divisor;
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
      const double divisor = rescale_pair(pair);
      logTotal += divisor;
      patchLog_[k] += divisor;
    }
    logTotal += emissions_.logScale[t];
  }
  // A negative value (parameters outside [0, 1]) gives NaN, as it does over the states.
  for (unsigned k = 0; k < n; ++k) {
    const double empty = F[2 * k], occupied = F[2 * k + 1];
    const double last = std::log((empty >= 0.0 ? empty : nan) + (occupied >= 0.0 ? occupied : nan));
    logTotal += last;
    patchLog_[k] += last;
  }
  return logTotal;
}

void LonePatches::add_year_terms(double e, double c, std::vector<double>& yearTerms) const {
  const unsigned n = data_.patchCount;
  const std::size_t years = emissions_.logScale.size();
  VELQUORN_BUG_CHECK(yearTerms.size() == years);
  if (n == 0 || years == 0) return;
  const double noConnectivity = 0.0;
  double stay = 0.0, col = 0.0;
  ColonisationPressure pressure = colonisation_pressure(terms_, c);
  pressure.quality = nullptr;  // a quality multiplies no connectivity
  colonisation_factor_pair(&noConnectivity, 0, pressure, nullptr, &stay, &col);
  const std::vector<double> ep = patch_extinctions(extinctionFactors_, e);
  const bool simultaneous = terms_.order == EventOrder::kSimultaneous;
  // The pair carried into each year (empty, occupied), then the pair of the later years' data.
  std::vector<double> carried(2 * years);
  for (unsigned k = 0; k < n; ++k) {
    // The patch's transition: from empty, then from occupied, to (empty, occupied).
    const double loss = simultaneous ? simultaneous_loss(ep[k], col, terms_.rescue) : ep[k] * stay;
    const double fromOccupied[2] = {loss, simultaneous ? 1.0 - loss : ep[k] * col + 1.0 - ep[k]};
    const auto factor = [&](std::size_t t, int state) {
      return state == 0 ? emissions_.years[t].empty[k] : emissions_.years[t].occupied[k];
    };
    carried[0] = emptyWeight_[k];
    carried[1] = occupiedWeight_[k];
    rescale_by_largest(&carried[0], 2);
    for (std::size_t t = 0; t + 1 < years; ++t) {
      const double empty = carried[2 * t] * factor(t, 0);
      const double occupied = carried[2 * t + 1] * factor(t, 1);
      carried[2 * t + 2] = empty * stay + occupied * fromOccupied[0];
      carried[2 * t + 3] = empty * col + occupied * fromOccupied[1];
      rescale_by_largest(&carried[2 * t + 2], 2);
    }
    double later[2] = {1.0, 1.0};
    for (std::size_t t = years; t-- > 0;) {
      const double empty = later[0] * factor(t, 0), occupied = later[1] * factor(t, 1);
      const double with = carried[2 * t] * empty + carried[2 * t + 1] * occupied;
      const double without = carried[2 * t] * later[0] + carried[2 * t + 1] * later[1];
      yearTerms[t] += std::log(with) - std::log(without);
      later[0] = stay * empty + col * occupied;
      later[1] = fromOccupied[0] * empty + fromOccupied[1] * occupied;
      rescale_by_largest(later, 2);
    }
  }
  for (std::size_t t = 0; t < years; ++t) yearTerms[t] += emissions_.logScale[t];
}

}  // namespace velquorn

#include "forward.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.hpp"
#include "hmm_factors.hpp"

namespace velquorn {

// Divides F by its largest magnitude and returns the logarithm of that divisor.
double rescale_by_largest(double* F, std::size_t S) {
  double largest = 0.0;
  for (std::size_t s = 0; s < S; ++s) largest = std::max(largest, std::fabs(F[s]));
  if (largest == 0.0 || std::isnan(largest) || std::isinf(largest)) return std::log(largest);
  for (std::size_t s = 0; s < S; ++s) F[s] /= largest;
  return std::log(largest);
}

PatchEmissions build_patch_emissions(const SurveyData& data, double f) {
  return build_patch_emissions(data, f, ModelTerms{});
}

YearPatchTerms year_detection_terms(const SurveyData& data, double f, const ModelTerms& terms,
                                    unsigned t) {
  const unsigned n = data.patchCount;
  if (!terms.covariates.of(CovariateTarget::kDetection).present())
    return year_patch_terms(data.detections, data.surveys, static_cast<int>(t), n,
                            detection_of_year(terms, f, t));
  return year_patch_terms(data.detections, data.surveys, static_cast<int>(t), n,
                          patch_detections(terms, f, t, n).data());
}

namespace {

PatchEmissions patch_emissions(const SurveyData& data, double f, const ModelTerms& model,
                               double* patchLogScales) {
  const unsigned n = data.patchCount;
  const double impossible = -std::numeric_limits<double>::infinity();
  VELQUORN_BUG_CHECK(model.detectionByYear.empty() ||
                     model.detectionByYear.size() == data.yearCount);
  PatchEmissions emissions;
  for (unsigned t = 0; t < data.yearCount; ++t) {
    const YearPatchTerms terms = year_detection_terms(data, f, model, t);
    PatchFactors factors;
    factors.empty.assign(n, 0.0);
    factors.occupied.assign(n, 0.0);
    double logScale = 0.0;
    for (unsigned k = 0; k < n; ++k) {
      // The larger term that is a number, as the year's largest state factor takes it.
      double largest = impossible;
      if (terms.emptyPossible[k]) largest = 0.0;
      if (terms.occupiedPossible[k] && terms.occupied[k] > largest) largest = terms.occupied[k];
      logScale += largest;
      if (patchLogScales) patchLogScales[k] += largest;
      if (std::isinf(largest)) continue;
      if (terms.emptyPossible[k]) factors.empty[k] = std::exp(-largest);
      if (terms.occupiedPossible[k]) factors.occupied[k] = std::exp(terms.occupied[k] - largest);
    }
    emissions.years.push_back(std::move(factors));
    emissions.logScale.push_back(logScale);
  }
  return emissions;
}

}  // namespace

PatchEmissions build_patch_emissions(const SurveyData& data, double f,
                                     const std::vector<double>& fByYear) {
  ModelTerms terms;
  terms.detectionByYear = fByYear;
  return build_patch_emissions(data, f, terms);
}

PatchEmissions build_patch_emissions(const SurveyData& data, double f, const ModelTerms& terms) {
  return patch_emissions(data, f, terms, nullptr);
}

PatchEmissions build_patch_emissions(const SurveyData& data, double f, const ModelTerms& terms,
                                     std::vector<double>& patchLogScales) {
  patchLogScales.assign(data.patchCount, 0.0);
  return patch_emissions(data, f, terms, patchLogScales.data());
}

namespace {

// The diagonal entry of a state: the product of its patches' factors.
double state_factor(const PatchFactors& factors, StateId s, unsigned n) {
  double factor = 1.0;
  for (unsigned k = 0; k < n; ++k)
    factor *= (s & patch_bit(n, k)) != 0 ? factors.occupied[k] : factors.empty[k];
  return factor;
}

// The per-state factors of all later years are kept up to this size.
const double kTabulatedFactorBytes = 16.0 * 1024 * 1024;
// A table streamed once per year pays only while it stays in cache.
const double kTabulatedCellBytes = 1.0 * 1024 * 1024;

}  // namespace

// Multiplies each state's entry of v by the product of its patches' factors: the products over
// the lower and the upper half of the bits tabulated, one multiplication a state.
void multiply_state_factors(double* v, const PatchFactors& factors, unsigned n) {
  const unsigned half = n / 2;
  auto table = [&](unsigned bits, unsigned firstBit) {
    std::vector<double> t(std::size_t{1} << bits, 1.0);
    for (unsigned b = 0; b < bits; ++b) {
      const unsigned k = n - 1 - (firstBit + b);
      const std::size_t width = std::size_t{1} << b;
      for (std::size_t i = 0; i < width; ++i) {
        t[width + i] = t[i] * factors.occupied[k];
        t[i] *= factors.empty[k];
      }
    }
    return t;
  };
  const std::vector<double> low = table(half, 0), high = table(n - half, half);
  const StateId mask = (StateId{1} << half) - 1, S = full_state_count(n);
  for (StateId s = 0; s < S; ++s) v[s] *= low[s & mask] * high[s >> half];
}

StructuredForward::StructuredForward(const PressureTable& pressures,
                                     const PatchEmissions& emissions,
                                     const std::vector<float>& firstYearWeight,
                                     std::vector<unsigned char> kept, const ModelTerms& terms)
    : pressures_(pressures),
      emissions_(emissions),
      kept_(std::move(kept)),
      first_(pressures.state_count(), 0.0),
      firstLogScale_(0.0),
      F_(first_.size()),
      G_(first_.size()),
      // In the batched pass's order: the plain walk at every N, so that a cell is the same number
      // whichever computes it, and its table per source state for a cell's years.
      colonisation_(pressures, choose_colonisation(pressures.patch_count(), kTabulatedCellBytes,
                                                   ColonisationOrder::kBatchedPass)),
      tabulationLimit_(kTabulatedCellBytes),
      terms_(terms),
      extinctionFactors_(extinction_area_factors(terms, pressures.patch_count())),
      uniformExtinction_(uniform_extinction(extinctionFactors_)) {
  const unsigned n = pressures.patch_count();
  if (terms.order == EventOrder::kSimultaneous) step_.emplace(pressures, terms.rescue);
  const StateId S = pressures.state_count();
  VELQUORN_BUG_CHECK(firstYearWeight.size() == S && (kept_.empty() || kept_.size() == S));
  if (emissions.logScale.empty()) return;
  for (StateId s = 0; s < S; ++s)
    first_[s] = state_factor(emissions.years[0], s, n) * static_cast<double>(firstYearWeight[s]);
  if (!kept_.empty()) restrict_to_kept(first_.data(), kept_);
  firstLogScale_ = emissions.logScale[0] + rescale_by_largest(first_.data(), S);

  const std::size_t later = emissions.years.size() - 1;
  if (static_cast<double>(later * S * sizeof(double)) > kTabulatedFactorBytes) return;
  yearFactors_.resize(later * S);
  for (std::size_t t = 0; t < later; ++t) {
    double* row = yearFactors_.data() + t * S;
    for (StateId s = 0; s < S; ++s) row[s] = state_factor(emissions.years[t + 1], s, n);
  }
}

void StructuredForward::set_extinction_exponent(double x) {
  terms_.extinctionExponent = x;
  extinctionFactors_ = extinction_area_factors(terms_, pressures_.patch_count());
  uniformExtinction_ = uniform_extinction(extinctionFactors_);
}

void StructuredForward::set_coefficients(CovariateTarget target,
                                         const std::vector<double>& coefficients) {
  VELQUORN_BUG_CHECK(target == CovariateTarget::kExtinction ||
                     target == CovariateTarget::kColonisation);
  velquorn::set_coefficients(terms_.covariates, target, coefficients);
  if (target != CovariateTarget::kExtinction) return;
  extinctionFactors_ = extinction_area_factors(terms_, pressures_.patch_count());
  uniformExtinction_ = uniform_extinction(extinctionFactors_);
}

double StructuredForward::log_likelihood(double e, double c) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double impossible = -std::numeric_limits<double>::infinity();
  const StateId S = pressures_.state_count();
  const std::size_t years = emissions_.logScale.size();
  impossibleYear_ = -1;
  if (years == 0) return impossible;
  if (std::isnan(firstLogScale_)) return nan;
  if (!std::isfinite(firstLogScale_)) {
    impossibleYear_ = 0;
    return impossible;
  }

  const unsigned n = pressures_.patch_count();
  const double ep = capped_extinction(e);
  if (!uniformExtinction_ || step_) ep_ = patch_extinctions(extinctionFactors_, e);
  const ColonisationPressure pressure = colonisation_pressure(c);
  std::copy(first_.begin(), first_.end(), F_.begin());
  double logScale = firstLogScale_;
  // With the year's factors as a diagonal after the step, the colonisation factors of the cell
  // are multiplied out once for its years.
  const bool tabulated = !step_ && tabulationLimit_ > 0.0 && !yearFactors_.empty() && years > 2 &&
                         colonisation_.tabulate(pressure, tabulationLimit_);
  for (std::size_t t = 1; t < years; ++t) {
    // A year no state explains makes the likelihood 0, whatever came before.
    if (std::isinf(emissions_.logScale[t])) {
      impossibleYear_ = static_cast<int>(t);
      return impossible;
    }
    const double* yearFactors = yearFactors_.empty() ? nullptr : yearFactors_.data() + (t - 1) * S;
    if (step_) {
      // Both events from last year's occupancy, then the year's detection factors.
      step_->forward(F_.data(), G_.data(), ep_.data(), pressure);
      if (yearFactors)
        for (StateId s = 0; s < S; ++s) G_[s] *= yearFactors[s];
      else
        multiply_state_factors(G_.data(), emissions_.years[t], n);
    } else {
      if (uniformExtinction_)
        extinction_forward(F_.data(), n, ep);
      else
        extinction_forward(F_.data(), n, ep_.data());
      if (!kept_.empty()) restrict_to_kept(F_.data(), kept_);
      if (tabulated) {
        colonisation_.forward_tabulated(F_.data(), G_.data());
        for (StateId s = 0; s < S; ++s) G_[s] *= yearFactors[s];
      } else {
        colonisation_.forward(F_.data(), G_.data(), pressure, &emissions_.years[t]);
      }
    }
    if (!kept_.empty()) restrict_to_kept(G_.data(), kept_);
    F_.swap(G_);
    logScale += emissions_.logScale[t];
    const double divisor = rescale_by_largest(F_.data(), S);
    if (!std::isfinite(divisor)) {
      if (std::isnan(divisor)) return nan;
      impossibleYear_ = static_cast<int>(t);
      return impossible;
    }
    logScale += divisor;
  }
  // A negative forward value (parameters outside [0, 1]) gives NaN, as log then exp would.
  double sum = 0.0;
  for (StateId s = 0; s < S; ++s) sum += F_[s] >= 0.0 ? F_[s] : nan;
  return std::log(sum) + logScale;
}

}  // namespace velquorn

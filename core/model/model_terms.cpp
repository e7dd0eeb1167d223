/*
 * Turns the model's optional terms into the per-patch vectors, the weighted dispersal matrix and
 * the colonisation settings that a recursion takes as input. Areas enter first, through
 * set_relative_areas, since the extinction factors and emigration weights read the relative areas
 * it stores. Extinction then goes in two steps: factors that do not depend on e, which a caller
 * can keep while e moves, and probabilities formed from them for each e. Detection and first-year
 * values share one template that shifts a common value by each patch's linear predictor.
 */
#include "model_terms.hpp"

#include <cmath>

#include "errors.hpp"

namespace velquorn {

// True only while each term tested here has its neutral value; the exponents and g are compared
// with 0 exactly, so even a tiny value counts as a departure.
bool ModelTerms::specified() const {
  return relativeAreas.empty() && extinctionExponent == 0.0 && emigrationExponent == 0.0 &&
         form == ColonisationForm::kLinear && outside == 0.0 && order == EventOrder::kSequential &&
         !rescue && detectionByYear.empty() && !covariates.any();
}

// Divides each area by the geometric mean: areas 1 and 4 have mean 2 and become 0.5 and 2. Areas
// must be positive for the logarithms to be finite, and must not be terms.relativeAreas itself,
// which is cleared before the last loop reads them.
void set_relative_areas(ModelTerms& terms, const std::vector<double>& areas) {
  VELQUORN_BUG_CHECK(!areas.empty());
  // The mean of the logarithms, so that no product of many areas overflows.
  double logSum = 0.0;
  for (double a : areas) logSum += std::log(a);
  const double mean = std::exp(logSum / static_cast<double>(areas.size()));
  terms.areaGeometricMean = mean;
  terms.relativeAreas.clear();
  for (double a : areas) terms.relativeAreas.push_back(a / mean);
}

// The area factor comes first and the covariates multiply it: a = 4 with x = 0.5 gives 0.5, and a
// predictor of ln 2 brings it back to 1.
std::vector<double> extinction_area_factors(const ModelTerms& terms, unsigned patchCount) {
  std::vector<double> factors(patchCount, 1.0);
  if (terms.has_areas())
    for (unsigned i = 0; i < patchCount; ++i)
      factors[i] = area_extinction_factor(terms.relativeAreas[i], terms.extinctionExponent);
  const CovariateEffect& covariates = terms.covariates.of(CovariateTarget::kExtinction);
  if (covariates.present()) {
    VELQUORN_BUG_CHECK(covariates.predictor.size() == patchCount);
    for (unsigned i = 0; i < patchCount; ++i)
      factors[i] = covariate_extinction_factor(factors[i], covariates.predictor[i]);
  }
  return factors;
}

// Tells whether the terms exist, not whether they matter: with areas and x = 0 it is true although
// the area factors are all 1.
bool has_extinction_factors(const ModelTerms& terms) {
  return terms.has_areas() || terms.covariates.of(CovariateTarget::kExtinction).present();
}

// The cap at 1 comes after the division by r: e = 0.4 with factor 3 gives 1 at r = 1, but 0.6 at r
// = 2.
std::vector<double> patch_extinctions(const std::vector<double>& areaFactors, double e, double r) {
  std::vector<double> ep(areaFactors.size());
  for (std::size_t i = 0; i < ep.size(); ++i) ep[i] = patch_extinction(e, areaFactors[i], r);
  return ep;
}

// Exact comparison, because a caller then replaces the whole vector by one capped_extinction(e). A
// factor shared by all patches but different from 1 gives false; no patches gives true.
bool uniform_extinction(const std::vector<double>& areaFactors) {
  for (double a : areaFactors)
    if (a != 1.0) return false;
  return true;
}

// Row j belongs to the sending patch, so its whole row takes that patch's weight.
DoubleMatrix emigration_weighted(const DoubleMatrix& D, const ModelTerms& terms,
                                 unsigned patchCount) {
  DoubleMatrix weighted = D;
  if (!terms.has_areas() || terms.emigrationExponent == 0.0) return weighted;
  for (unsigned j = 0; j < patchCount; ++j) {
    const double w = emigration_weight(terms.relativeAreas[j], terms.emigrationExponent);
    for (std::size_t i = 0; i < D.columns(); ++i) weighted[j][i] = D[j][i] * w;
  }
  return weighted;
}

// The result borrows `source` and the quality array inside `terms`: both must outlive it, and the
// quality vector must not be reallocated meanwhile.
ColonisationPressure colonisation_pressure(const ModelTerms& terms, double colonisation, double r,
                                           const double* source) {
  ColonisationPressure pressure;
  pressure.source = source;
  if (!terms.covariates.quality.empty()) pressure.quality = terms.covariates.quality.data();
  pressure.form = terms.form;
  pressure.outside = terms.outside;
  if (terms.form == ColonisationForm::kSigmoid) {
    // Here `colonisation` is y, so r scales the connectivity alone: S = 2 and y = 2 give 0.5 at r
    // = 1, and 0.2 at r = 0.5.
    pressure.scale = r;
    pressure.halfSaturation = colonisation;
  } else {
    // c r, as the die-off programs have always multiplied it (r = 1: c to the bit).
    pressure.scale = r == 1.0 ? colonisation : colonisation * r;
  }
  return pressure;
}

namespace {

// `value` for each of the N patches, moved by `rule` with the patch's linear predictor where the
// terms have covariates on `target` (else `value` itself, to the bit).
template <class Value, class Rule>
std::vector<Value> moved_by_covariates(const ModelTerms& terms, CovariateTarget target, Value value,
                                       unsigned patchCount, Rule rule) {
  std::vector<Value> values(patchCount, value);
  const CovariateEffect& covariates = terms.covariates.of(target);
  if (!covariates.present()) return values;
  // The loop below reads one predictor per patch, so a shorter vector would be read past its end.
  VELQUORN_BUG_CHECK(covariates.predictor.size() == patchCount);
  for (unsigned i = 0; i < patchCount; ++i) values[i] = rule(value, covariates.predictor[i]);
  return values;
}

}  // namespace

// The year's own f is chosen first, then shifted on the logit scale: f = 0.5 with a predictor of
// ln 3 gives 0.75.
std::vector<double> patch_detections(const ModelTerms& terms, double f, unsigned t,
                                     unsigned patchCount) {
  return moved_by_covariates(terms, CovariateTarget::kDetection, detection_of_year(terms, f, t),
                             patchCount, patch_detection);
}

std::vector<float> first_year_priors(const ModelTerms& terms, float p, unsigned patchCount) {
  return moved_by_covariates(terms, CovariateTarget::kFirstYear, p, patchCount,
                             patch_first_year_prior);
}

std::vector<double> first_year_probabilities(const ModelTerms& terms, double p,
                                             unsigned patchCount) {
  return moved_by_covariates(terms, CovariateTarget::kFirstYear, p, patchCount,
                             patch_first_year_probability);
}

const char* form_name(ColonisationForm form) {
  switch (form) {
    case ColonisationForm::kExponential: return "exponential";
    case ColonisationForm::kSigmoid: return "sigmoid";
    case ColonisationForm::kLinear: break;
  }
  return "linear";
}

const char* order_name(EventOrder order) {
  return order == EventOrder::kSimultaneous ? "simultaneous" : "sequential";
}

// Matches the exact, case-sensitive word of form_name, and leaves *form untouched on failure. A
// new form must join this list as well as form_name to be readable.
bool parse_form(const std::string& word, ColonisationForm* form) {
  for (ColonisationForm f :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    if (word == form_name(f)) {
      *form = f;
      return true;
    }
  return false;
}

bool parse_order(const std::string& word, EventOrder* order) {
  for (EventOrder o : {EventOrder::kSequential, EventOrder::kSimultaneous})
    if (word == order_name(o)) {
      *order = o;
      return true;
    }
  return false;
}

}  // namespace velquorn

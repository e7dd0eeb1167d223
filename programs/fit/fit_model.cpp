#include "fit_model.hpp"

#include <utility>

#include "errors.hpp"
#include "model_rules.hpp"
#include "state_space.hpp"

namespace velquorn {

const char* const kFitParameterNames[kFitParameterCount] = {"e", "c", "f", "m", "p",
                                                            "x", "b", "y", "g"};

double& parameter(FitParameters& x, unsigned index) {
  if (index >= kYearDetectionIndex) {
    VELQUORN_BUG_CHECK(index - kYearDetectionIndex < x.fByYear.size());
    return x.fByYear[index - kYearDetectionIndex];
  }
  double* values[kFitParameterCount] = {&x.e, &x.c, &x.f, &x.m, &x.p, &x.x, &x.b, &x.y, &x.g};
  return *values[index];
}

double parameter(const FitParameters& x, unsigned index) {
  return parameter(const_cast<FitParameters&>(x), index);
}

std::string parameter_name(unsigned index) {
  if (index >= kYearDetectionIndex) return "f_" + std::to_string(index - kYearDetectionIndex);
  return kFitParameterNames[index];
}

bool probability_parameter(unsigned index) {
  return index == 0 || index == 2 || index == 4 || index == 8 || index >= kYearDetectionIndex;
}

FitModel::FitModel(SurveyData data, Landscape landscape, ModelTerms terms)
    : data_(std::move(data)), landscape_(std::move(landscape)), terms_(std::move(terms)) {
  // The calls' parameters carry these.
  terms_.extinctionExponent = terms_.emigrationExponent = terms_.outside = 0.0;
  terms_.detectionByYear.clear();
}

double FitModel::log_likelihood(const FitParameters& x) {
  // The estimators keep p in single precision; so does the fit, to give their cell's value.
  const float p = static_cast<float>(x.p);
  const bool newM = !m_ || *m_ != x.m, newB = !b_ || *b_ != x.b;
  const bool newF = !f_ || *f_ != x.f || fByYear_ != x.fByYear, newP = !p_ || *p_ != p;
  if (newM || newB || newF || newP) forward_.reset();
  if (newM || newB) {
    // Forgotten first, so that a landscape refused at this m is met again by the next call.
    pressures_.reset();
    b_.reset();
    if (newM) {
      m_.reset();
      dispersal_ = landscape_.dispersal_matrix(kernel_rate(x.m));
      m_ = x.m;
    }
    terms_.emigrationExponent = x.b;
    pressures_.emplace(emigration_weighted(*dispersal_, terms_, data_.patchCount),
                       data_.patchCount);
    b_ = x.b;
  }
  if (newF) {
    emissions_ = build_patch_emissions(data_, x.f, x.fByYear);
    f_ = x.f;
    fByYear_ = x.fByYear;
  }
  if (!forward_) {
    const std::vector<float> weights =
        first_year_weights_by_id(data_, p, FirstYearPrior::kEveryPatch);
    terms_.extinctionExponent = x.x;
    terms_.outside = x.g;
    forward_.emplace(*pressures_, *emissions_, weights, std::vector<unsigned char>{}, terms_);
    p_ = p;
    x_ = x.x;
    g_ = x.g;
  }
  if (*x_ != x.x) {
    forward_->set_extinction_exponent(x.x);
    x_ = terms_.extinctionExponent = x.x;
  }
  if (*g_ != x.g) {
    forward_->set_outside_colonisation(x.g);
    g_ = terms_.outside = x.g;
  }
  const double colonisation = terms_.form == ColonisationForm::kSigmoid ? x.y : x.c;
  return grid_cell_value(*forward_, 0.0, x.e, colonisation);
}

}  // namespace velquorn

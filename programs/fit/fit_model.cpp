#include "fit_model.hpp"

#include <utility>

#include "model_rules.hpp"
#include "state_space.hpp"

namespace velquorn {

const char* const kFitParameterNames[kFitParameterCount] = {"e", "c", "f", "m", "p"};

double& parameter(FitParameters& x, unsigned index) {
  double* values[kFitParameterCount] = {&x.e, &x.c, &x.f, &x.m, &x.p};
  return *values[index];
}

double parameter(const FitParameters& x, unsigned index) {
  return parameter(const_cast<FitParameters&>(x), index);
}

FitModel::FitModel(SurveyData data, Landscape landscape)
    : data_(std::move(data)), landscape_(std::move(landscape)) {}

double FitModel::log_likelihood(const FitParameters& x) {
  // The estimators keep p in single precision; so does the fit, to give their cell's value.
  const float p = static_cast<float>(x.p);
  const bool newM = !m_ || *m_ != x.m, newF = !f_ || *f_ != x.f, newP = !p_ || *p_ != p;
  if (newM || newF || newP) forward_.reset();
  if (newM) {
    pressures_.reset();
    pressures_.emplace(landscape_.dispersal_matrix(kernel_rate(x.m)), data_.patchCount);
    m_ = x.m;
  }
  if (newF) {
    emissions_ = build_patch_emissions(data_, x.f);
    f_ = x.f;
  }
  if (!forward_) {
    const std::vector<float> weights =
        first_year_weights_by_id(data_, p, FirstYearPrior::kEveryPatch);
    forward_.emplace(*pressures_, *emissions_, weights, std::vector<unsigned char>{});
    p_ = p;
  }
  return grid_cell_value(*forward_, 0.0, x.e, x.c);
}

}  // namespace velquorn

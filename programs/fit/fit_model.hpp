// The likelihood of the field data as a function of every model parameter (e, c, f, m, p), for the
// fit: the grid estimator's cell, rebuilt only in the parts a changed parameter touches.
#pragma once

#include <optional>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The five parameters on their natural scale, in the order the fit lists them.
struct FitParameters {
  double e = 0.0;    // extinction probability
  double c = 0.0;    // colonisation parameter
  double f = 1.0;    // detection probability of one survey
  double m = 400.0;  // mean dispersal distance (kernel exp(-distance / m)); 0: isolated patches
  double p = 0.5;    // first-year occupancy prior
};
constexpr unsigned kFitParameterCount = 5;
extern const char* const kFitParameterNames[kFitParameterCount];  // "e", "c", "f", "m", "p"
double& parameter(FitParameters& x, unsigned index);
double parameter(const FitParameters& x, unsigned index);

// ln L of the data, a probability of them: every patch's first-year prior is p, fixed or free
// (the screened estimator's first-year form). At p = 0.5 it is the VELQUORN_MPI cell without its
// table offset less N0 ln 2, N0 the patches surveyed in the first year, which the cell weighs 1
// in both states.
class FitModel {
 public:
  FitModel(SurveyData data, Landscape landscape);
  FitModel(const FitModel&) = delete;
  FitModel& operator=(const FitModel&) = delete;

  // -inf where the data are impossible. The dispersal pressures are recomputed only when m
  // changes, the detection factors only when f does, the first-year vector when f, m or p does.
  double log_likelihood(const FitParameters& x);
  const SurveyData& data() const { return data_; }
  const Landscape& landscape() const { return landscape_; }

 private:
  SurveyData data_;
  Landscape landscape_;
  std::optional<double> m_, f_;
  std::optional<float> p_;
  std::optional<PressureTable> pressures_;
  std::optional<PatchEmissions> emissions_;
  std::optional<StructuredForward> forward_;
};

}  // namespace velquorn

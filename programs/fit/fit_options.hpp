// The options of VELQUORN_fit: each parameter fixed or free within bounds, the method and its
// settings, the files; the space the optimiser and the sampler move in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fit_model.hpp"
#include "maximum_likelihood.hpp"
#include "mcmc.hpp"
#include "row_run.hpp"
#include "survey_data.hpp"

namespace velquorn {

struct ParameterOption {
  bool fixed = false, ranged = false;
  double value = 0.0, low = 0.0, high = 1.0;
};

struct FitOptions {
  SurveyModelOptions model;
  ParameterOption parameters[kFitParameterCount];
  bool logUniformM = false;
  bool maximumLikelihood = false;
  unsigned starts = 8;
  bool profileIntervals = true;  // ml: --intervals profile
  unsigned chains = 4;
  std::size_t warmup = 1000, samples = 2000;
  std::string drawsFile = "fit_draws.csv", summaryFile = "fit_summary.csv";
  unsigned checkDraws = 200;  // 0: no predictive check
  std::string checkFile;      // empty: no file of the check
  bool seedGiven = false;
  unsigned seed = 0;
  unsigned threads = 1;
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance: of the starts or chains
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
FitOptions parse_fit_options(int argc, char** argv);

// The free parameters within their bounds, and the fixed values.
FitSpace fit_space(const FitOptions& o);
// "e, c, f": the free parameters.
std::string free_names(const FitSpace& space);
// Every parameter as the sampler takes it, fixed or free under its prior.
std::vector<SampledParameter> sampled_parameters(const FitOptions& o);

}  // namespace velquorn

// The options of VELQUORN_fit: each parameter fixed or free within bounds, the model's further
// terms, the method and its settings, the files; the space the optimiser and the sampler move in.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fit_model.hpp"
#include "maximum_likelihood.hpp"
#include "mcmc.hpp"
#include "model_options.hpp"
#include "row_run.hpp"
#include "survey_data.hpp"

namespace velquorn {

struct ParameterOption {
  bool fixed = false, ranged = false;
  double value = 0.0, low = 0.0, high = 1.0;
};

// The detection of a survey: one f for every year, or one f per year fixed at the values of
// --detection-by-year LIST|FILE, or each free within --f-range (--detection-by-year free).
enum class YearDetection { kOne, kFixed, kFree };

struct FitOptions {
  SurveyModelOptions model;
  // --areas, --colonisation, --order, --rescue, --detection-by-year LIST|FILE, and the values of
  // -x, -b and -g, which fix those parameters.
  ModelTermsOptions terms;
  // e, c, f, m, p, x, b, y, g; with one f per year, f's holds the years' bounds, or says that
  // they are fixed.
  ParameterOption parameters[kFitParameterCount];
  YearDetection yearDetection = YearDetection::kOne;
  // The covariates' coefficients, one option for each parameter's (the order of kCovariateTargets):
  // free within --coefficient-range unless its --X-coefficients fix them.
  ParameterOption coefficients[kCovariateTargetCount];
  bool logUniformM = false;
  bool maximumLikelihood = false;
  bool latent = false;      // --method latent: the MCMC over the hidden states too
  bool autoMethod = false;  // --method auto: mcmc or latent, by the size of the isolated groups
  unsigned starts = 8;
  bool profileIntervals = true;  // ml: --intervals profile
  unsigned chains = 4;
  std::size_t warmup = 1000, samples = 2000;
  std::string drawsFile = "fit_draws.csv", summaryFile = "fit_summary.csv";
  std::string occupancyFile, lastStatesFile;  // latent: empty for none
  // mcmc: --comparison loo (WAIC and PSIS-LOO) or none, and --pointwise, the comparison's terms
  // at every kept draw (empty: no file).
  bool modelComparison = true;
  std::string pointwiseFile;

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

// Whether the model has the named parameter `index` (below kFitParameterCount): c but in the
// sigmoid form, f but with one f per year, x and b with areas, y in the sigmoid form, g fixed above
// 0 or free; e, m and p always.
bool has_parameter(const FitOptions& o, unsigned index);
// Every parameter of the model, fixed or free, in the fit's order: those of has_parameter, then
// the f of each of the `yearCount` years with one f per year, then every covariate's coefficient.
std::vector<unsigned> model_parameters(const FitOptions& o, unsigned yearCount);
// Whether any of the model's further terms is not at its default: areas, another form, the
// simultaneous order, g, one f per year, covariates.
bool extended_model(const FitOptions& o);

// The free parameters within their bounds, and the fixed values; `terms` are the run's
// (resolve_model_terms), whose detection by year gives the years' fixed f.
FitSpace fit_space(const FitOptions& o, const ModelTerms& terms, unsigned yearCount);
// "e, c, f": the free parameters.
std::string free_names(const FitSpace& space);
// Every parameter of the model as the sampler takes it, fixed or free under its prior, in the
// order of model_parameters.
std::vector<SampledParameter> sampled_parameters(const FitOptions& o, const FitSpace& space,
                                                 unsigned yearCount);

// Refuses (InputError naming the areas file) a free x or b, or one fixed above 0, when every patch
// has the same area: nothing then depends on it.
void check_fit_terms(const FitOptions& o, const ModelTerms& terms);
// The line for standard error that says the further terms and which of their parameters are free
// ("" for the model without them).
std::string fit_model_text(const FitOptions& o, const FitSpace& space, const ModelTerms& terms);
// The warnings of a year whose own f is free and where no patch has more than one survey.
std::vector<std::string> year_detection_warnings(const FitOptions& o, const SurveyData& data);
// The "key = value" lines of the draws file written to `drawsFile` that record the fixed terms
// (model_terms_keys without the free ones: the draws' columns hold those).
std::vector<std::pair<std::string, std::string>> fixed_model_keys(const FitOptions& o,
                                                                  const FitSpace& space,
                                                                  const ModelTerms& terms,
                                                                  const std::string& drawsFile);

}  // namespace velquorn

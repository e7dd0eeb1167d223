// The sites' covariates on the model's probabilities: for each of extinction, colonisation,
// detection and the first-year prior, its design (a standardised column per numeric covariate, a
// 0/1 column per level but the baseline of a text one), its coefficients, and each patch's linear
// predictor beta . u_i that the rules of model_rules.hpp turn into the patch's own probability.
#pragma once

#include <string>
#include <vector>

namespace velquorn {

// The four parameters that covariates move, in the order the options, the fit's columns and the
// recorded files list them.
enum class CovariateTarget { kExtinction, kColonisation, kDetection, kFirstYear };
constexpr unsigned kCovariateTargetCount = 4;
extern const CovariateTarget kCovariateTargets[kCovariateTargetCount];
// "extinction", "colonisation", "detection", "first-year": the options' words
// (--extinction-covariates) and the recorded files'.
const char* covariate_target_word(CovariateTarget target);
// "beta_e", "beta_c", "beta_f", "beta_p": the coefficients' names before a column's.
const char* coefficient_prefix(CovariateTarget target);

// A column of the patches file as a design takes it.
struct CovariateColumn {
  std::string name;
  bool numeric = true;
  double mean = 0.0, sd = 1.0;      // numeric: u = (value - mean) / sd
  std::vector<std::string> levels;  // text: levels[0] the baseline, an indicator for each other
};

// One parameter's covariates. Without any (no columns) the parameter is the same for every patch
// and nothing below is used.
struct CovariateEffect {
  std::vector<CovariateColumn> columns;  // in the order they were named
  // The design's columns: "elevation" for a numeric column, "habitat=pasture" for a level.
  std::vector<std::string> names;
  std::vector<double> design;        // patch by patch, names.size() values each
  std::vector<double> coefficients;  // one per design column
  std::vector<double> predictor;     // each patch's beta . u_i

  bool present() const { return !names.empty(); }
  std::size_t size() const { return names.size(); }
};

struct SiteCovariates {
  CovariateEffect effects[kCovariateTargetCount];
  // q_i = exp(beta_C . u_i) of each patch, with colonisation covariates (else empty).
  std::vector<double> quality;

  CovariateEffect& of(CovariateTarget target) { return effects[static_cast<unsigned>(target)]; }
  const CovariateEffect& of(CovariateTarget target) const {
    return effects[static_cast<unsigned>(target)];
  }
  bool any() const;
  // The coefficients of every parameter, extinction's first, in the order of coefficient_names.
  std::size_t coefficient_count() const;
  std::vector<double> all_coefficients() const;
  // "beta_e:elevation", "beta_c:habitat=pasture", ...
  std::vector<std::string> coefficient_names() const;
};

// Sets the coefficients of `target` (one per design column) and each patch's linear predictor
// from them; for colonisation each patch's quality q_i too.
void set_coefficients(SiteCovariates& covariates, CovariateTarget target,
                      const std::vector<double>& coefficients);
// Every parameter's at once, in the order of all_coefficients.
void set_all_coefficients(SiteCovariates& covariates, const std::vector<double>& coefficients);

// The covariates of the patches `patches` (indices into the landscape's), in that order: their
// rows of each design, predictor and quality, the columns' standardisation the landscape's.
SiteCovariates covariates_of_patches(const SiteCovariates& covariates,
                                     const std::vector<unsigned>& patches);

}  // namespace velquorn

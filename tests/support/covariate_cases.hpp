// Covariates on 3 patches for the tests of the likelihood against the sum over every hidden path:
// a numeric column (standardised values) and a three-level text column (two indicators) on each
// parameter alone, on all four together, and with the caps binding, as a table of cases.
#pragma once

#include <string>
#include <vector>

#include "field_data.hpp"
#include "model_terms.hpp"
#include "site_covariates.hpp"
#include "survey_fixture.hpp"

namespace velquorn {

// The data of the cases: 3 patches and 4 years with partial detection and unsurveyed patch-years
// (two in the first year, so the prior counts).
inline SurveyData covariate_case_data() {
  return make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                   {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
}

// The design columns every case draws from, one value per patch.
inline const std::vector<double> kElevation = {-1.1, 0.25, 0.85};
inline const std::vector<std::vector<double>> kHabitat = {{0, 0}, {1, 0}, {0, 1}};  // natural first

// One parameter's covariates as a design of its own, with coefficients; the predictor set.
inline void add_covariates(ModelTerms& terms, CovariateTarget target, bool numeric, bool text,
                           double scale) {
  CovariateEffect& effect = terms.covariates.of(target);
  effect = CovariateEffect{};
  std::vector<double> coefficients;
  if (numeric) {
    CovariateColumn column;
    column.name = "elevation";
    column.mean = 260.0, column.sd = 140.0;
    effect.columns.push_back(column);
    effect.names.push_back("elevation");
    coefficients.push_back(0.9 * scale);
  }
  if (text) {
    CovariateColumn column;
    column.name = "habitat";
    column.numeric = false;
    column.levels = {"natural", "pasture", "scrub"};
    effect.columns.push_back(column);
    effect.names.insert(effect.names.end(), {"habitat=pasture", "habitat=scrub"});
    coefficients.insert(coefficients.end(), {-0.7 * scale, 0.5 * scale});
  }
  for (unsigned i = 0; i < 3; ++i) {
    if (numeric) effect.design.push_back(kElevation[i]);
    if (text) effect.design.insert(effect.design.end(), kHabitat[i].begin(), kHabitat[i].end());
  }
  set_coefficients(terms.covariates, target, coefficients);
}

struct CovariateCase {
  const char* name;
  unsigned targets;  // a bit for each CovariateTarget
  bool numeric, text;
  double scale;  // of the coefficients
  double e, c;   // c is y in the sigmoid form
};

constexpr unsigned covariate_bit(CovariateTarget target) {
  return 1u << static_cast<unsigned>(target);
}
constexpr unsigned kExtinctionBit = covariate_bit(CovariateTarget::kExtinction);
constexpr unsigned kColonisationBit = covariate_bit(CovariateTarget::kColonisation);
constexpr unsigned kDetectionBit = covariate_bit(CovariateTarget::kDetection);
constexpr unsigned kFirstYearBit = covariate_bit(CovariateTarget::kFirstYear);
constexpr unsigned kEveryTarget = 15;

inline const std::vector<CovariateCase> kCovariateCases = {
    {"extinction, numeric", kExtinctionBit, true, false, 1.0, 0.35, 0.45},
    {"extinction, text", kExtinctionBit, false, true, 1.0, 0.35, 0.45},
    {"colonisation, numeric", kColonisationBit, true, false, 1.0, 0.35, 0.45},
    {"colonisation, text", kColonisationBit, false, true, 1.0, 0.35, 0.45},
    {"detection, numeric", kDetectionBit, true, false, 1.0, 0.35, 0.45},
    {"detection, text", kDetectionBit, false, true, 1.0, 0.35, 0.45},
    {"first year, numeric", kFirstYearBit, true, false, 1.0, 0.35, 0.45},
    {"first year, text", kFirstYearBit, false, true, 1.0, 0.35, 0.45},
    {"all four, both columns", kEveryTarget, true, true, 1.0, 0.35, 0.45},
    // e a^-x exp(beta_E . u_i) above 1 for the third patch, c q_i S_i above 1 for some targets.
    {"extinction capped", kExtinctionBit, true, true, 2.0, 0.8, 0.45},
    {"colonisation capped", kColonisationBit, true, true, 2.0, 0.35, 2.5},
};

inline ModelTerms with_case_covariates(ModelTerms terms, const CovariateCase& k) {
  for (CovariateTarget target : kCovariateTargets)
    if (k.targets & covariate_bit(target))
      add_covariates(terms, target, k.numeric, k.text, k.scale);
  return terms;
}

}  // namespace velquorn

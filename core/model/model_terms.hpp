// The terms of the model beyond a cell's e and c: patch areas with their exponents on extinction
// and emigration, the form of colonisation, colonisation from outside, the order of a year's
// events with the rescue effect, one detection probability per year, and the sites' covariates on
// extinction, colonisation, detection and the first-year prior. Every term's default gives the
// specified model to the bit.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"
#include "model_rules.hpp"
#include "pressure_table.hpp"
#include "site_covariates.hpp"

namespace velquorn {

struct ModelTerms {
  // a_i = A_i / A_gm, A_gm the geometric mean of the areas; empty: every patch 1.
  std::vector<double> relativeAreas;
  double areaGeometricMean = 1.0;   // A_gm, in the unit of the areas
  double extinctionExponent = 0.0;  // x: E_i = min(1, e a_i^(-x))
  double emigrationExponent = 0.0;  // b: S_i = sum over j != i of exp(-d_ij / m) a_j^b z_j
  ColonisationForm form = ColonisationForm::kLinear;
  double outside = 0.0;  // g
  EventOrder order = EventOrder::kSequential;
  bool rescue = false;  // R, in the simultaneous order
  // One f per year; empty: the run's one f.
  std::vector<double> detectionByYear;
  // The patches' covariates and their coefficients; none: every patch alike.
  SiteCovariates covariates;

  // Whether every term is at its default: the specified model.
  bool specified() const;
  bool has_areas() const { return !relativeAreas.empty(); }
};

// The relative areas a_i of `areas` (each above 0), and their geometric mean.
void set_relative_areas(ModelTerms& terms, const std::vector<double>& areas);

// Each of the N patches' factor on e: a_i^(-x) exp(beta_E . u_i) (all 1 without areas or with
// x = 0, and without extinction covariates).
std::vector<double> extinction_area_factors(const ModelTerms& terms, unsigned patchCount);
// Whether the patches' extinction factors can differ from 1: areas or extinction covariates.
bool has_extinction_factors(const ModelTerms& terms);
// Each patch's extinction probability for e and a die-off factor r.
std::vector<double> patch_extinctions(const std::vector<double>& areaFactors, double e,
                                      double r = 1.0);
// Whether every patch has the same extinction probability (its factors all equal 1).
bool uniform_extinction(const std::vector<double>& areaFactors);

// The matrix the connectivity sums over: row j of D (N rows, a source row N copied unweighted)
// times a_j^b. Without areas or with b = 0 it is D to the bit.
DoubleMatrix emigration_weighted(const DoubleMatrix& D, const ModelTerms& terms,
                                 unsigned patchCount);

// How the pressure sums become colonisation probabilities for the cell's colonisation parameter
// (c, or y in the sigmoid form) and a die-off factor r multiplying the pressure. With colonisation
// covariates it points at the terms' qualities, so `terms` must outlive it unchanged.
ColonisationPressure colonisation_pressure(const ModelTerms& terms, double colonisation,
                                           double r = 1.0, const double* source = nullptr);

// A colonisation pressure kept by a holder that may outlive the terms it came from (a filter's
// transition, a sampler's columns): the targets' qualities are copied beside it.
class HeldPressure {
 public:
  HeldPressure(const ModelTerms& terms, double colonisation)
      : quality_(terms.covariates.quality),
        pressure_(velquorn::colonisation_pressure(terms, colonisation)) {
    point();
  }
  HeldPressure(const HeldPressure& other) : quality_(other.quality_), pressure_(other.pressure_) {
    point();
  }
  HeldPressure& operator=(const HeldPressure& other) {
    quality_ = other.quality_;
    pressure_ = other.pressure_;
    point();
    return *this;
  }
  operator const ColonisationPressure&() const { return pressure_; }

 private:
  void point() { pressure_.quality = quality_.empty() ? nullptr : quality_.data(); }
  std::vector<double> quality_;
  ColonisationPressure pressure_;
};

// The detection probability of year t: the year's own, or the run's one f.
inline double detection_of_year(const ModelTerms& terms, double f, unsigned t) {
  return terms.detectionByYear.empty() ? f : terms.detectionByYear[t];
}
// Each of the N patches' detection probability in year t: the year's, moved by each patch's
// detection covariates where the terms have them (else the year's itself, with no round trip).
std::vector<double> patch_detections(const ModelTerms& terms, double f, unsigned t,
                                     unsigned patchCount);
// Each of the N patches' first-year prior: p, moved by each patch's first-year covariates where
// the terms have them (else p itself, to the bit).
std::vector<float> first_year_priors(const ModelTerms& terms, float p, unsigned patchCount);
// The same in double precision, for the simulations (p itself without first-year covariates).
std::vector<double> first_year_probabilities(const ModelTerms& terms, double p,
                                             unsigned patchCount);

// The name of a form and of an order, as the options and the recorded files write them, and back
// (false for another word).
const char* form_name(ColonisationForm form);
const char* order_name(EventOrder order);
bool parse_form(const std::string& word, ColonisationForm* form);
bool parse_order(const std::string& word, EventOrder* order);

}  // namespace velquorn

// The likelihood of the field data as a function of every model parameter (e, c, f, m, p and the
// further terms' x, b, y, g, one f per year and the covariates' coefficients), for the fit: the
// grid estimator's cell, rebuilt only in the parts a changed parameter touches.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "isolated_groups.hpp"
#include "leave_year_out.hpp"
#include "lone_patches.hpp"
#include "model_terms.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The parameters on their natural scale, in the order the fit lists them: the five of the model
// without further terms, then the further terms' (each at its neutral value where the model does
// not have it), then one detection probability per year, then the covariates' coefficients.
struct FitParameters {
  double e = 0.0;    // extinction probability
  double c = 0.0;    // colonisation parameter (unused in the sigmoid form)
  double f = 1.0;    // detection probability of one survey (unused with one f per year)
  double m = 400.0;  // mean dispersal distance (kernel exp(-distance / m)); 0: isolated patches
  double p = 0.5;    // first-year occupancy prior
  double x = 0.0;    // extinction exponent of the areas: E_i = min(1, e a_i^(-x))
  double b = 0.0;    // emigration exponent of the areas: a_j^b in the connectivity
  double y = 1.0;    // half-saturation of the sigmoid form, in c's place
  double g = 0.0;    // colonisation from outside the network
  std::vector<double> fByYear = {};  // one f per year; empty: f in every year
  // beta_e, beta_c, beta_f, beta_p one after another, in the order of
  // SiteCovariates::all_coefficients; empty without covariates.
  std::vector<double> coefficients = {};
};
// The named parameters e, c, f, m, p, x, b, y, g; index kFitParameterCount + t is year t's f, and
// kCoefficientIndex + j coefficient j (far above any year's).
constexpr unsigned kFitParameterCount = 9;
extern const char* const kFitParameterNames[kFitParameterCount];
constexpr unsigned kYearDetectionIndex = kFitParameterCount;
constexpr unsigned kCoefficientIndex = 1u << 24;
inline unsigned year_detection_index(unsigned year) { return kYearDetectionIndex + year; }
inline unsigned coefficient_index(unsigned j) { return kCoefficientIndex + j; }
inline bool is_coefficient(unsigned index) { return index >= kCoefficientIndex; }
double& parameter(FitParameters& x, unsigned index);
double parameter(const FitParameters& x, unsigned index);
// "e" .. "g", "f_3" for year 3's f, and coefficient j's name among `coefficientNames`.
std::string parameter_name(unsigned index, const std::vector<std::string>& coefficientNames = {});
// Whether a parameter is a probability (e, f, p, g and each year's f), whose bounds 0 and 1 are
// the model's own.
bool probability_parameter(unsigned index);
// Every value of x in one row, the named ones, the years' f and the coefficients; and a row back
// into an x whose years' f and coefficients have their sizes.
std::vector<double> parameter_values(const FitParameters& x);
void set_parameter_values(FitParameters& x, const double* values);

// Refuses (InputError naming `file`) a group of more patches than the exact computation takes, or
// every group's recursion held at once (pressure table and 4 vectors over its states, the
// simultaneous order's work beside them; the groups of one patch need next to nothing) where the
// processes of this machine cannot hold them.
void require_fit_group_memory(const std::string& file, const IsolatedGroups& groups,
                              const ModelTerms& terms);

// ln L of the data, a probability of them: every patch's first-year prior is p, fixed or free
// (the screened estimator's first-year form). At p = 0.5 with the model's further terms at their
// defaults it is the VELQUORN_MPI cell without its table offset less N0 ln 2, N0 the patches
// surveyed in the first year, which the cell weighs 1 in both states. Where the connectivity at
// the call's m and b splits the patches into isolated groups, ln L is the sum of the groups', each
// over its own states, and the groups of one patch by their two-state recursion (LonePatches).
class FitModel {
 public:
  // `terms` gives the areas, the form of colonisation, the order of events and the rescue effect;
  // x, b, g and the detection by year come from each call's parameters.
  // `dataFile` names the data in a refusal.
  FitModel(SurveyData data, Landscape landscape, ModelTerms terms = {},
           std::string dataFile = "the field data");
  FitModel(const FitModel&) = delete;
  FitModel& operator=(const FitModel&) = delete;

  // -inf where the data are impossible. Each part is rebuilt only when a parameter it depends on
  // changes: the dispersal matrix with m, the (weighted) pressures with m or b, the detection
  // factors with f, the years' f or beta_f, the first-year vector with any of these, p or beta_p;
  // x and beta_e give only the patches' extinction factors, beta_c only their qualities, and y
  // and g only the pressure of the call. The groups are
  // found again with m or b; a split not met before checks this process's memory for its groups
  // (InputError naming the data when it cannot hold them).
  double log_likelihood(const FitParameters& x);
  const SurveyData& data() const { return data_; }
  const Landscape& landscape() const { return landscape_; }
  const ModelTerms& terms() const { return terms_; }
  // The groups of the last call's connectivity (one group before the first call).
  const IsolatedGroups& groups() const { return groups_; }
  // ln L of each of those groups in the last call, in their order (that of their first patch):
  // the terms that ln L sums, to rounding; the one value of ln L where the patches do not split.
  std::vector<double> group_log_likelihoods() const;
  // ln p(year t's data | the other years' data) at x for each year t, summed over the groups
  // (LeaveYearOut, and the lone patches' own): these do not sum to ln L. Holds a vector of 2^n
  // doubles a year for the largest group of n patches (year_terms_bytes). With atLastCall, the
  // last log_likelihood was at x, and its parts are taken as it left them.
  std::vector<double> year_terms(const FitParameters& x, bool atLastCall = false);
  static double year_terms_bytes(unsigned largestGroup, unsigned years, const ModelTerms& terms) {
    return LeaveYearOut::work_bytes(largestGroup, years, terms);
  }

 private:
  // The recursion of some patches (all, or one group of several), with the parts it is built on.
  struct Part {
    Part(SurveyData partData, ModelTerms partTerms, std::vector<unsigned> partPatches);
    SurveyData data;
    ModelTerms terms;
    std::vector<unsigned> patches;  // empty: every patch
    std::optional<PressureTable> pressures;
    std::optional<PatchEmissions> emissions;
    std::optional<StructuredForward> forward;
  };
  void split_into(const IsolatedGroups& groups);

  SurveyData data_;
  Landscape landscape_;
  ModelTerms terms_;
  std::string dataFile_;
  std::optional<double> m_, b_, f_, x_, g_;
  std::vector<double> fByYear_;
  std::optional<std::vector<double>> coefficients_;
  std::optional<float> p_;
  std::optional<DoubleMatrix> dispersal_;
  IsolatedGroups groups_;
  std::vector<std::unique_ptr<Part>> parts_;  // in the order of their first patch
  std::optional<LonePatches> lone_;           // the groups of one patch, where there are any
  std::vector<double> partValues_;            // each part's ln L in the last call
  LeaveYearOut yearOut_;
};

}  // namespace velquorn

/*
 * Evaluates the log-likelihood of the survey data at a full parameter set and reuses what the
 * previous call built. A call compares each parameter with its stored copy, then refreshes in
 * dependency order: dispersal matrix, isolated groups, pressures, emissions, and last the forward
 * recursions. Groups of several patches each have a Part, while groups of one patch share a single
 * LonePatches object. The per-group values and the year-by-year terms are read from the state that
 * log_likelihood leaves behind, so they describe its last call. The free functions above the class
 * map parameter indices and flat rows of values to the fields of FitParameters.
 */
#include "fit_model.hpp"

#include <algorithm>
#include <utility>

#include "errors.hpp"
#include "memory.hpp"
#include "model_memory.hpp"
#include "model_rules.hpp"
#include "state_space.hpp"

namespace velquorn {

// The order is shared with the pointer table in parameter() and with the literal indices in
// probability_parameter(), where 0 is e, 2 is f, 4 is p and 8 is g; change all three together.
const char* const kFitParameterNames[kFitParameterCount] = {"e", "c", "f", "m", "p",
                                                            "x", "b", "y", "g"};

double& parameter(FitParameters& x, unsigned index) {
  // Coefficients must be tested first, because their indices also exceed kYearDetectionIndex.
  // Index 11 is fByYear[2], while 1 << 24 is coefficient 0.
  if (is_coefficient(index)) {
    VELQUORN_BUG_CHECK(index - kCoefficientIndex < x.coefficients.size());
    return x.coefficients[index - kCoefficientIndex];
  }
  if (index >= kYearDetectionIndex) {
    VELQUORN_BUG_CHECK(index - kYearDetectionIndex < x.fByYear.size());
    return x.fByYear[index - kYearDetectionIndex];
  }
  double* values[kFitParameterCount] = {&x.e, &x.c, &x.f, &x.m, &x.p, &x.x, &x.b, &x.y, &x.g};
  return *values[index];
}

double parameter(const FitParameters& x, unsigned index) {
  // The cast is harmless because the other overload only forms a reference, and the value is
  // copied out without a write.
  return parameter(const_cast<FitParameters&>(x), index);
}

std::string parameter_name(unsigned index, const std::vector<std::string>& coefficientNames) {
  if (is_coefficient(index)) {
    VELQUORN_BUG_CHECK(index - kCoefficientIndex < coefficientNames.size());
    return coefficientNames[index - kCoefficientIndex];
  }
  if (index >= kYearDetectionIndex) return "f_" + std::to_string(index - kYearDetectionIndex);
  return kFitParameterNames[index];
}

bool probability_parameter(unsigned index) {
  return index == 0 || index == 2 || index == 4 || index == 8 ||
         (index >= kYearDetectionIndex && !is_coefficient(index));
}

// A position in this row equals the parameter index only up to the last year. With 3 years and 2
// coefficients the row has 14 values, and coefficient 0 sits at position 12, not at
// kCoefficientIndex.
std::vector<double> parameter_values(const FitParameters& x) {
  std::vector<double> values;
  for (unsigned k = 0; k < kFitParameterCount; ++k) values.push_back(parameter(x, k));
  values.insert(values.end(), x.fByYear.begin(), x.fByYear.end());
  values.insert(values.end(), x.coefficients.begin(), x.coefficients.end());
  return values;
}

// Reads exactly 9 + fByYear.size() + coefficients.size() values through a bare pointer, so the
// caller must size both vectors and the row beforehand.
void set_parameter_values(FitParameters& x, const double* values) {
  for (unsigned k = 0; k < kFitParameterCount; ++k) parameter(x, k) = *values++;
  for (double& f : x.fByYear) f = *values++;
  for (double& beta : x.coefficients) beta = *values++;
}

FitModel::FitModel(SurveyData data, Landscape landscape, ModelTerms terms, std::string dataFile)
    : data_(std::move(data)),
      landscape_(std::move(landscape)),
      terms_(std::move(terms)),
      dataFile_(std::move(dataFile)) {
  // The calls' parameters carry these.
  terms_.extinctionExponent = terms_.emigrationExponent = terms_.outside = 0.0;
  terms_.detectionByYear.clear();
  groups_.patchCount = data_.patchCount;
  // One group of all patches stands in until the first call. parts_ stays empty, which is what
  // makes that call run split_into even if the patches turn out not to split.
  groups_.members.emplace_back();
  for (unsigned i = 0; i < data_.patchCount; ++i) groups_.members[0].push_back(i);
}

void require_fit_group_memory(const std::string& file, const IsolatedGroups& groups,
                              const ModelTerms& terms) {
  refuse_oversized_group(file, groups);
  double bytes = 0.0;
  for (const std::vector<unsigned>& group : groups.members)
    if (group.size() > 1)
      bytes += isolated_group_bytes(static_cast<unsigned>(group.size()), 4, terms);
  require_memory(bytes, file + ": " + isolated_groups_text(groups) +
                            ", each group's pressure table and 4 vectors over its states" +
                            (terms.order == EventOrder::kSimultaneous
                                 ? " and the work of the simultaneous order"
                                 : ""));
}

FitModel::Part::Part(SurveyData partData, ModelTerms partTerms, std::vector<unsigned> partPatches)
    : data(std::move(partData)), terms(std::move(partTerms)), patches(std::move(partPatches)) {}

// New parts hold only data, terms and patch numbers; the caller must still fill pressures,
// emissions and forward. Should the memory check throw, parts_ and lone_ are left empty, so the
// next call comes back here although groups_ already matches.
void FitModel::split_into(const IsolatedGroups& groups) {
  parts_.clear();
  lone_.reset();
  groups_ = groups;
  if (!groups.splits()) {
    // An empty patch list marks the part that covers everything, for which log_likelihood uses the
    // whole weighted matrix.
    parts_.push_back(std::make_unique<Part>(data_, terms_, std::vector<unsigned>{}));
    return;
  }
  // The whole landscape's computation was checked before the run; a split is checked as it is met.
  require_fit_group_memory(dataFile_, groups, terms_);
  // Both kinds keep the order of groups.members. Groups {0,2}, {1}, {3,4} give parts 0 and 1 and
  // the lone patch 1; group_log_likelihoods relies on this.
  std::vector<unsigned> lone;
  for (const std::vector<unsigned>& group : groups.members) {
    if (group.size() == 1) {
      lone.push_back(group[0]);
      continue;
    }
    parts_.push_back(std::make_unique<Part>(group_survey_data(data_, group),
                                            group_model_terms(terms_, group), group));
  }
  if (!lone.empty()) lone_.emplace(group_survey_data(data_, lone), group_model_terms(terms_, lone));
}

double FitModel::log_likelihood(const FitParameters& x) {
  // The estimators keep p in single precision; so does the fit, to give their cell's value.
  const float p = static_cast<float>(x.p);
  // An empty optional counts as changed, so the first call builds everything.
  const bool newM = !m_ || *m_ != x.m, newB = !b_ || *b_ != x.b;
  bool newF = !f_ || *f_ != x.f || fByYear_ != x.fByYear, newP = !p_ || *p_ != p;
  // Each parameter's coefficients, and whether they changed: beta_f moves the detection factors
  // and beta_p the first-year weights, which are rebuilt; beta_e and beta_c are set below.
  std::vector<double> beta[kCovariateTargetCount];
  bool newBeta[kCovariateTargetCount] = {};
  if (terms_.covariates.any()) {
    VELQUORN_BUG_CHECK(x.coefficients.size() == terms_.covariates.coefficient_count());
    // The row is cut into one slice per target. Sizes 1, 0, 2, 1 give slices starting at 0, 1, 1
    // and 3; an empty slice never counts as changed.
    std::size_t at = 0;
    for (CovariateTarget target : kCovariateTargets) {
      const auto k = static_cast<unsigned>(target);
      const auto first = x.coefficients.begin() + static_cast<long>(at);
      const std::size_t size = terms_.covariates.of(target).size();
      beta[k].assign(first, first + static_cast<long>(size));
      newBeta[k] = size > 0 &&
                   (!coefficients_ || !std::equal(first, first + static_cast<long>(size),
                                                  coefficients_->begin() + static_cast<long>(at)));
      at += size;
    }
    // This comes before split_into, which copies terms_ into new parts, and before the emissions
    // and first-year weights are built from each part's terms.
    if (!coefficients_ || *coefficients_ != x.coefficients) {
      set_all_coefficients(terms_.covariates, x.coefficients);
      for (const std::unique_ptr<Part>& part : parts_)
        set_all_coefficients(part->terms.covariates, x.coefficients);
    }
    newF = newF || newBeta[static_cast<unsigned>(CovariateTarget::kDetection)];
    newP = newP || newBeta[static_cast<unsigned>(CovariateTarget::kFirstYear)];
  }
  const bool rebuild = newM || newB || newF || newP;
  // The recursions are built from the pressures and emissions, so they are dropped before either
  // is replaced.
  if (rebuild)
    for (const std::unique_ptr<Part>& part : parts_) part->forward.reset();
  if (newM || newB) {
    // Forgotten first, so that a landscape refused at this m is met again by the next call.
    for (const std::unique_ptr<Part>& part : parts_) part->pressures.reset();
    b_.reset();
    if (newM) {
      m_.reset();
      dispersal_ = landscape_.dispersal_matrix(kernel_rate(x.m));
      // Recorded as soon as the matrix is complete. If the split below is refused, b_ is still
      // empty, so a repeat at the same m redoes the groups but not the matrix.
      m_ = x.m;
    }
    terms_.emigrationExponent = x.b;
    const DoubleMatrix weighted = emigration_weighted(*dispersal_, terms_, data_.patchCount);
    const IsolatedGroups groups = find_isolated_groups(weighted, data_.patchCount);
    // The first test catches the first call and a split that was refused. With unchanged groups
    // the parts stay and only their pressures are replaced.
    if ((parts_.empty() && !lone_) || groups.members != groups_.members) {
      split_into(groups);
      // Every part of the new groups is still to be built.
      newF = newP = true;
    }
    for (const std::unique_ptr<Part>& part : parts_) {
      part->terms.emigrationExponent = x.b;
      if (part->patches.empty())
        part->pressures.emplace(weighted, data_.patchCount);
      else
        part->pressures.emplace(group_connectivity(weighted, data_.patchCount, part->patches),
                                part->data.patchCount);
    }
    b_ = x.b;
  }
  // The lone patches made by a new split above have the terms' coefficients already.
  if (lone_)
    for (CovariateTarget target : kCovariateTargets)
      if (newBeta[static_cast<unsigned>(target)])
        lone_->set_coefficients(target, beta[static_cast<unsigned>(target)]);
  if (newF) {
    for (const std::unique_ptr<Part>& part : parts_) {
      part->terms.detectionByYear = x.fByYear;
      part->emissions = build_patch_emissions(part->data, x.f, part->terms);
    }
    if (lone_) lone_->set_detection(x.f, x.fByYear);
    f_ = x.f;
    fByYear_ = x.fByYear;
  }
  // newP is also true after a new split, so a fresh lone_ receives its prior here.
  if (newP && lone_) lone_->set_first_year(p, FirstYearPrior::kEveryPatch);
  if (rebuild) {
    for (const std::unique_ptr<Part>& part : parts_) {
      const std::vector<float> weights = first_year_weights_by_id(
          part->data, first_year_priors(part->terms, p, part->data.patchCount),
          FirstYearPrior::kEveryPatch);
      // x and g must be in the terms before the recursion is constructed: x_ and g_ are set to
      // match below, so the separate updates after this block are then skipped.
      part->terms.extinctionExponent = x.x;
      part->terms.outside = x.g;
      part->forward.emplace(*part->pressures, *part->emissions, weights,
                            std::vector<unsigned char>{}, part->terms);
    }
    if (lone_) {
      lone_->set_extinction_exponent(x.x);
      lone_->set_outside_colonisation(x.g);
    }
    p_ = p;
    x_ = terms_.extinctionExponent = x.x;
    g_ = terms_.outside = x.g;
  }
  // Dereferencing x_ and g_ is valid because the first call always rebuilds and sets them. A
  // change in x or g alone updates the existing recursions in place.
  if (*x_ != x.x) {
    for (const std::unique_ptr<Part>& part : parts_) part->forward->set_extinction_exponent(x.x);
    if (lone_) lone_->set_extinction_exponent(x.x);
    x_ = terms_.extinctionExponent = x.x;
  }
  if (*g_ != x.g) {
    for (const std::unique_ptr<Part>& part : parts_) part->forward->set_outside_colonisation(x.g);
    if (lone_) lone_->set_outside_colonisation(x.g);
    g_ = terms_.outside = x.g;
  }
  // A recursion built above took its terms' coefficients; one kept takes the new ones.
  if (!rebuild)
    for (CovariateTarget target : {CovariateTarget::kExtinction, CovariateTarget::kColonisation})
      if (newBeta[static_cast<unsigned>(target)])
        for (const std::unique_ptr<Part>& part : parts_)
          part->forward->set_coefficients(target, beta[static_cast<unsigned>(target)]);
  if (terms_.covariates.any()) coefficients_ = x.coefficients;
  // e and this value are not cached but passed to every evaluation, so a step in e alone skips all
  // the rebuilding above.
  const double colonisation = terms_.form == ColonisationForm::kSigmoid ? x.y : x.c;
  partValues_.clear();
  if (!groups_.splits()) {
    partValues_.push_back(grid_cell_value(*parts_[0]->forward, 0.0, x.e, colonisation));
    return partValues_[0];
  }
  // Every group, even after one found its data impossible, so that a NaN is never hidden.
  double sum = lone_ ? lone_->log_likelihood(x.e, colonisation) : 0.0;
  for (const std::unique_ptr<Part>& part : parts_) {
    partValues_.push_back(grid_cell_value(*part->forward, 0.0, x.e, colonisation));
    sum += partValues_.back();
  }
  return sum;
}

std::vector<double> FitModel::group_log_likelihoods() const {
  if (!groups_.splits()) return partValues_;
  std::vector<double> values;
  // Two counters walk the two stores in step with the groups: {0,2}, {1}, {3,4} read
  // partValues_[0], lone value 0, then partValues_[1].
  std::size_t part = 0, lone = 0;
  for (const std::vector<unsigned>& group : groups_.members)
    values.push_back(group.size() == 1 ? lone_->patch_log_likelihoods()[lone++]
                                       : partValues_[part++]);
  return values;
}

std::vector<double> FitModel::year_terms(const FitParameters& x, bool atLastCall) {
  // The parts at x, each kept as the likelihood builds it.
  if (!atLastCall) log_likelihood(x);
  const double colonisation = terms_.form == ColonisationForm::kSigmoid ? x.y : x.c;
  const float p = static_cast<float>(x.p);
  std::vector<double> terms(data_.yearCount, 0.0);
  for (const std::unique_ptr<Part>& part : parts_) {
    // A copy is adjusted because part->terms keeps the x and g of the last rebuild: later changes
    // to them go straight to the recursion.
    ModelTerms partTerms = part->terms;
    partTerms.extinctionExponent = x.x;
    partTerms.outside = x.g;
    yearOut_.add_terms(*part->pressures, *part->emissions,
                       first_year_weights_by_id(
                           part->data, first_year_priors(part->terms, p, part->data.patchCount),
                           FirstYearPrior::kEveryPatch),
                       partTerms, x.e, colonisation, terms);
  }
  if (lone_) lone_->add_year_terms(x.e, colonisation, terms);
  return terms;
}

}  // namespace velquorn

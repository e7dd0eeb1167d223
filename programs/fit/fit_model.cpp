#include "fit_model.hpp"

#include <utility>

#include "errors.hpp"
#include "memory.hpp"
#include "model_memory.hpp"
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

FitModel::FitModel(SurveyData data, Landscape landscape, ModelTerms terms, std::string dataFile)
    : data_(std::move(data)),
      landscape_(std::move(landscape)),
      terms_(std::move(terms)),
      dataFile_(std::move(dataFile)) {
  // The calls' parameters carry these.
  terms_.extinctionExponent = terms_.emigrationExponent = terms_.outside = 0.0;
  terms_.detectionByYear.clear();
  groups_.patchCount = data_.patchCount;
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

void FitModel::split_into(const IsolatedGroups& groups) {
  parts_.clear();
  lone_.reset();
  groups_ = groups;
  if (!groups.splits()) {
    parts_.push_back(std::make_unique<Part>(data_, terms_, std::vector<unsigned>{}));
    return;
  }
  // The whole landscape's computation was checked before the run; a split is checked as it is met.
  require_fit_group_memory(dataFile_, groups, terms_);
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
  const bool newM = !m_ || *m_ != x.m, newB = !b_ || *b_ != x.b;
  bool newF = !f_ || *f_ != x.f || fByYear_ != x.fByYear, newP = !p_ || *p_ != p;
  const bool rebuild = newM || newB || newF || newP;
  if (rebuild)
    for (const std::unique_ptr<Part>& part : parts_) part->forward.reset();
  if (newM || newB) {
    // Forgotten first, so that a landscape refused at this m is met again by the next call.
    for (const std::unique_ptr<Part>& part : parts_) part->pressures.reset();
    b_.reset();
    if (newM) {
      m_.reset();
      dispersal_ = landscape_.dispersal_matrix(kernel_rate(x.m));
      m_ = x.m;
    }
    terms_.emigrationExponent = x.b;
    const DoubleMatrix weighted = emigration_weighted(*dispersal_, terms_, data_.patchCount);
    const IsolatedGroups groups = find_isolated_groups(weighted, data_.patchCount);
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
  if (newF) {
    for (const std::unique_ptr<Part>& part : parts_)
      part->emissions = build_patch_emissions(part->data, x.f, x.fByYear);
    if (lone_) lone_->set_detection(x.f, x.fByYear);
    f_ = x.f;
    fByYear_ = x.fByYear;
  }
  if (newP && lone_) lone_->set_first_year(p, FirstYearPrior::kEveryPatch);
  if (rebuild) {
    for (const std::unique_ptr<Part>& part : parts_) {
      const std::vector<float> weights =
          first_year_weights_by_id(part->data, p, FirstYearPrior::kEveryPatch);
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
    ModelTerms partTerms = part->terms;
    partTerms.extinctionExponent = x.x;
    partTerms.outside = x.g;
    yearOut_.add_terms(*part->pressures, *part->emissions,
                       first_year_weights_by_id(part->data, p, FirstYearPrior::kEveryPatch),
                       partTerms, x.e, colonisation, terms);
  }
  if (lone_) lone_->add_year_terms(x.e, colonisation, terms);
  return terms;
}

}  // namespace velquorn

/*
 * Computes the factors of the complete-data likelihood at one set of parameters, and keeps the
 * hidden states with the connectivity their sources give. set_parameters compares the new
 * parameters with the last ones and rebuilds the kernel, extinctions and detection factors only
 * where they changed; the likelihood functions then read factors and states without altering
 * either. The states hold a sum and a count of contributing sources for each patch-year, adjusted
 * in place when one source appears or vanishes. Those sums belong to one kernel, so after a change
 * of kernel they need rebuild_sums. Impossible states give minus infinity, not an error.
 */
#include "latent_states.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "errors.hpp"
#include "model_rules.hpp"

namespace velquorn {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// log of a probability and of its complement, each as the factor of an event that happened.
double log_of(double probability) { return std::log(probability); }
// log1p keeps the precision that 1 - p loses for a small p: at 1e-20, log(1 - p) would round to 0
// where this gives -1e-20.
double log_of_complement(double probability) { return std::log1p(-probability); }

}  // namespace

LatentModel::LatentModel(SurveyData data, Landscape landscape, ModelTerms terms)
    : data_(std::move(data)), landscape_(std::move(landscape)), terms_(std::move(terms)) {
  // The parameters carry these.
  terms_.extinctionExponent = terms_.emigrationExponent = terms_.outside = 0.0;
  terms_.detectionByYear.clear();
}

// Fills kernel_ for x_.m and the exponent in terms_, so both must hold the new values first. The
// row test rejects the spare while it is still unfilled. A swap leaves the spare with whatever
// kernel_ held, and the caller then overwrites it.
void LatentModel::build_kernel() {
  if (spareM_ == x_.m && spareB_ == x_.b && spareKernel_.rows() == data_.patchCount) {
    std::swap(kernel_, spareKernel_);
  } else {
    kernel_ = emigration_weighted(landscape_.dispersal_matrix(kernel_rate(x_.m)), terms_,
                                  data_.patchCount);
  }
}

void LatentModel::set_parameters(const FitParameters& x) {
  const unsigned N = data_.patchCount, Y = data_.yearCount;
  const bool newKernel = !set_ || x.m != x_.m || x.b != x_.b;
  // The coefficients of each parameter that changed, set in the terms' covariates.
  bool moved[kCovariateTargetCount] = {false, false, false, false};
  // The coefficients of all targets lie in one flat vector in the order of kCovariateTargets. With
  // sizes 2, 0 and 1 for the first three, their slices start at 0, 2 and 2, and the fourth at 3.
  if (terms_.covariates.any() && (!set_ || x.coefficients != x_.coefficients)) {
    std::size_t at = 0;
    for (CovariateTarget target : kCovariateTargets) {
      const std::size_t size = terms_.covariates.of(target).size();
      const auto from = x.coefficients.begin() + static_cast<std::ptrdiff_t>(at);
      const std::vector<double> coefficients(from, from + static_cast<std::ptrdiff_t>(size));
      if (size > 0 && (!set_ || coefficients != terms_.covariates.of(target).coefficients)) {
        set_coefficients(terms_.covariates, target, coefficients);
        moved[static_cast<unsigned>(target)] = true;
      }
      at += size;
    }
  }
  const bool newExtinction = !set_ || x.e != x_.e || x.x != x_.x ||
                             moved[static_cast<unsigned>(CovariateTarget::kExtinction)];
  const bool newDetection = !set_ || x.f != x_.f || x.fByYear != x_.fByYear ||
                            moved[static_cast<unsigned>(CovariateTarget::kDetection)];
  const double oldM = x_.m, oldB = x_.b;
  const bool hadKernel = set_;
  x_ = x;
  terms_.extinctionExponent = x.x;
  terms_.emigrationExponent = x.b;
  terms_.outside = x.g;
  terms_.detectionByYear = x.fByYear;
  if (newKernel) {
    // Moving m from 400 to 500 and back shows the exchange: the first change builds 500 and keeps
    // 400 as the spare, the second swaps 400 in and keeps 500.
    DoubleMatrix previous = std::move(kernel_);
    build_kernel();
    if (hadKernel) {
      spareKernel_ = std::move(previous);
      spareM_ = oldM;
      spareB_ = oldB;
    }
    // The largest connectivity a patch can have (every other patch a source), and the largest
    // contribution one source gives each patch.
    largestConnectivity_ = 0.0;
    largestConnectivities_.assign(N, 0.0);
    largestContribution_.assign(N, 0.0);
    for (unsigned i = 0; i < N; ++i) {
      double total = 0.0;
      for (unsigned j = 0; j < N; ++j) {
        total += kernel_[j][i];
        largestContribution_[i] = std::max(largestContribution_[i], kernel_[j][i]);
      }
      largestConnectivity_ = std::max(largestConnectivity_, total);
      largestConnectivities_[i] = total;
    }
  }
  if (newExtinction) {
    extinction_ = patch_extinctions(extinction_area_factors(terms_, N), x.e);
    logSurvival_.resize(N);
    logExtinction_.resize(N);
    for (unsigned i = 0; i < N; ++i) {
      logSurvival_[i] = std::log1p(-extinction_[i]);
      logExtinction_[i] = std::log(extinction_[i]);
    }
  }
  if (newDetection) {
    emissions_.clear();
    const bool byPatch = terms_.covariates.of(CovariateTarget::kDetection).present();
    for (unsigned t = 0; t < Y; ++t)
      emissions_.push_back(
          byPatch ? year_patch_terms(data_.detections, data_.surveys, static_cast<int>(t), N,
                                     patch_detections(terms_, x.f, t, N).data())
                  : year_patch_terms(data_.detections, data_.surveys, static_cast<int>(t), N,
                                     detection_of_year(terms_, x.f, t)));
  }
  pressure_ = colonisation_pressure(terms_, terms_.form == ColonisationForm::kSigmoid ? x.y : x.c);
  // colonisation() points at a target's own quality.
  pressure_.quality = nullptr;
  // Without qualities the patch index is ignored, so one test at the largest connectivity of the
  // landscape serves every patch. With them, a patch with less connectivity but a higher quality
  // may reach 1 first, so each is tested at its own largest.
  if (terms_.covariates.quality.empty()) {
    reachesOne_ = colonisation(0, largestConnectivity_) == 1.0;
  } else {
    reachesOne_ = false;
    for (unsigned i = 0; i < N && !reachesOne_; ++i)
      reachesOne_ = colonisation(i, largestConnectivities_[i]) == 1.0;
  }
  const float p = static_cast<float>(x.p);
  firstLog_[0] = std::log(static_cast<double>(first_year_factor(false, p)));
  firstLog_[1] = std::log(static_cast<double>(first_year_factor(true, p)));
  if (terms_.covariates.of(CovariateTarget::kFirstYear).present()) {
    // In double precision: no recursion of the grid's to agree with to the bit here.
    const std::vector<double> priors = first_year_probabilities(terms_, x.p, N);
    // Patch i has its empty value at 2 i and its occupied one at 2 i + 1, as first_year_log reads
    // them; patch 3 uses 6 and 7.
    firstLogByPatch_.resize(2 * std::size_t{N});
    for (unsigned i = 0; i < N; ++i) {
      firstLogByPatch_[2 * std::size_t{i}] = std::log1p(-priors[i]);
      firstLogByPatch_[2 * std::size_t{i} + 1] = std::log(priors[i]);
    }
  }
  set_ = true;
}

// Every patch starts empty, for which sums and counts of 0 are already right. Values lie year
// after year: patch i of year t is at t * patchCount + i.
LatentStates::LatentStates(unsigned patchCount, unsigned yearCount, bool sequential)
    : n_(patchCount),
      years_(yearCount),
      sequential_(sequential),
      z_(std::size_t{patchCount} * yearCount, 0),
      w_(std::size_t{patchCount} * yearCount, 0),
      sums_(std::size_t{patchCount} * yearCount, 0.0),
      counts_(std::size_t{patchCount} * yearCount, 0) {}

void LatentStates::rebuild_sums(const LatentModel& model) {
  std::fill(sums_.begin(), sums_.end(), 0.0);
  std::fill(counts_.begin(), counts_.end(), 0u);
  const DoubleMatrix& K = model.kernel();
  for (unsigned t = 0; t < years_; ++t) {
    double* sums = sums_.data() + std::size_t{t} * n_;
    unsigned* counts = counts_.data() + std::size_t{t} * n_;
    for (unsigned j = 0; j < n_; ++j) {
      if (!source(t, j)) continue;
      const double* row = K[j];
      for (unsigned i = 0; i < n_; ++i) {
        // Only positive contributions are counted, so a count of 0 means that no source reaches
        // the patch and its sum is exactly 0.
        if (row[i] > 0.0 && i != j) {
          sums[i] += row[i];
          ++counts[i];
        }
      }
    }
  }
}

// Reads the column of patch j under the current states, so a caller that changes a source must
// store its new state first.
void LatentStates::rebuild_sum(const LatentModel& model, unsigned t, unsigned j) {
  const DoubleMatrix& K = model.kernel();
  double total = 0.0;
  unsigned count = 0;
  for (unsigned k = 0; k < n_; ++k)
    if (k != j && source(t, k) && K[k][j] > 0.0) {
      total += K[k][j];
      ++count;
    }
  sums_[t * n_ + j] = total;
  counts_[t * n_ + j] = count;
}

double LatentStates::sum_without(const LatentModel& model, unsigned t, unsigned j,
                                 unsigned i) const {
  const double own = model.kernel()[i][j];
  const std::size_t at = std::size_t{t} * n_ + j;
  if (!source(t, i) || own == 0.0) return sums_[at];
  if (counts_[at] == 1) return 0.0;
  const double rest = sums_[at] - own;
  // The difference is kept while it exceeds a billionth of the sum. From 1.0 less 0.9999999999
  // about 1e-10 remains, with some ten digits lost, so that case is summed again.
  if (rest > 1e-9 * sums_[at]) return rest;
  // The other sources are far smaller than i's: summed afresh, not left to the cancellation.
  const DoubleMatrix& K = model.kernel();
  double total = 0.0;
  for (unsigned k = 0; k < n_; ++k)
    if (k != j && k != i && source(t, k)) total += K[k][j];
  return total;
}

// Adjusts the year's sums for a source that has just appeared or vanished. z_ and w_ must already
// hold the new state, because rebuild_sum reads them.
void LatentStates::change_source(const LatentModel& model, unsigned t, unsigned i, bool added) {
  const double* row = model.kernel()[i];
  double* sums = sums_.data() + std::size_t{t} * n_;
  unsigned* counts = counts_.data() + std::size_t{t} * n_;
  for (unsigned j = 0; j < n_; ++j) {
    if (j == i || !(row[j] > 0.0)) continue;
    if (added) {
      sums[j] += row[j];
      ++counts[j];
      continue;
    }
    --counts[j];
    const double before = sums[j];
    sums[j] = before - row[j];
    // Repeated additions and subtractions leave residues: 0.1 + 0.2 - 0.2 - 0.1 gives about
    // 2.8e-17 in double precision. The count says when the true value is 0. The negated comparison
    // also sends a negative difference to the fresh sum.
    if (counts[j] == 0)
      sums[j] = 0.0;
    else if (!(sums[j] > 1e-9 * before))
      rebuild_sum(model, t, j);
  }
}

void LatentStates::replace_history(const LatentModel& model, unsigned i, const unsigned char* z,
                                   const unsigned char* w) {
  for (unsigned t = 0; t < years_; ++t) {
    const std::size_t at = std::size_t{t} * n_ + i;
    // The source flag is w in the sequential order and z otherwise, so in the sequential order a
    // year whose z alone changes leaves the sums as they are.
    const unsigned char before = source(t, i);
    z_[at] = z[t];
    w_[at] = w[t];
    const unsigned char after = source(t, i);
    if (before != after) change_source(model, t, i, after != 0);
  }
}

void LatentStates::replace_state(const LatentModel& model, unsigned t, unsigned i, bool occupied,
                                 bool survived) {
  const std::size_t at = std::size_t{t} * n_ + i;
  const unsigned char before = source(t, i);
  z_[at] = occupied ? 1 : 0;
  w_[at] = survived ? 1 : 0;
  const unsigned char after = source(t, i);
  if (before != after) change_source(model, t, i, after != 0);
}

unsigned LatentStates::occupied_count(unsigned t) const {
  unsigned count = 0;
  for (unsigned i = 0; i < n_; ++i) count += z_[t * n_ + i];
  return count;
}

double first_year_log_likelihood(const LatentModel& model, const LatentStates& states) {
  double total = 0.0;
  for (unsigned i = 0; i < states.patch_count(); ++i)
    total += model.first_year_log(i, states.z(0, i) != 0);
  return total;
}

double detection_log_likelihood(const LatentModel& model, const LatentStates& states) {
  double total = 0.0;
  for (unsigned t = 0; t < states.year_count(); ++t)
    for (unsigned i = 0; i < states.patch_count(); ++i) {
      if (states.z(t, i)) {
        if (!model.occupied_possible(t, i)) return kMinusInfinity;
        total += model.occupied_log(t, i);
      } else if (!model.empty_possible(t, i)) {
        return kMinusInfinity;
      }
    }
  return total;
}

// In the sequential order year t's survivors colonise within year t, so the sums of t go with the
// states of t. In the simultaneous order the sums of t drive the step to t + 1.
double dynamics_log_likelihood(const LatentModel& model, const LatentStates& states,
                               const double* sums) {
  const unsigned N = states.patch_count(), Y = states.year_count();
  if (sums == nullptr) sums = states.sums();
  double total = 0.0;
  if (states.sequential()) {
    for (unsigned t = 1; t < Y; ++t)
      for (unsigned i = 0; i < N; ++i) {
        const bool was = states.z(t - 1, i) != 0, survived = states.w(t, i) != 0;
        const bool occupied = states.z(t, i) != 0;
        if (was) {
          total += survived ? model.log_survival(i) : model.log_extinction(i);
        } else if (survived) {
          return kMinusInfinity;
        }
        // A survivor stays occupied and has no colonisation factor. A patch lost this year may be
        // colonised again at once: with E = 0.2 and C = 0.5, being lost and yet occupied
        // contributes log 0.2 + log 0.5 = log 0.1.
        if (survived) {
          if (!occupied) return kMinusInfinity;
          continue;
        }
        const double C = model.colonisation(i, sums[std::size_t{t} * N + i]);
        total += occupied ? log_of(C) : log_of_complement(C);
      }
    return total;
  }
  for (unsigned t = 0; t + 1 < Y; ++t)
    for (unsigned i = 0; i < N; ++i) {
      const bool was = states.z(t, i) != 0;
      // Without rescue the fate of an occupied patch does not depend on its connectivity, so the
      // stored logarithms serve and no colonisation probability is needed.
      if (was && !model.rescue()) {
        total += states.z(t + 1, i) ? model.log_survival(i) : model.log_extinction(i);
        continue;
      }
      const double C = model.colonisation(i, sums[std::size_t{t} * N + i]);
      total += states.z(t + 1, i) ? log_of(model.next_occupied(i, was, C))
                                  : log_of(model.next_empty(i, was, C));
    }
  return total;
}

double complete_log_likelihood(const LatentModel& model, const LatentStates& states) {
  const double detection = detection_log_likelihood(model, states);
  if (detection == kMinusInfinity) return kMinusInfinity;
  return first_year_log_likelihood(model, states) + detection +
         dynamics_log_likelihood(model, states);
}

std::vector<double> connectivity_sums(const LatentModel& model, const LatentStates& states) {
  LatentStates copy = states;
  copy.rebuild_sums(model);
  return std::vector<double>(copy.sums(),
                             copy.sums() + std::size_t{states.patch_count()} * states.year_count());
}

LatentStates starting_states(const LatentModel& model) {
  const unsigned N = model.patch_count(), Y = model.year_count();
  LatentStates states(N, Y, model.sequential());
  // Years must run upwards, since survival reads the state just set for the year before. In the
  // sequential order, an occupied patch not marked as a survivor counts as colonised in that year.
  for (unsigned t = 0; t < Y; ++t)
    for (unsigned i = 0; i < N; ++i) {
      const bool occupied = model.occupied_possible(t, i);
      const bool survived = model.sequential() && t > 0 && occupied && states.z(t - 1, i) &&
                            model.extinction(i) < 1.0;
      states.set(t, i, occupied, survived);
    }
  states.rebuild_sums(model);
  return states;
}

}  // namespace velquorn

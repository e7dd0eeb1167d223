// The hidden occupancy that the latent sampler moves: every patch's state in every year (and, in
// the sequential order, whether it survived the year's extinctions), the connectivity that each
// year's sources give every patch, kept up to date as one patch's history changes, and the
// model's factors of them at one set of parameters, which make the complete-data likelihood.
#pragma once

#include <cstdint>
#include <vector>

#include "dispersal.hpp"
#include "field_data.hpp"
#include "fit_model.hpp"
#include "hmm_factors.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// The model's factors at the current parameters: each patch's extinction probability, the kernel
// of the connectivity, the colonisation probability of a connectivity, each patch-year's
// detection factor and the first-year prior.
class LatentModel {
 public:
  // `terms` gives the areas, the form, the order, rescue and the sites' covariates; x, b, g, the
  // years' f and the covariates' coefficients come from the parameters.
  LatentModel(SurveyData data, Landscape landscape, ModelTerms terms);

  // Rebuilds only what the changed parameters touch: the kernel with m or b (the kernel of the
  // parameters before is kept, so that a move that returns to them costs nothing), the
  // extinctions with e, x or the extinction coefficients, the detection factors with f, the
  // years' f or the detection coefficients.
  void set_parameters(const FitParameters& x);
  const FitParameters& parameters() const { return x_; }

  unsigned patch_count() const { return data_.patchCount; }
  unsigned year_count() const { return data_.yearCount; }
  const SurveyData& data() const { return data_; }
  const ModelTerms& terms() const { return terms_; }
  bool sequential() const { return terms_.order == EventOrder::kSequential; }
  bool rescue() const { return terms_.rescue; }

  // K[j][i]: what a source j adds to the connectivity of patch i (0 on the diagonal).
  const DoubleMatrix& kernel() const { return kernel_; }
  double extinction(unsigned i) const { return extinction_[i]; }
  // log(1 - E_i) and log(E_i).
  double log_survival(unsigned i) const { return logSurvival_[i]; }
  double log_extinction(unsigned i) const { return logExtinction_[i]; }
  // The probability that patch i, empty with this connectivity, is colonised (its quality, with
  // colonisation covariates, multiplying the connectivity).
  double colonisation(unsigned i, double connectivity) const {
    if (terms_.covariates.quality.empty())
      return colonisation_probability_of(&connectivity, 0, pressure_);
    ColonisationPressure target = pressure_;
    target.quality = terms_.covariates.quality.data() + i;
    return colonisation_probability_of(&connectivity, 0, target);
  }
  // In the simultaneous order, the probability that patch i is occupied next year, occupied or
  // not this year, with colonisation probability C.
  double next_occupied(unsigned i, bool occupied, double C) const {
    return occupied ? 1.0 - simultaneous_loss(extinction_[i], C, terms_.rescue) : C;
  }
  // The same's complement, to full precision where it is small.
  double next_empty(unsigned i, bool occupied, double C) const {
    return occupied ? simultaneous_loss(extinction_[i], C, terms_.rescue) : 1.0 - C;
  }
  // Whether the colonisation probability can reach 1 at some connectivity the kernel gives (a
  // patch's connectivity from every other patch at once, times its quality), or 0 where no source
  // reaches a patch
  // (without colonisation from outside): where either can happen one patch's history can lock
  // another's.
  bool colonisation_can_reach_one() const { return reachesOne_; }
  // The largest contribution one source makes to a patch's connectivity.
  double largest_contribution(unsigned i) const { return largestContribution_[i]; }
  bool colonisation_can_be_zero() const { return pressure_.outside == 0.0; }

  // Year t's detection factor of patch i: its logarithm when occupied (the empty add nothing),
  // and whether each state can give the year's detections.
  double occupied_log(unsigned t, unsigned i) const { return emissions_[t].occupied[i]; }
  bool occupied_possible(unsigned t, unsigned i) const {
    return emissions_[t].occupiedPossible[i] != 0;
  }
  bool empty_possible(unsigned t, unsigned i) const { return emissions_[t].emptyPossible[i] != 0; }
  // log of patch i's first-year factor, occupied or empty.
  double first_year_log(unsigned i, bool occupied) const {
    return firstLogByPatch_.empty() ? firstLog_[occupied ? 1 : 0]
                                    : firstLogByPatch_[2 * std::size_t{i} + (occupied ? 1 : 0)];
  }

 private:
  void build_kernel();

  SurveyData data_;
  Landscape landscape_;
  ModelTerms terms_;
  FitParameters x_;
  bool set_ = false;
  DoubleMatrix kernel_, spareKernel_;
  double spareM_ = -1.0, spareB_ = -1.0;
  double largestConnectivity_ = 0.0;
  std::vector<double> largestConnectivities_;  // each patch's, every other patch a source
  std::vector<double> largestContribution_;
  bool reachesOne_ = false;
  std::vector<double> extinction_, logSurvival_, logExtinction_;
  ColonisationPressure pressure_;
  std::vector<YearPatchTerms> emissions_;
  double firstLog_[2] = {0.0, 0.0};
  std::vector<double> firstLogByPatch_;  // with first-year covariates: each patch's two
};

// The states: z (occupied) of every patch and year, and w (survived the year's extinctions) of
// every year after the first in the sequential order; and the connectivity each patch receives
// from the year's sources (the survivors in the sequential order, the occupied in the
// simultaneous), with the number of sources that reach it, so that no connectivity is ever a
// rounding error away from 0.
class LatentStates {
 public:
  LatentStates(unsigned patchCount, unsigned yearCount, bool sequential);

  unsigned patch_count() const { return n_; }
  unsigned year_count() const { return years_; }
  bool sequential() const { return sequential_; }
  unsigned char z(unsigned t, unsigned i) const { return z_[t * n_ + i]; }
  unsigned char w(unsigned t, unsigned i) const { return w_[t * n_ + i]; }
  unsigned char source(unsigned t, unsigned i) const {
    return sequential_ ? w_[t * n_ + i] : z_[t * n_ + i];
  }
  double sum(unsigned t, unsigned i) const { return sums_[t * n_ + i]; }
  const double* sums() const { return sums_.data(); }
  unsigned reach(unsigned t, unsigned i) const { return counts_[t * n_ + i]; }
  // The connectivity of patch j in year t without source i's contribution.
  double sum_without(const LatentModel& model, unsigned t, unsigned j, unsigned i) const;

  // Sets states without the sums; rebuild_sums must follow.
  void set(unsigned t, unsigned i, bool occupied, bool survived) {
    z_[t * n_ + i] = occupied ? 1 : 0;
    w_[t * n_ + i] = survived ? 1 : 0;
  }
  // Every connectivity from the sources, summed afresh.
  void rebuild_sums(const LatentModel& model);
  // Patch i's history replaced by z[t] and w[t] (Y values each), the connectivities it reaches
  // updated as it changes.
  void replace_history(const LatentModel& model, unsigned i, const unsigned char* z,
                       const unsigned char* w);
  // One patch-year's states replaced, the connectivities updated.
  void replace_state(const LatentModel& model, unsigned t, unsigned i, bool occupied,
                     bool survived);
  // The occupied patches of year t.
  unsigned occupied_count(unsigned t) const;

 private:
  void change_source(const LatentModel& model, unsigned t, unsigned i, bool added);
  void rebuild_sum(const LatentModel& model, unsigned t, unsigned j);

  unsigned n_, years_;
  bool sequential_;
  std::vector<unsigned char> z_, w_;
  std::vector<double> sums_;
  std::vector<unsigned> counts_;
};

// The complete-data log-likelihood in its parts: the first-year prior of the first year's states,
// the detections given every year's states, and the years' extinctions and colonisations (with
// the states' connectivities, or `sums` in their place: the connectivities of another kernel).
double first_year_log_likelihood(const LatentModel& model, const LatentStates& states);
double detection_log_likelihood(const LatentModel& model, const LatentStates& states);
double dynamics_log_likelihood(const LatentModel& model, const LatentStates& states,
                               const double* sums = nullptr);
double complete_log_likelihood(const LatentModel& model, const LatentStates& states);

// Every connectivity of the states' sources under `model`'s kernel, Y x N, for a kernel being
// tried before the states take it.
std::vector<double> connectivity_sums(const LatentModel& model, const LatentStates& states);

// States to start a chain from: every patch occupied where its detections allow it, surviving
// from one year to the next where its extinction is not certain. The caller checks that their
// complete-data likelihood is finite (where it is not, a start needs other parameters).
LatentStates starting_states(const LatentModel& model);

}  // namespace velquorn

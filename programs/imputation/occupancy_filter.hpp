// The forward occupancy filter of the imputation: for every survey year, the distribution of the
// number of occupied patches and each patch's occupancy probability, given the observations of
// that year and of all earlier years; and one cell's yearly transition under the model's terms,
// which the filter and the smoother share.
#pragma once

#include <optional>
#include <vector>

#include "matrix.hpp"
#include "model_terms.hpp"
#include "simultaneous_step.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// The transition of one year at (e, c) (c is y in the sigmoid form) under `terms`, applied to a
// vector over all 2^N states: in the sequential order the extinction step (one probability for
// every patch, or each patch's own) then the colonisation step; in the simultaneous order the
// step of simultaneous_step.hpp. The pressures are those of the terms' connectivity
// (emigration_weighted).
class YearTransition {
 public:
  YearTransition(const PressureTable& pressures, const ModelTerms& terms, double e, double c);
  // out = in T. `in` is the extinction step's work space: it does not keep its values.
  void forward(double* in, double* out);
  // out = T in; `in` and `out` must not overlap.
  void backward(const double* in, double* out);

 private:
  unsigned n_;
  ColonisationOperator colonisation_;
  HeldPressure pressure_;
  double ep_;                             // one patch's extinction, when every patch has it
  bool uniform_;                          // every patch the same extinction
  std::vector<double> patchEp_;           // each patch's own
  std::optional<SimultaneousStep> step_;  // the simultaneous order
};

// Per-year sums of the forward state weights. Before normalisation each row carries its own
// scale (the forward vector is renormalised every year so that long series cannot overflow or
// underflow); after it the rows are probabilities.
struct OccupancyTables {
  DoubleMatrix occupiedCounts;    // Y x (N + 1): weight of the states with n occupied patches
  DoubleMatrix patchOccupancy;    // Y x N: weight of the states with patch l occupied
  int firstUnexplainedYear = -1;  // first year no reachable state can explain (-1: none)
  // ln of the probability of all the observations (the structured pass only): -inf when some
  // year is unexplained, nan for parameters that make probabilities undefined.
  double logLikelihood = 0.0;
};

// The forward pass over all Y years for (e, c) and the detection probability f (each year's own
// where the terms give one per year), on the full state space, with the transition applied by the
// structured operators: from the first-year weights of all 2^N states in id order and a pressure
// table, so that no list of the states is needed, a few vectors of 2^N doubles beside the table.
OccupancyTables forward_occupancy_sums(const SurveyData& data,
                                       const std::vector<float>& firstYearWeight,
                                       const PressureTable& pressures, double e, double c, double f,
                                       const ModelTerms& terms = {});

// The same pass keeping every year's state weights, for the passes that go back over the years
// (smoothing, sampled histories).
struct FilteredStates {
  OccupancyTables tables;  // as forward_occupancy_sums gives them
  // Y x 2^N, in id order: year t's weights given the observations of years 0 .. t, divided by
  // their largest (rows of 0 from an unexplained year on).
  DoubleMatrix weights;
};
FilteredStates filter_states(const SurveyData& data, const std::vector<float>& firstYearWeight,
                             const PressureTable& pressures, double e, double c, double f,
                             const ModelTerms& terms = {});

// Adds each of the 2^N state weights (id order) to its count column and to the patches it occupies,
// in row t of the tables.
void add_to_occupancy_row(OccupancyTables& tables, unsigned t, const double* weights);

// Divides every row by the year's total weight. A year of total weight 0 (one that no reachable
// state explains, and every year after it) becomes NaN.
void normalise_occupancy_tables(OccupancyTables& tables);

// The first year with a NaN in either table, or -1. Besides an unexplained year, parameters that
// make probabilities negative or undefined (e, c, p below 0; f outside [0, 1]) give NaN.
int first_nan_year(const OccupancyTables& tables);

}  // namespace velquorn

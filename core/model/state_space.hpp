// Occupancy states: vectors of N 0/1 values, patch 0 first, numbered by reading the vector as a
// binary number with patch 0 as the most significant bit; and the first-year weight of each state.
#pragma once

#include <vector>

#include "field_data.hpp"
#include "matrix.hpp"
#include "model_rules.hpp"

namespace velquorn {

// The state id of the first n entries of an occupancy vector.
unsigned pi_to_id(const int* vector, unsigned n);

struct StateSpace {
  unsigned varyingCount = 0;           // k
  unsigned stateCount = 0;             // S = 2^k
  IntMatrix states;                    // S x N, in index order
  std::vector<float> firstYearWeight;  // S, single precision
};

StateSpace build_state_space(const SurveyData& data, float p, FirstYearPrior prior);

// The first-year weight of each of `states` (rows of N 0/1 values): the product, in single
// precision and patch order, of p for an occupied and 1 - p for an empty contributing patch.
std::vector<float> first_year_weights(const SurveyData& data, const IntMatrix& states, float p,
                                      FirstYearPrior prior);

// The same weights for every one of the 2^N states, in id order, without listing the states.
std::vector<float> first_year_weights_by_id(const SurveyData& data, float p, FirstYearPrior prior);
// With each patch's own prior p[i] (first_year_priors: first-year covariates).
std::vector<float> first_year_weights_by_id(const SurveyData& data, const std::vector<float>& p,
                                            FirstYearPrior prior);

}  // namespace velquorn

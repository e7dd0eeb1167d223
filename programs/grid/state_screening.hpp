// The screened estimator's states: those whose detection likelihoods over all years reach a
// threshold, as a list of vectors or as flags over every id.
#pragma once

#include <cstddef>
#include <vector>

#include "field_data.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"

namespace velquorn {

// The occupancy states, in ascending id, whose detection likelihoods summed over all years reach
// `threshold` (a score that is not a number never does); the screening stops once `limit` states
// are kept (0: no limit) or, leaving `complete` false, once more than `capacity` would be.
struct ScreenedStates {
  IntMatrix states;  // kept x N
  double bestScore;  // the highest score that is a number; -inf when none is
  bool complete = true;
};
ScreenedStates screen_states(const SurveyData& data, double f, double threshold, long limit,
                             std::size_t capacity);

// The same screening as flags over all 2^N ids (kept[id] is 1 for a kept state), without
// listing the kept vectors; no capacity limit.
struct ScreenedMask {
  std::vector<unsigned char> kept;
  unsigned long count = 0;
  double bestScore;
};
ScreenedMask screen_state_mask(const SurveyData& data, double f, double threshold, long limit);
// The same with each year's own detection probability, fByYear[t] (empty: f in every year).
ScreenedMask screen_state_mask(const SurveyData& data, double f, const std::vector<double>& fByYear,
                               double threshold, long limit);
// The same with the terms' detection by year, and each patch's own f with detection covariates.
ScreenedMask screen_state_mask(const SurveyData& data, double f, const ModelTerms& terms,
                               double threshold, long limit);

}  // namespace velquorn

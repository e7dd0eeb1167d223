// Sites that never exchange colonists, each its own two-state hidden Markov chain written out
// from scratch, sharing no code with the library: occupied in the first year with p, an occupied
// site stays occupied with 1 - epsilon, an empty one is colonised with gamma, and each visit to
// an occupied site detects it with f (an empty site is never detected). For checking the model's
// isolated patches against, and for fitting on its own.
#pragma once

#include <cmath>

#include "field_data.hpp"

namespace velquorn {

struct IndependentSites {
  double p, epsilon, gamma, f;

  // The probability of site k's detections of year t if it is occupied, and if it is empty.
  double if_occupied(const SurveyData& data, unsigned t, unsigned k) const {
    const int detected = data.detections[t][k], visits = data.surveys[t][k];
    return std::pow(f, detected) * std::pow(1.0 - f, visits - detected);
  }
  double if_empty(const SurveyData& data, unsigned t, unsigned k) const {
    return data.detections[t][k] > 0 ? 0.0 : 1.0;
  }

  // ln of the probability of site k's detections over all years, by the forward recursion over
  // its two states, the pair divided by its sum every year.
  double site_log_likelihood(const SurveyData& data, unsigned k) const {
    double occupied = p * if_occupied(data, 0, k), empty = (1.0 - p) * if_empty(data, 0, k);
    double logTotal = 0.0;
    for (unsigned t = 1;; ++t) {
      const double total = occupied + empty;
      logTotal += std::log(total);
      if (t == data.yearCount || total == 0.0) return logTotal;
      occupied /= total;
      empty /= total;
      const double nextOccupied = occupied * (1.0 - epsilon) + empty * gamma;
      const double nextEmpty = occupied * epsilon + empty * (1.0 - gamma);
      occupied = nextOccupied * if_occupied(data, t, k);
      empty = nextEmpty * if_empty(data, t, k);
    }
  }

  // The sum over every site.
  double log_likelihood(const SurveyData& data) const {
    double sum = 0.0;
    for (unsigned k = 0; k < data.patchCount; ++k) sum += site_log_likelihood(data, k);
    return sum;
  }
};

}  // namespace velquorn

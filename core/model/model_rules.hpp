// The rules of the model, each written once: a patch's extinction and colonisation probabilities,
// the dispersal kernel's weight and rate, and a patch's first-year weight. Every program's
// recursion, filter, smoother, simulation and scenario calls these, in the operation orders they
// have always had, so that their numbers agree to the bit. (The dense reference and the tests'
// brute-force sums state the rules again on purpose, so that a wrong rule cannot pass everywhere.)
#pragma once

#include <cmath>

namespace velquorn {

// How a year treats the first-year prior p: for every patch, or only for the patches not surveyed
// in the first year (which the other weigh 1 in both states).
enum class FirstYearPrior { kUnsurveyedPatches, kEveryPatch };

// The extinction probability of an occupied patch in one year: e divided by a scenario's factor r
// (1 outside the scenarios), at most 1.
inline double capped_extinction(double e, double r = 1.0) {
  const double scaled = e / r;
  return scaled <= 1.0 ? scaled : 1.0;
}

// The colonisation probability of an empty patch from its pressure (c times the patch's
// connectivity, an outside source's share included), at most 1.
inline double colonisation_probability(double pressure) { return pressure > 1.0 ? 1.0 : pressure; }

// The kernel's rate alpha = 1 / m from the mean dispersal distance m (m = 0: an infinite rate,
// isolated patches), and m back from it.
inline double kernel_rate(double meanDistance) { return 1.0 / meanDistance; }
inline double mean_distance(double rate) { return 1.0 / rate; }

// The dispersal weight exp(-distance / m) at `distance` for the rate alpha: at points, and from an
// outside source (its distance worked out by the caller).
inline double kernel_weight(double distance, double alpha) { return std::exp(distance * (-alpha)); }
// The same between two patches `steps` apart on a line at `spacing`, multiplied in the order the
// line's matrix has always had.
inline double line_kernel_weight(double steps, double spacing, double alpha) {
  return std::exp((steps * (-alpha)) * spacing);
}

// Whether the first-year prior weighs a patch, surveyed in the first year or not.
inline bool takes_first_year_prior(FirstYearPrior prior, bool surveyedInFirstYear) {
  return prior == FirstYearPrior::kEveryPatch || !surveyedInFirstYear;
}
// A weighed patch's factor in a first-year weight, in single precision: p occupied, 1 - p empty.
inline float first_year_factor(bool occupied, float p) { return occupied ? p : 1.0f - p; }

}  // namespace velquorn

// The rules of the model, each written once: a patch's extinction and colonisation probabilities
// (with its area, the form of colonisation, colonisation from outside and the order of a year's
// events), the dispersal kernel's weight and rate, and a patch's first-year weight. Every program's
// recursion, filter, smoother, simulation and scenario calls these, in the operation orders they
// have always had, so that their numbers agree to the bit. (The dense reference and the tests'
// brute-force sums state the rules again on purpose, so that a wrong rule cannot pass everywhere.)
// A site's covariates move its extinction, colonisation, detection and first-year prior through
// its linear predictor eta = beta . u_i, by the four rules at the end.
#pragma once

#include <cfloat>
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

// The extinction probability of an occupied patch whose area gives it the factor a^(-x)
// (area_extinction_factor): e a^(-x) / r, at most 1. A factor of 1 gives capped_extinction(e, r).
inline double patch_extinction(double e, double areaFactor, double r = 1.0) {
  return capped_extinction(e * areaFactor, r);
}
// a^(-x) for a patch of relative area a; x = 0 gives 1 exactly.
inline double area_extinction_factor(double relativeArea, double x) {
  return std::pow(relativeArea, -x);
}
// a^b, the weight of the colonists an occupied patch of relative area a sends; b = 0 gives 1
// exactly, so that the weighted connectivity is the plain one to the bit.
inline double emigration_weight(double relativeArea, double b) { return std::pow(relativeArea, b); }

// How the connectivity S of an empty patch becomes its probability of being colonised from inside
// the network.
enum class ColonisationForm {
  kLinear,       // min(1, c S)
  kExponential,  // 1 - exp(-c S)
  kSigmoid,      // S^2 / (S^2 + y^2): c is not used, y > 0 takes its place
};

// The probability of colonisation from inside for `connectivity` S (an outside source's share
// included), the scale (c for the linear and exponential forms, times a die-off factor; the
// die-off factor alone for the sigmoid) applied first.
inline double inside_colonisation(ColonisationForm form, double connectivity, double scale,
                                  double halfSaturation) {
  const double pressure = connectivity * scale;
  switch (form) {
    case ColonisationForm::kExponential: return 1.0 - std::exp(-pressure);
    case ColonisationForm::kSigmoid: {
      // As a ratio of the smaller to the larger, so that no square overflows; without any
      // connectivity no colonist arrives, whatever y.
      if (pressure == 0.0) return 0.0;
      if (pressure > halfSaturation) {
        const double t = halfSaturation / pressure;
        return 1.0 / (1.0 + t * t);
      }
      const double t = pressure / halfSaturation;
      return t * t / (1.0 + t * t);
    }
    case ColonisationForm::kLinear: break;
  }
  return colonisation_probability(pressure);
}

// With colonisation from outside the network at probability g: C = col + g (1 - col), which is
// col to the bit at g = 0.
inline double with_outside_colonisation(double inside, double outside) {
  return inside + outside * (1.0 - inside);
}

// The order of a year's events.
enum class EventOrder {
  kSequential,    // extinctions, then colonisation of every empty patch from the survivors
  kSimultaneous,  // both from last year's occupancy
};

// In the simultaneous order, the probability that an occupied patch is empty next year: it goes
// extinct with E, and with the rescue effect (rescue) it is then recolonised with C, the
// colonisation probability from last year's occupancy. It stays occupied with 1 minus that.
inline double simultaneous_loss(double extinction, double colonisation, bool rescue) {
  return rescue ? extinction * (1.0 - colonisation) : extinction;
}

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

// exp(eta), at most the largest double, so that a factor of an overflowing eta times 0 (e = 0, or
// no connectivity) stays 0 rather than becoming NaN.
inline double covariate_factor(double predictor) {
  const double factor = std::exp(predictor);
  return factor > DBL_MAX ? DBL_MAX : factor;
}
// A patch's factor on e with its extinction covariates: a_i^(-x) exp(beta_E . u_i), so that
// E_i = min(1, e a_i^(-x) exp(beta_E . u_i)) (patch_extinction), at most the largest double.
inline double covariate_extinction_factor(double areaFactor, double predictor) {
  const double factor = areaFactor * covariate_factor(predictor);
  return factor > DBL_MAX ? DBL_MAX : factor;
}
// A target patch's quality q_i = exp(beta_C . u_i), and the connectivity q_i S_i that takes S_i's
// place before the form of colonisation is applied (at most the largest double).
inline double colonisation_quality(double predictor) { return covariate_factor(predictor); }
inline double quality_connectivity(double connectivity, double quality) {
  const double weighted = quality * connectivity;
  return weighted > DBL_MAX ? DBL_MAX : weighted;
}
// A probability q moved by eta on the logit scale, 1 / (1 + exp(-(logit q + eta))): written so
// that q = 0 and q = 1 stay 0 and 1 and neither tail loses its digits.
inline double logit_shifted(double probability, double predictor) {
  const double z = std::log(probability) - std::log1p(-probability) + predictor;
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double ez = std::exp(z);
  return ez / (1.0 + ez);
}
// A patch's detection probability in a year with its detection covariates: logit f_it = logit f_t
// + beta_f . u_i.
inline double patch_detection(double yearDetection, double predictor) {
  return logit_shifted(yearDetection, predictor);
}
// A patch's first-year prior with its first-year covariates: logit p_i = logit p + beta_p . u_i;
// in the single precision of the first-year weights, and in double for a simulation.
inline double patch_first_year_probability(double p, double predictor) {
  return logit_shifted(p, predictor);
}
inline float patch_first_year_prior(float p, double predictor) {
  return static_cast<float>(patch_first_year_probability(static_cast<double>(p), predictor));
}

}  // namespace velquorn

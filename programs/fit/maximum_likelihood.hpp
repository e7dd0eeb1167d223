// Maximum likelihood over the free parameters of a FitModel: a bounded derivative-free optimiser
// (NLopt's subplex) from seeded starts spread over the bounds, and profile-likelihood intervals
// walked out from the maximum, whose inner maxima NLopt's BOBYQA finds from their neighbours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit_model.hpp"

namespace velquorn {

struct FreeParameter {
  unsigned index = 0;  // into FitParameters (kFitParameterNames)
  double low = 0.0;
  double high = 1.0;
};

// Which parameters are free, within which bounds; `values` holds the fixed ones.
struct FitSpace {
  FitParameters values;
  std::vector<FreeParameter> free;
  // The names of the covariates' coefficients ("beta_e:habitat=pasture"), for parameter_name.
  std::vector<std::string> coefficientNames;

  FitParameters at(const std::vector<double>& freeValues) const;
  std::vector<double> free_values(const FitParameters& x) const;
};

// The optimiser's coordinate of a free parameter, 0 at its lower bound and 1 at its upper. For c,
// m and y over bounds more than a factor of 100 apart (a lower bound of 0 among them) it is the
// place of ln(value - low + s) between the bounds' places, s the larger of low and high / 10^4:
// ln(value) itself when low is above 0 and not too small, and close to linear within s of a lower
// bound of 0. So each decade of a wide range gets its share of the starts and of the optimiser's
// steps, and the region at a bound of 0 its share too (about 7 % of a range from 0). Otherwise it
// is the value's place within its bounds.
bool on_log_scale(const FreeParameter& q);
double unit_of(const FreeParameter& q, double value);
double value_of(const FreeParameter& q, double unit);  // the bounds exactly at 0 and 1

// Start k of a run seeded with `seed`, drawn in the optimiser's coordinates: point k of a Halton
// sequence (a prime base for each free parameter) whose digits are scrambled by permutations drawn
// from the seed, its last digits drawn from a stream of (seed, k). Each start is uniform within
// the bounds, and every 2^j (3^j, ...) consecutive starts fall into different parts of them, so
// that a few starts already try every part of a wide range; a start depends on (seed, k) alone,
// not on the number of starts or on which process runs it.
std::vector<double> draw_start(const FitSpace& space, std::uint64_t seed, unsigned k);

struct FitPoint {
  std::vector<double> freeValues;
  double logLikelihood = 0.0;  // -inf when the optimiser found no possible point
};

// Where the optimiser starts from. kAnywhere, a start drawn anywhere within the bounds: NLopt's
// subplex, first steps a tenth of each range in the optimiser's coordinates. kNearby, the inner
// maxima of a profile, each started from a neighbouring one: NLopt's BOBYQA, whose quadratic model
// of a smooth maximum nearby needs a fraction of subplex's evaluations, first steps a fiftieth.
enum class StartKind { kAnywhere, kNearby };

// The optimiser from `start` (moved within the bounds where rounding put it outside), to a
// relative tolerance far below what the intervals need. Throws InputError when NLopt fails, naming
// its complaint, or passes on the likelihood's own InputError (a landscape it refuses).
FitPoint maximise(FitModel& model, const FitSpace& space, std::vector<double> start,
                  StartKind kind = StartKind::kAnywhere);

// A point above the estimate by more than this (a profile passed it) means that the estimate was
// not the maximum: the maximisation starts again from it, and the intervals are found again.
constexpr double kHigherPointMargin = 1e-6;

// The better of `point` and the maximum BOBYQA finds from it.
FitPoint maximise_from(FitModel& model, const FitSpace& space, const FitPoint& point);

// One end of the 95 % profile-likelihood interval of free parameter `which`: where the
// log-likelihood, maximised over the other free parameters, falls 1.92 (half the chi-square 95 %
// point) below `best`, walking from the estimate towards the bound; the bound when it does not
// fall so far before it.
constexpr double kProfileDrop = 0.5 * 3.841458820694124;
// How near best - kProfileDrop the profile must lie at an end, and how far below it a profile
// point between the estimate and the end may lie, for the end to be confirmed.
constexpr double kProfileEndTolerance = 1e-3;
struct ProfileEnd {
  double value = 0.0;
  double logLikelihood = 0.0;  // the profile's at `value`
  bool atBound = false;        // the profile stays above best - 1.92 up to the bound
  // The profile at `value` lies within kProfileEndTolerance of best - 1.92 (or the end is the
  // bound) and no profile point between the estimate and `value` falls more than that below it.
  bool confirmed = false;
  // The lowest profile point between the estimate and `value`, and where (the estimate: none).
  double lowestBetween = 0.0, lowestAt = 0.0;
  // The highest profile point of the walk: above best + kHigherPointMargin when best is not the
  // maximum, and the walk then stops there (its end is not confirmed).
  FitPoint highest;
};
// The walk goes in steps, each chosen so that the signed root sqrt(2 (best - profile)), close to
// linear in the optimiser's coordinate near a maximum, rises by about a quarter of its value at
// the end; each profile point is the better of the inner maxima from the estimate and from the
// previous point. The first point below best - 1.92 brackets the end, which the false position
// (Illinois) on the signed root then refines, by bisection where the far point is impossible.
ProfileEnd profile_end(FitModel& model, const FitSpace& space, const FitPoint& best, unsigned which,
                       bool upper);

struct ProfileInterval {
  ProfileEnd lower, upper;
};
ProfileInterval profile_interval(FitModel& model, const FitSpace& space, const FitPoint& best,
                                 unsigned which);

}  // namespace velquorn

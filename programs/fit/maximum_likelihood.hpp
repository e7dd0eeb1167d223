// Maximum likelihood over the free parameters of a FitModel: a bounded derivative-free optimiser
// (NLopt's subplex) from starts drawn from a seed, and profile-likelihood intervals whose inner
// maxima NLopt's BOBYQA finds from their neighbours.
#pragma once

#include <cstdint>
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

  FitParameters at(const std::vector<double>& freeValues) const;
  std::vector<double> free_values(const FitParameters& x) const;
};

// Start k of a run seeded with `seed`: uniform within the bounds, from a stream of (seed, k) alone,
// so that the starts do not depend on which process runs them.
std::vector<double> draw_start(const FitSpace& space, std::uint64_t seed, unsigned k);

struct FitPoint {
  std::vector<double> freeValues;
  double logLikelihood = 0.0;  // -inf when the optimiser found no possible point
};

// Where the optimiser starts from. kAnywhere, a start drawn anywhere within the bounds: NLopt's
// subplex, first steps a tenth of each range. kNearby, the inner maxima of a profile, each started
// from a neighbouring one: NLopt's BOBYQA, whose quadratic model of a smooth maximum nearby needs
// a fraction of subplex's evaluations, first steps a fiftieth of each range.
enum class StartKind { kAnywhere, kNearby };

// The optimiser from `start`, to a relative tolerance far below what the intervals need.
FitPoint maximise(FitModel& model, const FitSpace& space, std::vector<double> start,
                  StartKind kind = StartKind::kAnywhere);

// The 95 % profile-likelihood interval of free parameter `which`: where the log-likelihood,
// maximised over the other free parameters, falls 1.92 (half the chi-square 95 % point) below
// `best`; an end that does not fall so far within the bounds is the bound.
struct ProfileInterval {
  double lower = 0.0, upper = 0.0;
  bool lowerAtBound = false, upperAtBound = false;
};
constexpr double kProfileDrop = 0.5 * 3.841458820694124;
ProfileInterval profile_interval(FitModel& model, const FitSpace& space, const FitPoint& best,
                                 unsigned which);
// One end of that interval, the lower or the upper: an optimisation from `best` alone, so that the
// ends of every parameter can be shared out over processes. `atBound` as in ProfileInterval.
double profile_interval_end(FitModel& model, const FitSpace& space, const FitPoint& best,
                            unsigned which, bool upper, bool& atBound);
// The profile log-likelihood at `value` of free parameter `which`, from the others of `near`.
double profile_log_likelihood(FitModel& model, const FitSpace& space, const FitPoint& near,
                              unsigned which, double value);

}  // namespace velquorn

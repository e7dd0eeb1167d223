#include "maximum_likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlopt.hpp>
#include <random>

namespace velquorn {

FitParameters FitSpace::at(const std::vector<double>& freeValues) const {
  FitParameters x = values;
  for (std::size_t k = 0; k < free.size(); ++k) parameter(x, free[k].index) = freeValues[k];
  return x;
}

std::vector<double> FitSpace::free_values(const FitParameters& x) const {
  std::vector<double> result;
  for (const FreeParameter& q : free) result.push_back(parameter(x, q.index));
  return result;
}

std::vector<double> draw_start(const FitSpace& space, std::uint64_t seed, unsigned k) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         static_cast<std::uint32_t>(k)};
  std::mt19937_64 stream(sequence);
  std::vector<double> start;
  for (const FreeParameter& q : space.free) {
    // From the 53 high bits, so that the draw is the same on every standard library.
    const double u = static_cast<double>(stream() >> 11) * 0x1.0p-53;
    start.push_back(q.low + u * (q.high - q.low));
  }
  return start;
}

namespace {

struct Objective {
  FitModel* model;
  const FitSpace* space;
};

double objective(const std::vector<double>& x, std::vector<double>&, void* data) {
  const Objective& o = *static_cast<const Objective*>(data);
  const double value = o.model->log_likelihood(o.space->at(x));
  // The optimiser only compares values; an impossible point is the worst of all.
  return std::isfinite(value) ? value : -std::numeric_limits<double>::max();
}

}  // namespace

FitPoint maximise(FitModel& model, const FitSpace& space, std::vector<double> start,
                  StartKind kind) {
  const unsigned n = static_cast<unsigned>(space.free.size());
  const bool nearby = kind == StartKind::kNearby;
  nlopt::opt optimiser(nearby ? nlopt::LN_BOBYQA : nlopt::LN_SBPLX, n);
  std::vector<double> low, high, step;
  for (const FreeParameter& q : space.free) {
    low.push_back(q.low);
    high.push_back(q.high);
    step.push_back((nearby ? 0.02 : 0.1) * (q.high - q.low));
  }
  optimiser.set_lower_bounds(low);
  optimiser.set_upper_bounds(high);
  optimiser.set_initial_step(step);
  optimiser.set_xtol_rel(1e-8);
  optimiser.set_ftol_abs(1e-10);
  optimiser.set_maxeval(20000);
  Objective data{&model, &space};
  optimiser.set_max_objective(objective, &data);
  double value = 0.0;
  try {
    optimiser.optimize(start, value);
  } catch (const nlopt::roundoff_limited&) {
    // The point reached is as good as the arithmetic allows.
  }
  FitPoint result;
  result.freeValues = start;
  result.logLikelihood = model.log_likelihood(space.at(start));
  return result;
}

namespace {

// The maximum over the other free parameters with `which` at `value`, started from `near`'s.
FitPoint profile_point(FitModel& model, const FitSpace& space, const FitPoint& near, unsigned which,
                       double value) {
  FitSpace inner = space;
  parameter(inner.values, space.free[which].index) = value;
  inner.free.erase(inner.free.begin() + which);
  FitPoint point;
  if (inner.free.empty()) {
    point.logLikelihood = model.log_likelihood(inner.values);
  } else {
    std::vector<double> start = near.freeValues;
    start.erase(start.begin() + which);
    point = maximise(model, inner, start, StartKind::kNearby);
  }
  point.freeValues.insert(point.freeValues.begin() + which, value);
  return point;
}

}  // namespace

double profile_log_likelihood(FitModel& model, const FitSpace& space, const FitPoint& near,
                              unsigned which, double value) {
  return profile_point(model, space, near, which, value).logLikelihood;
}

namespace {

// The end of the interval between the estimate and `bound`. Near a maximum the signed root
// r(v) = sqrt(2 (best - profile(v))) is close to linear in v, so the false position (the Illinois
// variant) runs on r(v) - sqrt(2 x 1.92), which is negative at the estimate; it stops once the
// profile is within 1e-7 of best - 1.92.
double interval_end(FitModel& model, const FitSpace& space, const FitPoint& best, unsigned which,
                    double bound, bool& atBound) {
  const double target = best.logLikelihood - kProfileDrop;
  const double rootTarget = std::sqrt(2.0 * kProfileDrop);
  // Each inner maximum starts from the last one, which lies nearer than the estimate's.
  FitPoint near = best;
  double drop = 0.0;  // target - profile at the last point
  auto g = [&](double v) {
    const FitPoint point = profile_point(model, space, near, which, v);
    if (!std::isfinite(point.logLikelihood)) {
      drop = -HUGE_VAL;
      return HUGE_VAL;
    }
    near = point;
    drop = point.logLikelihood - target;
    return std::sqrt(std::fmax(0.0, 2.0 * (best.logLikelihood - point.logLikelihood))) - rootTarget;
  };
  double a = best.freeValues[which], ga = -rootTarget;
  double b = bound, gb = g(b);
  atBound = gb <= 0.0;
  if (atBound) return bound;
  const double width = std::fabs(b - a);
  int side = 0;
  for (int iteration = 0; iteration < 200; ++iteration) {
    // Bisect while the far end is impossible (its value carries no slope).
    const double v = std::isfinite(gb) ? (a * gb - b * ga) / (gb - ga) : 0.5 * (a + b);
    const double gv = g(v);
    if (std::fabs(drop) < 1e-7 || std::fabs(b - a) < 1e-13 * width) return v;
    if (gv < 0.0) {
      a = v;
      ga = gv;
      if (side == 1 && std::isfinite(gb)) gb *= 0.5;
      side = 1;
    } else {
      b = v;
      gb = gv;
      if (side == -1) ga *= 0.5;
      side = -1;
    }
  }
  return 0.5 * (a + b);
}

}  // namespace

double profile_interval_end(FitModel& model, const FitSpace& space, const FitPoint& best,
                            unsigned which, bool upper, bool& atBound) {
  const FreeParameter& q = space.free[which];
  return interval_end(model, space, best, which, upper ? q.high : q.low, atBound);
}

ProfileInterval profile_interval(FitModel& model, const FitSpace& space, const FitPoint& best,
                                 unsigned which) {
  ProfileInterval interval;
  interval.lower = profile_interval_end(model, space, best, which, false, interval.lowerAtBound);
  interval.upper = profile_interval_end(model, space, best, which, true, interval.upperAtBound);
  return interval;
}

}  // namespace velquorn

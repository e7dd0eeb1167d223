#include "maximum_likelihood.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <nlopt.hpp>
#include <random>
#include <string>
#include <utility>

#include "errors.hpp"
#include "number_text.hpp"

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

namespace {

// c, m and y, which have no upper end of their own and whose useful values span decades.
bool unbounded_scale(unsigned index) { return index == 1 || index == 3 || index == 7; }

// s of ln(value - low + s): the larger of low and a ten-thousandth of high.
double log_shift(const FreeParameter& q) { return std::fmax(q.low, 1e-4 * q.high); }

}  // namespace

bool on_log_scale(const FreeParameter& q) {
  return unbounded_scale(q.index) && q.high > 100.0 * q.low;
}

double unit_of(const FreeParameter& q, double value) {
  double unit = (value - q.low) / (q.high - q.low);
  if (on_log_scale(q)) {
    const double s = log_shift(q);
    unit = std::log1p(std::fmax(0.0, value - q.low) / s) / std::log1p((q.high - q.low) / s);
  }
  return std::clamp(unit, 0.0, 1.0);
}

double value_of(const FreeParameter& q, double unit) {
  if (!(unit > 0.0)) return q.low;
  if (unit >= 1.0) return q.high;
  double value = q.low + unit * (q.high - q.low);
  if (on_log_scale(q)) {
    const double s = log_shift(q);
    value = q.low + s * std::expm1(unit * std::log1p((q.high - q.low) / s));
  }
  return std::clamp(value, q.low, q.high);
}

namespace {

std::vector<double> units_of(const FitSpace& space, const std::vector<double>& values) {
  std::vector<double> units;
  for (std::size_t k = 0; k < space.free.size(); ++k)
    units.push_back(unit_of(space.free[k], values[k]));
  return units;
}

std::vector<double> values_of(const FitSpace& space, const std::vector<double>& units) {
  std::vector<double> values;
  for (std::size_t k = 0; k < space.free.size(); ++k)
    values.push_back(value_of(space.free[k], units[k]));
  return values;
}

// From the 53 high bits, so that the draw is the same on every standard library.
double uniform(std::mt19937_64& stream) { return static_cast<double>(stream() >> 11) * 0x1.0p-53; }

// The Halton base of free parameter d: the (d + 1)-th prime, 2, 3, 5, 7, 11, ...
unsigned halton_base(std::size_t d) {
  unsigned base = 1;
  for (std::size_t found = 0; found <= d;) {
    ++base;
    bool prime = true;
    for (unsigned k = 2; k * k <= base && prime; ++k) prime = base % k != 0;
    found += prime;
  }
  return base;
}
// The scrambled digits of a Halton coordinate: enough for 2^14 starts in every base, more than
// --starts allows; the finer ones are drawn afresh for each start.
constexpr unsigned kScrambledStarts = 1u << 14;

}  // namespace

std::vector<double> draw_start(const FitSpace& space, std::uint64_t seed, unsigned k) {
  const std::uint32_t low = static_cast<std::uint32_t>(seed);
  const std::uint32_t high = static_cast<std::uint32_t>(seed >> 32);
  std::seed_seq own{low, high, static_cast<std::uint32_t>(k)};
  std::mt19937_64 startStream(own);
  std::vector<double> units;
  for (std::size_t d = 0; d < space.free.size(); ++d) {
    const unsigned base = halton_base(d);
    // The permutations of each digit of this coordinate, the same for every start of the seed.
    std::seed_seq scrambling{low, high, static_cast<std::uint32_t>(d), 0xffffffffu};
    std::mt19937_64 digitStream(scrambling);
    double unit = 0.0, weight = 1.0;
    unsigned rest = k;
    for (unsigned reach = 1; reach < kScrambledStarts; reach *= base) {
      std::vector<unsigned> permutation(base);
      for (unsigned a = 0; a < base; ++a) permutation[a] = a;
      for (unsigned a = base - 1; a > 0; --a)
        std::swap(permutation[a], permutation[digitStream() % (a + 1)]);
      weight /= base;
      unit += weight * permutation[rest % base];
      rest /= base;
    }
    units.push_back(unit + weight * uniform(startStream));
  }
  return values_of(space, units);
}

namespace {

struct Objective {
  FitModel* model;
  const FitSpace* space;
  std::exception_ptr failure;  // what the likelihood threw, passed on once NLopt has stopped
};

double objective(const std::vector<double>& units, std::vector<double>&, void* data) {
  Objective& o = *static_cast<Objective*>(data);
  try {
    const double value = o.model->log_likelihood(o.space->at(values_of(*o.space, units)));
    // The optimiser only compares values; an impossible point is the worst of all.
    return std::isfinite(value) ? value : -std::numeric_limits<double>::max();
  } catch (...) {
    // NLopt would turn any exception into its own "nlopt failure".
    o.failure = std::current_exception();
    throw nlopt::forced_stop();
  }
}

std::string point_text(const FitSpace& space, const std::vector<double>& values) {
  std::string text;
  for (std::size_t k = 0; k < space.free.size(); ++k)
    text += (k == 0 ? "" : ", ") + std::string(kFitParameterNames[space.free[k].index]) + " = " +
            number_text(values[k]);
  return text;
}

}  // namespace

FitPoint maximise(FitModel& model, const FitSpace& space, std::vector<double> start,
                  StartKind kind) {
  const unsigned n = static_cast<unsigned>(space.free.size());
  const bool nearby = kind == StartKind::kNearby;
  const char* name = nearby ? "BOBYQA" : "subplex";
  // In the optimiser's coordinates every bound is 0 or 1, so a first step of a tenth or a
  // fiftieth fits within the bounds from any start, and NLopt's rescaling by the steps is exact.
  std::vector<double> units = units_of(space, start);
  nlopt::opt optimiser(nearby ? nlopt::LN_BOBYQA : nlopt::LN_SBPLX, n);
  optimiser.set_lower_bounds(std::vector<double>(n, 0.0));
  optimiser.set_upper_bounds(std::vector<double>(n, 1.0));
  optimiser.set_initial_step(std::vector<double>(n, nearby ? 0.02 : 0.1));
  optimiser.set_xtol_rel(1e-8);
  optimiser.set_ftol_abs(1e-10);
  optimiser.set_maxeval(20000);
  Objective data{&model, &space, nullptr};
  optimiser.set_max_objective(objective, &data);
  double value = 0.0;
  try {
    optimiser.optimize(units, value);
  } catch (const nlopt::roundoff_limited&) {
    // The point reached is as good as the arithmetic allows.
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    if (data.failure) std::rethrow_exception(data.failure);
    throw InputError("the maximum likelihood cannot be found: NLopt's " + std::string(name) +
                     " failed (" + error.what() + ") from " + point_text(space, start));
  }
  FitPoint result;
  result.freeValues = values_of(space, units);
  result.logLikelihood = model.log_likelihood(space.at(result.freeValues));
  return result;
}

FitPoint maximise_from(FitModel& model, const FitSpace& space, const FitPoint& point) {
  const FitPoint climbed = maximise(model, space, point.freeValues, StartKind::kNearby);
  return climbed.logLikelihood > point.logLikelihood ? climbed : point;
}

namespace {

// The maximum over the other free parameters with `which` at `value`, their start taken from
// `from`'s.
FitPoint inner_maximum(FitModel& model, const FitSpace& space, unsigned which, double value,
                       const std::vector<double>& from) {
  FitSpace inner = space;
  parameter(inner.values, space.free[which].index) = value;
  inner.free.erase(inner.free.begin() + which);
  FitPoint point;
  if (inner.free.empty()) {
    point.logLikelihood = model.log_likelihood(inner.values);
  } else {
    std::vector<double> start = from;
    start.erase(start.begin() + which);
    point = maximise(model, inner, start, StartKind::kNearby);
  }
  point.freeValues.insert(point.freeValues.begin() + which, value);
  return point;
}

// A point of the walk: the better of the inner maxima from the estimate and from `previous`, the
// neighbouring point, whose other values have followed the profile so far.
FitPoint walk_point(FitModel& model, const FitSpace& space, const FitPoint& best,
                    const FitPoint& previous, unsigned which, double value) {
  const FitPoint fromBest = inner_maximum(model, space, which, value, best.freeValues);
  std::vector<double> others = previous.freeValues, bestOthers = best.freeValues;
  others.erase(others.begin() + which);
  bestOthers.erase(bestOthers.begin() + which);
  if (others == bestOthers) return fromBest;
  const FitPoint fromPrevious = inner_maximum(model, space, which, value, previous.freeValues);
  return fromPrevious.logLikelihood > fromBest.logLikelihood ? fromPrevious : fromBest;
}

// The walk's first step in the optimiser's coordinate, its longest, and the rise of the signed
// root it aims at with each step (the root is sqrt(2 x 1.92) = 1.96 at the end).
constexpr double kFirstProfileStep = 0.02;
constexpr double kLongestProfileStep = 0.1;
constexpr double kRootRise = 0.6;
// Far more steps than the longest step needs to cross the range.
constexpr int kProfileSteps = 200;
// The refinement stops once the profile is this near best - 1.92.
constexpr double kRefinedDrop = 1e-7;

}  // namespace

ProfileEnd profile_end(FitModel& model, const FitSpace& space, const FitPoint& best, unsigned which,
                       bool upper) {
  const FreeParameter& q = space.free[which];
  const double target = best.logLikelihood - kProfileDrop;
  const double rootTarget = std::sqrt(2.0 * kProfileDrop);
  const double direction = upper ? 1.0 : -1.0, bound = upper ? 1.0 : 0.0;
  const double start = unit_of(q, best.freeValues[which]);
  auto root = [&](double logLikelihood) {
    if (!std::isfinite(logLikelihood)) return HUGE_VAL;
    return std::sqrt(std::fmax(0.0, 2.0 * (best.logLikelihood - logLikelihood)));
  };

  ProfileEnd end;
  end.highest = best;
  std::vector<std::pair<double, double>> seen;  // every profile point: its coordinate and value
  bool higher = false;
  // A point of the walk, or one of the refinement between two of them, from the nearer alone.
  auto at = [&](double unit, const FitPoint& previous, bool walking) {
    const double value = value_of(q, unit);
    const FitPoint point = walking ? walk_point(model, space, best, previous, which, value)
                                   : inner_maximum(model, space, which, value, previous.freeValues);
    seen.emplace_back(unit, point.logLikelihood);
    if (point.logLikelihood > end.highest.logLikelihood) end.highest = point;
    higher = point.logLikelihood > best.logLikelihood + kHigherPointMargin;
    return point;
  };
  auto finish = [&](double unit, double logLikelihood) {
    end.value = value_of(q, unit);
    end.logLikelihood = logLikelihood;
    end.confirmed =
        !higher && (end.atBound || std::fabs(logLikelihood - target) <= kProfileEndTolerance);
    end.lowestBetween = best.logLikelihood;
    end.lowestAt = best.freeValues[which];
    for (const auto& [u, value] : seen)
      if (direction * (u - start) > 0.0 && direction * (unit - u) > 0.0 &&
          !(value >= end.lowestBetween)) {
        end.lowestBetween = value;
        end.lowestAt = value_of(q, u);
      }
    if (!(end.lowestBetween >= target - kProfileEndTolerance)) end.confirmed = false;
    return end;
  };

  // The walk: from the estimate towards the bound until the profile falls below the target.
  FitPoint inside = best;  // the last point above the target
  double insideUnit = start, insideRoot = 0.0, step = kFirstProfileStep;
  FitPoint outside;
  double outsideUnit = bound;
  bool bracketed = false;
  for (int k = 0; k < kProfileSteps && !bracketed; ++k) {
    if (insideUnit == bound) {
      end.atBound = true;
      return finish(bound, inside.logLikelihood);
    }
    const double unit =
        direction * (bound - insideUnit) <= step ? bound : insideUnit + direction * step;
    const FitPoint point = at(unit, inside, true);
    if (higher) return finish(unit, point.logLikelihood);
    if (!(point.logLikelihood >= target)) {
      outside = point;
      outsideUnit = unit;
      bracketed = true;
      break;
    }
    // The step that would raise the signed root by kRootRise at the slope of this one.
    const double rise = root(point.logLikelihood) - insideRoot;
    const double wanted = rise > 0.0 ? kRootRise * step / rise : 2.0 * step;
    step = std::fmin(kLongestProfileStep, std::clamp(wanted, 0.25 * step, 4.0 * step));
    inside = point;
    insideUnit = unit;
    insideRoot = root(point.logLikelihood);
  }
  if (!bracketed) return finish(insideUnit, inside.logLikelihood);

  // The refinement of the crossing between `inside` and `outside`: Brent's method on g, the signed
  // root less its value at the end, negative inside. b is the newest estimate, c the point across
  // the crossing from it, a the one before b; each new point starts from the nearer of a and c.
  double a = insideUnit, fa = insideRoot - rootTarget;
  double b = outsideUnit, fb = root(outside.logLikelihood) - rootTarget;
  double c = b, fc = fb;
  FitPoint pointA = inside, pointB = outside, pointC = outside;
  double d = b - a, e = d;
  for (int iteration = 0; iteration < 100; ++iteration) {
    if ((fb > 0.0) == (fc > 0.0)) {
      c = a;
      fc = fa;
      pointC = pointA;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
      pointA = pointB;
      pointB = pointC;
      pointC = pointA;
    }
    constexpr double kTolerance = 1e-13;
    const double half = 0.5 * (c - b);
    if (std::fabs(pointB.logLikelihood - target) < kRefinedDrop || std::fabs(half) <= kTolerance)
      break;
    // Bisect while a value is impossible (it carries no slope) or where interpolation would not
    // shrink the bracket fast enough.
    bool bisect = !std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(fc) ||
                  std::fabs(e) < kTolerance || std::fabs(fa) <= std::fabs(fb);
    if (!bisect) {
      const double s = fb / fa;
      double p = 2.0 * half * s, divisor = 1.0 - s;
      if (a != c) {  // inverse quadratic interpolation
        const double qa = fa / fc, rb = fb / fc;
        p = s * (2.0 * half * qa * (qa - rb) - (b - a) * (rb - 1.0));
        divisor = (qa - 1.0) * (rb - 1.0) * (s - 1.0);
      }
      if (p > 0.0) divisor = -divisor;
      p = std::fabs(p);
      bisect = !(2.0 * p < std::fmin(3.0 * half * divisor - std::fabs(kTolerance * divisor),
                                     std::fabs(e * divisor)));
      if (!bisect) {
        e = d;
        d = p / divisor;
      }
    }
    if (bisect) d = e = half;
    a = b;
    fa = fb;
    pointA = pointB;
    b += std::fabs(d) > kTolerance ? d : std::copysign(kTolerance, half);
    const bool fromC =
        std::isfinite(pointC.logLikelihood) &&
        (!std::isfinite(pointA.logLikelihood) || std::fabs(b - c) < std::fabs(b - a));
    pointB = at(b, fromC ? pointC : pointA, false);
    if (higher) return finish(b, pointB.logLikelihood);
    fb = root(pointB.logLikelihood) - rootTarget;
  }
  // The nearer of the bracket's ends to the target; the outer one where the profile drops to an
  // impossible value at a step, the wider interval.
  const bool cNearer =
      std::isfinite(pointC.logLikelihood) &&
      std::fabs(pointC.logLikelihood - target) < std::fabs(pointB.logLikelihood - target);
  return cNearer ? finish(c, pointC.logLikelihood) : finish(b, pointB.logLikelihood);
}

ProfileInterval profile_interval(FitModel& model, const FitSpace& space, const FitPoint& best,
                                 unsigned which) {
  return {profile_end(model, space, best, which, false),
          profile_end(model, space, best, which, true)};
}

}  // namespace velquorn

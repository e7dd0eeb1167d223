#include "random_draws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velquorn {

namespace {

constexpr double kPi = 3.141592653589793238462643383279502884;
constexpr double kLogHalf = -0.693147180559945309417232121458176568;

// The continued fraction of I_x(a, b) (Lentz's method), which converges fast for x below
// (a + 1) / (a + b + 2): I_x(a, b) = x^a (1 - x)^b / (a B(a, b)) times it.
double log_beta_fraction(double x, double a, double b) {
  const double tiny = 1e-300, tolerance = 1e-16;
  const auto guard = [tiny](double v) { return std::fabs(v) < tiny ? tiny : v; };
  double c = 1.0, d = 1.0 / guard(1.0 - (a + b) * x / (a + 1.0));
  double h = d;
  for (int m = 1; m <= 100000; ++m) {
    const double dm = m, twoM = 2.0 * m;
    const double even = dm * (b - dm) * x / ((a + twoM - 1.0) * (a + twoM));
    d = 1.0 / guard(1.0 + even * d);
    c = guard(1.0 + even / c);
    h *= d * c;
    const double odd = -(a + dm) * (a + b + dm) * x / ((a + twoM) * (a + twoM + 1.0));
    d = 1.0 / guard(1.0 + odd * d);
    c = guard(1.0 + odd / c);
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < tolerance) break;
  }
  return std::log(h);
}

// log I_x(a, b) where the fraction converges.
double log_lower_by_fraction(double x, double a, double b) {
  const double logBeta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  return a * std::log(x) + b * std::log1p(-x) - logBeta - std::log(a) + log_beta_fraction(x, a, b);
}

// log(1 - exp(v)) for v <= 0.
double log_one_minus_exp(double v) {
  return v > kLogHalf ? std::log(-std::expm1(v)) : std::log1p(-std::exp(v));
}

}  // namespace

double uniform_open(std::mt19937_64& stream) {
  return (static_cast<double>(stream() >> 11) + 0.5) * 0x1.0p-53;
}

double standard_normal_draw(std::mt19937_64& stream) {
  const double u1 = uniform_open(stream), u2 = uniform_open(stream);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

double gamma_draw(double shape, std::mt19937_64& stream) {
  // Marsaglia and Tsang's squeeze, exact for shape >= 1.
  const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = standard_normal_draw(stream);
    const double v = 1.0 + c * x;
    if (v <= 0.0) continue;
    const double v3 = v * v * v;
    if (std::log(uniform_open(stream)) < 0.5 * x * x + d - d * v3 + d * std::log(v3)) return d * v3;
  }
}

double beta_draw(double a, double b, std::mt19937_64& stream) {
  const double x = gamma_draw(a, stream), y = gamma_draw(b, stream);
  return x / (x + y);
}

BetaTails beta_tails(double x, double a, double b) {
  const double inf = std::numeric_limits<double>::infinity();
  if (x <= 0.0) return {-inf, 0.0};
  if (x >= 1.0) return {0.0, -inf};
  BetaTails tails;
  if (x < (a + 1.0) / (a + b + 2.0)) {
    tails.logLower = log_lower_by_fraction(x, a, b);
    tails.logUpper = log_one_minus_exp(tails.logLower);
  } else {
    tails.logUpper = log_lower_by_fraction(1.0 - x, b, a);
    tails.logLower = log_one_minus_exp(tails.logUpper);
  }
  return tails;
}

double truncated_beta_draw(double a, double b, double lower, double upper,
                           std::mt19937_64& stream) {
  lower = std::max(lower, 0.0);
  upper = std::min(upper, 1.0);
  if (!(lower < upper)) return lower;
  if (lower == 0.0 && upper == 1.0) return beta_draw(a, b, stream);
  const BetaTails low = beta_tails(lower, a, b), high = beta_tails(upper, a, b);
  // The mass of [lower, upper], from the tail each bound lies in.
  const bool byLower = high.logLower <= kLogHalf;
  const bool byUpper = !byLower && low.logUpper <= kLogHalf;
  double logMass;
  if (byLower)
    logMass = high.logLower + log_one_minus_exp(low.logLower - high.logLower);
  else if (byUpper)
    logMass = low.logUpper + log_one_minus_exp(high.logUpper - low.logUpper);
  else
    logMass = std::log(std::max(0.0, -std::expm1(low.logLower) - std::exp(high.logUpper)));
  // Rejection where the bounds keep a quarter of the mass or more: at most a few tries.
  if (logMass >= std::log(0.25))
    for (int attempt = 0; attempt < 256; ++attempt) {
      const double x = beta_draw(a, b, stream);
      if (x >= lower && x <= upper) return x;
    }
  // Otherwise the restricted CDF inverted by bisection, in the tail that keeps its precision.
  const double u = uniform_open(stream);
  double target;
  if (byUpper) {
    const double span = -std::expm1(high.logUpper - low.logUpper);
    target = low.logUpper + std::log1p(-u * span);
  } else {
    const double ratio = std::exp(low.logLower - high.logLower);
    target = high.logLower + std::log(ratio + u * (1.0 - ratio));
  }
  double left = lower, right = upper;
  for (int step = 0; step < 200; ++step) {
    const double middle = 0.5 * (left + right);
    if (middle <= left || middle >= right) break;
    const BetaTails at = beta_tails(middle, a, b);
    const bool below = byUpper ? at.logUpper > target : at.logLower < target;
    (below ? left : right) = middle;
  }
  return 0.5 * (left + right);
}

}  // namespace velquorn

// The random draws of the latent sampler, built from a chain's stream alone: uniform, normal,
// gamma and Beta variates, and the Beta truncated to a parameter's bounds.
#pragma once

#include <random>

namespace velquorn {

// From the generator's raw 64-bit words, not from the standard distributions (whose algorithms
// each library chooses), so that a seed gives the same draws with any compiler.
double uniform_open(std::mt19937_64& stream);  // in (0, 1)
double standard_normal_draw(std::mt19937_64& stream);
// Gamma(shape, 1), shape >= 1.
double gamma_draw(double shape, std::mt19937_64& stream);
// Beta(a, b), a and b >= 1.
double beta_draw(double a, double b, std::mt19937_64& stream);

// The natural logarithm of the regularised incomplete Beta function I_x(a, b) (the CDF of
// Beta(a, b) at x) and of its complement 1 - I_x(a, b), each to full relative precision in its
// own tail, so that a bound far in either tail keeps its mass.
struct BetaTails {
  double logLower;  // log P(X <= x)
  double logUpper;  // log P(X > x)
};
BetaTails beta_tails(double x, double a, double b);

// Beta(a, b) (a and b >= 1) restricted to [lower, upper] within [0, 1]: by rejection where the
// interval holds much of the mass, else by inverting the restricted CDF, which stays exact when
// the bounds lie far in a tail.
double truncated_beta_draw(double a, double b, double lower, double upper, std::mt19937_64& stream);

}  // namespace velquorn

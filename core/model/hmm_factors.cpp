/*
 * Scores one year's detection counts against an occupancy state, patch by patch, and works out the
 * chance that each patch is colonised from a state. The rule for a single patch sits in one
 * helper, which both the direct sum over a state array and the per-patch tables go through. A
 * caller with many states to score for one year builds the tables once and then sums them by state
 * id, with no further logarithms. The scalar and per-patch forms of p differ just in the lambda
 * handed to the shared templates.
 */
#include "hmm_factors.hpp"

#include <cmath>
#include <limits>

#include "errors.hpp"
#include "model_rules.hpp"

namespace velquorn {

namespace {

// What one patch adds to the logarithm of the year's detection factor, in the branch the
// detection probability selects; false when the patch rules the state out.
bool patch_log_term(int y, int J, double p, bool occupied, double* term) {
  *term = 0.0;
  if (p == 0.0) return y <= 0;
  // Kept apart from the general formula, where y = J would multiply log(0) by 0 and give NaN
  // instead of 0.
  if (p == 1.0) return occupied ? y >= J : y <= 0;
  // With y = 1, J = 3 and p = 0.5 the term is 2 ln 0.5 + ln 0.5, about -2.08.
  if (y > 0) {
    if (!occupied) return false;
    *term = std::log(1.0 - p) * (J - y) + std::log(p) * y;
  } else if (occupied) {
    *term = std::log(1.0 - p) * J;
  }
  return true;
}

// log_ylik with patch k's detection probability p(k).
template <class Detection>
double log_ylik_with(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
                     const int* state, Detection p) {
  const int* y = detections[t];
  const int* J = surveys[t];
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    double term;
    if (!patch_log_term(y[k], J[k], p(k), state[k] != 0, &term))
      return -std::numeric_limits<double>::infinity();
    // The occupied patches are added in patch order, as in log_ylik_of_state, so that both reach
    // the same number.
    if (state[k] != 0) sum += term;
  }
  return sum;
}

template <class Detection>
YearPatchTerms year_patch_terms_with(const IntMatrix& detections, const IntMatrix& surveys, int t,
                                     unsigned n, Detection p) {
  YearPatchTerms terms;
  terms.occupied.resize(n);
  terms.occupiedPossible.resize(n);
  terms.emptyPossible.resize(n);
  for (unsigned k = 0; k < n; ++k) {
    double unused;
    terms.occupiedPossible[k] =
        patch_log_term(detections[t][k], surveys[t][k], p(k), true, &terms.occupied[k]);
    terms.emptyPossible[k] = patch_log_term(detections[t][k], surveys[t][k], p(k), false, &unused);
  }
  return terms;
}

}  // namespace

double log_ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
                const int* state, double p) {
  return log_ylik_with(detections, surveys, t, n, state, [p](unsigned) { return p; });
}

double log_ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
                const int* state, const double* p) {
  return log_ylik_with(detections, surveys, t, n, state, [p](unsigned k) { return p[k]; });
}

YearPatchTerms year_patch_terms(const IntMatrix& detections, const IntMatrix& surveys, int t,
                                unsigned n, double p) {
  return year_patch_terms_with(detections, surveys, t, n, [p](unsigned) { return p; });
}

YearPatchTerms year_patch_terms(const IntMatrix& detections, const IntMatrix& surveys, int t,
                                unsigned n, const double* p) {
  return year_patch_terms_with(detections, surveys, t, n, [p](unsigned k) { return p[k]; });
}

double log_ylik_of_state(const YearPatchTerms& terms, std::uint64_t id) {
  const unsigned n = static_cast<unsigned>(terms.occupied.size());
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    // Patch 0 is the highest of the n bits: with n = 3, id 5 (binary 101) has patches 0 and 2
    // occupied.
    const bool occupied = ((id >> (n - 1 - k)) & 1u) != 0;
    if (!(occupied ? terms.occupiedPossible[k] : terms.emptyPossible[k]))
      return -std::numeric_limits<double>::infinity();
    if (occupied) sum += terms.occupied[k];
  }
  return sum;
}

double ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
            const int* state, double p) {
  // A state that is ruled out has logarithm -inf, which exp turns into exactly 0.
  return std::exp(log_ylik(detections, surveys, t, n, state, p));
}

double ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
            const int* state, const double* p) {
  return std::exp(log_ylik(detections, surveys, t, n, state, p));
}

void colonisation_vector(const int* state, const DoubleMatrix& D, unsigned n, double c, double* g) {
  for (unsigned a = 0; a < n; ++a) {
    double sum = 0.0;
    // Rows of D are sources and columns targets. With state {1, 0, 1}, D[0][1] = 0.4, D[2][1] =
    // 0.2 and c = 0.5, patch 1 gets 0.6 x 0.5 = 0.3.
    for (unsigned b = 0; b < n; ++b)
      if (b != a) sum += static_cast<double>(state[b]) * D[b][a];
    sum *= c;
    g[a] = colonisation_probability(sum);
  }
}

}  // namespace velquorn

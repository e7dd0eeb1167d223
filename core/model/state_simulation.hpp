// The one-year simulation behind the simulated state lists: uniform draws from the C library
// generator in its unseeded state, one year's extinctions (simE) and colonisations (simC) drawn
// patch by patch in the die-off and habitat-loss forms, the two whole-vector draws, and the
// distinct vectors of a simulated list.
//
// Every function that draws takes its draws from `draw`, a callable returning the next uniform
// value; the forms without it use uniform_draw. Each draw is one call, made in ascending patch
// order: the lists can only be rebuilt from the same stream drawn in the same order.
#pragma once

#include <cstddef>

#include "matrix.hpp"
#include "model_rules.hpp"

namespace velquorn {

// rand() / 2147483647.0: both 0 and 1 can occur.
double uniform_draw();

// Puts the C library generator back where an unseeded program starts (the sequence srand(1)
// gives), so that every process draws the same stream whatever ran before.
void restart_unseeded_draws();

namespace detail {

// The pressure sum over the source patches j != i of (from_j x r) x D[j][i], in ascending j.
inline double dispersal_pressure(const int* from, const DoubleMatrix& D, int N, int i, double r) {
  double sum = 0.0;
  for (int j = 0; j < N; ++j)
    if (j != i) sum += (from[j] * r) * D[j][i];
  return sum;
}

// Each occupied patch (value 1) draws once and survives when its draw exceeds ep (already
// capped); any other value leaves the patch empty without a draw.
template <class Draw>
void draw_extinctions(const int* from, int* to, int N, double ep, Draw&& draw) {
  for (int i = 0; i < N; ++i) to[i] = from[i] == 1 ? (draw() > ep ? 1 : 0) : 0;
}

}  // namespace detail

// The forms of the die-off programs: before the die-off the extinction probability is e / r and
// the colonisation pressure is multiplied by r.
namespace dieoff {

// One year's extinctions from `from` into `to` with e' = min(e / r, 1). Returns 1.
template <class Draw>
int simE(const int* from, int* to, int N, double e, double r, Draw&& draw) {
  detail::draw_extinctions(from, to, N, capped_extinction(e, r), draw);
  return 1;
}
inline int simE(const int* from, int* to, int N, double e, double r) {
  return simE(from, to, N, e, r, uniform_draw);
}

// One year's colonisations from `from` into `to`: an occupied patch stays occupied without a
// draw; an empty one draws once and is colonised when min(c x pressure, 1) exceeds the draw, the
// pressure taken from `from` alone. Returns 0.
template <class Draw>
int simC(const int* from, int* to, const DoubleMatrix& D, int N, double c, double r, Draw&& draw) {
  for (int i = 0; i < N; ++i) {
    if (from[i] != 0) {
      to[i] = 1;
      continue;
    }
    const double g = colonisation_probability(detail::dispersal_pressure(from, D, N, i, r) * c);
    to[i] = g > draw() ? 1 : 0;
  }
  return 0;
}
inline int simC(const int* from, int* to, const DoubleMatrix& D, int N, double c, double r) {
  return simC(from, to, D, N, c, r, uniform_draw);
}

}  // namespace dieoff

// The forms of the habitat-loss program: an outside source of strength s adds s x D[N][i] to the
// pressure on patch i.
namespace habitat_loss {

// One year's extinctions with e' = min(e, 1). Returns 1.
template <class Draw>
int simE(const int* from, int* to, int N, double e, Draw&& draw) {
  detail::draw_extinctions(from, to, N, capped_extinction(e), draw);
  return 1;
}
inline int simE(const int* from, int* to, int N, double e) {
  return simE(from, to, N, e, uniform_draw);
}

// One year's colonisations with the source: g = min((D[N][i] s + pressure) x c, 1), the rest as
// in the die-off form. D holds the source row N. Returns the number of occupied patches in `to`.
template <class Draw>
int simC(const int* from, int* to, const DoubleMatrix& D, int N, double c, double s, Draw&& draw) {
  int occupied = 0;
  for (int i = 0; i < N; ++i) {
    if (from[i] != 0) {
      to[i] = 1;
    } else {
      const double sum = detail::dispersal_pressure(from, D, N, i, 1.0);
      const double g = colonisation_probability((D[N][i] * s + sum) * c);
      to[i] = g > draw() ? 1 : 0;
    }
    occupied += to[i];
  }
  return occupied;
}
inline int simC(const int* from, int* to, const DoubleMatrix& D, int N, double c, double s) {
  return simC(from, to, D, N, c, s, uniform_draw);
}

}  // namespace habitat_loss

// A trajectory's first vector: each patch occupied when its draw exceeds 0.5.
template <class Draw>
void draw_initial_vector(int* v, int N, Draw&& draw) {
  for (int j = 0; j < N; ++j) v[j] = draw() > 0.5 ? 1 : 0;
}

// A vector drawn from per-patch occupancy probabilities: patch j occupied when q[j] exceeds its
// draw.
template <class Draw>
void draw_vector_from_values(const double* q, int* v, int N, Draw&& draw) {
  for (int j = 0; j < N; ++j) v[j] = q[j] > draw() ? 1 : 0;
}

// The distinct rows of `candidates`, each at its first occurrence, in their order. With
// `lastStaysLast` the last row is kept at the end and its earlier copies are dropped instead.
// Rows are compared whole, so any number of patches is told apart.
IntMatrix distinct_vectors(const IntMatrix& candidates, bool lastStaysLast);

}  // namespace velquorn

#include "transition_operators.hpp"

#include <cmath>

#include "threads.hpp"

namespace velquorn {

double operator_memory_bytes(unsigned patchCount, unsigned vectors) {
  return std::ldexp(1.0, static_cast<int>(patchCount)) * (patchCount + vectors) * sizeof(double);
}

namespace {

// Pairs of one butterfly pass a piece of work for one thread: the pieces do not depend on the
// number of threads, and every pair is computed alone, so any share gives the same values.
constexpr StateId kButterflyPiece = StateId{1} << 12;

// Every butterfly pass, from the lowest bit up: `pairs(lo, hi, count, half)` for runs of `count`
// pairs lo[i], hi[i] of the pass over bit `half`, the runs of each pass shared among the threads,
// which wait for each other between passes. False (nothing done) when the vector is too short to
// share.
template <class Pairs>
bool shared_butterflies(double* v, unsigned patchCount, Pairs pairs) {
  const StateId S = full_state_count(patchCount);
  if (thread_count() < 2 || S < 4 * kButterflyPiece) return false;
  const auto pieces = static_cast<std::int64_t>(S / 2 / kButterflyPiece);
#pragma omp parallel num_threads(thread_count())
  for (StateId half = 1; half < S; half <<= 1) {
#pragma omp for schedule(static)
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      const StateId first = static_cast<StateId>(piece) * kButterflyPiece;  // its first pair
      if (half >= kButterflyPiece) {
        double* lo = v + (first / half) * 2 * half + first % half;
        pairs(lo, lo + half, kButterflyPiece, half);
      } else {
        for (StateId pair = first; pair < first + kButterflyPiece; pair += half) {
          double* lo = v + pair * 2;
          pairs(lo, lo + half, half, half);
        }
      }
    }
  }
  return true;
}

// The same passes on one thread.
template <class Pairs>
void butterflies(double* v, unsigned patchCount, Pairs pairs) {
  if (shared_butterflies(v, patchCount, pairs)) return;
  const StateId S = full_state_count(patchCount);
  for (StateId half = 1; half < S; half <<= 1)
    for (StateId block = 0; block < S; block += 2 * half)
      pairs(v + block, v + block + half, half, half);
}

// The patch whose bit a pass over `half` flips.
unsigned patch_of_half(unsigned patchCount, StateId half) {
  return patchCount - 1 - static_cast<unsigned>(__builtin_ctzll(half));
}

// ep(half) is the probability of the patch of the pass over `half`.
template <class Probability>
void extinction_forward_by(double* v, unsigned patchCount, Probability ep) {
  butterflies(v, patchCount, [=](double* lo, double* hi, StateId count, StateId half) {
    const double e = ep(half), keep = 1.0 - e;
    for (StateId i = 0; i < count; ++i) {
      lo[i] += e * hi[i];
      hi[i] *= keep;
    }
  });
}

template <class Probability>
void extinction_backward_by(double* v, unsigned patchCount, Probability ep) {
  butterflies(v, patchCount, [=](const double* lo, double* hi, StateId count, StateId half) {
    const double e = ep(half), keep = 1.0 - e;
    for (StateId i = 0; i < count; ++i) hi[i] = e * lo[i] + keep * hi[i];
  });
}

}  // namespace

void extinction_forward(double* v, unsigned patchCount, double ep) {
  extinction_forward_by(v, patchCount, [=](StateId) { return ep; });
}

void extinction_backward(double* v, unsigned patchCount, double ep) {
  extinction_backward_by(v, patchCount, [=](StateId) { return ep; });
}

void extinction_forward(double* v, unsigned patchCount, const double* ep) {
  extinction_forward_by(v, patchCount,
                        [=](StateId half) { return ep[patch_of_half(patchCount, half)]; });
}

void extinction_backward(double* v, unsigned patchCount, const double* ep) {
  extinction_backward_by(v, patchCount,
                         [=](StateId half) { return ep[patch_of_half(patchCount, half)]; });
}

void restrict_to_kept(double* v, const std::vector<unsigned char>& kept) {
  for (std::size_t s = 0; s < kept.size(); ++s)
    if (kept[s] == 0) v[s] = 0.0;
}

}  // namespace velquorn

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

// Every butterfly pass, from the lowest bit up: `pairs(lo, hi, count)` for runs of `count` pairs
// lo[i], hi[i], the runs of each pass shared among the threads, which wait for each other
// between passes. False (nothing done) when the vector is too short to share.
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
        pairs(lo, lo + half, kButterflyPiece);
      } else {
        for (StateId pair = first; pair < first + kButterflyPiece; pair += half) {
          double* lo = v + pair * 2;
          pairs(lo, lo + half, half);
        }
      }
    }
  }
  return true;
}

}  // namespace

void extinction_forward(double* v, unsigned patchCount, double ep) {
  const StateId S = full_state_count(patchCount);
  const double keep = 1.0 - ep;
  if (shared_butterflies(v, patchCount, [=](double* lo, double* hi, StateId count) {
        for (StateId i = 0; i < count; ++i) {
          lo[i] += ep * hi[i];
          hi[i] *= keep;
        }
      }))
    return;
  for (StateId half = 1; half < S; half <<= 1)
    for (StateId block = 0; block < S; block += 2 * half) {
      double* lo = v + block;
      double* hi = lo + half;
      for (StateId i = 0; i < half; ++i) {
        lo[i] += ep * hi[i];
        hi[i] *= keep;
      }
    }
}

void extinction_backward(double* v, unsigned patchCount, double ep) {
  const StateId S = full_state_count(patchCount);
  const double keep = 1.0 - ep;
  if (shared_butterflies(v, patchCount, [=](const double* lo, double* hi, StateId count) {
        for (StateId i = 0; i < count; ++i) hi[i] = ep * lo[i] + keep * hi[i];
      }))
    return;
  for (StateId half = 1; half < S; half <<= 1)
    for (StateId block = 0; block < S; block += 2 * half) {
      const double* lo = v + block;
      double* hi = v + block + half;
      for (StateId i = 0; i < half; ++i) hi[i] = ep * lo[i] + keep * hi[i];
    }
}

void restrict_to_kept(double* v, const std::vector<unsigned char>& kept) {
  for (std::size_t s = 0; s < kept.size(); ++s)
    if (kept[s] == 0) v[s] = 0.0;
}

}  // namespace velquorn

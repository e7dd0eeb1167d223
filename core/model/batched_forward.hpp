// Several cells of one c through one forward recursion: their vectors interleaved state by state,
// so that the colonisation walk (or its table) is paid once for all of them and each of its
// leaves updates every cell's lane at once, in AVX2 registers where the machine has them.
#pragma once

#include <vector>

#include "forward.hpp"
#include "large_allocator.hpp"
#include "transition_operators.hpp"

namespace velquorn {

// How the lanes are computed: kPortable in the order of StructuredForward, operation by
// operation; kVector the same operations in AVX2 registers, rounded alike (the same bits);
// kFused AVX2 with fused multiply-adds (the same values to rounding, so not for files that must
// stay byte for byte); kBest kVector where this machine has AVX2, else kPortable.
enum class LaneArithmetic { kBest, kPortable, kVector, kFused };
bool lane_arithmetic_available(LaneArithmetic arithmetic);

class BatchedForward {
 public:
  // The most cells one pass carries.
  static constexpr unsigned kMaxLanes = 8;
  // The states, first-year vector, detection factors, kept mask and tabulation limit of `single`,
  // which must outlive this object. Where it does not tabulate, each year walks the supersets of
  // every source state for all lanes at once (for many patches StructuredForward takes source
  // states in groups instead: with the lanes interleaved, the plain walk measured faster up to 20
  // patches).
  explicit BatchedForward(const StructuredForward& single,
                          LaneArithmetic arithmetic = LaneArithmetic::kBest);
  // logLikelihood[l] = ln L(e[l], c) for l < count (1 to kMaxLanes), each what
  // single.log_likelihood(e[l], c) gives.
  void log_likelihoods(const double* e, unsigned count, double c, double* logLikelihood);
  // The year of lane l's last result as StructuredForward::impossible_year gives it.
  int impossible_year(unsigned lane) const { return impossibleYear_[lane]; }

 private:
  const StructuredForward& single_;
  LaneArithmetic arithmetic_;
  StateVector F_, G_;              // state-major: lane l of state s at s * lanes + l
  std::vector<double> ep_, keep_;  // each patch's e' and 1 - e', lane by lane
  int impossibleYear_[kMaxLanes];
};

}  // namespace velquorn

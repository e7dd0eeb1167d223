// The state lists the A-variant scenario programs simulate instead of enumerating all 2^N
// vectors: die-off trajectories, one per trajectory factor, and habitat-loss trajectories, one
// per grid point; every vector the trajectories pass through and one vector drawn from the
// observation values, duplicates removed. The draws follow one fixed order, so the same stream
// gives the same list on every process.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "matrix.hpp"
#include "scenario.hpp"
#include "state_simulation.hpp"

namespace velquorn {

using DrawSource = std::function<double()>;

// The factors that drive a die-off trajectory: index a multiple of 10 and value at least 1.
std::vector<int> trajectory_factor_indices(const std::vector<double>& factors);

// Die-off list. Trajectory m (of trajectory factor g) fills slots 2mT .. 2mT + 2T with T = b + a
// simulated years, b with factor r_g then a with factor 1, its last vector landing in the next
// trajectory's first slot; the last slot is drawn from q at every grid index (once when there
// is none). The distinct vectors in slot order. Traces "nstates=%d\n" (the slots), a
// "K[%d]=%lf, k=%d\t" per trajectory and "start" on `trace`.
IntMatrix simulate_dieoff_states(const ScenarioOptions& o, const std::vector<double>& factors,
                                 const DoubleMatrix& D, const std::vector<double>& q,
                                 std::FILE* trace, const DrawSource& draw = uniform_draw);

// Habitat-loss list. Every grid point (strength i, distance j, in order) runs one trajectory of
// b years with the source at L[j] (the source row of D is rewritten) and a years without it in
// slots 2Ti .. 2Ti + 2T, each column overwriting the one before; then the final vector is drawn
// from q. Slots 0 .. 2TS (none when S = 0 or T = 0) and the final vector, duplicates removed,
// the final vector last. Traces "Compute states", "nstates=%d\n" (the slots of the layout),
// "mem alloc done", the "K[%d]=%lf, k=%d\t" and "d[%d]=%lf, j=%d\n" lines and "start".
IntMatrix simulate_loss_states(const ScenarioOptions& o, const std::vector<double>& strengths,
                               const std::vector<double>& distances, DoubleMatrix& D,
                               const std::vector<double>& q, std::FILE* trace,
                               const DrawSource& draw = uniform_draw);

}  // namespace velquorn

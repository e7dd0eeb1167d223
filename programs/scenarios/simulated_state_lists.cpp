#include "simulated_state_lists.hpp"

#include <algorithm>
#include <string>

#include "dispersal.hpp"
#include "errors.hpp"
#include "memory.hpp"

namespace velquorn {

namespace {

// Refuses a simulation whose slots (and the list taken from them) cannot be held.
void require_slots(double slots, std::size_t patchCount) {
  const double bytes = 2.0 * slots * static_cast<double>(patchCount) * sizeof(int);
  char count[64];
  std::snprintf(count, sizeof count, "%.0f", slots);
  const std::string what = std::string("the simulated state list (") + count + " vectors of " +
                           std::to_string(patchCount) + " patches)";
  if (bytes > 1e18) throw InputError(what + ": more than any machine can hold");
  require_memory(bytes, what);
}

}  // namespace

std::vector<int> trajectory_factor_indices(const std::vector<double>& factors) {
  std::vector<int> indices;
  for (std::size_t g = 0; g < factors.size(); g += 10)
    if (factors[g] >= 1.0) indices.push_back(static_cast<int>(g));
  return indices;
}

IntMatrix simulate_dieoff_states(const ScenarioOptions& o, const std::vector<double>& factors,
                                 const DoubleMatrix& D, const std::vector<double>& q,
                                 std::FILE* trace, const DrawSource& draw) {
  const int N = static_cast<int>(q.size());
  const std::vector<int> trajectories = trajectory_factor_indices(factors);
  const std::size_t T = static_cast<std::size_t>(o.before) + static_cast<std::size_t>(o.after);
  require_slots(1.0 + 2.0 * static_cast<double>(T) * static_cast<double>(trajectories.size()),
                q.size());
  const std::size_t slotCount = 1 + 2 * T * trajectories.size();
  std::fprintf(trace, "nstates=%zu\n", slotCount);

  IntMatrix slots(slotCount, q.size(), 0);
  int* const last = slots[slotCount - 1];
  std::size_t m = 0;  // the next trajectory
  for (std::size_t g = 0; g < factors.size(); ++g) {
    if (m < trajectories.size() && static_cast<std::size_t>(trajectories[m]) == g) {
      std::fprintf(trace, "K[%d]=%lf, k=%d\t", static_cast<int>(g), factors[g],
                   static_cast<int>(m));
      const std::size_t base = 2 * m * T;
      draw_initial_vector(slots[base], N, draw);
      // The last year's colonisations land in the next trajectory's first slot (or the last
      // slot), which is drawn again there.
      for (std::size_t y = 0; y < T; ++y) {
        const double r = y < static_cast<std::size_t>(o.before) ? factors[g] : 1.0;
        dieoff::simE(slots[base + 2 * y], slots[base + 2 * y + 1], N, o.e, r, draw);
        dieoff::simC(slots[base + 2 * y + 1], slots[base + 2 * y + 2], D, N, o.c, r, draw);
      }
      ++m;
    }
    draw_vector_from_values(q.data(), last, N, draw);
  }
  // Without a grid index the last slot would never be drawn: draw it once.
  if (factors.empty()) draw_vector_from_values(q.data(), last, N, draw);
  std::fprintf(trace, "start\n");
  return distinct_vectors(slots, false);
}

IntMatrix simulate_loss_states(const ScenarioOptions& o, const std::vector<double>& strengths,
                               const std::vector<double>& distances, DoubleMatrix& D,
                               const std::vector<double>& q, std::FILE* trace,
                               const DrawSource& draw) {
  const int N = static_cast<int>(q.size());
  std::fprintf(trace, "Compute states\n");
  const std::size_t T = static_cast<std::size_t>(o.before) + static_cast<std::size_t>(o.after);
  const std::size_t S = strengths.size();
  const double TD = static_cast<double>(T), SD = static_cast<double>(S);
  const double V = static_cast<double>(distances.size());
  // The layout reserves this many slots; only slots 0 .. 2TS and the final one are ever written,
  // and only those are held.
  const double layoutSlots = TD * ((2.0 * SD + 2.0) * (V + 1.0) + 1.0) + 1.0;
  require_slots(S > 0 ? 2.0 * TD * SD + 2.0 : 1.0, q.size());
  const std::size_t written = S > 0 ? 2 * T * S + 1 : 0;
  std::fprintf(trace, "nstates=%.0f\n", layoutSlots);
  IntMatrix slots(written + 1, q.size(), 0);  // the final vector last
  std::fprintf(trace, "mem alloc done\n");

  for (std::size_t i = 0; i < S; ++i) {
    const std::size_t base = 2 * T * i;
    std::fprintf(trace, "K[%d]=%lf, k=%d\t", static_cast<int>(i), strengths[i],
                 static_cast<int>(i));
    // Every column of a row runs in the same slots: the last one's trajectory stays.
    for (std::size_t j = 0; j < distances.size(); ++j) {
      std::fprintf(trace, "d[%d]=%lf, j=%zu\n", static_cast<int>(j), distances[j],
                   j == 0 ? std::size_t{0} : T + 1);
      write_scenario_source_row(D, o, distances[j]);
      draw_initial_vector(slots[base], N, draw);
      for (std::size_t y = 0; y < T; ++y) {
        const double s = y < static_cast<std::size_t>(o.before) ? strengths[i] : 0.0;
        habitat_loss::simE(slots[base + 2 * y], slots[base + 2 * y + 1], N, o.e, draw);
        habitat_loss::simC(slots[base + 2 * y + 1], slots[base + 2 * y + 2], D, N, o.c, s, draw);
      }
    }
  }
  draw_vector_from_values(q.data(), slots[written], N, draw);
  std::fprintf(trace, "start\n");

  // With T = 0 the final vector's slot is slot 0 itself, and with S = 0 no slot is simulated:
  // the list is the final vector alone.
  if (T == 0 || S == 0) {
    IntMatrix alone(1, q.size());
    std::copy(slots[written], slots[written] + N, alone[0]);
    return alone;
  }
  return distinct_vectors(slots, true);
}

}  // namespace velquorn

/*
 * Simulated state lists are checked by replaying the same trajectories in a plain second
 * computation and comparing the list, the number of draws and the trace text. Both sides start
 * from the same random stream: run_traced restarts it before the simulation, and the tests call
 * srand(1) before the replay. The order of draws is therefore part of what is compared, since one
 * draw more or less shifts all later ones. The replay gathers the vectors that survive
 * overwriting, and first_occurrences then removes repeats without changing the order.
 */
#include "simulated_state_lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispersal.hpp"

namespace velquorn {
namespace {

using Vector = std::vector<int>;

// The trajectories written out from their description, without slots: each keeps the vectors
// that are not overwritten, and the draws come straight from rand().
struct Reference {
  int patches;
  // dynamics() leaves alpha and spacing of the options as constructed, and the dispersal matrices
  // are built from those, so these defaults must hold the same numbers.
  double alpha = 0.0025, spacing = 200.0;
  long draws = 0;

  // Divides by 2^31 - 1, the RAND_MAX of glibc, so both 0 and 1 can come out. The strict
  // comparisons below decide what happens at these ends.
  double u() {
    ++draws;
    return std::rand() / 2147483647.0;
  }
  Vector initial() {
    Vector v(patches);
    for (int& x : v) x = u() > 0.5;
    return v;
  }
  Vector from_values(const std::vector<double>& q) {
    Vector v(patches);
    for (int j = 0; j < patches; ++j) v[j] = q[j] > u();
    return v;
  }
  // Only occupied patches take a draw, so the number of draws depends on the state. A probability
  // above 1 is capped, and as u() never exceeds 1 the patch then surely empties.
  Vector extinctions(const Vector& v, double ep) {
    Vector w(patches, 0);
    for (int i = 0; i < patches; ++i)
      if (v[i] == 1) w[i] = u() > std::min(ep, 1.0);
    return w;
  }
  // The source lies `distance` before patch 0.
  Vector colonisations(const Vector& w, double c, double strength, double distance) {
    // Patches that survived extinction stay occupied and take no draw.
    Vector v(patches, 1);
    for (int i = 0; i < patches; ++i) {
      if (w[i] == 1) continue;
      double pressure = 0.0;
      // The pressure is summed over w, not v, so a patch colonised this year does not help to
      // colonise others in the same year.
      for (int j = 0; j < patches; ++j)
        if (j != i && w[j] == 1) pressure += std::exp(-alpha * spacing * std::abs(i - j));
      pressure = (strength * std::exp(-alpha * (distance + i * spacing)) + pressure) * c;
      // A draw is taken even if the probability is 0 or capped at 1; skipping it would put the
      // later draws out of step.
      v[i] = std::min(pressure, 1.0) > u();
    }
    return v;
  }
};

std::vector<Vector> first_occurrences(const std::vector<Vector>& all) {
  std::vector<Vector> kept;
  for (const Vector& v : all)
    if (std::find(kept.begin(), kept.end(), v) == kept.end()) kept.push_back(v);
  return kept;
}

std::vector<Vector> vectors_of(const IntMatrix& m) {
  std::vector<Vector> vectors;
  for (std::size_t x = 0; x < m.rows(); ++x) vectors.emplace_back(m[x], m[x] + m.columns());
  return vectors;
}

// Runs `simulate` from the unseeded stream with its trace captured and its draws counted.
template <class Simulate>
std::vector<Vector> run_traced(Simulate simulate, std::string& trace, long& draws) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream's buffer and size are dependable only after fclose, so the text is copied after
  // closing. The buffer belongs to the caller and is released with free.
  std::FILE* out = open_memstream(&text, &size);
  restart_unseeded_draws();
  draws = 0;
  const IntMatrix list = simulate(out, [&] {
    ++draws;
    return uniform_draw();
  });
  std::fclose(out);
  trace.assign(text, size);
  std::free(text);
  return vectors_of(list);
}

ScenarioOptions dynamics(int before, int after, double e, double c) {
  ScenarioOptions o("unused");
  o.before = before;
  o.after = after;
  o.e = e;
  o.c = c;
  return o;
}

TEST(DieOffListTest, TrajectoryFactors) {
  // The step is 10^(3/150), so index 50 is the first factor of 1 and the tens from 50 to 150
  // remain. An axis from 2 to 100 keeps all tens from 0 to 150, which makes 16.
  std::vector<int> tens;
  for (int g = 50; g <= 150; g += 10) tens.push_back(g);
  EXPECT_EQ(trajectory_factor_indices(log_spaced_axis(151, 0.1, 100.0)), tens);
  EXPECT_EQ(trajectory_factor_indices(log_spaced_axis(151, 2.0, 100.0)).size(), 16u);
  EXPECT_TRUE(trajectory_factor_indices(log_spaced_axis(151, 0.1, 0.9)).empty());
}

TEST(DieOffListTest, ListIsTheTrajectoriesVectorsDrawForDraw) {
  const std::vector<double> q = {0.9, 0.2, 0.6, 0.5};
  const struct {
    const char* name;
    int before, after, count;
    double low, high;
    // Tens of the axis whose factor is at least 1: 41 points from 2 to 50 give the indices 0, 10,
    // 20, 30 and 40, so 5.
    std::size_t trajectories;
  } cases[] = {
      {"default grid", 3, 2, 151, 0.1, 100.0, 11},
      {"every tenth factor", 1, 1, 41, 2.0, 50.0, 5},
      {"factors below 1 (-u 0.9)", 3, 2, 151, 0.1, 0.9, 0},
      {"no years (-a 0 -b 0)", 0, 0, 151, 0.1, 100.0, 11},
      {"no factors (-s 0)", 3, 2, 0, 0.1, 100.0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ScenarioOptions o = dynamics(test.before, test.after, 0.45, 0.12);
    const std::vector<double> factors = log_spaced_axis(test.count, test.low, test.high);
    const DoubleMatrix D = build_dispersal_matrix(4, o.alpha, o.spacing);
    std::string trace;
    long draws = 0;
    const std::vector<Vector> list = run_traced(
        [&](std::FILE* out, const DrawSource& draw) {
          return simulate_dieoff_states(o, factors, D, q, out, draw);
        },
        trace, draws);

    Reference ref{4};
    // Simulation and replay share the state of rand(), so it is set back to the start after the
    // simulation has used it.
    std::srand(1);
    std::vector<Vector> visited;
    std::string expectedTrace;
    const int T = test.before + test.after;
    Vector final;
    std::size_t m = 0;
    for (std::size_t g = 0; g < factors.size(); ++g) {
      if (g % 10 == 0 && factors[g] >= 1.0) {
        char line[80];
        std::snprintf(line, sizeof line, "K[%zu]=%lf, k=%zu\t", g, factors[g], m++);
        expectedTrace += line;
        Vector v = ref.initial();
        std::vector<Vector> path = {v};
        for (int y = 0; y < T; ++y) {
          const double r = y < test.before ? factors[g] : 1.0;
          const Vector w = ref.extinctions(v, o.e / r);
          v = ref.colonisations(w, o.c * r, 0.0, 0.0);
          // Each year adds two vectors, the one after extinction and the one after colonisation,
          // so a path holds 1 + 2T.
          path.insert(path.end(), {w, v});
        }
        // The last vector lands in the slot that comes next; without years, so does the first.
        if (T > 0) visited.insert(visited.end(), path.begin(), path.end() - 1);
      }
      // Drawn for each factor, also those without a trajectory. Only the last result is kept, but
      // the earlier ones use up draws.
      final = ref.from_values(q);
    }
    if (factors.empty()) final = ref.from_values(q);
    visited.push_back(final);

    EXPECT_EQ(m, test.trajectories);
    EXPECT_EQ(list, first_occurrences(visited));
    EXPECT_EQ(draws, ref.draws);
    // A trajectory keeps 2T slots and the final vector one: the default grid has T = 5 and 11
    // trajectories, so 111.
    EXPECT_EQ(trace, "nstates=" + std::to_string(1 + 2 * T * m) + "\n" + expectedTrace + "start\n");
    if (m == 0 || T == 0) {
      EXPECT_EQ(list.size(), 1u);
    }
  }
}

struct LossCase {
  const char* name;
  int before, after, strengths, distances;
};

TEST(LossListTest, ListIsTheLastColumnsTrajectoriesDrawForDraw) {
  const std::vector<double> q = {0.3, 0.8, 0.5};
  const LossCase cases[] = {
      {"small grid", 2, 1, 3, 2},
      {"no source years (-b 0)", 0, 2, 2, 3},
      {"no years (-b 0 -a 0)", 0, 0, 3, 2},
      {"no source strengths (-s 0)", 2, 1, 0, 2},
  };
  for (const LossCase& test : cases) {
    SCOPED_TRACE(test.name);
    const ScenarioOptions o = dynamics(test.before, test.after, 0.3, 0.7);
    const std::vector<double> strengths = log_spaced_axis(test.strengths, 0.5, 20.0);
    const std::vector<double> distances = linear_axis(test.distances, 100.0, 900.0);
    DoubleMatrix D = build_dispersal_matrix(3, o.alpha, o.spacing, true);
    std::string trace;
    long draws = 0;
    const std::vector<Vector> list = run_traced(
        [&](std::FILE* out, const DrawSource& draw) {
          return simulate_loss_states(o, strengths, distances, D, q, out, draw);
        },
        trace, draws);

    Reference ref{3};
    std::srand(1);
    const int T = test.before + test.after;
    std::vector<Vector> visited;
    char line[120];
    // The small grid has T = 3, 3 strengths and 2 distances: 3 * (8 * 3 + 1) + 1 = 76 slots.
    std::snprintf(line, sizeof line, "Compute states\nnstates=%d\nmem alloc done\n",
                  T * ((2 * test.strengths + 2) * (test.distances + 1) + 1) + 1);
    std::string expectedTrace = line;
    for (int i = 0; i < test.strengths; ++i) {
      std::snprintf(line, sizeof line, "K[%d]=%lf, k=%d\t", i, strengths[i], i);
      expectedTrace += line;
      std::vector<Vector> path;
      for (int j = 0; j < test.distances; ++j) {
        std::snprintf(line, sizeof line, "d[%d]=%lf, j=%d\n", j, distances[j], j == 0 ? 0 : T + 1);
        expectedTrace += line;
        Vector v = ref.initial();
        // Each distance replaces the path of the one before, so only the last distance's vectors
        // reach the list, though all distances take their draws.
        path = {v};
        for (int y = 0; y < T; ++y) {
          const Vector w = ref.extinctions(v, o.e);
          v = ref.colonisations(w, o.c, y < test.before ? strengths[i] : 0.0, distances[j]);
          path.insert(path.end(), {w, v});
        }
      }
      // A row's last vector is the next row's first slot.
      visited.insert(visited.end(), path.begin(),
                     i + 1 < test.strengths ? path.end() - 1 : path.end());
    }
    const Vector final = ref.from_values(q);
    if (T == 0) visited.clear();  // the final vector's slot is slot 0
    // The final vector has to stand last, so its earlier copies go before it is appended;
    // first_occurrences alone would keep the earliest place.
    visited.erase(std::remove(visited.begin(), visited.end(), final), visited.end());
    std::vector<Vector> expected = first_occurrences(visited);
    expected.push_back(final);

    EXPECT_EQ(list, expected);
    EXPECT_EQ(draws, ref.draws);
    EXPECT_EQ(trace, expectedTrace + "start\n");
  }
}

TEST(LossListTest, DefaultGridReservesItsSlots) {
  // -b 20 -a 5 on the default 151 x 20 grid: T = 25, Z = 25 (304 x 21 + 1) + 1 slots.
  const ScenarioOptions o = dynamics(20, 5, 0.2, 0.3);
  const std::vector<double> q = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  DoubleMatrix D = build_dispersal_matrix(10, o.alpha, o.spacing, true);
  std::string trace;
  long draws = 0;
  const std::vector<Vector> list = run_traced(
      [&](std::FILE* out, const DrawSource& draw) {
        return simulate_loss_states(o, log_spaced_axis(151, 0.1, 100.0),
                                    linear_axis(20, 200.0, 4000.0), D, q, out, draw);
      },
      trace, draws);
  EXPECT_EQ(trace.substr(0, trace.find("K[")), "Compute states\nnstates=159626\nmem alloc done\n");
  // Each of the 151 strengths keeps 2T = 50 vectors, which makes 7550; the last row's end vector
  // and the final one bring the bound to 7552.
  EXPECT_LE(list.size(), 7552u);  // slots 0 .. 7550 and the final vector
  EXPECT_GT(list.size(), 100u);
}

TEST(LossListTest, FinalVectorEqualToASimulatedOneIsKeptOnceAndLast) {
  // No extinction and certain colonisation: every trajectory reaches the all-occupied vector,
  // which is also the vector drawn from values of 1.
  const ScenarioOptions o = dynamics(2, 1, 0.0, 100.0);
  // At the farthest patch the weaker source still gives 100 * exp(-0.0025 * 500) = 28.7, capped at
  // 1, so one source year fills all patches.
  DoubleMatrix D = build_dispersal_matrix(3, o.alpha, o.spacing, true);
  std::string trace;
  long draws = 0;
  const std::vector<Vector> list = run_traced(
      [&](std::FILE* out, const DrawSource& draw) {
        return simulate_loss_states(o, {1.0, 2.0}, {100.0}, D, {1.0, 1.0, 1.0}, out, draw);
      },
      trace, draws);
  // A second, different vector is needed for the check of the last place to mean anything.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.back(), (Vector{1, 1, 1}));
  EXPECT_EQ(std::count(list.begin(), list.end(), Vector{1, 1, 1}), 1);
}

}  // namespace
}  // namespace velquorn

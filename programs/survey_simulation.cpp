/*
 * Simulates patch occupancy over the years and the surveys made of it, all from one seeded stream
 * of draws. Each later year applies extinction to the year before, then colonisation from the
 * survivors alone, and the year's surveys are drawn last. Changing the order or number of draws
 * changes the results for a given seed.
 */
#include "survey_simulation.hpp"

#include <random>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"

namespace velquorn {
namespace {

// Uniform on [0, 1) from the top 53 bits, so the stream does not depend on the standard library's
// distributions.
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : engine_(seed) {}
  double operator()() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 engine_;
};

}  // namespace

SimulatedSurveys simulate_surveys(const SimulationSettings& s) {
  const unsigned n = s.patchCount;
  Uniform uniform(s.seed);
  const DoubleMatrix D = build_dispersal_matrix(n, s.alpha, s.spacing);
  const double e = s.extinction <= 1.0 ? s.extinction : 1.0;

  SimulatedSurveys out{IntMatrix(s.yearCount, n), IntMatrix(s.yearCount, n),
                       IntMatrix(s.yearCount, n)};
  std::vector<int> state(n), survivors(n);
  std::vector<double> g(n);
  for (unsigned k = 0; k < n; ++k) state[k] = uniform() < s.firstYearOccupancy ? 1 : 0;

  for (unsigned t = 0; t < s.yearCount; ++t) {
    if (t > 0) {
      // An empty patch takes no draw here, and a survivor takes none in the colonisation step
      // below. Draws stay below 1, so e = 1 empties every patch.
      for (unsigned k = 0; k < n; ++k) survivors[k] = state[k] == 1 && uniform() >= e ? 1 : 0;
      colonisation_vector(survivors.data(), D, n, s.colonisation, g.data());
      for (unsigned k = 0; k < n; ++k)
        state[k] = survivors[k] == 1 || uniform() < g[k] ? 1 : 0;
    }
    for (unsigned k = 0; k < n; ++k) {
      out.occupancy[t][k] = state[k];
      const int J = uniform() < s.unsurveyedShare ? 0 : s.surveysPerYear;
      int found = 0;
      // The draw comes before the state test, so an empty patch uses up as many draws as an
      // occupied one.
      for (int survey = 0; survey < J; ++survey)
        if (uniform() < s.detection && state[k] == 1) ++found;
      out.surveys[t][k] = J;
      out.detections[t][k] = found;
    }
  }
  return out;
}

}  // namespace velquorn

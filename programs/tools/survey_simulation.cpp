/*
 * Draws a random occupancy history and the survey counts it yields, year by year. The first year
 * is drawn directly; each later year thins the previous state to survivors, adds colonists whose
 * chances come from those survivors, and only then is surveyed. One uniform stream feeds it all,
 * so the order and number of draws decide what a seed gives.
 */
#include "survey_simulation.hpp"

#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "uniform_stream.hpp"

namespace velquorn {

SimulatedSurveys simulate_surveys(const SimulationSettings& s) {
  const unsigned n = s.patchCount;
  UniformStream uniform(s.seed);
  const DoubleMatrix D =
      s.points.empty() ? build_dispersal_matrix(n, s.alpha, s.spacing)
                       : Landscape::at_points(s.points, "", false, {}).dispersal_matrix(s.alpha);
  const double e = s.extinction <= 1.0 ? s.extinction : 1.0;

  SimulatedSurveys out{IntMatrix(s.yearCount, n), IntMatrix(s.yearCount, n),
                       IntMatrix(s.yearCount, n)};
  std::vector<int> state(n), survivors(n);
  std::vector<double> g(n);
  for (unsigned k = 0; k < n; ++k) state[k] = uniform() < s.firstYearOccupancy ? 1 : 0;

  for (unsigned t = 0; t < s.yearCount; ++t) {
    if (t > 0) {
      for (unsigned k = 0; k < n; ++k) survivors[k] = state[k] == 1 && uniform() >= e ? 1 : 0;
      colonisation_vector(survivors.data(), D, n, s.colonisation, g.data());
      for (unsigned k = 0; k < n; ++k) state[k] = survivors[k] == 1 || uniform() < g[k] ? 1 : 0;
    }
    for (unsigned k = 0; k < n; ++k) {
      out.occupancy[t][k] = state[k];
      const int J = uniform() < s.unsurveyedShare ? 0 : s.surveysPerYear;
      int found = 0;
      // The draw precedes the state test, so an empty patch uses up as many numbers as an occupied
      // one.
      for (int survey = 0; survey < J; ++survey)
        if (uniform() < s.detection && state[k] == 1) ++found;
      out.surveys[t][k] = J;
      out.detections[t][k] = found;
    }
  }
  return out;
}

}  // namespace velquorn

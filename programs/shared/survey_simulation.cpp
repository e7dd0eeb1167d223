#include "survey_simulation.hpp"

#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "model_memory.hpp"
#include "model_rules.hpp"
#include "uniform_stream.hpp"

namespace velquorn {

SimulatedSurveys simulate_on_design(const DoubleMatrix& D, double e, double c, double f,
                                    const std::vector<double>& firstYear, unsigned yearCount,
                                    const std::function<double()>& uniform,
                                    const std::function<int(unsigned t, unsigned k)>& surveysOf) {
  const unsigned n = static_cast<unsigned>(firstYear.size());
  const double ep = capped_extinction(e);
  SimulatedSurveys out{IntMatrix(yearCount, n), IntMatrix(yearCount, n), IntMatrix(yearCount, n)};
  std::vector<int> state(n), survivors(n);
  std::vector<double> g(n);
  for (unsigned k = 0; k < n; ++k) state[k] = uniform() < firstYear[k] ? 1 : 0;

  for (unsigned t = 0; t < yearCount; ++t) {
    if (t > 0) {
      for (unsigned k = 0; k < n; ++k) survivors[k] = state[k] == 1 && uniform() >= ep ? 1 : 0;
      colonisation_vector(survivors.data(), D, n, c, g.data());
      for (unsigned k = 0; k < n; ++k) state[k] = survivors[k] == 1 || uniform() < g[k] ? 1 : 0;
    }
    for (unsigned k = 0; k < n; ++k) {
      out.occupancy[t][k] = state[k];
      const int J = surveysOf(t, k);
      int found = 0;
      for (int survey = 0; survey < J; ++survey)
        if (uniform() < f && state[k] == 1) ++found;
      out.surveys[t][k] = J;
      out.detections[t][k] = found;
    }
  }
  return out;
}

SimulatedSurveys simulate_surveys(const SimulationSettings& s) {
  const unsigned n = s.patchCount;
  UniformStream stream(s.seed);
  const std::function<double()> uniform = [&] { return stream(); };
  require_dispersal_memory(n);
  const DoubleMatrix D =
      s.points.empty() ? build_dispersal_matrix(n, s.alpha, s.spacing)
                       : Landscape::at_points(s.points, "", false, {}).dispersal_matrix(s.alpha);
  return simulate_on_design(
      D, s.extinction, s.colonisation, s.detection, std::vector<double>(n, s.firstYearOccupancy),
      s.yearCount, uniform,
      [&](unsigned, unsigned) { return uniform() < s.unsurveyedShare ? 0 : s.surveysPerYear; });
}

}  // namespace velquorn

#include "survey_simulation.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "memory.hpp"
#include "model_memory.hpp"
#include "model_rules.hpp"
#include "pressure_table.hpp"
#include "uniform_stream.hpp"

namespace velquorn {

namespace {

// Each patch's probability of being colonised from the occupancy `from`: its connectivity, the
// sum over the other occupied patches j of W[j][k] in ascending j, through the pressure's form.
void colonisation_probabilities(const std::vector<int>& from, const DoubleMatrix& W,
                                const ColonisationPressure& pressure,
                                std::vector<double>& connectivity, std::vector<double>& g) {
  const unsigned n = static_cast<unsigned>(from.size());
  for (unsigned k = 0; k < n; ++k) {
    double sum = 0.0;
    for (unsigned j = 0; j < n; ++j)
      if (j != k) sum += static_cast<double>(from[j]) * W[j][k];
    connectivity[k] = sum;
  }
  for (unsigned k = 0; k < n; ++k)
    g[k] = colonisation_probability_of(connectivity.data(), k, pressure);
}

}  // namespace

bool needs_emigration_weights(const ModelTerms& terms) {
  return terms.has_areas() && terms.emigrationExponent != 0.0;
}

SimulatedSurveys simulate_on_design(const DoubleMatrix& D, double e, double c, double f,
                                    const std::vector<double>& firstYear, unsigned yearCount,
                                    const std::function<double()>& uniform,
                                    const std::function<int(unsigned t, unsigned k)>& surveysOf,
                                    const ModelTerms& terms) {
  const unsigned n = static_cast<unsigned>(firstYear.size());
  const std::vector<double> ep = patch_extinctions(extinction_area_factors(terms, n), e);
  const ColonisationPressure pressure = colonisation_pressure(terms, c);
  // Without weights the connectivity sums over D itself, and no copy of it is made.
  const DoubleMatrix weighted =
      needs_emigration_weights(terms) ? emigration_weighted(D, terms, n) : DoubleMatrix();
  const DoubleMatrix& W = needs_emigration_weights(terms) ? weighted : D;
  const bool simultaneous = terms.order == EventOrder::kSimultaneous;

  SimulatedSurveys out{IntMatrix(yearCount, n), IntMatrix(yearCount, n), IntMatrix(yearCount, n)};
  std::vector<int> state(n), survivors(n);
  std::vector<double> connectivity(n), g(n);
  for (unsigned k = 0; k < n; ++k) state[k] = uniform() < firstYear[k] ? 1 : 0;

  for (unsigned t = 0; t < yearCount; ++t) {
    if (t > 0 && simultaneous) {
      // Both events from last year's occupancy, one draw a patch.
      colonisation_probabilities(state, W, pressure, connectivity, g);
      for (unsigned k = 0; k < n; ++k)
        state[k] = state[k] == 1
                       ? (uniform() >= simultaneous_loss(ep[k], g[k], terms.rescue) ? 1 : 0)
                       : (uniform() < g[k] ? 1 : 0);
    } else if (t > 0) {
      for (unsigned k = 0; k < n; ++k) survivors[k] = state[k] == 1 && uniform() >= ep[k] ? 1 : 0;
      colonisation_probabilities(survivors, W, pressure, connectivity, g);
      for (unsigned k = 0; k < n; ++k) state[k] = survivors[k] == 1 || uniform() < g[k] ? 1 : 0;
    }
    // Each patch's own f with detection covariates.
    const std::vector<double> ft = patch_detections(terms, f, t, n);
    for (unsigned k = 0; k < n; ++k) {
      out.occupancy[t][k] = state[k];
      const int J = surveysOf(t, k);
      int found = 0;
      for (int survey = 0; survey < J; ++survey)
        if (uniform() < ft[k] && state[k] == 1) ++found;
      out.surveys[t][k] = J;
      out.detections[t][k] = found;
    }
  }
  return out;
}

DoubleMatrix simulation_dispersal(const SimulationSettings& s, const ModelTerms& terms) {
  const unsigned n = s.patchCount;
  // The weighted copy of the simulation is made beside the matrix itself.
  if (needs_emigration_weights(terms))
    require_memory(2.0 * dispersal_matrix_bytes(n),
                   "the dispersal matrix of " + std::to_string(n) +
                       " patches and its copy weighted by the areas");
  else
    require_dispersal_memory(n);
  return s.points.empty()
             ? build_dispersal_matrix(n, s.alpha, s.spacing)
             : Landscape::at_points(s.points, s.pointsFile, false, {}).dispersal_matrix(s.alpha);
}

SimulatedSurveys simulate_surveys(const SimulationSettings& s, const DoubleMatrix& D,
                                  const ModelTerms& terms) {
  UniformStream stream(s.seed);
  const std::function<double()> uniform = [&] { return stream(); };
  return simulate_on_design(
      D, s.extinction, s.colonisation, s.detection,
      first_year_probabilities(terms, s.firstYearOccupancy, s.patchCount), s.yearCount, uniform,
      [&](unsigned, unsigned) { return uniform() < s.unsurveyedShare ? 0 : s.surveysPerYear; },
      terms);
}

std::vector<double> lognormal_areas(unsigned patchCount, double sigma, std::uint64_t seed) {
  // The finaliser of splitmix64 on the seed and a word of the areas' own, so that the stream
  // does not start as the data's does.
  std::uint64_t mixed = seed ^ 0x6172656173ull;
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
  UniformStream stream(mixed ^ (mixed >> 31));
  // Box-Muller, both normal values of each pair of draws; 1 - u keeps the logarithm finite.
  const double twoPi = 6.283185307179586;
  std::vector<double> areas(patchCount);
  for (unsigned k = 0; k < patchCount; k += 2) {
    const double radius = std::sqrt(-2.0 * std::log(1.0 - stream()));
    const double angle = twoPi * stream();
    areas[k] = std::exp(sigma * radius * std::cos(angle));
    if (k + 1 < patchCount) areas[k + 1] = std::exp(sigma * radius * std::sin(angle));
  }
  return areas;
}

SimulatedSurveys simulate_surveys(const SimulationSettings& s, const ModelTerms& terms) {
  return simulate_surveys(s, simulation_dispersal(s, terms), terms);
}

}  // namespace velquorn

// Field data simulated from the occupancy model the estimators assume, with its further terms:
// each year's extinctions and colonisations (in either order of events), then J imperfect
// surveys a year.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"

namespace velquorn {

struct SimulationSettings {
  unsigned patchCount = 8;
  unsigned yearCount = 10;
  int surveysPerYear = 3;
  double extinction = 0.35;
  double colonisation = 0.1;  // c, or y in the sigmoid form
  double detection = 0.6;
  double alpha = 0.0025;  // 1 / mean dispersal distance
  double spacing = 100.0;
  std::vector<Point> points;  // the patches' points (patchCount of them); empty: on a line
  std::string pointsFile;     // the file the points come from, for messages
  double firstYearOccupancy = 0.5;
  double unsurveyedShare = 0.0;  // probability that a patch-year gets no survey
  std::uint64_t seed = 1;
};

struct SimulatedSurveys {
  IntMatrix occupancy;   // Y x N: the true states, 0 or 1
  IntMatrix detections;  // Y x N
  IntMatrix surveys;     // Y x N (0: not surveyed)
};

// Whether the connectivity sums over the dispersal matrix weighted by the areas (areas and
// b != 0), which then takes a copy of the matrix.
bool needs_emigration_weights(const ModelTerms& terms);

// The dispersal matrix of the settings, once the memory it and its weighted copy take is known to
// fit; at points, two patches at one place with m = 0 are refused naming the points' file.
DoubleMatrix simulation_dispersal(const SimulationSettings& settings, const ModelTerms& terms = {});

// The same settings, terms and seed give the same data on every machine; with the default terms,
// the data they always gave.
SimulatedSurveys simulate_surveys(const SimulationSettings& settings, const ModelTerms& terms = {});
// The same with the dispersal matrix already built by simulation_dispersal.
SimulatedSurveys simulate_surveys(const SimulationSettings& settings, const DoubleMatrix& D,
                                  const ModelTerms& terms);

// The areas of `patchCount` patches drawn from the log-normal law of median 1 whose logarithm has
// the standard deviation `sigma`: from a stream of their own for `seed`, so that drawing them
// changes none of the draws of simulate_surveys for the same seed.
std::vector<double> lognormal_areas(unsigned patchCount, double sigma, std::uint64_t seed);

// One data set of `yearCount` years from extinction e, colonisation c (y in the sigmoid form)
// and detection f with the dispersal weights D: patch k occupied in the first year with
// probability firstYear[k]; then each year, in the sequential order, each occupied patch survives
// unless its draw falls below E_k, and each empty patch (the just-extinct included) is colonised
// when its draw falls below C_k from the survivors; in the simultaneous order each patch draws
// once against last year's occupancy, an occupied one lost when its draw falls below
// simultaneous_loss(E_k, C_k, R), an empty one colonised below C_k; then surveysOf(t, k) surveys
// of each patch k, each detecting an occupied patch with the year's f. Every draw is a call of
// `uniform`, and surveysOf may draw too, in the order simulate_surveys draws; the default terms
// draw exactly as the model without them always has.
SimulatedSurveys simulate_on_design(const DoubleMatrix& D, double e, double c, double f,
                                    const std::vector<double>& firstYear, unsigned yearCount,
                                    const std::function<double()>& uniform,
                                    const std::function<int(unsigned t, unsigned k)>& surveysOf,
                                    const ModelTerms& terms = {});

}  // namespace velquorn

// Field data simulated from the occupancy model the estimators assume: extinctions, then
// colonisation driven by the surviving occupied patches, then J imperfect surveys a year.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dispersal.hpp"
#include "matrix.hpp"

namespace velquorn {

struct SimulationSettings {
  unsigned patchCount = 8;
  unsigned yearCount = 10;
  int surveysPerYear = 3;
  double extinction = 0.35;
  double colonisation = 0.1;
  double detection = 0.6;
  double alpha = 0.0025;  // 1 / mean dispersal distance
  double spacing = 100.0;
  std::vector<Point> points;  // the patches' points (patchCount of them); empty: on a line
  double firstYearOccupancy = 0.5;
  double unsurveyedShare = 0.0;  // probability that a patch-year gets no survey
  std::uint64_t seed = 1;
};

struct SimulatedSurveys {
  IntMatrix occupancy;   // Y x N: the true states, 0 or 1
  IntMatrix detections;  // Y x N
  IntMatrix surveys;     // Y x N (0: not surveyed)
};

// The same settings and seed give the same data on every machine.
SimulatedSurveys simulate_surveys(const SimulationSettings& settings);

// One data set of `yearCount` years from extinction e, colonisation c and detection f with the
// dispersal weights D: patch k occupied in the first year with probability firstYear[k], then
// each year the extinctions, the colonisation from the survivors, and surveysOf(t, k) surveys of
// each patch k, each detecting an occupied patch with probability f. Every draw is a call of
// `uniform`, and surveysOf may draw too, in the order simulate_surveys draws.
SimulatedSurveys simulate_on_design(const DoubleMatrix& D, double e, double c, double f,
                                    const std::vector<double>& firstYear, unsigned yearCount,
                                    const std::function<double()>& uniform,
                                    const std::function<int(unsigned t, unsigned k)>& surveysOf);

}  // namespace velquorn

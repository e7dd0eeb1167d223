// The colonisation step in groups of source states with no table: each group's factors are
// worked out when the step reaches it, the products over its lowest kInnerLevels free patches in
// a few KiB (colonisation_group_plan.hpp). The scenario programs take it where the table of their
// factors does not fit.
#pragma once

#include <vector>

#include "colonisation_group_plan.hpp"
#include "pressure_table.hpp"

namespace velquorn {

class BlockedColonisation {
 public:
  explicit BlockedColonisation(const PressureTable& pressures);
  // out = in C and out = C in; in and out must not overlap.
  void forward(const double* in, double* out, const ColonisationPressure& pressure);
  void backward(const double* in, double* out, const ColonisationPressure& pressure);

 private:
  // A group's plan with the products over its lowest kInnerLevels free patches.
  GroupPlan plan(StateId group, const ColonisationPressure& pressure);

  const PressureTable& pressures_;
  GroupPlanner planner_;
  std::vector<double> innerWeight_;  // kGroupLanes << kInnerLevels
};

}  // namespace velquorn

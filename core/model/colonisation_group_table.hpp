// The colonisation factors of one pressure kept by group of source states
// (colonisation_group_plan.hpp), for many steps over a large state space: per group, one product
// per lane and subset of its free higher patches (about 4 x 3^(N-2) doubles: up to 13 patches in
// 8 MiB). Where that takes more than its budget, the products over only as many of the lowest
// free patches as fit (at least kInnerLevels) and the probabilities of the others, or else only
// the probabilities of the free patches (about (N + 2) x 2^N doubles), and the steps multiply out
// the rest as they walk, as the blocked steps do.
#pragma once

#include <cstddef>
#include <vector>

#include "colonisation_group_plan.hpp"
#include "large_allocator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

class GroupColonisationTable {
 public:
  explicit GroupColonisationTable(const PressureTable& pressures);
  // False (the table as it was) when even the probabilities alone would take more than
  // byteLimit; sized before anything is allocated.
  bool build(const ColonisationPressure& pressure, double byteLimit);
  // Lets the table's memory go.
  void release();
  // The lowest free patches of each group whose products the table keeps: up to N, 0 when it
  // keeps the probabilities alone.
  unsigned inner_patches() const { return inner_; }
  // out = in C and out = C in for the pressure built; in and out must not overlap.
  void forward(const double* in, double* out) const;
  void backward(const double* in, double* out) const;

 private:
  // Per group its forced targets, its free higher patches, where the products over its inner ones
  // (the lowest inner_ of them; 0: the steps multiply out kInnerLevels) start in weight_ and the
  // probabilities of the others in colonised_; its lane matrix in low_.
  struct Entry {
    StateId forced, free;
    std::size_t weightStart, colonisedStart;
  };
  // The plan of `group` from the table: `bit` takes the group's free patches, `weights`
  // (Lanes << kInnerLevels) the inner products when only the probabilities were kept.
  template <unsigned Lanes>
  GroupPlan plan(StateId group, StateId* bit, double* weights) const;

  const PressureTable& pressures_;
  unsigned n_;
  GroupPlanner planner_;
  unsigned laneBits_;
  unsigned inner_ = 0;
  std::vector<Entry> table_;
  std::vector<double> low_;
  StateVector weight_, colonised_;
};

}  // namespace velquorn

// The colonisation step C applied to a vector over all 2^N states, forward (row vector,
// v <- v C) and backward (column vector, v <- C v), in the form that choose_colonisation picks
// for its caller: the plain walk, the grouped walk, the blocked steps, and the tables of one
// pressure's factors, each in a file of its own.
#pragma once

#include <optional>

#include "colonisation_blocked.hpp"
#include "colonisation_choice.hpp"
#include "colonisation_group_table.hpp"
#include "colonisation_grouped_walk.hpp"
#include "colonisation_state_table.hpp"
#include "colonisation_walk.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// The colonisation step over the states of a pressure table, optionally followed (forward) or
// preceded (backward) by a diagonal given as patch factors. Branches of probability 0 (a capped
// pressure, a patch without pressure, a factor of 0) are cut without being visited.
class ColonisationOperator {
 public:
  // The steps and the table of `choice`.
  ColonisationOperator(const PressureTable& pressures, const ColonisationChoice& choice);
  // The walks by their shape, as the tests and benchmarks take them: up to `lowBlockPatches`
  // free patches of a source state in the plain walk's table, the grouped walk forward above
  // `groupedAbovePatches`; the table per source state.
  explicit ColonisationOperator(const PressureTable& pressures,
                                unsigned lowBlockPatches = kDefaultLowBlockPatches,
                                unsigned groupedAbovePatches = kDefaultGroupedAbovePatches);
  static constexpr unsigned kDefaultLowBlockPatches = ColonisationWalk::kDefaultLowBlockPatches;
  static constexpr unsigned kDefaultGroupedAbovePatches = kGroupedWalkAbovePatches;

  // out = (in C) diag(factors); in and out must not overlap. States whose entry in `in` is 0
  // are skipped. The blocked steps take no diagonal.
  void forward(const double* in, double* out, const ColonisationPressure& pressure,
               const PatchFactors* factors = nullptr);
  // out = C diag(factors) in; in and out must not overlap.
  void backward(const double* in, double* out, const ColonisationPressure& pressure,
                const PatchFactors* factors = nullptr);

  // For many steps with one pressure and no diagonal: the choice's table of the factors within
  // `byteLimit`, which each step then only gathers or scatters. False (nothing kept) when it
  // does not fit.
  bool tabulate(const ColonisationPressure& pressure, double byteLimit = kDefaultTabulatedBytes);
  static constexpr double kDefaultTabulatedBytes = 8.0 * 1024 * 1024;
  // The tables in groups whatever the choice: a table per source state while it takes at most
  // kByStateTableBytes, else by group (colonisation_group_table.hpp).
  bool tabulate_in_groups(const ColonisationPressure& pressure,
                          double byteLimit = kDefaultTabulatedBytes);
  // out = in C and out = C in for the tabulated pressure; in and out must not overlap.
  void forward_tabulated(const double* in, double* out) const;
  void backward_tabulated(const double* in, double* out) const;
  // The blocked steps whatever the choice.
  void forward_blocked(const double* in, double* out, const ColonisationPressure& pressure);
  void backward_blocked(const double* in, double* out, const ColonisationPressure& pressure);

 private:
  ColonisationOperator(const PressureTable& pressures, const ColonisationChoice& choice,
                       unsigned lowBlockPatches);

  const PressureTable& pressures_;
  ColonisationChoice choice_;
  ColonisationWalk walk_;
  std::optional<GroupedColonisationWalk> grouped_;
  BlockedColonisation blocked_;
  ColonisationTable byState_;
  GroupColonisationTable byGroup_;
  enum class Table { kNone, kByState, kByGroup } table_ = Table::kNone;
};

}  // namespace velquorn

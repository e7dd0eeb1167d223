/*
 * Routes each colonisation step to one of several implementations held side by side, and remembers
 * which table, if one was built, is current. choice_ is fixed at construction and decides what
 * forward, backward and tabulate use; table_ changes with each tabulation and decides what the
 * tabulated steps read. Those steps take no pressure, so a tabulation has to succeed first and be
 * repeated whenever the pressure changes.
 */
#include "colonisation_operator.hpp"

#include <algorithm>

#include "errors.hpp"

namespace velquorn {

namespace {

ColonisationChoice choice_by_shape(unsigned patchCount, unsigned groupedAbovePatches) {
  // Both tests are needed: a caller may set a threshold below five, but the grouped walk does not
  // accept five patches or fewer. With a threshold of 3, 5 patches still get the plain walk and 6
  // the grouped one.
  const bool grouped =
      patchCount > groupedAbovePatches && patchCount > GroupedColonisationWalk::kLaneBits;
  return {grouped ? ColonisationSteps::kGroupedWalk : ColonisationSteps::kWalk,
          ColonisationTableKind::kByState};
}

}  // namespace

ColonisationOperator::ColonisationOperator(const PressureTable& pressures,
                                           const ColonisationChoice& choice)
    : ColonisationOperator(pressures, choice, kDefaultLowBlockPatches) {}

ColonisationOperator::ColonisationOperator(const PressureTable& pressures, unsigned lowBlockPatches,
                                           unsigned groupedAbovePatches)
    : ColonisationOperator(pressures, choice_by_shape(pressures.patch_count(), groupedAbovePatches),
                           lowBlockPatches) {}

ColonisationOperator::ColonisationOperator(const PressureTable& pressures,
                                           const ColonisationChoice& choice,
                                           unsigned lowBlockPatches)
    : pressures_(pressures),
      choice_(choice),
      walk_(pressures, lowBlockPatches),
      blocked_(pressures),
      byGroup_(pressures) {
  // Built only under this choice, as its constructor checks for a patch count that the other
  // choices need not meet.
  if (choice_.steps == ColonisationSteps::kGroupedWalk) grouped_.emplace(pressures);
}

void ColonisationOperator::forward(const double* in, double* out,
                                   const ColonisationPressure& pressure,
                                   const PatchFactors* factors) {
  switch (choice_.steps) {
    case ColonisationSteps::kWalk: walk_.forward(in, out, pressure, factors); return;
    case ColonisationSteps::kGroupedWalk: grouped_->forward(in, out, pressure, factors); return;
    case ColonisationSteps::kBlocked:
      // The blocked steps have no parameter for a diagonal, so one passed here would be lost.
      VELQUORN_BUG_CHECK(factors == nullptr);
      blocked_.forward(in, out, pressure);
      return;
  }
}

void ColonisationOperator::backward(const double* in, double* out,
                                    const ColonisationPressure& pressure,
                                    const PatchFactors* factors) {
  if (choice_.steps == ColonisationSteps::kBlocked) {
    VELQUORN_BUG_CHECK(factors == nullptr);
    blocked_.backward(in, out, pressure);
    return;
  }
  // walk_ exists under every choice, so it also serves the grouped one, whose walk offers a
  // forward step only.
  walk_.backward(in, out, pressure, factors);
}

bool ColonisationOperator::tabulate(const ColonisationPressure& pressure, double byteLimit) {
  switch (choice_.table) {
    case ColonisationTableKind::kNone: table_ = Table::kNone; break;
    case ColonisationTableKind::kByState:
      // A failed build sets kNone, so that a table of an earlier pressure is not read in its
      // place.
      table_ = byState_.build(pressures_, pressure, byteLimit) ? Table::kByState : Table::kNone;
      break;
    case ColonisationTableKind::kInGroups: return tabulate_in_groups(pressure, byteLimit);
  }
  return table_ != Table::kNone;
}

bool ColonisationOperator::tabulate_in_groups(const ColonisationPressure& pressure,
                                              double byteLimit) {
  // The table of the other kind is let go, so that the two never add up.
  table_ = Table::kNone;
  // The state table is held to the smaller of the two limits, while the group table may use the
  // whole byteLimit. With table_ already cleared, two failed builds make the tabulated steps fail
  // their check instead of using old factors.
  if (byState_.build(pressures_, pressure, std::min(byteLimit, kByStateTableBytes))) {
    table_ = Table::kByState;
    byGroup_.release();
  } else if (byGroup_.build(pressure, byteLimit)) {
    table_ = Table::kByGroup;
    byState_.release();
  }
  return table_ != Table::kNone;
}

void ColonisationOperator::forward_tabulated(const double* in, double* out) const {
  VELQUORN_BUG_CHECK(table_ != Table::kNone);
  // With kNone ruled out, anything but kByState means the group table.
  table_ == Table::kByState ? byState_.forward(in, out) : byGroup_.forward(in, out);
}

void ColonisationOperator::backward_tabulated(const double* in, double* out) const {
  VELQUORN_BUG_CHECK(table_ != Table::kNone);
  table_ == Table::kByState ? byState_.backward(in, out) : byGroup_.backward(in, out);
}

void ColonisationOperator::forward_blocked(const double* in, double* out,
                                           const ColonisationPressure& pressure) {
  // blocked_ is constructed in every case, so this works even if choice_ names a walk.
  blocked_.forward(in, out, pressure);
}

void ColonisationOperator::backward_blocked(const double* in, double* out,
                                            const ColonisationPressure& pressure) {
  blocked_.backward(in, out, pressure);
}

}  // namespace velquorn

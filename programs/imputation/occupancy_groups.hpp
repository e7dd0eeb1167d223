// The imputation of a landscape that splits into isolated groups: each group's own filter,
// smoother, most probable history and drawn histories over its 2^(group size) states, put
// together into the whole landscape's tables, history and draws.
//
// The groups' chains are independent, so the landscape's filtered and smoothed weights are the
// product of theirs: a patch's table is its group's, the count tables the convolution of the
// groups', ln L the sum, and the most probable history the groups' side by side. A drawn history
// is one draw of every group, the groups taking their uniforms in turn from one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "isolated_groups.hpp"
#include "matrix.hpp"
#include "model_terms.hpp"
#include "occupancy_filter.hpp"
#include "pressure_table.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"

namespace velquorn {

// One group of the landscape as a cell takes it: its patches (ascending), field data, the
// pressure table of its connectivity, and its first-year weights (in id order over its own
// states).
struct OccupancyGroup {
  OccupancyGroup(std::vector<unsigned> patches, const SurveyData& data,
                 const DoubleMatrix& weighted);
  OccupancyGroup(const OccupancyGroup&) = delete;
  OccupancyGroup& operator=(const OccupancyGroup&) = delete;

  std::vector<unsigned> patches;
  SurveyData data;
  PressureTable pressures;
  std::vector<float> firstYearWeight;
};

// Every group of a landscape that splits, kept for all the cells of a run. `weighted` is the
// connectivity the groups were found in (emigration_weighted): the terms of every cell below
// must have the b it was weighted with.
class GroupedLandscape {
 public:
  GroupedLandscape(const IsolatedGroups& groups, const SurveyData& data,
                   const DoubleMatrix& weighted);
  // Each group's first-year weights for p: the prior's product taken over the group's patches,
  // each patch's p moved by its first-year covariates of the landscape's `terms`.
  void set_first_year(float p, FirstYearPrior prior, const ModelTerms& terms);

  const IsolatedGroups& groups() const { return groups_; }
  std::size_t count() const { return members_.size(); }
  const OccupancyGroup& group(std::size_t k) const { return *members_[k]; }
  unsigned patch_count() const { return groups_.patchCount; }
  unsigned year_count() const { return years_; }

 private:
  IsolatedGroups groups_;
  unsigned years_;
  std::vector<std::unique_ptr<OccupancyGroup>> members_;
};

// The bytes a run over the groups holds: every group's pressure table and first-year weights,
// and beside them `vectors` vectors over the states of the largest group, which the groups take
// one at a time, or over those of every group at once when `everyGroupAtOnce` (histories drawn
// across the groups keep every group's filtered weights), with the simultaneous order's work.
double grouped_imputation_bytes(const IsolatedGroups& groups, unsigned vectors,
                                bool everyGroupAtOnce, const ModelTerms& terms);

// The landscape's tables from its groups' normalised ones (normalise_occupancy_tables): the
// patches' and the counts' tables put together (landscape_patch_occupancy,
// landscape_occupied_counts), ln L the sum of the groups', the first unexplained year the earliest
// of theirs.
OccupancyTables landscape_tables(const IsolatedGroups& groups,
                                 const std::vector<OccupancyTables>& byGroup);

// Below, a cell is (e, c) (c is y in the sigmoid form), the detection f and the landscape's
// `terms`, each group computed under its own share of them (group_model_terms).

// The landscape's filtered and, when `smoothing`, smoothed tables, normalised, each group
// filtered and smoothed in turn.
struct GroupedTables {
  OccupancyTables filtered;
  OccupancyTables smoothed;
};
GroupedTables grouped_occupancy_tables(const GroupedLandscape& landscape, double e, double c,
                                       double f, const ModelTerms& terms, bool smoothing);

// Every group's filtered states at once, for the histories drawn across the groups, and the
// landscape's tables from them.
std::vector<FilteredStates> grouped_filter_states(const GroupedLandscape& landscape, double e,
                                                  double c, double f, const ModelTerms& terms);
GroupedTables grouped_tables_of_states(const GroupedLandscape& landscape,
                                       const std::vector<FilteredStates>& states, double e,
                                       double c, const ModelTerms& terms, bool smoothing);

// A history of the whole landscape: row t the occupancy (0 or 1) of every patch in year t.
using LandscapeHistory = Matrix<unsigned char>;

// The most probable history of the landscape, every group's most probable one side by side, and
// ln P(history and observations), the sum of the groups' (-inf when none explains them).
struct GroupedHistory {
  LandscapeHistory occupied;  // Y x N
  double logProbability = 0.0;
};
GroupedHistory grouped_most_probable_history(const GroupedLandscape& landscape, double e, double c,
                                             double f, const ModelTerms& terms);

// `count` histories of the landscape drawn from their joint distribution given all the surveys:
// each one draw of every group in turn (HistorySampler), all on one stream of `seed`. take()
// receives each in turn. `states` are grouped_filter_states of the same cell, which must have
// explained every year.
void grouped_draw_histories(const GroupedLandscape& landscape,
                            const std::vector<FilteredStates>& states, double e, double c,
                            const ModelTerms& terms, unsigned count, std::uint64_t seed,
                            const std::function<void(const LandscapeHistory& history)>& take);

}  // namespace velquorn

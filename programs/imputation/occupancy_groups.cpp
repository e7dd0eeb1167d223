/*
 * Runs the filter, smoother, most probable history and sampler on one isolated group of patches at
 * a time and combines what they return. A GroupedLandscape is built once and its first-year
 * weights are set before any cell is computed, since every pass reads them. Tables go through
 * put_together, which normalises each group's before landscape_tables merges them. Histories are
 * instead written patch by patch into shared rows. Lists of per-group results are indexed by the
 * group's position in the landscape, so that order must stay the same throughout.
 */
#include "occupancy_groups.hpp"

#include <cmath>
#include <utility>

#include "errors.hpp"
#include "occupancy_smoother.hpp"
#include "transition_operators.hpp"
#include "uniform_stream.hpp"

namespace velquorn {

// The members are initialised in the order the class declares them: `patches` takes over
// `members`, then the field data and the pressures are built from `patches`, and the patch count
// from `data`. Reordering the declarations would read them before they are set. firstYearWeight
// stays empty until set_first_year.
OccupancyGroup::OccupancyGroup(std::vector<unsigned> members, const SurveyData& landscape,
                               const DoubleMatrix& weighted)
    : patches(std::move(members)),
      data(group_survey_data(landscape, patches)),
      pressures(group_connectivity(weighted, landscape.patchCount, patches), data.patchCount) {}

GroupedLandscape::GroupedLandscape(const IsolatedGroups& groups, const SurveyData& data,
                                   const DoubleMatrix& weighted)
    : groups_(groups), years_(data.yearCount) {
  VELQUORN_BUG_CHECK(groups.patchCount == data.patchCount);
  // The groups are held by pointer because OccupancyGroup cannot be copied; a reference from
  // group(k) also stays valid while the vector grows.
  for (const std::vector<unsigned>& members : groups.members)
    members_.push_back(std::make_unique<OccupancyGroup>(members, data, weighted));
}

// Replaces only the weights, so another p can be set without building the pressure tables again.
void GroupedLandscape::set_first_year(float p, FirstYearPrior prior, const ModelTerms& terms) {
  for (const std::unique_ptr<OccupancyGroup>& group : members_)
    group->firstYearWeight = first_year_weights_by_id(
        group->data,
        first_year_priors(group_model_terms(terms, group->patches), p, group->data.patchCount),
        prior);
}

double grouped_imputation_bytes(const IsolatedGroups& groups, unsigned vectors,
                                bool everyGroupAtOnce, const ModelTerms& terms) {
  // Groups taken in turn need work space for the largest only; groups held together need the sum
  // over all of them.
  double bytes = everyGroupAtOnce ? grouped_forward_bytes(groups, vectors, terms)
                                  : largest_group_bytes(groups, vectors, terms);
  // Added in both cases, since the landscape keeps every group for the whole run.
  for (const std::vector<unsigned>& group : groups.members)
    bytes += operator_memory_bytes(static_cast<unsigned>(group.size()), 1);
  return bytes;
}

OccupancyTables landscape_tables(const IsolatedGroups& groups,
                                 const std::vector<OccupancyTables>& byGroup) {
  std::vector<DoubleMatrix> counts, patches;
  OccupancyTables tables;
  for (const OccupancyTables& group : byGroup) {
    counts.push_back(group.occupiedCounts);
    patches.push_back(group.patchOccupancy);
    // One group at -inf makes the sum -inf, and a nan in any group carries through.
    tables.logLikelihood += group.logLikelihood;
    // -1 means no such year, so a plain minimum would be wrong: groups giving -1, 5 and 3 leave
    // -1, then 5, then 3.
    if (group.firstUnexplainedYear >= 0 &&
        (tables.firstUnexplainedYear < 0 ||
         group.firstUnexplainedYear < tables.firstUnexplainedYear))
      tables.firstUnexplainedYear = group.firstUnexplainedYear;
  }
  tables.occupiedCounts = landscape_occupied_counts(groups, counts);
  tables.patchOccupancy = landscape_patch_occupancy(groups, patches);
  return tables;
}

namespace {

// The landscape's tables from every group's filtered tables and, when smoothing, smoothed ones,
// `group(k, filtered, smoothed)` filling group k's (normalised here).
template <class Group>
GroupedTables put_together(const GroupedLandscape& landscape, bool smoothing, Group group) {
  std::vector<OccupancyTables> filtered(landscape.count()), smoothed;
  if (smoothing) smoothed.resize(landscape.count());
  for (std::size_t k = 0; k < landscape.count(); ++k) {
    // The null pointer is what tells the callback that no smoothing is wanted.
    group(k, filtered[k], smoothing ? &smoothed[k] : nullptr);
    // Must come before the merge: each group's rows carry their own scale until divided by their
    // total, and the count tables are combined as probabilities.
    normalise_occupancy_tables(filtered[k]);
    if (smoothing) normalise_occupancy_tables(smoothed[k]);
  }
  GroupedTables tables;
  tables.filtered = landscape_tables(landscape.groups(), filtered);
  if (smoothing) tables.smoothed = landscape_tables(landscape.groups(), smoothed);
  return tables;
}

}  // namespace

GroupedTables grouped_occupancy_tables(const GroupedLandscape& landscape, double e, double c,
                                       double f, const ModelTerms& terms, bool smoothing) {
  return put_together(landscape, smoothing,
                      [&](std::size_t k, OccupancyTables& filtered, OccupancyTables* smoothed) {
                        const OccupancyGroup& g = landscape.group(k);
                        const ModelTerms own = group_model_terms(terms, g.patches);
                        if (!smoothed) {
                          filtered = forward_occupancy_sums(g.data, g.firstYearWeight, g.pressures,
                                                            e, c, f, own);
                          return;
                        }
                        // The group's weights of every year only while its tables are taken.
                        const FilteredStates states =
                            filter_states(g.data, g.firstYearWeight, g.pressures, e, c, f, own);
                        filtered = states.tables;
                        *smoothed = smoothed_occupancy_sums(states, g.pressures, e, c, own);
                      });
}

std::vector<FilteredStates> grouped_filter_states(const GroupedLandscape& landscape, double e,
                                                  double c, double f, const ModelTerms& terms) {
  // Each group costs years x 2^n doubles. Two groups of 10 patches over 20 years take 2 x 20 x
  // 1024 = 40960, where the 20 patches together would take 20 x 2^20, about 21 million.
  std::vector<FilteredStates> states;
  for (std::size_t k = 0; k < landscape.count(); ++k) {
    const OccupancyGroup& g = landscape.group(k);
    states.push_back(filter_states(g.data, g.firstYearWeight, g.pressures, e, c, f,
                                   group_model_terms(terms, g.patches)));
  }
  return states;
}

GroupedTables grouped_tables_of_states(const GroupedLandscape& landscape,
                                       const std::vector<FilteredStates>& states, double e,
                                       double c, const ModelTerms& terms, bool smoothing) {
  // Compares the number of groups only; e, c and terms must be those the states were filtered
  // with.
  VELQUORN_BUG_CHECK(states.size() == landscape.count());
  return put_together(landscape, smoothing,
                      [&](std::size_t k, OccupancyTables& filtered, OccupancyTables* smoothed) {
                        const OccupancyGroup& g = landscape.group(k);
                        // A copy, which put_together then normalises, so the caller's states keep
                        // their raw sums and can still be drawn from.
                        filtered = states[k].tables;
                        if (smoothed)
                          *smoothed = smoothed_occupancy_sums(states[k], g.pressures, e, c,
                                                              group_model_terms(terms, g.patches));
                      });
}

namespace {

// Group k's state of year t entered in row t of the landscape's history.
void enter_group_state(const OccupancyGroup& group, StateId state, unsigned char* row) {
  const unsigned n = static_cast<unsigned>(group.patches.size());
  // Bit a belongs to the group's a-th patch, not to landscape patch a. With patches {2, 5, 7}, a
  // state holding only patch_bit(3, 1) sets row[5] to 1 and row[2] and row[7] to 0. The zeros must
  // be written too, because the sampler reuses its rows from draw to draw.
  for (unsigned a = 0; a < n; ++a) row[group.patches[a]] = (state & patch_bit(n, a)) != 0 ? 1 : 0;
}

}  // namespace

GroupedHistory grouped_most_probable_history(const GroupedLandscape& landscape, double e, double c,
                                             double f, const ModelTerms& terms) {
  GroupedHistory history;
  history.occupied = LandscapeHistory(landscape.year_count(), landscape.patch_count(), 0);
  for (std::size_t k = 0; k < landscape.count(); ++k) {
    const OccupancyGroup& g = landscape.group(k);
    const OccupancyHistory own = most_probable_history(g.data, g.firstYearWeight, g.pressures, e, c,
                                                       f, group_model_terms(terms, g.patches));
    history.logProbability += own.logProbability;
    // Bounded by the states returned, so a year without one keeps the initial 0.
    for (std::size_t t = 0; t < own.states.size(); ++t)
      enter_group_state(g, own.states[t], history.occupied[t]);
  }
  return history;
}

void grouped_draw_histories(const GroupedLandscape& landscape,
                            const std::vector<FilteredStates>& states, double e, double c,
                            const ModelTerms& terms, unsigned count, std::uint64_t seed,
                            const std::function<void(const LandscapeHistory& history)>& take) {
  VELQUORN_BUG_CHECK(states.size() == landscape.count());
  const unsigned years = landscape.year_count();
  // With no years, take() is not called, whatever the count.
  if (years == 0) return;
  // Built once per group, ahead of the draws, and used for all of them.
  std::vector<std::unique_ptr<HistorySampler>> samplers;
  for (std::size_t k = 0; k < landscape.count(); ++k) {
    const OccupancyGroup& g = landscape.group(k);
    samplers.push_back(std::make_unique<HistorySampler>(states[k], g.pressures, e, c,
                                                        group_model_terms(terms, g.patches)));
  }
  // The groups consume this stream in index order within each draw, so changing the loop order
  // changes the histories a seed gives.
  UniformStream uniform(seed);
  LandscapeHistory history(years, landscape.patch_count(), 0);
  std::vector<StateId> own;
  for (unsigned draw = 0; draw < count; ++draw) {
    for (std::size_t k = 0; k < landscape.count(); ++k) {
      samplers[k]->draw(uniform, own);
      for (unsigned t = 0; t < years; ++t)
        enter_group_state(landscape.group(k), own[t], history[t]);
    }
    // The same matrix is passed each time and overwritten by the next draw, so take() must copy
    // whatever it wants to keep.
    take(history);
  }
}

}  // namespace velquorn

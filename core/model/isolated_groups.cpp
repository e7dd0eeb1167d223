/*
 * Finds the sets of patches that no weight connects, cuts the landscape's inputs down to each set,
 * and joins the sets' results again. The search fixes the order of the groups and of the patches
 * inside each; that order then serves as the index mapping for the cut-down data, the bits of a
 * group's states and the columns of its tables. GroupedForward builds one independent recursion
 * per group and adds their log likelihoods. Occupancy tables are put back by copying columns, and
 * occupied counts by convolution. A mask of kept states must first be shown to factor over the
 * groups before it can be used this way.
 */
#include "isolated_groups.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "errors.hpp"
#include "simultaneous_step.hpp"
#include "state_space.hpp"
#include "transition_operators.hpp"

namespace velquorn {

unsigned IsolatedGroups::largest_size() const {
  std::size_t largest = 0;
  for (const std::vector<unsigned>& group : members) largest = std::max(largest, group.size());
  return static_cast<unsigned>(largest);
}

IsolatedGroups find_isolated_groups(const DoubleMatrix& weighted, unsigned patchCount) {
  // Rows beyond patchCount are accepted because they are sources; the search below does not read
  // them.
  VELQUORN_BUG_CHECK(weighted.columns() == patchCount && weighted.rows() >= patchCount);
  IsolatedGroups groups;
  groups.patchCount = patchCount;
  std::vector<unsigned char> placed(patchCount, 0);
  // From each patch not yet placed, in increasing order, every patch its links reach: the groups
  // then come in the order of their first patch.
  for (unsigned first = 0; first < patchCount; ++first) {
    if (placed[first]) continue;
    std::vector<unsigned> group = {first};
    placed[first] = 1;
    // The group doubles as the queue of a breadth-first search and grows while it is walked, so it
    // is indexed by position: an iterator would be invalidated by push_back.
    for (std::size_t next = 0; next < group.size(); ++next) {
      const unsigned i = group[next];
      for (unsigned j = 0; j < patchCount; ++j)
        if (!placed[j] && j != i && (weighted[i][j] != 0.0 || weighted[j][i] != 0.0)) {
          // Marked when queued, not when visited, so that a patch linked to several members enters
          // the group once.
          placed[j] = 1;
          group.push_back(j);
        }
    }
    // The search finds patches in link order: links 0-3 and 3-1 give 0, 3, 1. Sorting restores
    // ascending order, which fixes the bit each patch has in the group's states.
    std::sort(group.begin(), group.end());
    groups.members.push_back(std::move(group));
  }
  return groups;
}

std::string isolated_groups_text(const IsolatedGroups& groups) {
  std::ostringstream text;
  text << groups.patchCount << (groups.patchCount == 1 ? " patch" : " patches");
  if (!groups.splits()) {
    text << " in one group";
    return text.str();
  }
  text << " in " << groups.count() << " isolated groups";
  // Ordered by descending size, so the text lists the largest first: groups of 3, 1 and 1 patches
  // give "5 patches in 3 isolated groups (sizes 3, 1 x 2)".
  std::map<std::size_t, std::size_t, std::greater<std::size_t>> sizes;  // size -> groups
  for (const std::vector<unsigned>& group : groups.members) ++sizes[group.size()];
  if (sizes.size() == 1) {
    text << " of " << sizes.begin()->first;
    return text.str();
  }
  text << " (sizes ";
  bool firstSize = true;
  for (const auto& [size, count] : sizes) {
    if (!firstSize) text << ", ";
    firstSize = false;
    text << size;
    if (count > 1) text << " x " << count;
  }
  text << ')';
  return text.str();
}

// Column k of the result is landscape patch patches[k], while the years stay as they are. A field
// of SurveyData that is not set here keeps its default value.
SurveyData group_survey_data(const SurveyData& data, const std::vector<unsigned>& patches) {
  SurveyData group;
  group.patchCount = static_cast<unsigned>(patches.size());
  group.yearCount = data.yearCount;
  group.detections = IntMatrix(data.yearCount, patches.size());
  group.surveys = IntMatrix(data.yearCount, patches.size());
  group.observed = IntMatrix(data.yearCount, patches.size());
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (std::size_t k = 0; k < patches.size(); ++k) {
      group.detections[t][k] = data.detections[t][patches[k]];
      group.surveys[t][k] = data.surveys[t][patches[k]];
      group.observed[t][k] = data.observed[t][patches[k]];
    }
  for (unsigned patch : patches) group.varies.push_back(data.varies[patch]);
  return group;
}

DoubleMatrix group_connectivity(const DoubleMatrix& weighted, unsigned patchCount,
                                const std::vector<unsigned>& patches) {
  // The check also keeps the unsigned subtraction for sourceRows from wrapping round.
  VELQUORN_BUG_CHECK(weighted.columns() == patchCount && weighted.rows() >= patchCount);
  const std::size_t n = patches.size(), sourceRows = weighted.rows() - patchCount;
  DoubleMatrix group(n + sourceRows, n, 0.0);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) group[a][b] = weighted[patches[a]][patches[b]];
  // Source rows move up to follow the group's own rows. With 5 patches, one source row and the
  // group {1, 3}, the result is 3 x 2 and its last row is weighted[5][1], weighted[5][3].
  for (std::size_t r = 0; r < sourceRows; ++r)
    for (std::size_t b = 0; b < n; ++b) group[n + r][b] = weighted[patchCount + r][patches[b]];
  return group;
}

ModelTerms group_model_terms(const ModelTerms& terms, const std::vector<unsigned>& patches) {
  // Starting from a full copy carries over every term that is not per patch; the per-patch ones
  // are then replaced, read from the landscape's terms by landscape index.
  ModelTerms group = terms;
  if (terms.has_areas()) {
    group.relativeAreas.clear();
    for (unsigned patch : patches) group.relativeAreas.push_back(terms.relativeAreas[patch]);
  }
  if (terms.covariates.any()) group.covariates = covariates_of_patches(terms.covariates, patches);
  return group;
}

// Projects every kept state onto each group, then decides by counting whether the projections
// multiply back to the same set. Equal counts are enough, since a kept state cannot lie outside
// the product of its own projections.
std::optional<std::vector<std::vector<unsigned char>>> kept_by_group(
    const IsolatedGroups& groups, const std::vector<unsigned char>& kept) {
  const unsigned n = groups.patchCount;
  VELQUORN_BUG_CHECK(n <= kMaxOperatorPatches && kept.size() == full_state_count(n));
  std::vector<std::vector<unsigned char>> masks;
  for (const std::vector<unsigned>& group : groups.members)
    masks.emplace_back(full_state_count(static_cast<unsigned>(group.size())), 0);
  // A state's bits reordered so that each group's patches are a run of them, the first group's
  // highest: the group's own state is then one shift and mask. The reordering of each byte of a
  // state is tabulated.
  std::vector<unsigned> place(n);  // the bit of patch i in the reordered state
  std::vector<unsigned> shift(groups.count());
  // Bits are handed out from the top down. For the groups {0, 2} and {1}, the shifts are 1 and 0,
  // and patches 0, 2 and 1 take bits 2, 1 and 0. The state 001 (patch 2 alone) becomes 010, from
  // which the first group reads 01 and the second 0.
  unsigned below = n;
  for (std::size_t g = 0; g < groups.count(); ++g) {
    const unsigned size = static_cast<unsigned>(groups.members[g].size());
    below -= size;
    shift[g] = below;
    for (unsigned a = 0; a < size; ++a) place[groups.members[g][a]] = below + size - 1 - a;
  }
  // Rounded up, so 10 patches use two tables of 256 entries.
  const unsigned bytes = (n + 7) / 8;
  std::vector<StateId> reordered(std::size_t{256} * bytes, 0);
  for (unsigned byte = 0; byte < bytes; ++byte)
    for (unsigned value = 0; value < 256; ++value)
      for (unsigned bit = 0; bit < 8; ++bit) {
        const unsigned stateBit = byte * 8 + bit;
        // The last byte may have bits beyond the n patches; the test on stateBit comes first
        // because n - 1 - stateBit would wrap for them.
        if (stateBit < n && (value >> bit) & 1u)
          reordered[byte * 256 + value] |= StateId{1} << place[n - 1 - stateBit];
      }
  const StateId S = full_state_count(n);
  StateId keptCount = 0;
  for (StateId s = 0; s < S; ++s) {
    if (!kept[s]) continue;
    ++keptCount;
    // Each table entry sets bits of different patches, so OR-ing one entry per byte assembles the
    // whole reordered state.
    StateId r = 0;
    for (unsigned byte = 0; byte < bytes; ++byte)
      r |= reordered[byte * 256 + ((s >> (8 * byte)) & 255)];
    for (std::size_t g = 0; g < groups.count(); ++g)
      masks[g][(r >> shift[g]) &
               (full_state_count(static_cast<unsigned>(groups.members[g].size())) - 1)] = 1;
  }
  // The mask lies within the product of the groups' masks; it is that product when it is as large.
  double product = 1.0;
  for (const std::vector<unsigned char>& mask : masks)
    product *= static_cast<double>(std::count(mask.begin(), mask.end(), 1));
  // Two one-patch groups with just 00 and 11 kept have both flags set in each mask: the product is
  // 4 against 2 kept states, so there is no factorisation.
  if (product != static_cast<double>(keptCount)) return std::nullopt;
  return masks;
}

double isolated_group_bytes(unsigned groupSize, unsigned vectors, const ModelTerms& terms) {
  double bytes = operator_memory_bytes(groupSize, vectors);
  // The simultaneous order needs its working space on top of the operators' memory, and its size
  // depends on whether rescue applies.
  if (terms.order == EventOrder::kSimultaneous)
    bytes += SimultaneousStep::work_bytes(groupSize, terms.rescue);
  return bytes;
}

double largest_group_bytes(const IsolatedGroups& groups, unsigned vectors,
                           const ModelTerms& terms) {
  return isolated_group_bytes(groups.largest_size(), vectors, terms);
}

double grouped_forward_bytes(const IsolatedGroups& groups, unsigned vectors,
                             const ModelTerms& terms) {
  double bytes = 0.0;
  // All groups' recursions exist at once in GroupedForward, hence a sum here and not a maximum.
  for (const std::vector<unsigned>& group : groups.members)
    bytes += isolated_group_bytes(static_cast<unsigned>(group.size()), vectors, terms);
  return bytes;
}

// The initialisers depend on the declaration order of the members. `members` is moved from first,
// so the later ones read `patches`, and `data` there is the group's own cut-down copy, whose
// patchCount is the group's size.
IsolatedGroup::IsolatedGroup(std::vector<unsigned> members, const SurveyData& landscape,
                             const DoubleMatrix& weighted, const ModelTerms& landscapeTerms,
                             double f, float p, FirstYearPrior prior,
                             std::vector<unsigned char> keptStates)
    : patches(std::move(members)),
      data(group_survey_data(landscape, patches)),
      terms(group_model_terms(landscapeTerms, patches)),
      pressures(group_connectivity(weighted, landscape.patchCount, patches), data.patchCount),
      emissions(build_patch_emissions(data, f, terms)),
      firstYearWeight(
          first_year_weights_by_id(data, first_year_priors(terms, p, data.patchCount), prior)),
      kept(std::move(keptStates)) {}

// `group` is declared before `forward` and so is built first, which the recursion needs because it
// is constructed from the group's members.
GroupedForward::GroupRun::GroupRun(std::vector<unsigned> patches, const SurveyData& data,
                                   const DoubleMatrix& weighted, const ModelTerms& terms, double f,
                                   float p, FirstYearPrior prior, std::vector<unsigned char> kept)
    : group(std::move(patches), data, weighted, terms, f, p, prior, std::move(kept)),
      forward(group.pressures, group.emissions, group.firstYearWeight, group.kept, group.terms) {}

GroupedForward::GroupedForward(const IsolatedGroups& groups, const SurveyData& data,
                               const DoubleMatrix& weighted, const ModelTerms& terms, double f,
                               float p, FirstYearPrior prior,
                               std::vector<std::vector<unsigned char>> keptByGroup) {
  VELQUORN_BUG_CHECK(groups.patchCount == data.patchCount &&
                     (keptByGroup.empty() || keptByGroup.size() == groups.count()));
  // IsolatedGroup can be neither copied nor moved, so each run sits behind a unique_ptr and keeps
  // its address while runs_ grows.
  for (std::size_t g = 0; g < groups.count(); ++g)
    runs_.push_back(std::make_unique<GroupRun>(
        groups.members[g], data, weighted, terms, f, p, prior,
        keptByGroup.empty() ? std::vector<unsigned char>{} : std::move(keptByGroup[g])));
}

double GroupedForward::log_likelihood(double e, double c) {
  // Every group, even after one found its data impossible, so that a NaN is never hidden.
  double sum = 0.0;
  impossibleYear_ = -1;
  for (const std::unique_ptr<GroupRun>& run : runs_) {
    const double value = run->forward.log_likelihood(e, c);
    sum += value;
    // Read after this run's log_likelihood, which it describes. The smallest non-negative year
    // wins: -1, 7 and 3 give 3.
    const int year = run->forward.impossible_year();
    if (year >= 0 && (impossibleYear_ < 0 || year < impossibleYear_)) impossibleYear_ = year;
  }
  // A NaN from one group makes the sum NaN even beside a -inf, and a year noted from another group
  // is then dropped.
  if (!(std::isinf(sum) && sum < 0.0)) impossibleYear_ = -1;
  return sum;
}

// Each group receives the whole limit; it is not divided among them.
void GroupedForward::set_tabulation_limit(double bytes) {
  for (const std::unique_ptr<GroupRun>& run : runs_) run->forward.set_tabulation_limit(bytes);
}

namespace {

// Whether row t of any group's table holds a NaN.
bool any_nan_in_row(const std::vector<DoubleMatrix>& byGroup, std::size_t t) {
  for (const DoubleMatrix& table : byGroup)
    for (std::size_t j = 0; j < table.columns(); ++j)
      if (std::isnan(table[t][j])) return true;
  return false;
}

// Checks that the tables match the groups in number, years and width, and returns the number of
// years. extraColumns is 0 for a column per patch and 1 for counts, which run from 0 to the
// group's size.
std::size_t common_years(const IsolatedGroups& groups, const std::vector<DoubleMatrix>& byGroup,
                         std::size_t extraColumns) {
  VELQUORN_BUG_CHECK(byGroup.size() == groups.count() && !byGroup.empty());
  for (std::size_t g = 0; g < groups.count(); ++g)
    VELQUORN_BUG_CHECK(byGroup[g].rows() == byGroup[0].rows() &&
                       byGroup[g].columns() == groups.members[g].size() + extraColumns);
  return byGroup[0].rows();
}

}  // namespace

DoubleMatrix landscape_patch_occupancy(const IsolatedGroups& groups,
                                       const std::vector<DoubleMatrix>& byGroup) {
  const std::size_t years = common_years(groups, byGroup, 0);
  DoubleMatrix table(years, groups.patchCount, 0.0);
  for (std::size_t t = 0; t < years; ++t) {
    // One group's NaN blanks the year for all patches, including those of groups whose own rows
    // are valid.
    if (any_nan_in_row(byGroup, t)) {
      for (unsigned i = 0; i < groups.patchCount; ++i)
        table[t][i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    // Every patch belongs to exactly one group, so this fills the whole row. For the groups {0, 2}
    // and {1}, column 1 of the first table lands in column 2.
    for (std::size_t g = 0; g < groups.count(); ++g)
      for (std::size_t a = 0; a < groups.members[g].size(); ++a)
        table[t][groups.members[g][a]] = byGroup[g][t][a];
  }
  return table;
}

DoubleMatrix landscape_occupied_counts(const IsolatedGroups& groups,
                                       const std::vector<DoubleMatrix>& byGroup) {
  const std::size_t years = common_years(groups, byGroup, 1);
  const std::size_t columns = groups.patchCount + 1;
  DoubleMatrix table(years, columns, 0.0);
  std::vector<double> sum(columns), next(columns);
  for (std::size_t t = 0; t < years; ++t) {
    if (any_nan_in_row(byGroup, t)) {
      for (std::size_t j = 0; j < columns; ++j)
        table[t][j] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    // The groups' counts added one group at a time: after a group, `width` counts are possible.
    std::fill(sum.begin(), sum.end(), 0.0);
    // Before any group is added, a count of 0 is certain.
    sum[0] = 1.0;
    std::size_t width = 1;
    for (const DoubleMatrix& group : byGroup) {
      const std::size_t groupColumns = group.columns();
      // `next` is accumulated into and still holds the previous group's or year's values, so the
      // part about to be used is cleared.
      std::fill(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(width + groupColumns - 1),
                0.0);
      // Groups of one patch with distributions (0.4, 0.6) and (0.5, 0.5) give (0.2, 0.5, 0.3) for
      // 0, 1 and 2 occupied patches.
      for (std::size_t i = 0; i < width; ++i)
        for (std::size_t j = 0; j < groupColumns; ++j) next[i + j] += sum[i] * group[t][j];
      // The group sizes add up to patchCount, so after the last group width equals columns and the
      // buffers are exactly filled.
      width += groupColumns - 1;
      std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(width), sum.begin());
    }
    std::copy(sum.begin(), sum.end(), table[t]);
  }
  return table;
}

}  // namespace velquorn

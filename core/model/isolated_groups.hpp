// Landscapes that split into groups no colonist can cross between: the groups, each group's own
// data, pressures, terms and first-year weights, the likelihood as the sum of the groups' own
// (2^(group size) states each rather than 2^N), and the imputation's tables put together from
// the groups'.
//
// With no weight between two groups, in either direction, every year's transition, detection
// factor and first-year weight is a product over the groups, so the forward vector over the whole
// landscape stays the Kronecker product of the groups' vectors and ln L is the sum of their ln L.
// A kept mask (the screened estimator's states) keeps that product only where it is itself a
// product over the groups: kept_by_group checks it, and gives nothing where it is not, where the
// joint recursion must be used.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "field_data.hpp"
#include "forward.hpp"
#include "matrix.hpp"
#include "model_rules.hpp"
#include "model_terms.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// The patches of each group, ascending, the groups in the order of their first patch.
struct IsolatedGroups {
  unsigned patchCount = 0;
  std::vector<std::vector<unsigned>> members;

  std::size_t count() const { return members.size(); }
  bool splits() const { return members.size() > 1; }
  unsigned largest_size() const;
};

// The groups of the matrix the connectivity sums over (emigration_weighted: rows 0 .. N-1 the
// patches, a source row below them links none): patches i and j are linked when weighted[i][j]
// or weighted[j][i] is not exactly 0 (a NaN links them), and a group is every patch reached
// through links.
IsolatedGroups find_isolated_groups(const DoubleMatrix& weighted, unsigned patchCount);

// One line saying how the patches split, for standard error: "200 patches in 200 isolated groups
// of 1", "12 patches in 3 isolated groups (sizes 5, 4, 3)", the sizes largest first, a repeated
// one as "1 x 40"; "6 patches in one group" when they do not split.
std::string isolated_groups_text(const IsolatedGroups& groups);

// The columns of `patches` of the field data, in that order.
SurveyData group_survey_data(const SurveyData& data, const std::vector<unsigned>& patches);
// The rows and columns of `patches` of the weighted matrix, and any source row below the N
// patches' rows with the group's columns.
DoubleMatrix group_connectivity(const DoubleMatrix& weighted, unsigned patchCount,
                                const std::vector<unsigned>& patches);
// The terms of the group's patches: their relative areas as the whole landscape's (a_i = A_i /
// A_gm of every patch, not of the group's) and their rows of the covariates (standardised over
// every patch), everything else the landscape's, the detection by year included.
ModelTerms group_model_terms(const ModelTerms& terms, const std::vector<unsigned>& patches);

// Each group's kept states (2^(group size) flags, the group's first patch the most significant
// bit) when `kept` (2^N flags over the whole landscape) is their product: a state kept exactly
// when every group's occupancy in it is kept by that group's flags. Nothing when the mask is not
// such a product. One pass over the 2^N flags.
std::optional<std::vector<std::vector<unsigned char>>> kept_by_group(
    const IsolatedGroups& groups, const std::vector<unsigned char>& kept);

// The bytes one group's recursion holds: its pressure table with `vectors` vectors of 2^(size)
// doubles beside it, and the simultaneous order's working space.
double isolated_group_bytes(unsigned groupSize, unsigned vectors, const ModelTerms& terms);
// Those of the largest group, for the memory check of a run that takes the groups one at a time;
// and of every group together, which GroupedForward holds.
double largest_group_bytes(const IsolatedGroups& groups, unsigned vectors, const ModelTerms& terms);
double grouped_forward_bytes(const IsolatedGroups& groups, unsigned vectors,
                             const ModelTerms& terms);

// What one group's computation takes, built from the whole landscape's: the group's patches, its
// field data, terms and pressure table, its detection factors for f (and the terms' f by year and
// detection covariates), its first-year weights for p (the prior's product over patches taken
// over the group's, in either form of the prior, each patch's own with first-year covariates), and
// its kept states (empty: all).
struct IsolatedGroup {
  IsolatedGroup(std::vector<unsigned> patches, const SurveyData& data, const DoubleMatrix& weighted,
                const ModelTerms& terms, double f, float p, FirstYearPrior prior,
                std::vector<unsigned char> kept = {});
  IsolatedGroup(const IsolatedGroup&) = delete;
  IsolatedGroup& operator=(const IsolatedGroup&) = delete;

  std::vector<unsigned> patches;
  SurveyData data;
  ModelTerms terms;
  PressureTable pressures;
  PatchEmissions emissions;
  std::vector<float> firstYearWeight;
  std::vector<unsigned char> kept;
};

// ln L of the whole landscape as the sum of its groups' ln L, each by its own StructuredForward.
class GroupedForward {
 public:
  // keptByGroup: empty for every state, or what kept_by_group gives for the landscape's mask.
  GroupedForward(const IsolatedGroups& groups, const SurveyData& data, const DoubleMatrix& weighted,
                 const ModelTerms& terms, double f, float p, FirstYearPrior prior,
                 std::vector<std::vector<unsigned char>> keptByGroup = {});
  // As StructuredForward::log_likelihood over all 2^N states: -inf when a group's data are
  // impossible, NaN when a group's is.
  double log_likelihood(double e, double c);
  // The earliest year in which a group found, in the last log_likelihood, that no state explains
  // its data so far, where the sum was -inf; -1 otherwise.
  int impossible_year() const { return impossibleYear_; }
  void set_tabulation_limit(double bytes);

  std::size_t group_count() const { return runs_.size(); }
  const IsolatedGroup& group(std::size_t k) const { return runs_[k]->group; }
  StructuredForward& forward(std::size_t k) { return runs_[k]->forward; }

 private:
  struct GroupRun {
    GroupRun(std::vector<unsigned> patches, const SurveyData& data, const DoubleMatrix& weighted,
             const ModelTerms& terms, double f, float p, FirstYearPrior prior,
             std::vector<unsigned char> kept);
    IsolatedGroup group;
    StructuredForward forward;  // on group's pressures and emissions
  };
  std::vector<std::unique_ptr<GroupRun>> runs_;
  int impossibleYear_ = -1;
};

// The imputation's tables of the whole landscape from each group's (rows the years, normalised):
// each patch's occupancy probability, Y x N from the groups' Y x (size), a patch's column taken
// from its group's; and the distribution of the number of occupied patches, Y x (N + 1), each
// year the convolution of the groups' Y x (size + 1) distributions, since the groups' counts are
// independent. A year in which any group's row holds a NaN (no state of that group explains it,
// or the parameters are undefined) is NaN throughout, as the joint tables are.
DoubleMatrix landscape_patch_occupancy(const IsolatedGroups& groups,
                                       const std::vector<DoubleMatrix>& byGroup);
DoubleMatrix landscape_occupied_counts(const IsolatedGroups& groups,
                                       const std::vector<DoubleMatrix>& byGroup);

}  // namespace velquorn

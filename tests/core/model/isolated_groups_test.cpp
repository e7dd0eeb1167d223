/*
 * Checks that a landscape whose patches fall into groups with no weight between them can be solved
 * group by group with the same result as solving it whole. The groups are found from the weight
 * matrix, then grouped log-likelihoods, kept masks and yearly tables are compared with references
 * computed over the joint states or over every hidden path. Two landscapes supply the splits:
 * three distant clusters with interleaved patch numbers, and patches that are all isolated. The
 * joint references grow as 2^n, so they use 3 or 6 patches, and the 200-patch case sums 200
 * single-patch references instead.
 */
#include "isolated_groups.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// Six patches at points in three clusters about 1e5 apart, numbered across them: with m = 100 the
// weights between clusters are exp(-1000), 0 in double precision.
DoubleMatrix three_clusters() {
  // The numbering interleaves the clusters, giving groups {0, 2, 5}, {1, 3} and {4}. Code that
  // took a group for a contiguous range of patches would therefore fail. Patches 0 and 2 are 50
  // apart, so their weight is about exp(-0.5) = 0.61, a real link beside the zeros between
  // clusters.
  const std::vector<Point> points = {{0, 0},         {1e5, 0}, {40, 30},
                                     {1e5 + 50, 20}, {0, 1e5}, {-30, 60}};
  return Landscape::at_points(points, "points", false, {}).dispersal_matrix(kernel_rate(100.0));
}
// Six patches on a line, m = 0.
DoubleMatrix isolated_line(unsigned patches) {
  // With m = 0 no patch reaches another, so n patches give n groups of one, the finest split
  // possible.
  return build_dispersal_matrix(patches, kernel_rate(0.0), 100.0);
}

// One combination of model options. It holds switches rather than a ready ModelTerms because the
// areas and yearly f must match the data of the test that uses it.
struct TermsCase {
  ColonisationForm form;
  EventOrder order;
  bool rescue;
  bool areas;
  double g;
  bool byYear;

  std::string name() const {
    std::ostringstream s;
    s << form_name(form) << ' ' << order_name(order) << (rescue ? " rescue" : "")
      << (areas ? " areas" : "") << " g=" << g << (byYear ? " f by year" : "");
    return s.str();
  }
  // The vectors passed in are used only when the matching switch is on, so a test can hand over
  // the same ones for every case. areaValues needs one entry a patch and fByYear one a year.
  ModelTerms terms(const std::vector<double>& areaValues,
                   const std::vector<double>& fByYear) const {
    ModelTerms t;
    t.form = form;
    t.order = order;
    t.rescue = rescue;
    t.outside = g;
    if (areas) {
      // The areas are made relative over all the patches passed here, so this must run on the
      // whole landscape. Both exponents are set along with the areas; without areas they keep
      // their defaults.
      set_relative_areas(t, areaValues);
      t.extinctionExponent = 0.7;
      t.emigrationExponent = 0.5;
    }
    if (byYear) t.detectionByYear = fByYear;
    return t;
  }
  // The sigmoid form gets its own value of c; the linear and exponential forms share the other.
  double c() const { return form == ColonisationForm::kSigmoid ? 0.3 : 0.45; }
};

// Gives 3 forms x 3 orders x 2 areas x 2 values of g x 2 choices of f = 72 cases. The order index
// folds two options into one: 0 is sequential, 1 simultaneous and 2 simultaneous with rescue, so
// rescue is never paired with the sequential order.
std::vector<TermsCase> every_terms_case() {
  std::vector<TermsCase> cases;
  for (ColonisationForm form :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    for (int order = 0; order < 3; ++order)
      for (bool areas : {false, true})
        for (double g : {0.0, 0.2})
          for (bool byYear : {false, true})
            cases.push_back({form, order == 0 ? EventOrder::kSequential : EventOrder::kSimultaneous,
                             order == 2, areas, g, byYear});
  return cases;
}

// The initialiser follows the member order of PathSum, and take_terms then adds the options. The
// data and D describe the same patches in the same order.
PathSum path_sum(const SurveyData& data, const DoubleMatrix& D, const ModelTerms& terms, double e,
                 double c, double f, double p, bool everyPatch) {
  PathSum model{data, D, e, c, f, p, everyPatch, {}};
  model.take_terms(terms);
  return model;
}

TEST(IsolatedGroups, AreFoundFromTheWeightsInEitherDirection) {
  EXPECT_EQ(find_isolated_groups(three_clusters(), 6).members,
            (std::vector<std::vector<unsigned>>{{0, 2, 5}, {1, 3}, {4}}));
  EXPECT_EQ(find_isolated_groups(isolated_line(4), 4).members,
            (std::vector<std::vector<unsigned>>{{0}, {1}, {2}, {3}}));
  // One direction suffices, a NaN links, and a source row below the patches links none.
  DoubleMatrix D(6, 5, 0.0);
  // The smallest hint of a weight must count: 1e-300 is not zero, so 0 and 3 are joined although
  // D[0][3] is 0. A threshold instead of a test against zero would split them and change the
  // likelihood.
  D[3][0] = 1e-300;
  D[1][4] = std::numeric_limits<double>::quiet_NaN();
  D[5][2] = 1.0;
  // Row 5 lies below the 5 patches and feeds both 2 and 3. They still end up in different groups,
  // because a source outside the patches has no state that could make them depend on each other.
  D[5][3] = 1.0;
  const IsolatedGroups groups = find_isolated_groups(D, 5);
  EXPECT_EQ(groups.members, (std::vector<std::vector<unsigned>>{{0, 3}, {1, 4}, {2}}));
  EXPECT_EQ(groups.largest_size(), 2u);
  // The result has one row for each member and then the source rows, with columns for the members
  // alone: 2 + 1 = 3 rows here. Entry [0][1] is D[1][4], the NaN, which must survive the copy.
  const DoubleMatrix linked = group_connectivity(D, 5, {1, 4});
  ASSERT_EQ(linked.rows(), 3u);
  EXPECT_TRUE(std::isnan(linked[0][1]));
  EXPECT_EQ(linked[1][0], 0.0);
  EXPECT_EQ(linked[2][0], 0.0);
  const DoubleMatrix source = group_connectivity(D, 5, {0, 3});
  EXPECT_EQ(source[1][0], 1e-300);
  // Row 2 is the source row and column 1 is patch 3, so this is D[5][3].
  EXPECT_EQ(source[2][1], 1.0);
}

TEST(IsolatedGroups, DescribeHowThePatchesSplit) {
  const auto groups_of = [](std::vector<std::vector<unsigned>> members) {
    IsolatedGroups groups;
    // The sizes are added up before the move below, which leaves members without its contents.
    for (const auto& group : members) groups.patchCount += static_cast<unsigned>(group.size());
    groups.members = std::move(members);
    return groups;
  };
  EXPECT_EQ(isolated_groups_text(find_isolated_groups(isolated_line(200), 200)),
            "200 patches in 200 isolated groups of 1");
  const struct {
    std::vector<std::vector<unsigned>> members;
    const char* text;
  } cases[] = {
      {{{0, 1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}},
       "12 patches in 3 isolated groups (sizes 5, 4, 3)"},
      {{{0}, {1, 2, 3}, {4, 5}, {6}, {7, 8}},
       "9 patches in 5 isolated groups (sizes 3, 2 x 2, 1 x 2)"},
      {{{0, 1}, {2, 3}}, "4 patches in 2 isolated groups of 2"},
      {{{0, 1, 2, 3, 4, 5}}, "6 patches in one group"},
      {{{0}}, "1 patch in one group"},
  };
  for (const auto& k : cases) EXPECT_EQ(isolated_groups_text(groups_of(k.members)), k.text);
}

// Every combination of the terms, on both landscapes that split, against the joint recursion over
// all 2^6 states. p = 0.25 makes every first-year weight exact in single precision, so the two
// differ by the rounding of their sums alone.
TEST(GroupedForward, EqualsTheJointRecursionForEveryTerm) {
  const SurveyData data = varied_data(6, 5, 11);
  const std::vector<double> areas = {0.3, 2.0, 1.0, 4.0, 0.6, 1.5};
  const std::vector<double> fByYear = {0.3, 0.8, 0.55, 0.95, 0.6};
  const double e = 0.35, f = 0.6;
  const float p = 0.25f;
  int compared = 0;
  for (const DoubleMatrix& D : {isolated_line(6), three_clusters()}) {
    int caseIndex = 0;
    for (const TermsCase& k : every_terms_case()) {
      // The choice alternates with the innermost loop of every_terms_case, so cases with a single
      // f take kEveryPatch and cases with f by year take kUnsurveyedPatches.
      const FirstYearPrior prior =
          ++caseIndex % 2 ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches;
      const ModelTerms terms = k.terms(areas, fByYear);
      // Groups, grouped recursion and joint recursion all start from the same weighted matrix, so
      // a difference can come only from the splitting.
      const DoubleMatrix W = emigration_weighted(D, terms, 6);
      const IsolatedGroups groups = find_isolated_groups(W, 6);
      ASSERT_TRUE(groups.splits());
      GroupedForward grouped(groups, data, W, terms, f, p, prior);
      const PressureTable pressures(W, 6);
      const PatchEmissions emissions = build_patch_emissions(data, f, terms.detectionByYear);
      StructuredForward joint(pressures, emissions, first_year_weights_by_id(data, p, prior), {},
                              terms);
      const double expected = joint.log_likelihood(e, k.c());
      // The tolerance below is relative to the expected value, so it has a meaning only if that
      // value is finite.
      ASSERT_TRUE(std::isfinite(expected)) << k.name();
      EXPECT_NEAR(grouped.log_likelihood(e, k.c()), expected, 1e-12 * std::fabs(expected))
          << k.name() << " in " << groups.count() << " groups";
      ++compared;
    }
  }
  // 72 cases on each of 2 landscapes. The count guards against a loop that silently runs over
  // fewer.
  EXPECT_EQ(compared, 144);
}

// Three patches, two of them near each other and one far (and all three apart with m = 0),
// against the sum over every hidden path of the whole landscape.
TEST(GroupedForward, EqualsTheSumOverEveryHiddenPath) {
  const SurveyData data = make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                                    {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
  // Patches 0 and 2 are 30 apart, a weight of about exp(-1.5) = 0.22, while patch 1 is 1e6 away
  // and its weight underflows to 0. The groups are {0, 2} and {1}.
  const DoubleMatrix pair = Landscape::at_points({{0, 0}, {1e6, 0}, {30, 0}}, "points", false, {})
                                .dispersal_matrix(kernel_rate(20.0));
  const std::vector<double> areas = {0.3, 1.0, 4.0}, fByYear = {0.3, 0.8, 0.55, 0.95};
  const double e = 0.35, f = 0.6;
  const float p = 0.25f;
  for (const DoubleMatrix& D : {pair, isolated_line(3)})
    for (const TermsCase& k : every_terms_case()) {
      const ModelTerms terms = k.terms(areas, fByYear);
      const DoubleMatrix W = emigration_weighted(D, terms, 3);
      const IsolatedGroups groups = find_isolated_groups(W, 3);
      GroupedForward grouped(groups, data, W, terms, f, p, FirstYearPrior::kUnsurveyedPatches);
      // The reference takes the unweighted D together with the terms, while the grouped recursion
      // takes W, where emigration is already applied.
      const PathSum reference = path_sum(data, D, terms, e, k.c(), f, p, false);
      EXPECT_NEAR(grouped.log_likelihood(e, k.c()), std::log(reference.likelihood()), 1e-12)
          << k.name() << " in " << groups.count() << " groups";
    }
}

// 200 patches with m = 0 (2^200 states together), each against the sum over the paths of its
// own single-patch landscape, its relative area the whole landscape's.
TEST(GroupedForward, TakesTwoHundredIsolatedPatches) {
  const unsigned n = 200;
  const SurveyData data = varied_data(n, 5, 3);
  std::vector<double> areaValues(n);
  // 37 and 97 share no factor, so the remainder runs through 0 to 96 in scattered order and the
  // areas span 0.2 to 5. Patch 1 gets 0.2 + 0.05 x 37 = 2.05.
  for (unsigned k = 0; k < n; ++k) areaValues[k] = 0.2 + 0.05 * (k * 37 % 97);
  const std::vector<TermsCase> cases = {
      {ColonisationForm::kLinear, EventOrder::kSequential, false, true, 0.15, false},
      {ColonisationForm::kExponential, EventOrder::kSimultaneous, true, true, 0.3, true}};
  const double e = 0.4, f = 0.7;
  const float p = 0.25f;
  for (const TermsCase& k : cases) {
    const ModelTerms terms = k.terms(areaValues, {0.5, 0.9, 0.7, 0.25, 0.6});
    const DoubleMatrix W = emigration_weighted(isolated_line(n), terms, n);
    const IsolatedGroups groups = find_isolated_groups(W, n);
    ASSERT_EQ(groups.count(), n);
    // All groups have one patch, so the largest costs as much as any other and the total is n
    // times that.
    EXPECT_EQ(largest_group_bytes(groups, 3, terms), isolated_group_bytes(1, 3, terms));
    EXPECT_EQ(grouped_forward_bytes(groups, 3, terms), n * isolated_group_bytes(1, 3, terms));
    GroupedForward grouped(groups, data, W, terms, f, p, FirstYearPrior::kEveryPatch);
    double expected = 0.0;
    const DoubleMatrix lone(1, 1, 0.0);
    for (unsigned i = 0; i < n; ++i) {
      std::vector<std::vector<int>> detections, surveys;
      for (unsigned t = 0; t < data.yearCount; ++t) {
        detections.push_back({data.detections[t][i]});
        surveys.push_back({data.surveys[t][i]});
      }
      const SurveyData one = make_data(detections, surveys);
      PathSum reference = path_sum(one, lone, terms, e, k.c(), f, p, true);
      // The terms hold 200 relative areas but this landscape has one patch, so its own entry
      // replaces them. Recomputing a relative area from a single patch would lose its relation to
      // the other 199.
      reference.areas = {terms.relativeAreas[i]};
      // Isolated patches are independent, so their likelihoods multiply and the logarithms add.
      // The product itself could become too small for a double.
      expected += std::log(reference.likelihood());
    }
    EXPECT_NEAR(grouped.log_likelihood(e, k.c()), expected, 1e-9) << k.name();
  }
}

TEST(GroupedForward, IsImpossibleWhereAGroupIs) {
  // Patch 4 is detected in year 2 with f = 0: the joint and the grouped sums are both -inf there.
  SurveyData data = varied_data(6, 5, 11);
  data.detections[2][4] = 1;
  data.surveys[2][4] = 2;
  const DoubleMatrix W = three_clusters();
  const IsolatedGroups groups = find_isolated_groups(W, 6);
  ModelTerms terms;
  terms.detectionByYear = {0.5, 0.5, 0.0, 0.5, 0.5};
  GroupedForward grouped(groups, data, W, terms, 0.5, 0.25f, FirstYearPrior::kEveryPatch);
  const PressureTable pressures(W, 6);
  const PatchEmissions emissions = build_patch_emissions(data, 0.5, terms.detectionByYear);
  StructuredForward joint(pressures, emissions,
                          first_year_weights_by_id(data, 0.25f, FirstYearPrior::kEveryPatch), {},
                          terms);
  const double value = grouped.log_likelihood(0.3, 0.4);
  // Exact equality works here because two infinities of the same sign compare equal; a difference
  // of them would be NaN.
  EXPECT_EQ(value, joint.log_likelihood(0.3, 0.4));
  EXPECT_TRUE(std::isinf(value) && value < 0);
  EXPECT_EQ(grouped.impossible_year(), 2);
  EXPECT_EQ(grouped.impossible_year(), joint.impossible_year());
  // Outside [0, 1] a group's NaN is not hidden by another's -inf.
  EXPECT_TRUE(std::isnan(grouped.log_likelihood(-0.5, 0.4)));
  // -1 means no impossible year. It also shows that the year 2 left by the previous call is
  // cleared.
  EXPECT_EQ(grouped.impossible_year(), -1);
}

// A mask that is a product over the groups is split into the groups' masks, and the grouped
// recursion on them equals the joint one on the mask; a mask that is not a product is refused.
TEST(GroupedForward, TakesAKeptMaskThatIsAProductOverTheGroups) {
  const DoubleMatrix D = three_clusters();
  const IsolatedGroups groups = find_isolated_groups(D, 6);
  // Neither of the first two is the same with its bits reversed.
  const std::vector<std::vector<unsigned char>> masks = {
      {1, 1, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 1}, {1, 1}};
  std::vector<unsigned char> kept(64, 0);
  for (unsigned s = 0; s < 64; ++s) {
    const std::bitset<6> bits(s);  // patch i is bit 5 - i
    // Each group's index takes its members in order, the first as the highest bit. For s = 5, bits
    // 0 and 2 are set, so patches 5 and 3 are occupied and a = 1, b = 1, c = 0: all three masks
    // allow it and the state is kept.
    const unsigned a = bits[5] * 4 + bits[3] * 2 + bits[0], b = bits[4] * 2 + bits[2], c = bits[1];
    kept[s] = masks[0][a] && masks[1][b] && masks[2][c];
  }
  const auto split = kept_by_group(groups, kept);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(*split, masks);

  // Patch 2 is never occupied in a kept state: it is never detected.
  SurveyData data = varied_data(6, 5, 5);
  for (unsigned t = 0; t < data.yearCount; ++t) {
    data.detections[t][2] = 0;
    // The observations must agree with the cleared detections: -1 for a year without a survey, 0
    // for a survey that found nothing.
    data.observed[t][2] = data.surveys[t][2] == 0 ? -1 : 0;
  }
  for (int order = 0; order < 3; ++order) {
    ModelTerms terms;
    terms.order = order == 0 ? EventOrder::kSequential : EventOrder::kSimultaneous;
    terms.rescue = order == 2;
    terms.outside = 0.1;
    const std::vector<float> w = first_year_weights_by_id(data, 0.25f, FirstYearPrior::kEveryPatch);
    GroupedForward grouped(groups, data, D, terms, 0.7, 0.25f, FirstYearPrior::kEveryPatch, *split);
    const PressureTable pressures(D, 6);
    const PatchEmissions emissions = build_patch_emissions(data, 0.7);
    StructuredForward joint(pressures, emissions, w, kept, terms);
    const double expected = joint.log_likelihood(0.3, 0.6);
    ASSERT_TRUE(std::isfinite(expected));
    EXPECT_NEAR(grouped.log_likelihood(0.3, 0.6), expected, 1e-12 * std::fabs(expected))
        << order_name(terms.order) << (terms.rescue ? " rescue" : "");
  }

  // The product keeps 3 x 2 x 2 = 12 states. Dropping the first, s = 4, leaves 11, yet every group
  // state still occurs in some kept state, so the groups' masks would multiply back to 12 and not
  // to this mask.
  std::vector<unsigned char> notProduct = kept;
  for (unsigned s = 0; s < 64; ++s)
    if (notProduct[s]) {
      notProduct[s] = 0;
      break;
    }
  EXPECT_FALSE(kept_by_group(groups, notProduct).has_value());
  std::vector<unsigned char> none(64, 0);
  // Keeping nothing still counts as a product, so the answer is a set of all-zero masks and not a
  // refusal.
  const auto empty = kept_by_group(groups, none);
  ASSERT_TRUE(empty.has_value());
  for (const auto& mask : *empty) EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), 0);
}

// The filtered or smoothed tables of a model written out path by path, over all its states
// (rows normalised): the distribution of the number of occupied patches and each patch's
// occupancy probability.
struct StateTables {
  // counts has n + 1 columns, for 0 to n occupied patches, and its rows sum to 1. patches has n
  // columns, and a row sums to the expected number of occupied patches.
  DoubleMatrix counts, patches;
};
// Filters forward over all 2^n states and, if asked, multiplies in a backward pass. Rows are
// rescaled each year, which changes no distribution and keeps long products from underflowing.
StateTables brute_tables(const PathSum& model, bool smoothed) {
  const unsigned n = model.n(), S = 1u << n, Y = model.data.yearCount;
  DoubleMatrix T(S, S);
  for (unsigned x = 0; x < S; ++x)
    for (unsigned z = 0; z < S; ++z) T[x][z] = model.step(x, z);
  const auto normalise = [](std::vector<double>& v) {
    double total = 0.0;
    for (double value : v) total += value;
    for (double& value : v) value /= total;
  };
  std::vector<std::vector<double>> alpha(Y, std::vector<double>(S, 0.0));
  for (unsigned x = 0; x < S; ++x) alpha[0][x] = model.first_year(x) * model.emission(0, x);
  normalise(alpha[0]);
  for (unsigned t = 1; t < Y; ++t) {
    for (unsigned z = 0; z < S; ++z) {
      for (unsigned x = 0; x < S; ++x) alpha[t][z] += alpha[t - 1][x] * T[x][z];
      alpha[t][z] *= model.emission(t, z);
    }
    normalise(alpha[t]);
  }
  if (smoothed) {
    std::vector<double> beta(S, 1.0);
    // The decrement happens in the test, so with Y = 5 the loop visits 3, 2, 1, 0 without the
    // unsigned index wrapping into the body. The last year is left alone, since no later data can
    // alter it.
    for (unsigned t = Y - 1; t-- > 0;) {
      std::vector<double> before(S, 0.0);
      for (unsigned x = 0; x < S; ++x)
        for (unsigned z = 0; z < S; ++z) before[x] += T[x][z] * model.emission(t + 1, z) * beta[z];
      normalise(before);
      beta = before;
      // alpha can be overwritten in place because the backward pass reads only T, the emissions
      // and beta.
      for (unsigned x = 0; x < S; ++x) alpha[t][x] *= beta[x];
      normalise(alpha[t]);
    }
  }
  StateTables tables{DoubleMatrix(Y, n + 1, 0.0), DoubleMatrix(Y, n, 0.0)};
  for (unsigned t = 0; t < Y; ++t)
    for (unsigned x = 0; x < S; ++x) {
      unsigned occupied = 0;
      for (unsigned k = 0; k < n; ++k)
        if (model.bit(x, k)) {
          ++occupied;
          tables.patches[t][k] += alpha[t][x];
        }
      tables.counts[t][occupied] += alpha[t][x];
    }
  return tables;
}

TEST(LandscapeTables, AreTheJointTablesFromTheGroups) {
  const SurveyData data = varied_data(6, 5, 7);
  const DoubleMatrix D = three_clusters();
  ModelTerms terms;
  set_relative_areas(terms, {0.3, 2.0, 1.0, 4.0, 0.6, 1.5});
  terms.extinctionExponent = 0.5;
  terms.emigrationExponent = 1.0;
  terms.outside = 0.05;
  const IsolatedGroups groups = find_isolated_groups(emigration_weighted(D, terms, 6), 6);
  const double e = 0.3, c = 0.8, f = 0.6, p = 0.4;
  for (bool smoothed : {false, true}) {
    const StateTables joint = brute_tables(path_sum(data, D, terms, e, c, f, p, true), smoothed);
    std::vector<DoubleMatrix> counts, patches;
    for (const std::vector<unsigned>& members : groups.members) {
      const SurveyData groupData = group_survey_data(data, members);
      // The groups were found on weighted connectivity, but the submatrix comes from the raw D
      // because path_sum also receives the emigration terms. group_model_terms picks the members'
      // entries from areas made relative over the whole landscape.
      const DoubleMatrix groupD = group_connectivity(D, 6, members);
      const StateTables tables = brute_tables(
          path_sum(groupData, groupD, group_model_terms(terms, members), e, c, f, p, true),
          smoothed);
      counts.push_back(tables.counts);
      patches.push_back(tables.patches);
    }
    // The total count is a sum of independent group counts, so its distribution is the convolution
    // of theirs: 4 + 3 + 2 columns become 7, for 0 to 6 patches.
    const DoubleMatrix allCounts = landscape_occupied_counts(groups, counts);
    const DoubleMatrix allPatches = landscape_patch_occupancy(groups, patches);
    ASSERT_EQ(allCounts.columns(), 7u);
    ASSERT_EQ(allPatches.columns(), 6u);
    for (unsigned t = 0; t < data.yearCount; ++t) {
      for (unsigned j = 0; j <= 6; ++j)
        EXPECT_NEAR(allCounts[t][j], joint.counts[t][j], 1e-13)
            << (smoothed ? "smoothed" : "filtered") << " year " << t << " count " << j;
      for (unsigned k = 0; k < 6; ++k)
        EXPECT_NEAR(allPatches[t][k], joint.patches[t][k], 1e-13)
            << (smoothed ? "smoothed" : "filtered") << " year " << t << " patch " << k;
    }
  }
}

TEST(LandscapeTables, AYearAGroupCannotExplainIsNaNThroughout) {
  IsolatedGroups groups;
  groups.patchCount = 3;
  groups.members = {{0, 2}, {1}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  DoubleMatrix pairCounts(2, 3, 0.0), loneCounts(2, 2, 0.0), pairPatches(2, 2, 0.0),
      lonePatches(2, 1, 0.0);
  pairCounts[0][0] = 0.25, pairCounts[0][1] = 0.5, pairCounts[0][2] = 0.25;
  loneCounts[0][0] = 0.75, loneCounts[0][1] = 0.25;
  pairPatches[0][0] = 0.5, pairPatches[0][1] = 0.25, lonePatches[0][0] = 0.125;
  // Year 1 is NaN in the lone group alone; the pair's rows stay numeric, yet the whole landscape's
  // year must become NaN.
  loneCounts[1][0] = nan, loneCounts[1][1] = nan;
  lonePatches[1][0] = nan;
  const DoubleMatrix counts = landscape_occupied_counts(groups, {pairCounts, loneCounts});
  const DoubleMatrix patches = landscape_patch_occupancy(groups, {pairPatches, lonePatches});
  // The convolution by hand: one occupied patch is 0.25 x 0.25 + 0.5 x 0.75 = 0.4375, and three is
  // 0.25 x 0.25 = 0.0625. All the values are exact in binary, which allows the exact comparisons.
  const std::vector<double> expected = {0.1875, 0.4375, 0.3125, 0.0625};
  for (unsigned j = 0; j < 4; ++j) {
    EXPECT_EQ(counts[0][j], expected[j]);
    EXPECT_TRUE(std::isnan(counts[1][j]));
  }
  EXPECT_EQ(patches[0][0], 0.5);
  // Columns return to the landscape's numbering: the pair's second column belongs to patch 2, and
  // patch 1 comes from the lone group.
  EXPECT_EQ(patches[0][1], 0.125);
  EXPECT_EQ(patches[0][2], 0.25);
  for (unsigned k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(patches[1][k]));
}

}  // namespace
}  // namespace velquorn

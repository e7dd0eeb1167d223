#include "grid_estimation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "forward.hpp"
#include "isolated_groups.hpp"
#include "model_terms.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "transition_operators.hpp"

namespace velquorn {
namespace {

TEST(ParameterGrid, AxesEndExactlyAtTheirUpperBound) {
  ParameterGrid grid = build_parameter_grid({0.3, 0.0, 1.0, 0.0, 1.0});
  EXPECT_EQ(grid.eValues, std::vector<double>({0.0, 0.3, 0.6, 1.0}));
  EXPECT_EQ(grid.rowCount, 4u);

  ParameterGrid defaults = build_parameter_grid({0.01, 0.0, 1.0, 0.0, 1.0});
  EXPECT_EQ(defaults.rowCount, 101u);
  EXPECT_EQ(defaults.columnCount, 101u);
  EXPECT_EQ(defaults.cValues[37], 37 * 0.01);
  EXPECT_EQ(defaults.cValues[100], 1.0);

  // 0.29 / 0.01 is 28.999999999999996 in doubles: still 30 rows, the last two 0.28 and 0.29.
  ParameterGrid decimal = build_parameter_grid({0.01, 0.0, 0.29, 0.2, 0.5});
  EXPECT_EQ(decimal.rowCount, 30u);
  EXPECT_EQ(decimal.eValues[28], 28 * 0.01);
  EXPECT_EQ(decimal.columnCount, 31u);

  ParameterGrid point = build_parameter_grid({0.1, 0.2, 0.2, 0.5, 0.55});
  EXPECT_EQ(point.eValues, std::vector<double>({0.2}));
  EXPECT_EQ(point.cValues, std::vector<double>({0.55}));
}

TEST(ParameterGrid, RefusesEmptyOrStepless) {
  EXPECT_THROW(build_parameter_grid({0.0, 0.0, 1.0, 0.0, 1.0}), InputError);
  EXPECT_THROW(build_parameter_grid({-0.1, 0.0, 1.0, 0.0, 1.0}), InputError);
  EXPECT_THROW(build_parameter_grid({0.1, 0.5, 0.4, 0.0, 1.0}), InputError);
  EXPECT_THROW(build_parameter_grid({0.1, 0.0, 1.0, 0.5, 0.4}), InputError);
  EXPECT_THROW(build_parameter_grid({1e-9, 0.0, 1.0, 0.0, 1.0}), InputError);
}

// Each refusal names the options as the program that built the grid calls them.
TEST(ParameterGrid, RefusalsNameTheOptionsOfTheProgram) {
  const GridOptionNames estimator;
  const GridOptionNames imputation{"--step", "--e-min", "--e-max", "--c-min", "--c-max", ""};
  struct Case {
    GridBounds bounds;
    const GridOptionNames& names;
    const char* message;
  };
  const Case cases[] = {
      {{0.1, 0.5, 0.4, 0.0, 1.0},
       estimator,
       "the grid of e runs from 0.5 (-l) to 0.4 (-u): the upper bound must not be below the "
       "lower one"},
      {{0.1, 0.0, 1.0, 2.5, 0.25},
       imputation,
       "the grid of c runs from 2.5 (--c-min) to 0.25 (--c-max): the upper bound must not be "
       "below the lower one"},
      {{0.0, 0.0, 1.0, 0.0, 1.0}, imputation, "the grid step (--step) is 0: it must be above 0"},
      {{1e-9, 0.0, 1.0, 0.0, 1.0},
       estimator,
       "the grid step (-s) 1e-09 gives 1e+18 grid cells: too many to compute"},
      {{1e-5, 0.0, 1.0, 0.0, 1.0},
       imputation,
       "the grid step (--step) 1e-05 gives 1.00002e+10 grid cells: too many to compute"},
  };
  for (const Case& c : cases) {
    try {
      build_parameter_grid(c.bounds, c.names);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The writers add the offset and the readers take it off: both from the one rule.
TEST(TableOffset, FifteenOrTwentyFourDecadesAYear) {
  EXPECT_DOUBLE_EQ(table_offset(false, 3), 40.0 * std::log(10.0));
  EXPECT_DOUBLE_EQ(table_offset(true, 3), 64.0 * std::log(10.0));
  EXPECT_DOUBLE_EQ(table_offset(false, 1), 10.0 * std::log(10.0));
  EXPECT_EQ(table_offset_text(false), "(15 Y - 5)");
  EXPECT_EQ(table_offset_text(true), "(24 Y - 8)");
}

// A grid cell's value, as both estimators compute it: ln L(e, c) plus the offset, over every
// state or the screened ones, with either first-year prior.
TEST(GridCell, IsTheLogOfTheSumOverEveryHiddenPathPlusTheOffset) {
  // Partial detection, and a patch not surveyed in the first year so that the prior counts.
  const SurveyData data =
      make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}, {{2, 2, 0}, {0, 3, 2}, {2, 2, 1}});
  const double alpha = 1.0 / 180, spacing = 100.0, f = 0.6;
  const float p = 0.25f;
  const DoubleMatrix D = build_dispersal_matrix(3, alpha, spacing);
  const PressureTable pressures(D, 3);
  const PatchEmissions emissions = build_patch_emissions(data, f);
  const struct {
    FirstYearPrior prior;
    double threshold;  // of the screening; 0 keeps every state
    double offset;
  } cases[] = {
      {FirstYearPrior::kUnsurveyedPatches, 0.0, (15.0 * 3 - 5) * std::log(10.0)},
      {FirstYearPrior::kEveryPatch, 0.0, (24.0 * 3 - 8) * std::log(10.0)},
      {FirstYearPrior::kEveryPatch, 0.05, 0.0},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> kept;
    if (c.threshold > 0.0) {
      kept = screen_state_mask(data, f, c.threshold, 0).kept;
      ASSERT_LT(std::count(kept.begin(), kept.end(), 1), 8);
    }
    StructuredForward forward(pressures, emissions, first_year_weights_by_id(data, p, c.prior),
                              kept);
    for (double e : {0.15, 0.6})
      for (double col : {0.0, 0.45, 2.0}) {
        const PathSum reference{data, D, e, col, f, p, c.prior == FirstYearPrior::kEveryPatch,
                                kept};
        EXPECT_NEAR(grid_cell_value(forward, c.offset, e, col),
                    std::log(reference.likelihood()) + c.offset, 1e-11)
            << "threshold " << c.threshold << ", e = " << e << ", c = " << col;
      }
  }
}

// Every term of the model in the estimators' cells, as the programs build them: each form, both
// orders with and without rescue, areas, colonisation from outside, detection by year and
// isolated patches, over every state with the first year's prior on the unsurveyed patches and
// over the screened states (screened by each year's own f) with the prior on every patch.
TEST(GridCell, EveryTermIsTheSumOverEveryHiddenPathPlusTheOffset) {
  // 3 patches, 4 years, partial detection and unsurveyed patch-years (two in the first year).
  const SurveyData data = make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 1, 0}},
                                    {{2, 0, 0}, {0, 3, 2}, {2, 2, 1}, {1, 2, 2}});
  const double f = 0.6;
  const float p = 0.25f;
  const std::vector<double> areas = {0.3, 1.0, 4.0}, fByYear = {0.3, 0.8, 0.55, 0.95};
  const struct {
    bool screened;
    FirstYearPrior prior;
    double offset;
  } estimators[] = {{false, FirstYearPrior::kUnsurveyedPatches, (15.0 * 4 - 5) * std::log(10.0)},
                    {true, FirstYearPrior::kEveryPatch, (24.0 * 4 - 8) * std::log(10.0)}};
  for (ColonisationForm form :
       {ColonisationForm::kLinear, ColonisationForm::kExponential, ColonisationForm::kSigmoid})
    for (int order = 0; order < 3; ++order)
      for (bool withAreas : {false, true})
        for (double g : {0.0, 0.2})
          for (bool byYear : {false, true})
            for (bool isolated : {false, true}) {
              ModelTerms terms;
              terms.form = form;
              terms.order = order == 0 ? EventOrder::kSequential : EventOrder::kSimultaneous;
              terms.rescue = order == 2;
              terms.outside = g;
              if (withAreas) {
                set_relative_areas(terms, areas);
                terms.extinctionExponent = 0.7;
                terms.emigrationExponent = 0.5;
              }
              if (byYear) terms.detectionByYear = fByYear;
              const DoubleMatrix D = build_dispersal_matrix(3, isolated ? 0.0 : 1.0 / 180, 100.0);
              const std::string name = std::string(form_name(form)) + " " +
                                       order_name(terms.order) + (terms.rescue ? " rescue" : "") +
                                       (withAreas ? " areas" : "") + (g > 0 ? " g" : "") +
                                       (byYear ? " f by year" : "") + (isolated ? " m=0" : "");
              for (const auto& estimator : estimators) {
                std::vector<unsigned char> kept;
                if (estimator.screened) {
                  kept = screen_state_mask(data, f, terms.detectionByYear, 0.01, 0).kept;
                  const auto count = std::count(kept.begin(), kept.end(), 1);
                  ASSERT_TRUE(count > 0 && count < 8) << name;
                }
                GridCellModel model(data, D, f, terms,
                                    first_year_weights_by_id(data, p, estimator.prior), kept);
                PathSum reference{data, D, 0, 0, f, p, estimator.screened, kept};
                reference.areas = terms.relativeAreas;
                reference.extinctionExponent = terms.extinctionExponent;
                reference.emigrationExponent = terms.emigrationExponent;
                reference.form = form;
                reference.g = g;
                reference.simultaneous = order > 0;
                reference.rescue = terms.rescue;
                reference.fByYear = terms.detectionByYear;
                const std::vector<double> es = {0.15, 0.6},
                                          cs = form == ColonisationForm::kSigmoid
                                                   ? std::vector<double>{0.05, 0.9}
                                                   : std::vector<double>{0.45, 3.0};
                for (double e : es)
                  for (double c : cs) {
                    reference.e = e;
                    reference.c = c;
                    const double expected = std::log(reference.likelihood()) + estimator.offset;
                    const double value = grid_cell_value(model.forward(), estimator.offset, e, c);
                    if (std::isinf(expected))
                      EXPECT_EQ(value, expected) << name << ", e = " << e << ", c = " << c;
                    else
                      EXPECT_NEAR(value, expected, 1e-11)
                          << name << (estimator.screened ? " screened" : "") << ", e = " << e
                          << ", c = " << c;
                  }
                // The batched pass takes the sequential order, and its cells are these to the bit.
                EXPECT_EQ(model.forward().takes_lanes(), order == 0) << name;
                if (!model.forward().takes_lanes()) continue;
                BatchedForward batched(model.forward());
                for (double c : cs) {
                  double values[2];
                  grid_column_values(batched, estimator.offset, es.data(), 2, c, values);
                  for (unsigned r = 0; r < 2; ++r)
                    EXPECT_EQ(values[r],
                              grid_cell_value(model.forward(), estimator.offset, es[r], c))
                        << name << ", batched, e = " << es[r] << ", c = " << c;
                }
              }
            }
}

// Several rows of a column through one pass: each cell the same to the bit as the cell computed
// on its own, whatever the number of rows a pass carries (as the row split of a run decides it).
TEST(GridRows, AreTheirCellsOneAtATimeToTheBit) {
  const SurveyData data = make_data({{1, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}},
                                    {{2, 2, 0, 1}, {0, 3, 2, 2}, {2, 2, 1, 0}, {1, 1, 1, 1}});
  const DoubleMatrix D = build_dispersal_matrix(4, 1.0 / 180, 100.0);
  const PressureTable pressures(D, 4);
  const PatchEmissions emissions = build_patch_emissions(data, 0.6);
  StructuredForward forward(pressures, emissions,
                            first_year_weights_by_id(data, 0.25f, FirstYearPrior::kEveryPatch),
                            screen_state_mask(data, 0.6, 0.01, 0).kept);
  BatchedForward batched(forward);
  const std::vector<double> e = {0.0, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 1.0};
  const std::vector<double> c = {0.0, 0.3, 1.0, 6.0};
  const double offset = 12.5;
  for (unsigned count = 1; count <= BatchedForward::kMaxLanes; ++count) {
    DoubleMatrix values(count, c.size());
    grid_rows_values(batched, offset, e.data() + (e.size() - count), count, c, values);
    for (unsigned r = 0; r < count; ++r)
      for (std::size_t j = 0; j < c.size(); ++j)
        EXPECT_EQ(values[r][j], grid_cell_value(forward, offset, e[e.size() - count + r], c[j]))
            << count << " rows, row " << r << ", c = " << c[j];
  }
  // The lanes stay within their memory: all of them up to 20 patches, half at 21, none beyond.
  EXPECT_EQ(batched_row_lanes(20), BatchedForward::kMaxLanes);
  EXPECT_EQ(batched_row_lanes(21), BatchedForward::kMaxLanes / 2);
  EXPECT_EQ(batched_row_lanes(22), 1u);
}

// A landscape that splits, by its groups against all its patches in one recursion: six patches
// on a line with m = 0, and two clusters too far apart for a colonist, under some of the terms,
// over every state and over screened states that are a product of the groups' own. p = 0.25
// makes every first-year weight exact in single precision, so that the two differ by the rounding
// of their sums alone; the groups' batched pass is their cells one by one to the bit.
TEST(GridCell, OfASplitLandscapeIsTheJointCellByItsGroups) {
  // Patches 0 and 1 are never found occupied: the screening's first 16 states, those with both
  // of them empty, are a product of any groups' own.
  const SurveyData data =
      make_data({{0, 0, 1, 0, 2, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 1, 0}},
                {{2, 0, 1, 2, 3, 0}, {0, 3, 2, 1, 2, 2}, {2, 2, 1, 0, 1, 2}, {1, 2, 2, 2, 1, 1}});
  const double f = 0.6;
  const float p = 0.25f;
  const std::vector<double> areas = {0.3, 2.0, 1.0, 4.0, 0.6, 1.5},
                            fByYear = {0.3, 0.8, 0.55, 0.95};
  const struct {
    const char* name;
    DoubleMatrix D;
    unsigned groups;
  } landscapes[] = {
      {"a line with m = 0", build_dispersal_matrix(6, kernel_rate(0.0), 100.0), 6},
      {"two far clusters",
       Landscape::at_points(
           {{0, 0}, {1e5, 0}, {40, 30}, {1e5 + 50, 20}, {1e5 + 20, -40}, {-30, 60}}, "points",
           false, {})
           .dispersal_matrix(kernel_rate(100.0)),
       2},
  };
  const struct {
    const char* name;
    ColonisationForm form;
    EventOrder order;
    bool rescue, withAreas;
    double g;
    bool byYear;
  } termCases[] = {
      {"the default terms", ColonisationForm::kLinear, EventOrder::kSequential, false, false, 0.0,
       false},
      {"areas, exponential form, g", ColonisationForm::kExponential, EventOrder::kSequential, false,
       true, 0.2, false},
      {"sigmoid form, f by year", ColonisationForm::kSigmoid, EventOrder::kSequential, false, false,
       0.0, true},
      {"simultaneous order, areas", ColonisationForm::kLinear, EventOrder::kSimultaneous, false,
       true, 0.0, false},
      {"simultaneous order with rescue, g", ColonisationForm::kLinear, EventOrder::kSimultaneous,
       true, false, 0.1, false},
  };
  int compared = 0;
  for (const auto& landscape : landscapes)
    for (const auto& k : termCases)
      for (bool screened : {false, true}) {
        const std::string name =
            std::string(landscape.name) + ", " + k.name + (screened ? ", screened" : "");
        ModelTerms terms;
        terms.form = k.form;
        terms.order = k.order;
        terms.rescue = k.rescue;
        terms.outside = k.g;
        if (k.withAreas) {
          set_relative_areas(terms, areas);
          terms.extinctionExponent = 0.7;
          terms.emigrationExponent = 0.5;
        }
        if (k.byYear) terms.detectionByYear = fByYear;
        const IsolatedGroups groups = connectivity_groups(landscape.D, terms, 6);
        ASSERT_EQ(groups.count(), landscape.groups) << name;
        const FirstYearPrior prior =
            screened ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches;
        std::vector<unsigned char> kept;
        std::vector<std::vector<unsigned char>> keptByGroup;
        if (screened) {
          kept = screen_state_mask(data, f, terms.detectionByYear, 0.0, 16).kept;
          ASSERT_EQ(std::count(kept.begin(), kept.begin() + 16, 1), 16) << name;
          auto masks = kept_by_group(groups, kept);
          ASSERT_TRUE(masks.has_value()) << name;
          keptByGroup = std::move(*masks);
        }
        GridCellModel joint(data, landscape.D, f, terms, first_year_weights_by_id(data, p, prior),
                            kept);
        GridCellModel grouped(data, landscape.D, f, terms, groups, p, prior, keptByGroup);
        ASSERT_TRUE(grouped.grouped());
        EXPECT_EQ(grouped.takes_lanes(), k.order == EventOrder::kSequential) << name;
        const double offset = 12.5;
        const std::vector<double> es = {0.15, 0.6}, cs = {0.05, 0.3};
        for (double c : cs) {
          for (double e : es) {
            const double expected = grid_cell_value(joint, offset, e, c);
            ASSERT_TRUE(std::isfinite(expected)) << name;
            EXPECT_NEAR(grid_cell_value(grouped, offset, e, c), expected,
                        1e-12 * std::fabs(expected))
                << name << ", e = " << e << ", c = " << c;
            ++compared;
          }
          if (!grouped.takes_lanes()) continue;
          GridCellLanes lanes(grouped);
          double values[2];
          grid_column_values(lanes, offset, es.data(), 2, c, values);
          for (unsigned r = 0; r < 2; ++r)
            EXPECT_EQ(values[r], grid_cell_value(grouped, offset, es[r], c))
                << name << ", batched, e = " << es[r] << ", c = " << c;
        }
      }
  EXPECT_EQ(compared, 2 * 5 * 2 * 4);
}

TEST(TrapezoidTotal, WeighsEdgesAndCornersAndCannotOverflow) {
  DoubleMatrix values(3, 4);
  double direct = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      values[i][j] = 0.1 * i - 0.2 * j;
      const double w = (i == 0 || i == 2 ? 0.5 : 1.0) * (j == 0 || j == 3 ? 0.5 : 1.0);
      direct += w * std::exp(values[i][j]);
    }
  EXPECT_NEAR(trapezoid_log_total(values, 0.1), std::log(0.01 * direct), 1e-14);

  // Values whose exponentials overflow a double: the total is the same shifted formula.
  DoubleMatrix large = values;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) large[i][j] += 1000.0;
  EXPECT_NEAR(trapezoid_log_total(large, 0.1), std::log(0.01 * direct) + 1000.0, 1e-11);

  DoubleMatrix impossible(2, 2, -INFINITY);
  EXPECT_EQ(trapezoid_log_total(impossible, 0.1), -INFINITY);
}

std::vector<unsigned> kept_ids(const ScreenedStates& screened) {
  std::vector<unsigned> ids;
  for (std::size_t s = 0; s < screened.states.rows(); ++s)
    ids.push_back(pi_to_id(screened.states[s], static_cast<unsigned>(screened.states.columns())));
  return ids;
}

// Three patches, two years, f = 0.6. Summed yearly detection likelihoods by state id:
// 0: 0, 1: 0.24, 2: 0, 3: 0.24, 4: 0, 5: 0.0864 + 0.0384, 6: 0, 7: 0.013824 + 0.0384.
const SurveyData kData = make_data({{1, 0, 2}, {0, 0, 1}}, {{2, 2, 2}, {2, 0, 2}});

struct ScreeningCase {
  double threshold;
  long limit;
  std::vector<unsigned> ids;
};

void PrintTo(const ScreeningCase& c, std::ostream* os) {
  *os << "-t " << c.threshold << " -n " << c.limit;
}

class Screening : public ::testing::TestWithParam<ScreeningCase> {};

TEST_P(Screening, KeepsTheFirstPassingStatesInIdOrder) {
  const ScreeningCase& c = GetParam();
  ScreenedStates screened = screen_states(kData, 0.6, c.threshold, c.limit, 1000);
  EXPECT_TRUE(screened.complete);
  EXPECT_EQ(kept_ids(screened), c.ids);
  EXPECT_NEAR(screened.bestScore, 0.24, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    ThresholdAndLimit, Screening,
    ::testing::Values(ScreeningCase{0.0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
                      ScreeningCase{0.0, 3, {0, 1, 2}},
                      ScreeningCase{0.0, 100, {0, 1, 2, 3, 4, 5, 6, 7}},  // limit above 2^N
                      ScreeningCase{0.05, 0, {1, 3, 5, 7}}, ScreeningCase{0.1, 0, {1, 3, 5}},
                      ScreeningCase{0.05, 2, {1, 3}}, ScreeningCase{0.05, 100, {1, 3, 5, 7}},
                      ScreeningCase{2.5, 0, {}}));  // above Y: no state can pass

TEST(Screening, KeptVectorsAreTheBinaryExpansionsOfTheirIds) {
  ScreenedStates screened = screen_states(kData, 0.6, 0.1, 0, 1000);
  ASSERT_EQ(screened.states.rows(), 3u);
  const int expected[3][3] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}};
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(screened.states[s][k], expected[s][k]);
}

TEST(Screening, ReportsWhenMorePassThanItMayHold) {
  EXPECT_FALSE(screen_states(kData, 0.6, 0.0, 0, 3).complete);
  // The limit is reached before the capacity is passed.
  ScreenedStates limited = screen_states(kData, 0.6, 0.0, 3, 3);
  EXPECT_TRUE(limited.complete);
  EXPECT_EQ(kept_ids(limited), (std::vector<unsigned>{0, 1, 2}));
}

TEST(Screening, ScoresThatAreNotNumbersNeverPass) {
  // f = 2: log(1 - f) is not a number, so every occupied state's score is NaN; only the empty
  // state, with nothing detected, scores a number.
  SurveyData data = make_data({{0, 0}}, {{1, 1}});
  ScreenedStates screened = screen_states(data, 2.0, -1.0, 0, 1000);
  EXPECT_EQ(kept_ids(screened), (std::vector<unsigned>{0}));
  EXPECT_EQ(screened.bestScore, 1.0);
}

}  // namespace
}  // namespace velquorn

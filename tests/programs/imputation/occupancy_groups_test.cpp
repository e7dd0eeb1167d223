// The imputation of a landscape of isolated groups against the joint computation over all 2^N
// states: the filtered and smoothed tables, ln L, the most probable history, the drawn histories'
// frequencies, a grid posterior's rows and the fit's draws.
#include "occupancy_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "imputation_run.hpp"
#include "model_rules.hpp"
#include "occupancy_smoother.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"

namespace velquorn {
namespace {

// Six patches on a line with m = 0, and six at points in three clusters about 1e5 apart,
// numbered across them (groups {0, 2, 5}, {1, 3}, {4}): with m = 100 the weights between the
// clusters are 0 in double precision.
DoubleMatrix isolated_line() { return build_dispersal_matrix(6, kernel_rate(0.0), 100.0); }
DoubleMatrix three_clusters() {
  const std::vector<Point> points = {{0, 0},         {1e5, 0}, {40, 30},
                                     {1e5 + 50, 20}, {0, 1e5}, {-30, 60}};
  return Landscape::at_points(points, "points", false, {}).dispersal_matrix(kernel_rate(100.0));
}

struct TermsCase {
  const char* name;
  ModelTerms terms;
  double c;
};

std::vector<TermsCase> terms_cases() {
  ModelTerms areas;
  set_relative_areas(areas, {0.3, 2.0, 1.0, 4.0, 0.6, 1.5});
  areas.extinctionExponent = 0.7;
  areas.emigrationExponent = 0.5;
  areas.outside = 0.1;
  areas.form = ColonisationForm::kExponential;
  ModelTerms simultaneous;
  simultaneous.order = EventOrder::kSimultaneous;
  simultaneous.rescue = true;
  simultaneous.form = ColonisationForm::kSigmoid;
  simultaneous.outside = 0.05;
  simultaneous.detectionByYear = {0.3, 0.8, 0.55, 0.95, 0.6};
  ModelTerms simultaneousAreas = areas;
  simultaneousAreas.order = EventOrder::kSimultaneous;
  return {{"plain", {}, 0.8},
          {"areas_exponential_g", areas, 0.8},
          {"simultaneous_rescue_sigmoid_by_year", simultaneous, 0.3},
          {"simultaneous_areas", simultaneousAreas, 0.8}};
}

// The joint computation of one cell over all 2^6 states, and the same cell by its groups. p =
// 0.25 makes every first-year weight exact in single precision, so that the two differ by the
// rounding of their sums alone.
struct Cell {
  Cell(const SurveyData& surveys, const DoubleMatrix& D, const ModelTerms& modelTerms,
       FirstYearPrior prior = FirstYearPrior::kUnsurveyedPatches)
      : data(surveys),
        terms(modelTerms),
        weighted(emigration_weighted(D, terms, data.patchCount)),
        groups(find_isolated_groups(weighted, data.patchCount)),
        pressures(weighted, data.patchCount),
        firstYearWeight(first_year_weights_by_id(data, kP, prior)),
        landscape(groups, data, weighted) {
    landscape.set_first_year(kP, prior, terms);
  }
  static constexpr float kP = 0.25f;
  const SurveyData& data;
  ModelTerms terms;
  DoubleMatrix weighted;
  IsolatedGroups groups;
  PressureTable pressures;
  std::vector<float> firstYearWeight;
  GroupedLandscape landscape;
};

const double kE = 0.3, kF = 0.6;

void expect_tables_near(const OccupancyTables& grouped, const OccupancyTables& joint,
                        const std::string& what) {
  const DoubleMatrix* parts[2][2] = {{&grouped.occupiedCounts, &joint.occupiedCounts},
                                     {&grouped.patchOccupancy, &joint.patchOccupancy}};
  for (const auto& part : parts) {
    ASSERT_EQ(part[0]->rows(), part[1]->rows()) << what;
    ASSERT_EQ(part[0]->columns(), part[1]->columns()) << what;
    for (std::size_t k = 0; k < part[0]->rows() * part[0]->columns(); ++k)
      EXPECT_NEAR(part[0]->data()[k], part[1]->data()[k], 1e-12) << what << ", entry " << k;
  }
}

// Row t of a joint history's state.
LandscapeHistory rows_of(const std::vector<StateId>& states, unsigned N) {
  LandscapeHistory rows(states.size(), N, 0);
  for (std::size_t t = 0; t < states.size(); ++t)
    for (unsigned l = 0; l < N; ++l) rows[t][l] = (states[t] & patch_bit(N, l)) != 0;
  return rows;
}

TEST(OccupancyGroups, TablesHistoryAndLikelihoodAreTheJointOnes) {
  const SurveyData data = varied_data(6, 5, 11);
  int compared = 0;
  for (const DoubleMatrix& D : {isolated_line(), three_clusters()})
    for (const TermsCase& k : terms_cases()) {
      const Cell cell(data, D, k.terms);
      const std::string what = std::string(k.name) + " in " + std::to_string(cell.groups.count());
      ASSERT_TRUE(cell.groups.splits()) << what;
      FilteredStates joint =
          filter_states(data, cell.firstYearWeight, cell.pressures, kE, k.c, kF, k.terms);
      OccupancyTables smoothed = smoothed_occupancy_sums(joint, cell.pressures, kE, k.c, k.terms);
      normalise_occupancy_tables(joint.tables);
      normalise_occupancy_tables(smoothed);

      const GroupedTables byGroups =
          grouped_occupancy_tables(cell.landscape, kE, k.c, kF, k.terms, true);
      expect_tables_near(byGroups.filtered, joint.tables, what + " filtered");
      expect_tables_near(byGroups.smoothed, smoothed, what + " smoothed");
      ASSERT_TRUE(std::isfinite(joint.tables.logLikelihood));
      EXPECT_NEAR(byGroups.filtered.logLikelihood, joint.tables.logLikelihood,
                  1e-12 * std::fabs(joint.tables.logLikelihood))
          << what;
      // The groups' weights kept together give the same tables as taken one at a time.
      const std::vector<FilteredStates> states =
          grouped_filter_states(cell.landscape, kE, k.c, kF, k.terms);
      const GroupedTables kept =
          grouped_tables_of_states(cell.landscape, states, kE, k.c, k.terms, true);
      EXPECT_EQ(kept.smoothed.patchOccupancy.rows(), 5u);
      for (std::size_t j = 0; j < 5 * 6; ++j) {
        EXPECT_EQ(kept.filtered.patchOccupancy.data()[j],
                  byGroups.filtered.patchOccupancy.data()[j]);
        EXPECT_EQ(kept.smoothed.patchOccupancy.data()[j],
                  byGroups.smoothed.patchOccupancy.data()[j]);
      }

      const OccupancyHistory jointHistory =
          most_probable_history(data, cell.firstYearWeight, cell.pressures, kE, k.c, kF, k.terms);
      const GroupedHistory history =
          grouped_most_probable_history(cell.landscape, kE, k.c, kF, k.terms);
      const LandscapeHistory expected = rows_of(jointHistory.states, 6);
      for (unsigned t = 0; t < 5; ++t)
        for (unsigned l = 0; l < 6; ++l)
          EXPECT_EQ(history.occupied[t][l], expected[t][l]) << what << ", year " << t;
      EXPECT_NEAR(history.logProbability, jointHistory.logProbability,
                  1e-12 * std::fabs(jointHistory.logProbability))
          << what;
      ++compared;
    }
  EXPECT_EQ(compared, 8);
}

// Drawn histories: each year's count of occupied patches and each patch's occupancy as often as
// the joint smoothed tables say, to within 5 standard errors of 40000 draws (the count table
// holds the patches of different groups together, so it sees whether the groups' draws are
// put side by side as independent draws).
TEST(OccupancyGroups, DrawnHistoriesFollowTheJointSmoothedTables) {
  const SurveyData data = varied_data(6, 5, 11);
  const unsigned draws = 40000;
  for (const TermsCase& k : {terms_cases()[0], terms_cases()[2]}) {
    const Cell cell(data, three_clusters(), k.terms);
    FilteredStates joint =
        filter_states(data, cell.firstYearWeight, cell.pressures, kE, k.c, kF, k.terms);
    OccupancyTables smoothed = smoothed_occupancy_sums(joint, cell.pressures, kE, k.c, k.terms);
    normalise_occupancy_tables(smoothed);

    const std::vector<FilteredStates> states =
        grouped_filter_states(cell.landscape, kE, k.c, kF, k.terms);
    DoubleMatrix counts(5, 7, 0.0), patches(5, 6, 0.0);
    grouped_draw_histories(cell.landscape, states, kE, k.c, k.terms, draws, 17,
                           [&](const LandscapeHistory& history) {
                             for (unsigned t = 0; t < 5; ++t) {
                               unsigned occupied = 0;
                               for (unsigned l = 0; l < 6; ++l) {
                                 occupied += history[t][l];
                                 patches[t][l] += history[t][l];
                               }
                               counts[t][occupied] += 1.0;
                             }
                           });
    const auto expect_frequency = [&](double seen, double probability, const std::string& what) {
      const double q = std::min(1.0, std::max(0.0, probability));
      const double error = std::sqrt(q * (1.0 - q) / draws);
      EXPECT_NEAR(seen / draws, probability, 5.0 * error + 1e-12) << k.name << ": " << what;
    };
    for (unsigned t = 0; t < 5; ++t) {
      for (unsigned j = 0; j <= 6; ++j)
        expect_frequency(counts[t][j], smoothed.occupiedCounts[t][j],
                         "year " + std::to_string(t) + ", " + std::to_string(j) + " occupied");
      for (unsigned l = 0; l < 6; ++l)
        expect_frequency(patches[t][l], smoothed.patchOccupancy[t][l],
                         "year " + std::to_string(t) + ", patch " + std::to_string(l));
    }
  }
}

// Every patch surveyed every year with f = 1: the observations fix the history, and every draw
// and the most probable history are the detections, patch by patch across the groups.
TEST(OccupancyGroups, HistoriesFixedByTheSurveysAreTheDetections) {
  const std::vector<std::vector<int>> detections = {
      {2, 0, 0, 2, 2, 0}, {0, 2, 0, 2, 2, 2}, {2, 2, 2, 0, 0, 2}, {0, 0, 2, 0, 2, 0}};
  const SurveyData data =
      make_data(detections, std::vector<std::vector<int>>(4, {2, 2, 2, 2, 2, 2}));
  ModelTerms terms;
  terms.outside = 0.2;  // so that an empty patch can be colonised whatever its cluster
  const Cell cell(data, three_clusters(), terms);
  ASSERT_EQ(cell.groups.count(), 3u);
  const std::vector<FilteredStates> states =
      grouped_filter_states(cell.landscape, kE, 0.8, 1.0, terms);
  unsigned drawn = 0;
  grouped_draw_histories(cell.landscape, states, kE, 0.8, terms, 3, 5,
                         [&](const LandscapeHistory& history) {
                           ++drawn;
                           for (unsigned t = 0; t < 4; ++t)
                             for (unsigned l = 0; l < 6; ++l)
                               EXPECT_EQ(history[t][l], detections[t][l] > 0 ? 1 : 0)
                                   << "draw " << drawn << ", year " << t << ", patch " << l;
                         });
  EXPECT_EQ(drawn, 3u);
  const GroupedHistory history = grouped_most_probable_history(cell.landscape, kE, 0.8, 1.0, terms);
  for (unsigned t = 0; t < 4; ++t)
    for (unsigned l = 0; l < 6; ++l) EXPECT_EQ(history.occupied[t][l], detections[t][l] > 0);
}

// A year that no state of one group explains is NaN throughout, as in the joint tables, and is
// the run's first unexplained year.
TEST(OccupancyGroups, AYearOneGroupCannotExplainIsTheLandscapes) {
  // Patch 4, alone in its cluster, is seen in year 1 after e = 1 emptied it (no colonist can
  // reach it without g).
  const SurveyData data = make_data({{1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0}},
                                    std::vector<std::vector<int>>(3, {2, 2, 2, 2, 2, 2}));
  const Cell cell(data, three_clusters(), {});
  FilteredStates joint = filter_states(data, cell.firstYearWeight, cell.pressures, 1.0, 0.8, kF);
  normalise_occupancy_tables(joint.tables);
  const GroupedTables grouped = grouped_occupancy_tables(cell.landscape, 1.0, 0.8, kF, {}, false);
  EXPECT_EQ(joint.tables.firstUnexplainedYear, 1);
  EXPECT_EQ(grouped.filtered.firstUnexplainedYear, 1);
  EXPECT_EQ(first_nan_year(grouped.filtered), 1);
  EXPECT_TRUE(std::isinf(grouped.filtered.logLikelihood) && grouped.filtered.logLikelihood < 0);
  for (unsigned l = 0; l < 6; ++l) {
    EXPECT_NEAR(grouped.filtered.patchOccupancy[0][l], joint.tables.patchOccupancy[0][l], 1e-12);
    EXPECT_TRUE(std::isnan(grouped.filtered.patchOccupancy[1][l]));
    EXPECT_TRUE(std::isnan(grouped.filtered.patchOccupancy[2][l]));
  }
}

// A grid posterior's rows by the groups equal the joint rows.
TEST(OccupancyGroups, AGridPosteriorsRowsAreTheJointRows) {
  const SurveyData data = varied_data(6, 5, 11);
  const Cell cell(data, three_clusters(), terms_cases()[1].terms);
  ParameterGrid grid;
  grid.step = 0.1;
  grid.rowCount = 2;
  grid.columnCount = 3;
  grid.eValues = {0.2, 0.3};
  grid.cValues = {0.4, 0.6, 0.8};
  DoubleMatrix table(2, 3);
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 3; ++j) table[i][j] = -0.5 * i - 0.25 * j;
  const GridPosterior posterior = compute_posterior(grid, table, 0.0, "table.txt");
  const CellModel joint{data, cell.firstYearWeight, cell.pressures, kF, cell.terms};
  const GroupedCellModel grouped{cell.landscape, kF, cell.terms};
  const std::size_t values = cell_value_count(5, 6, true);
  for (unsigned row = 0; row < 2; ++row) {
    std::vector<double> jointRow(values, 0.0), groupedRow(values, 0.0);
    posterior_row(joint, posterior, "table.txt", row, true, jointRow.data());
    posterior_row(grouped, posterior, "table.txt", row, true, groupedRow.data());
    for (std::size_t k = 0; k < values; ++k)
      EXPECT_NEAR(groupedRow[k], jointRow[k], 1e-12) << "row " << row << ", value " << k;
  }
}

// The fit's draws at m = 0 (every patch alone) and at m = 250 (one group) in turn, with two
// values of p and each draw's own g and years' f: each draw's tables are its cell's joint tables.
TEST(OccupancyGroups, TheFitsDrawsAtMZeroAreTheJointCells) {
  const SurveyData data = varied_data(4, 4, 5);
  const Landscape line = Landscape::on_line(4, 150.0);
  std::vector<PosteriorDraw> draws = {{1, 1, 0.2, 0.5, 0.6, 0.0, 0.25, -1.0},
                                      {1, 2, 0.3, 0.7, 0.5, 250.0, 0.25, -1.0},
                                      {1, 3, 0.25, 0.6, 0.7, 0.0, 0.5, -1.0},
                                      {1, 4, 0.25, 0.6, 0.7, 0.0, 0.5, -1.0}};
  draws[2].g = 0.1;
  draws[3].g = 0.3;
  draws[3].fByYear = {0.4, 0.9, 0.6, 0.8};
  DrawTables tables(data, line, FirstYearPrior::kEveryPatch);
  for (const PosteriorDraw& draw : draws) {
    const ModelTerms terms = with_draw_terms({}, draw);
    const PressureTable pressures(line.dispersal_matrix(kernel_rate(draw.m)), 4);
    const std::vector<float> weights =
        first_year_weights_by_id(data, static_cast<float>(draw.p), FirstYearPrior::kEveryPatch);
    CellTables expected =
        cell_tables(CellModel{data, weights, pressures, draw.f, terms}, draw.e, draw.c, true);
    CellTables taken = tables.tables(draw, true, "draws.csv");
    const std::vector<DoubleMatrix*> a = table_parts(taken, true), b = table_parts(expected, true);
    for (std::size_t part = 0; part < a.size(); ++part)
      for (std::size_t k = 0; k < a[part]->rows() * a[part]->columns(); ++k)
        EXPECT_NEAR(a[part]->data()[k], b[part]->data()[k], 1e-12)
            << "draw " << draw.draw << ", part " << part << ", " << k;
  }
}

}  // namespace
}  // namespace velquorn

// Both grid estimators on landscapes that split into isolated groups, end to end: their tables
// against the joint computation of the same cells (and to the bit where the screened states are
// no product of the groups' own, which the joint computation then takes), 200 isolated patches
// against the sum of single-patch path sums on 1, 2 and 4 processes, the same table on any number
// of threads, the lines that say how the patches split, and a group too large for the exact
// computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "grid_estimation.hpp"
#include "isolated_groups.hpp"
#include "model_rules.hpp"
#include "parameter_grid.hpp"
#include "path_sum.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using namespace testing;  // the scratch folders, files and runs of test_support.hpp

// 6 patches over 4 years, patches 0 and 1 never found occupied (so that the screening's first 16
// states, both of them empty, are a product of any groups' own); their areas and a detection
// probability for each year.
const SurveyData kData =
    make_data({{0, 0, 1, 0, 2, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 1, 0}},
              {{2, 0, 1, 2, 3, 0}, {0, 3, 2, 1, 2, 2}, {2, 2, 1, 0, 1, 2}, {1, 2, 2, 2, 1, 1}});
const std::vector<double> kAreas = {0.3, 2.0, 1.0, 4.0, 0.6, 1.5},
                          kDetection = {0.3, 0.8, 0.55, 0.95};
// Two clusters 1e5 apart: with m = 100 their weights are exp(-1000), 0 in double precision.
const std::vector<Point> kClusters = {{0, 0},         {1e5, 0},        {40, 30},
                                      {1e5 + 50, 20}, {1e5 + 20, -40}, {-30, 60}};

std::string lines_of_numbers(const std::vector<std::vector<double>>& rows) {
  std::ostringstream text;
  text.precision(17);
  for (const std::vector<double>& row : rows) {
    for (std::size_t k = 0; k < row.size(); ++k) text << (k ? "\t" : "") << row[k];
    text << '\n';
  }
  return text.str();
}

std::string matrix_text(const IntMatrix& m) {
  std::vector<std::vector<double>> rows(m.rows());
  for (std::size_t t = 0; t < m.rows(); ++t)
    for (std::size_t k = 0; k < m.columns(); ++k) rows[t].push_back(m[t][k]);
  return lines_of_numbers(rows);
}

void write_inputs(const ScratchDir& dir, const SurveyData& data) {
  write_file(dir.file("input.txt"), matrix_text(data.detections));
  write_file(dir.file("J.txt"), matrix_text(data.surveys));
}

void write_six_patches(const ScratchDir& dir) {
  write_inputs(dir, kData);
  std::vector<std::vector<double>> points;
  for (const Point& point : kClusters) points.push_back({point.x, point.y});
  write_file(dir.file("points.txt"), lines_of_numbers(points));
  std::vector<std::vector<double>> areas;
  for (double area : kAreas) areas.push_back({area});
  write_file(dir.file("areas.txt"), lines_of_numbers(areas));
  std::vector<std::vector<double>> detection;
  for (double f : kDetection) detection.push_back({f});
  write_file(dir.file("f.txt"), lines_of_numbers(detection));
}

// A table's values, row by row.
std::vector<std::vector<double>> read_table(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_of(text)) {
    std::istringstream fields(line);
    rows.emplace_back();
    for (std::string field; std::getline(fields, field, '\t');)
      if (!field.empty()) rows.back().push_back(std::strtod(field.c_str(), nullptr));
  }
  return rows;
}

struct SplitRun {
  const char* name;
  const char* program;
  bool clusters;  // the two clusters of points.txt at -m 100, else a line at -m 0
  std::vector<std::string> options;
  // The same terms and screening in this process.
  ColonisationForm form;
  bool simultaneous, rescue, areas;
  double g;
  bool byYear;
  double threshold;
  long limit;
  bool byGroups;      // false: the screened states are no product, and the cells are joint
  const char* split;  // what standard error says of the patches
};

const SplitRun kSplitRuns[] = {
    {"the default terms on a line",
     "VELQUORN_MPI",
     false,
     {},
     ColonisationForm::kLinear,
     false,
     false,
     false,
     0.0,
     false,
     0.0,
     0,
     true,
     "6 patches in 6 isolated groups of 1"},
    {"areas, exponential form, g",
     "VELQUORN_MPI",
     true,
     {"--areas", "areas.txt", "-x", "0.7", "-b", "0.5", "--colonisation", "exponential", "-g",
      "0.2"},
     ColonisationForm::kExponential,
     false,
     false,
     true,
     0.2,
     false,
     0.0,
     0,
     true,
     "6 patches in 2 isolated groups of 3"},
    {"simultaneous order with rescue, detection by year",
     "VELQUORN_MPI",
     true,
     {"--order", "simultaneous", "--rescue", "1", "--detection-by-year", "f.txt"},
     ColonisationForm::kLinear,
     true,
     true,
     false,
     0.0,
     true,
     0.0,
     0,
     true,
     "6 patches in 2 isolated groups of 3"},
    {"screened to a product, g",
     "VELQUORNA_MPI",
     true,
     {"-t", "0", "-n", "16", "-g", "0.1"},
     ColonisationForm::kLinear,
     false,
     false,
     false,
     0.1,
     false,
     0.0,
     16,
     true,
     "6 patches in 2 isolated groups of 3"},
    {"screened to a product, simultaneous order",
     "VELQUORNA_MPI",
     false,
     {"-t", "0", "-n", "16", "--order", "simultaneous"},
     ColonisationForm::kLinear,
     true,
     false,
     false,
     0.0,
     false,
     0.0,
     16,
     true,
     "6 patches in 6 isolated groups of 1"},
    {"screened to no product",
     "VELQUORNA_MPI",
     true,
     {"-t", "0.01"},
     ColonisationForm::kLinear,
     false,
     false,
     false,
     0.0,
     false,
     0.01,
     0,
     false,
     "6 patches in 2 isolated groups of 3"},
};

// Each cell of the table, or each one --adaptive computed, against the joint computation of the
// run's cell: to rounding where the groups computed it (their first-year weights are products of
// their own), to the bit where the joint one did.
TEST(EstimatorIsolatedGroups, CellsAreTheJointComputations) {
  for (const SplitRun& k : kSplitRuns)
    for (bool adaptive : {false, true}) {
      const std::string what =
          std::string(k.program) + ", " + k.name + (adaptive ? ", adaptive" : "");
      ScratchDir dir;
      write_six_patches(dir);
      std::vector<std::string> options = {"-s", "0.1", "-o", "t.txt"};
      if (!k.byYear) options.insert(options.end(), {"-f", "0.6"});
      if (k.clusters)
        options.insert(options.end(), {"--coordinates", "points.txt", "-m", "100"});
      else
        options.insert(options.end(), {"-m", "0"});
      if (adaptive) options.insert(options.end(), {"--adaptive", "--adaptive-every", "3"});
      options.insert(options.end(), k.options.begin(), k.options.end());
      const RunResult run = run_mpi(1, k.program, options, dir.path());
      ASSERT_EQ(run.status, 0) << what << ": " << run.err;
      const std::string split = std::string(k.program) + ": " + k.split + "\n";
      EXPECT_NE(run.err.find(split), std::string::npos) << what << ": " << run.err;
      EXPECT_EQ(run.err.find(split), run.err.rfind(split)) << what;
      const std::string joint = std::string(k.program) +
                                ": the states the screening keeps are not a product of the groups' "
                                "own: the cells are computed over all 6 patches together\n";
      EXPECT_EQ(run.err.find(joint) != std::string::npos, !k.byGroups) << what << ": " << run.err;

      ModelTerms terms;
      terms.form = k.form;
      if (k.simultaneous) terms.order = EventOrder::kSimultaneous;
      terms.rescue = k.rescue;
      terms.outside = k.g;
      if (k.areas) {
        set_relative_areas(terms, kAreas);
        terms.extinctionExponent = 0.7;
        terms.emigrationExponent = 0.5;
      }
      if (k.byYear) terms.detectionByYear = kDetection;
      const DoubleMatrix D = k.clusters
                                 ? Landscape::at_points(kClusters, "points.txt", false, {})
                                       .dispersal_matrix(kernel_rate(100.0))
                                 : Landscape::on_line(6, 100.0).dispersal_matrix(kernel_rate(0.0));
      const bool screened = std::string(k.program) == "VELQUORNA_MPI";
      std::vector<unsigned char> kept;
      if (screened) {
        kept = screen_state_mask(kData, 0.6, terms.detectionByYear, k.threshold, k.limit).kept;
        EXPECT_EQ(kept_by_group(connectivity_groups(D, terms, 6), kept).has_value(), k.byGroups)
            << what;
      }
      GridCellModel model(kData, D, 0.6, terms,
                          first_year_weights_by_id(kData, 0.5f,
                                                   screened ? FirstYearPrior::kEveryPatch
                                                            : FirstYearPrior::kUnsurveyedPatches),
                          kept);
      const double offset = table_offset(screened, kData.yearCount);
      const ParameterGrid grid = build_parameter_grid({0.1, 0.0, 1.0, 0.0, 1.0});
      const std::vector<std::vector<double>> table = read_table(read_file(dir.file("t.txt")));
      ASSERT_EQ(table.size(), grid.rowCount) << what;
      int finite = 0;
      for (unsigned i = 0; i < grid.rowCount; ++i) {
        ASSERT_EQ(table[i].size(), grid.columnCount) << what;
        for (unsigned j = 0; j < grid.columnCount; ++j) {
          const double value = table[i][j];
          // A cell --adaptive left out.
          if (adaptive && std::isinf(value)) continue;
          const double expected = grid_cell_value(model, offset, grid.eValues[i], grid.cValues[j]);
          if (!std::isfinite(expected) || !k.byGroups) {
            EXPECT_EQ(value, expected) << what << ", cell " << i << ", " << j;
            continue;
          }
          ++finite;
          EXPECT_NEAR(value, expected, 1e-12 * std::fabs(expected))
              << what << ", cell " << i << ", " << j;
        }
      }
      if (k.byGroups) {
        EXPECT_GT(finite, 10) << what;
      }
    }
}

// 200 isolated patches, over 2^200 states as one recursion, are 200 recursions of 2 states: the
// same table on 1, 2 and 4 processes, each cell the sum of the patches' own path sums.
TEST(EstimatorIsolatedGroups, TwoHundredIsolatedPatchesAreTheSumOfTheirOwn) {
  const unsigned patches = 200, years = 5;
  std::vector<std::vector<int>> detections(years, std::vector<int>(patches)),
      surveys(years, std::vector<int>(patches));
  for (unsigned t = 0; t < years; ++t)
    for (unsigned k = 0; k < patches; ++k) {
      surveys[t][k] = static_cast<int>((k * 7 + t * 3) % 4);
      detections[t][k] = (k + t) % 3 == 0 && surveys[t][k] > 0 ? 1 + (k % surveys[t][k]) : 0;
    }
  const SurveyData data = make_data(detections, surveys);
  const std::vector<std::string> options = {"-m", "0", "-s", "0.1", "-f", "0.6", "-g", "0.15"};
  std::string table, sidecar;
  for (int processes : {1, 2, 4}) {
    ScratchDir dir;
    write_inputs(dir, data);
    const RunResult run = run_mpi(processes, "VELQUORN_MPI", options, dir.path());
    ASSERT_EQ(run.status, 0) << processes << " processes: " << run.err;
    const std::string split = "VELQUORN_MPI: 200 patches in 200 isolated groups of 1\n";
    EXPECT_NE(run.err.find(split), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(split), run.err.rfind(split));
    EXPECT_NE(run.out.find("Year 4: 2^200\nNumber of states to compute: 2^200\n"),
              std::string::npos);
    if (processes == 1) {
      table = read_file(dir.file("loglik.txt"));
      sidecar = read_file(dir.file("loglik.txt.grid"));
      continue;
    }
    EXPECT_EQ(read_file(dir.file("loglik.txt")), table) << processes << " processes";
    EXPECT_EQ(read_file(dir.file("loglik.txt.grid")), sidecar) << processes << " processes";
  }

  std::vector<SurveyData> single;
  for (unsigned k = 0; k < patches; ++k) {
    std::vector<std::vector<int>> d(years), s(years);
    for (unsigned t = 0; t < years; ++t) {
      d[t] = {detections[t][k]};
      s[t] = {surveys[t][k]};
    }
    single.push_back(make_data(d, s));
  }
  const DoubleMatrix alone(1, 1, 0.0);
  const ParameterGrid grid = build_parameter_grid({0.1, 0.0, 1.0, 0.0, 1.0});
  const std::vector<std::vector<double>> cells = read_table(table);
  ASSERT_EQ(cells.size(), grid.rowCount);
  int finite = 0;
  for (unsigned i = 0; i < grid.rowCount; ++i) {
    ASSERT_EQ(cells[i].size(), grid.columnCount);
    for (unsigned j = 0; j < grid.columnCount; ++j) {
      double sum = table_offset(false, years);
      for (const SurveyData& patch : single) {
        PathSum path{patch, alone, grid.eValues[i], grid.cValues[j], 0.6, 0.5, false, {}};
        path.g = 0.15;
        sum += std::log(path.likelihood());
      }
      if (std::isinf(sum))
        EXPECT_EQ(cells[i][j], sum) << "cell " << i << ", " << j;
      else
        EXPECT_NEAR(cells[i][j], sum, 1e-12 * std::fabs(sum)) << "cell " << i << ", " << j;
      finite += std::isfinite(sum);
    }
  }
  EXPECT_GE(finite, 100);
}

// Groups of 7 and 3 patches: with threads the group of 7 shares its steps, and every cell is
// computed alone, with one thread by the groups' batched pass; the same table either way.
TEST(EstimatorIsolatedGroups, SameTableOnAnyThreadCount) {
  std::vector<std::vector<double>> points;
  for (int k = 0; k < 7; ++k) points.push_back({60.0 * k, 40.0 * (k % 3)});
  for (int k = 0; k < 3; ++k) points.push_back({1e6 + 50.0 * k, 0.0});
  const SurveyData data = make_data({{0, 1, 0, 0, 2, 0, 0, 1, 0, 0},
                                     {1, 0, 0, 0, 0, 1, 0, 0, 0, 2},
                                     {0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
                                    {{1, 2, 0, 3, 2, 1, 0, 2, 1, 0},
                                     {2, 0, 1, 2, 1, 1, 3, 0, 2, 2},
                                     {0, 1, 2, 2, 0, 3, 1, 1, 0, 2}});
  std::string table;
  for (const char* threads : {"1", "3"}) {
    ScratchDir dir;
    write_inputs(dir, data);
    write_file(dir.file("points.txt"), lines_of_numbers(points));
    const RunResult run = run_mpi(1, "VELQUORN_MPI",
                                  {"--coordinates", "points.txt", "-m", "100", "-f", "0.6", "-s",
                                   "0.1", "--threads", threads},
                                  dir.path());
    ASSERT_EQ(run.status, 0) << threads << " threads: " << run.err;
    EXPECT_NE(run.err.find("VELQUORN_MPI: 10 patches in 2 isolated groups (sizes 7, 3)\n"),
              std::string::npos)
        << run.err;
    if (table.empty())
      table = read_file(dir.file("loglik.txt"));
    else
      EXPECT_EQ(read_file(dir.file("loglik.txt")), table) << threads << " threads";
  }
}

TEST(EstimatorIsolatedGroups, RefusesAGroupBeyondTheExactComputation) {
  ScratchDir dir;
  std::vector<std::vector<double>> points;
  for (int k = 0; k < 31; ++k) points.push_back({100.0 * k, 0.0});
  points.push_back({1e7, 0.0});
  write_file(dir.file("points.txt"), lines_of_numbers(points));
  write_inputs(dir, make_data({std::vector<int>(32, 0)}, {std::vector<int>(32, 1)}));
  const RunResult run = run_single(
      "VELQUORN_MPI", {"--coordinates", "points.txt", "-s", "0.5", "-o", "t.txt"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "VELQUORN_MPI: error: input.txt: 32 patches in 2 isolated groups (sizes 31, 1): a "
            "group of 31 patches is more than the exact computation can hold: it takes at most 30 "
            "patches in a group\n");
  EXPECT_FALSE(file_exists(dir.file("t.txt")));
  EXPECT_FALSE(file_exists(dir.file("t.txt.grid")));
}

}  // namespace
}  // namespace velquorn

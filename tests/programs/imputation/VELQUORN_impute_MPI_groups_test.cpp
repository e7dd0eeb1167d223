// End-to-end runs of VELQUORN_impute_MPI on landscapes that split into isolated groups: the same
// files on 1, 2 and 4 processes, the joint tables, 200 isolated patches each as if alone, the
// line that says how the patches split, and a group too large.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dispersal.hpp"
#include "model_rules.hpp"
#include "occupancy_filter.hpp"
#include "occupancy_smoother.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Checks that splitting a landscape into isolated groups leaves the results as they would be
// without the split. `Survey` generates field data that is both written to files for the program
// and handed to the library, whose results are formatted as the program writes its tables and
// compared as text. Small landscapes are compared with the joint computation over all states, and
// 200 patches with 200 computations of one patch. Runs on several processes or threads are held
// against the first run, so the single-process run has to come first.
const char kProgram[] = "VELQUORN_impute_MPI";

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The search resumes one character after each match. The tests use it to check that a message
// appears once per run and not once per process.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Field data as the files hold them, and as the library takes them.
struct Survey {
  // Both are indexed by year first and then by patch, like the lines and columns of the files.
  std::vector<std::vector<int>> detections, surveys;

  // `patches` x `years`, 0 to 3 surveys a patch-year and detections in some, from (a, b).
  Survey(unsigned patches, unsigned years, unsigned a, unsigned b) {
    for (unsigned t = 0; t < years; ++t) {
      detections.emplace_back();
      surveys.emplace_back();
      for (unsigned k = 0; k < patches; ++k) {
        // The k * t term makes the pattern of surveys change from year to year. With (a, b) = (3,
        // 1), patch 1 in year 4 gets (3 + 4 + 4) % 4 = 3 surveys.
        const int J = static_cast<int>((a * k + b * t + k * t) % 4);
        surveys[t].push_back(J);
        // Keeps detections between 0 and J. Testing J > 0 first avoids a remainder by zero and
        // leaves unsurveyed patch-years at 0. Patch 1 in year 4, with J = 3, passes since (1 + 8)
        // % 3 = 0, and gets 1 + 5 % 3 = 3 detections.
        detections[t].push_back(J > 0 && (k + 2 * t) % 3 == 0 ? 1 + (k + t) % J : 0);
      }
    }
  }
  void write(const ScratchDir& dir) const {
    std::string observations, visits;
    for (std::size_t t = 0; t < surveys.size(); ++t)
      for (std::size_t k = 0; k < surveys[t].size(); ++k) {
        // Tabs separate the patches of a year and a newline ends it, so one line holds one year.
        const char* separator = k + 1 == surveys[t].size() ? "\n" : "\t";
        observations += std::to_string(detections[t][k]) + separator;
        visits += std::to_string(surveys[t][k]) + separator;
      }
    write_file(dir.file("input.txt"), observations);
    write_file(dir.file("J.txt"), visits);
  }
};

// A table's rows as the program writes them.
std::string table_text(const DoubleMatrix& table) {
  std::string text;
  for (std::size_t t = 0; t < table.rows(); ++t)
    for (std::size_t j = 0; j < table.columns(); ++j) {
      char value[32];
      // Five decimals, with a tab before every value but the first. The comparisons are of text,
      // so this format has to match the program's exactly.
      std::snprintf(value, sizeof value, j == 0 ? "%.5lf" : "\t%.5lf", table[t][j]);
      text += value;
      if (j + 1 == table.columns()) text += "\n";
    }
  return text;
}

const std::vector<std::string> kOutputs = {
    "posterior.txt", "posterior_patches.txt", "s.txt", "sc.txt", "h.txt", "d.txt"};
// The fixed seed makes the random draws in d.txt repeatable, without which that file could not be
// compared between runs.
const std::vector<std::string> kEveryOutput = {"--smoothed", "s.txt", "--smoothed-counts", "sc.txt",
                                               "--history",  "h.txt", "--draws",           "d.txt",
                                               "--seed",     "7"};

std::string outputs(const ScratchDir& dir) {
  std::string all;
  for (const std::string& name : kOutputs) all += name + ":\n" + read_file(dir.file(name));
  return all;
}

// Six patches in three clusters 1e5 apart, numbered across them: groups {0, 2, 5}, {1, 3}, {4}.
const char kClusters[] = "0 0\n100000 0\n40 30\n100050 20\n0 100000\n-30 60\n";

TEST(ImputeGroups, ASplitRunIsTheJointOneAndTheSameOnOneTwoAndFourProcessesAndThreeThreads) {
  const Survey survey(6, 5, 3, 1);
  const std::vector<std::string> args =
      with({"-e", "0.3", "-c", "0.8", "-f", "0.6", "-m", "100", "-p", "0.25", "--coordinates",
            "xy.txt", "-g", "0.05"},
           kEveryOutput);
  std::string expected;
  // The pair (1, 1) must stay first: it sets `expected` and does the library comparison, while the
  // later pairs compare their files with it and go on to the next.
  for (const auto& [processes, threads] : {std::pair{1, 1}, {2, 1}, {4, 1}, {2, 3}}) {
    ScratchDir dir;
    survey.write(dir);
    write_file(dir.file("xy.txt"), kClusters);
    const RunResult run = run_mpi(processes, kProgram,
                                  with(args, {"--threads", std::to_string(threads)}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.err,
                       "VELQUORN_impute_MPI: 6 patches in 3 isolated groups (sizes 3, 2, "
                       "1)\n"),
              1u)
        << run.err;
    if (processes > 1) {
      EXPECT_EQ(outputs(dir), expected) << processes << " processes, " << threads << " threads";
      continue;
    }
    expected = outputs(dir);
    // No option sets the number of draws, so this also pins the default: 100 draws of 5 years, one
    // line a year, make 500 lines.
    EXPECT_EQ(lines_of(read_file(dir.file("d.txt"))).size(), 100u * 5u);

    // The joint computation over all 2^6 states.
    const SurveyData data = make_data(survey.detections, survey.surveys);
    ModelTerms terms;
    // From here the values repeat the command line: outside is -g, the rate's 100 is -m, 0.25f is
    // -p, and 0.3, 0.8 and 0.6 are -e, -c and -f. A change to one needs the same change to the
    // other.
    terms.outside = 0.05;
    // The points are those of kClusters in the same order, as the order numbers the patches.
    const DoubleMatrix D =
        Landscape::at_points({{0, 0}, {1e5, 0}, {40, 30}, {1e5 + 50, 20}, {0, 1e5}, {-30, 60}},
                             "xy.txt", false, {})
            .dispersal_matrix(kernel_rate(100.0));
    const PressureTable pressures(emigration_weighted(D, terms, 6), 6);
    const std::vector<float> weights =
        first_year_weights_by_id(data, 0.25f, FirstYearPrior::kUnsurveyedPatches);
    FilteredStates states = filter_states(data, weights, pressures, 0.3, 0.8, 0.6, terms);
    OccupancyTables smoothed = smoothed_occupancy_sums(states, pressures, 0.3, 0.8, terms);
    // The sums are turned into proportions before they are compared, since proportions are what
    // the program's tables hold.
    normalise_occupancy_tables(states.tables);
    normalise_occupancy_tables(smoothed);
    EXPECT_EQ(read_file(dir.file("posterior.txt")), table_text(states.tables.occupiedCounts));
    EXPECT_EQ(read_file(dir.file("posterior_patches.txt")),
              table_text(states.tables.patchOccupancy));
    EXPECT_EQ(read_file(dir.file("sc.txt")), table_text(smoothed.occupiedCounts));
    EXPECT_EQ(read_file(dir.file("s.txt")), table_text(smoothed.patchOccupancy));
    const OccupancyHistory history =
        most_probable_history(data, weights, pressures, 0.3, 0.8, 0.6, terms);
    std::string historyText;
    // A state packs the six patches into bits; patch_bit picks the one for patch l, and each state
    // becomes a line of 0s and 1s.
    for (StateId state : history.states)
      for (unsigned l = 0; l < 6; ++l)
        historyText += std::string((state & patch_bit(6, l)) ? "1" : "0") + (l < 5 ? "\t" : "\n");
    EXPECT_EQ(read_file(dir.file("h.txt")), historyText);
  }
}

// 200 patches with m = 0, 2^200 states together: each patch's filtered and smoothed tables and its
// most probable history are those of the patch computed alone.
TEST(ImputeGroups, TwoHundredIsolatedPatchesAreEachAsIfAlone) {
  const unsigned n = 200, years = 4;
  const Survey survey(n, years, 5, 3);
  ScratchDir dir;
  survey.write(dir);
  const RunResult run = run_mpi(2, kProgram,
                                {"-e", "0.3", "-f", "0.6", "-m", "0", "-p", "0.3", "--smoothed",
                                 "s.txt", "--history", "h.txt"},
                                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(count_of(run.err, "VELQUORN_impute_MPI: 200 patches in 200 isolated groups of 1\n"), 1u)
      << run.err;
  // A count of 2^200 fits no built-in integer, so it is expected as a power.
  EXPECT_NE(run.out.find("Year 3: 2^200\nNumber of states to compute: 2^200\n"), std::string::npos)
      << run.out;

  // Table cells as text, by year and then patch, filled one patch at a time below.
  std::vector<std::vector<std::string>> filtered(years), smoothed(years), history(years);
  for (unsigned k = 0; k < n; ++k) {
    std::vector<std::vector<int>> detections, surveys;
    for (unsigned t = 0; t < years; ++t) {
      detections.push_back({survey.detections[t][k]});
      surveys.push_back({survey.surveys[t][k]});
    }
    const SurveyData one = make_data(detections, surveys);
    // A patch alone has a 1 x 1 dispersal matrix holding 0: nothing reaches it from another patch.
    const PressureTable pressures(DoubleMatrix(1, 1, 0.0), 1);
    const std::vector<float> weights =
        first_year_weights_by_id(one, 0.3f, FirstYearPrior::kUnsurveyedPatches);
    FilteredStates states = filter_states(one, weights, pressures, 0.3, 1.0, 0.6);
    OccupancyTables after = smoothed_occupancy_sums(states, pressures, 0.3, 1.0);
    normalise_occupancy_tables(states.tables);
    normalise_occupancy_tables(after);
    const OccupancyHistory alone = most_probable_history(one, weights, pressures, 0.3, 1.0, 0.6);
    for (unsigned t = 0; t < years; ++t) {
      // With a single patch, a year's row is a value such as "0.12345" and a newline, 8
      // characters. Year 2 therefore starts at character 16, and 7 characters leave the newline
      // out.
      filtered[t].push_back(table_text(states.tables.patchOccupancy).substr(8 * t, 7));
      smoothed[t].push_back(table_text(after.patchOccupancy).substr(8 * t, 7));
      // One patch has two states, 0 for empty and 1 for occupied, so the state's number is already
      // its entry in the history.
      history[t].push_back(std::to_string(alone.states[t]));
    }
  }
  const auto rows = [](const std::vector<std::vector<std::string>>& columns) {
    std::string text;
    for (const std::vector<std::string>& row : columns)
      for (std::size_t k = 0; k < row.size(); ++k)
        text += row[k] + (k + 1 == row.size() ? "\n" : "\t");
    return text;
  };
  EXPECT_EQ(read_file(dir.file("posterior_patches.txt")), rows(filtered));
  EXPECT_EQ(read_file(dir.file("s.txt")), rows(smoothed));
  EXPECT_EQ(read_file(dir.file("h.txt")), rows(history));
}

// A grid table's posterior at m = 0, each cell by its groups: the same files on 1, 2 and 4
// processes.
TEST(ImputeGroups, AGridPosteriorAtMZeroIsTheSameOnOneTwoAndFourProcesses) {
  const Survey survey(5, 4, 1, 2);
  ScratchDir dir;
  survey.write(dir);
  // Writes the loglik.txt that the imputation runs read. At step 0.2 the grid has e = 0.1, 0.3,
  // 0.5 and c = 0.2 to 1, 15 cells in all.
  const RunResult table = run_mpi(
      1, "VELQUORN_MPI",
      {"-f", "0.6", "-m", "0", "-l", "0.1", "-u", "0.5", "-h", "0.2", "-v", "1", "-s", "0.2"},
      dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  std::string expected;
  for (int processes : {1, 2, 4}) {
    const RunResult run =
        run_mpi(processes, kProgram,
                {"--posterior", "loglik.txt", "--smoothed", "s.txt", "--smoothed-counts", "sc.txt"},
                dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Although the groups apply to each of the cells, the line about them must be printed once for
    // the whole run.
    EXPECT_EQ(count_of(run.err, "VELQUORN_impute_MPI: 5 patches in 5 isolated groups of 1\n"), 1u)
        << run.err;
    std::string files;
    for (const char* name : {"posterior.txt", "posterior_patches.txt", "s.txt", "sc.txt"})
      files += read_file(dir.file(name));
    if (processes == 1)
      expected = files;
    else
      EXPECT_EQ(files, expected) << processes << " processes";
  }
}

TEST(ImputeGroups, RefusesAGroupTooLargeForTheExactComputation) {
  // 31 patches 10 apart on a line, and one 1e6 away.
  std::string points;
  // Patches 0 and 30 are 300 apart but are joined through their neighbours into one group of 31,
  // one more than the limit of 30.
  for (int k = 0; k < 31; ++k) points += std::to_string(10 * k) + " 0\n";
  points += "1000000 0\n";
  ScratchDir dir;
  Survey(32, 2, 1, 1).write(dir);
  write_file(dir.file("xy.txt"), points);
  const RunResult run = run_mpi(2, kProgram, {"-m", "100", "--coordinates", "xy.txt"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string message =
      "VELQUORN_impute_MPI: error: input.txt: 32 patches in 2 isolated groups (sizes 31, 1): a "
      "group of 31 patches is more than the exact computation can hold: it takes at most 30 "
      "patches in a group\n";
  // Compares the start of the error output, so nothing may be printed there before the message.
  // The next check makes sure that the second process does not repeat it.
  EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
  EXPECT_EQ(count_of(run.err, "error"), 1u) << run.err;
  EXPECT_FALSE(file_exists(dir.file("posterior.txt")));
}

}  // namespace
}  // namespace velquorn::testing

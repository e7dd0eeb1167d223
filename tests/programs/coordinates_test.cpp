// Patches given by a coordinates file: on a line at equal spacing they give every program the
// files and console of -d, to the rounding of the last printed digit; at irregular points the
// likelihood is the one of the straight distances, and an outside source lies along its
// direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "grid_estimation.hpp"
#include "reference/dense_factors.hpp"
#include "reference/dense_forward.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// The build supplies this path. The programs run in scratch folders, so the example inputs must be
// found through it.
const std::string kSource = VELQUORN_SOURCE_DIR;

// "LAYOUT" in a command's arguments stands for -d 100 or for the coordinates of the same
// patches; "LAYOUT5" for the simulator's five patches (-N 5 -d 100, or a file of five points).
struct Command {
  const char* program;
  std::vector<std::string> args;
  // Set for commands that are started with one process instead of two.
  bool serial = false;
};

// Later commands read files that earlier ones wrote, such as patches.txt or loglik.txt, so their
// order matters.
struct LayoutCase {
  const char* name;
  std::vector<Command> commands;  // run in order in one folder
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

// Takes the list by value and appends to the copy, so the shared argument lists below are never
// changed.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Options common to the estimators and the imputation, on the example files. The placeholder is
// one element here and is expanded to two when the command is run.
const std::vector<std::string> kModel = {"-i",  "input.txt", "-J",  "J.txt", "-f",
                                         "0.6", "-m",        "400", "LAYOUT"};
// The scenario programs start from patches.txt, which is no example file: a case that uses these
// options must first run the imputation that writes it.
const std::vector<std::string> kScenario = {
    "-i", "patches.txt", "-b", "3", "-a", "2", "-e", "0.2", "-c", "0.11", "-m", "400", "LAYOUT"};

std::vector<LayoutCase> layout_cases() {
  // Writes loglik.txt and its sidecar, on which the averaged imputation and the forecast depend.
  const Command estimate{"VELQUORN_MPI", with(kModel, {"-s", "0.05", "-o", "loglik.txt"})};
  const Command patches{
      "VELQUORN_impute_MPI",
      with(kModel, {"-e", "0.2", "-c", "0.11", "-o", "counts.txt", "-q", "patches.txt"}), true};
  // Each case starts from the example inputs alone and so runs whatever it depends on itself: the
  // forecast needs the estimator for loglik.txt, the imputation for patches.txt and the summary to
  // turn the table into weights.txt. The forecast, the simulation and the history draws have a
  // fixed --seed, so that both layouts use the same random numbers.
  return {
      {"estimator", {estimate}},
      {"screened_estimator",
       {{"VELQUORNA_MPI", with(kModel, {"-s", "0.1", "-t", "-60", "-n", "40", "-o", "a.txt"})}}},
      {"imputation",
       {{"VELQUORN_impute_MPI",
         with(kModel, {"-e", "0.2", "-c", "0.11", "-o", "counts.txt", "-q", "patches.txt",
                       "--smoothed", "smoothed.txt", "--history", "history.txt", "--draws",
                       "draws.txt", "--draw-count", "3", "--seed", "5"})}}},
      // The averaged imputation takes the layout from the table's sidecar.
      {"averaged_imputation",
       {estimate,
        {"VELQUORN_impute_MPI",
         {"-i", "input.txt", "-J", "J.txt", "--posterior", "loglik.txt", "-o", "counts.txt", "-q",
          "patches.txt"}}}},
      {"forecast",
       {estimate,
        patches,
        {"VELQUORN_summary", {"-q", "loglik.txt", "--forecast-table", "weights.txt"}, true},
        {"VELQUORN_future_MPI",
         {"-i", "patches.txt", "-q",  "weights.txt", "-u",       "0.05",   "-n",
          "40", "-a",          "6",   "-m",          "400",      "LAYOUT", "-S",
          "2",  "-s",          "150", "-o",          "pext.txt", "--seed", "7"}}}},
      {"habitat_loss",
       {patches,
        {"VELQUORN_loss_MPI", with(kScenario, {"-s", "4", "-v", "3", "--log", "-o", "loss.txt"})},
        {"VELQUORNA_loss_MPI",
         with(kScenario, {"-s", "4", "-v", "3", "-w", "list.txt", "-o", "list_loss.txt"})}}},
      {"die_off",
       {patches,
        {"VELQUORN_dieoff_MPI", with(kScenario, {"-s", "5", "-o", "dieoff.txt"})},
        {"VELQUORNA_dieoff_MPI",
         with(kScenario, {"-s", "5", "-w", "list.txt", "-o", "dieoff_list.txt"})}}},
      {"simulation",
       {{"VELQUORN_simulate",
         {"-Y",
          "4",
          "-j",
          "2",
          "-e",
          "0.3",
          "-c",
          "0.2",
          "-f",
          "0.6",
          "-m",
          "400",
          "LAYOUT5",
          "-u",
          "0.1",
          "--seed",
          "3",
          "-i",
          "sim_input.txt",
          "-J",
          "sim_J.txt",
          "--occupancy",
          "occupancy.txt"},
         true}}},
  };
}

// Patches k = 0, 1, ... at (1000 + 60 k, -500 + 80 k): a slanted line at spacing 100.
std::string slanted_line(int patches) {
  // The step (60, 80) has length 100, so patches 0 and 2, at (1000, -500) and (1120, -340), are
  // sqrt(120^2 + 160^2) = 200 apart, just as with -d 100. The slant makes both coordinates count.
  std::string text = "x,y\n";
  for (int k = 0; k < patches; ++k)
    text += std::to_string(1000 + 60 * k) + "," + std::to_string(-500 + 80 * k) + "\n";
  return text;
}

// Every file the commands left besides the inputs, and each command's console on the root.
std::string outputs_of(const LayoutCase& c, bool atPoints) {
  // A new folder for each call keeps the files of one layout from being taken for those of the
  // other.
  ScratchDir dir;
  for (const char* name : {"input.txt", "J.txt"})
    write_file(dir.file(name), read_file(kSource + "/examples/" + name));
  // Both point files are written for either layout, so the folders start out equal; the .csv names
  // are left out of the comparison below.
  write_file(dir.file("xy.csv"), slanted_line(8));
  write_file(dir.file("xy5.csv"), slanted_line(5));
  std::string all;
  for (const Command& command : c.commands) {
    std::vector<std::string> args;
    // Rebuilds the arguments one by one, because a placeholder stands for several of them: LAYOUT5
    // becomes -N 5 -d 100 on the line and two arguments at points.
    for (const std::string& arg : command.args) {
      if (arg == "LAYOUT")
        args = atPoints ? with(args, {"--coordinates", "xy.csv"}) : with(args, {"-d", "100"});
      else if (arg == "LAYOUT5")
        args = atPoints ? with(args, {"--coordinates", "xy5.csv"})
                        : with(args, {"-N", "5", "-d", "100"});
      else
        args.push_back(arg);
    }
    const RunResult run = run_mpi(command.serial ? 1 : 2, command.program, args, dir.path());
    // Not an ASSERT, since GoogleTest's fatal assertions work only in functions returning void. A
    // failed command is reported and the remaining ones still run.
    EXPECT_EQ(run.status, 0) << command.program << ": " << run.err;
    // Standard error is shown on failure but kept out of the compared text.
    all += "== console of " + std::string(command.program) + "\n" + run.out;
  }
  // Sorted, so that the order of the listing cannot make two equal sets of files look different.
  // The file headings added below also reveal a file that one layout wrote and the other did not.
  std::vector<std::string> names = list_dir(dir.path());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The inputs, and the sidecars, which record -d or --coordinates as given.
    if (name == "input.txt" || name == "J.txt" || name.find(".csv") != std::string::npos ||
        name.find(".grid") != std::string::npos)
      continue;
    all += "== file " + name + "\n" + read_file(dir.file(name));
  }
  return all;
}

// The elapsed minutes change from run to run.
std::string without_timings(std::string text) {
  // Replaces whatever stands between a label and the next " min" by "#", so "It took  0.02 min"
  // becomes "It took  # min" in both texts.
  for (const char* label : {"Total running time: ", "It took  "}) {
    std::size_t at = 0;
    while ((at = text.find(label, at)) != std::string::npos) {
      // Moving past the label before anything else guarantees progress: without it, a label with
      // no " min" after it would be found again forever.
      at += std::string(label).size();
      const std::size_t end = text.find(" min", at);
      if (end != std::string::npos) text.replace(at, end - at, "#");
    }
  }
  return text;
}

// The texts alike but for numbers that differ by at most one unit of their last printed decimal
// (or a relative 1e-9 where there are more digits or an exponent): the same distances reached by
// another order of the same rounded operations.
::testing::AssertionResult same_to_rounding(const std::string& a, const std::string& b) {
  // Each text has its own position, because matching numbers can differ in length, as 9.99 and
  // 10.00 do.
  std::size_t i = 0, j = 0;
  auto is_blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; };
  // Goes on while either text has something left, so a text that ends early is compared with the
  // rest of the other and fails.
  while (i < a.size() || j < b.size()) {
    // Blanks must agree byte for byte: a tab against a space, or an extra line break, is a
    // difference in layout and not in rounding.
    if (i < a.size() && j < b.size() && is_blank(a[i]) && a[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    // A token runs to the next blank. Numbers joined by a comma form one token, which strtod does
    // not read to its end, so such a token must match exactly.
    std::size_t ia = i, jb = j;
    while (ia < a.size() && !is_blank(a[ia])) ++ia;
    while (jb < b.size() && !is_blank(b[jb])) ++jb;
    const std::string x = a.substr(i, ia - i), y = b.substr(j, jb - j);
    // An empty token means that one text is at a blank or at its end where the other is not, or
    // that their blanks differ. Returning here also ensures that each remaining pass moves both
    // positions forward.
    if (x.empty() || y.empty())
      return ::testing::AssertionFailure()
             << "layouts differ at byte " << i << ": `" << x << "' against `" << y << "'";
    if (x != y) {
      char *endX = nullptr, *endY = nullptr;
      // The end pointers tell numbers from words: unless strtod consumed the whole of both tokens,
      // differing tokens are a failure.
      const double u = std::strtod(x.c_str(), &endX), v = std::strtod(y.c_str(), &endY);
      const std::size_t point = x.find('.');
      const bool fixed = point != std::string::npos && x.find_first_of("eE") == std::string::npos;
      // One unit of the last printed decimal of the first text's number: 0.125 has 5 characters
      // with the point at index 1, which gives 10^-3. Whole numbers and numbers with an exponent
      // get 0 and are left with the relative tolerance, so 40 against 41 fails.
      const double unit = fixed ? std::pow(10.0, -static_cast<double>(x.size() - point - 1)) : 0.0;
      // The factor 1.01 allows for binary rounding, since the difference of two neighbouring
      // decimals such as 0.126 and 0.125 may come out slightly above 0.001.
      if (*endX != '\0' || *endY != '\0' ||
          std::abs(u - v) > std::max(1.01 * unit, 1e-9 * std::abs(u)))
        return ::testing::AssertionFailure() << "`" << x << "' against `" << y << "' at byte " << i;
    }
    i = ia, j = jb;
  }
  return ::testing::AssertionSuccess();
}

class CoordinatesOnALine : public ::testing::TestWithParam<LayoutCase> {};

// Runs the whole chain of commands twice, once with the spacing and once with the points, and
// compares all they left behind.
TEST_P(CoordinatesOnALine, GiveTheOutputsOfTheSpacing) {
  const std::string line = without_timings(outputs_of(GetParam(), false));
  const std::string points = without_timings(outputs_of(GetParam(), true));
  // Guards against a comparison that holds because no output file was found.
  ASSERT_NE(line.find("== file "), std::string::npos) << line;
  EXPECT_TRUE(same_to_rounding(line, points)) << line << "\n-- at points --\n" << points;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CoordinatesOnALine, ::testing::ValuesIn(layout_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& instance) {
                           return std::string(instance.param.name);
                         });

// The table's values, row by row.
std::vector<std::vector<double>> read_table(const std::string& path) {
  std::vector<std::vector<double>> table;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    table.emplace_back();
    // Extraction skips tabs and blanks and stops at the end of the line, so a trailing tab adds no
    // value.
    for (double value; values >> value;) table.back().push_back(value);
  }
  return table;
}

TEST(CoordinatesAtPoints, GiveTheLikelihoodOfTheStraightDistances) {
  // Three patches off any line, the middle one nearer the first than the last.
  const std::vector<Point> points{{0, 0}, {90, 120}, {-200, 60}};
  ScratchDir dir;
  // These counts and surveys, and the points below, are repeated in the reference calculation
  // further down; change both together.
  write_file(dir.file("input.txt"), "1\t0\t0\n0\t2\t0\n0\t0\t1\n");
  write_file(dir.file("J.txt"), "2\t2\t0\n0\t3\t2\n2\t2\t1\n");
  // Blank-separated and without a heading, unlike the comma-separated files of the slanted line,
  // so that this form is read as well.
  write_file(dir.file("xy.txt"), "0 0\n90 120\n-200 60\n");
  const RunResult run = run_mpi(2, "VELQUORN_MPI",
                                {"-f", "0.6", "-m", "180", "--coordinates", "xy.txt", "-p", "0.25",
                                 "-s", "0.25", "-o", "loglik.txt"},
                                dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(dir.file("loglik.txt.grid")).find("--coordinates = xy.txt\n"),
            std::string::npos);

  // The dense reference over all 2^3 states, with the weights of the distances by hand.
  const SurveyData data =
      make_data({{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}, {{2, 2, 0}, {0, 3, 2}, {2, 2, 1}});
  // The diagonal stays 0. Patches 0 and 1 are sqrt(90^2 + 120^2) = 150 apart, so their weight is
  // exp(-150 / 180), about 0.435, with 180 as given by -m.
  DoubleMatrix D(3, 3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j)
        D[i][j] = std::exp(-std::hypot(points[i].x - points[j].x, points[i].y - points[j].y) / 180);
  // The 0.25 has to match the -p of the run above, as it enters the weights of the first year's
  // states.
  const StateSpace space = build_state_space(data, 0.25f, FirstYearPrior::kUnsurveyedPatches);
  const std::size_t S = space.stateCount;
  // With three patches S is 8, so each matrix has 64 entries. The buffers are reused for every
  // pair of e and c.
  std::vector<double> T(S * S), E(S * S), C(S * S), work;
  const auto table = read_table(dir.file("loglik.txt"));
  // Steps of 0.25 from 0 to 1 give five values, both ends included.
  ASSERT_EQ(table.size(), 5u);
  for (int row : {1, 3})
    for (int column : {1, 2, 4}) {
      // Rows run over e and columns over c, so row 3, column 2 holds e = 0.75 and c = 0.5. Unequal
      // pairs would expose a swapped table.
      const double e = 0.25 * row, c = 0.25 * column;
      build_transition_matrix(T.data(), E.data(), C.data(), space.states, D, e, c);
      // The program's table includes a constant offset, which has to be added to the reference
      // before the two can be compared.
      const double expected =
          forward_log_likelihood(T.data(), build_emission_table(data, space.states, 0.6),
                                 space.firstYearWeight, work) +
          table_offset(false, 3);
      EXPECT_NEAR(table[row][column], expected, 1e-9) << "e = " << e << ", c = " << c;
    }
}

TEST(CoordinatesAtPoints, PutTheSourceAtItsDistanceAlongTheDirection) {
  // The forecast's console shows the source row: exp(-distance / m) from the source at -s 150
  // along the direction, here (0, 1) given and by default from patch 1 to patch 0.
  ScratchDir dir;
  write_file(dir.file("patches.txt"), "0.5\t1\t0\n");
  write_file(dir.file("weights.txt"), "1\t1\n1\t1\n");
  write_file(dir.file("xy.csv"), "10,20\n40,60\n-100,20\n");
  // The points of xy.csv once more, for the distances computed by hand.
  const double xs[] = {10, 40, -100}, ys[] = {20, 60, 20};
  struct Case {
    std::vector<std::string> direction;
    double sourceX, sourceY;
  };
  // Both sources are 150 from patch 0 at (10, 20). By default the direction from patch 1 to patch
  // 0 is (-30, -40), of length 50; three times that is (-90, -120), which puts the source at (-80,
  // -100).
  const Case cases[] = {{{"--source-direction", "0,1"}, 10, 170},
                        {{}, 10 - 90, 20 - 120}};  // (10, 20) - 150 (30, 40) / 50
  for (const Case& c : cases) {
    const RunResult run = run_mpi(
        1, "VELQUORN_future_MPI",
        with({"-i",     "patches.txt", "-q",  "weights.txt",   "-u",     "1",  "-n", "2",  "-a",
              "1",      "-m",          "250", "--coordinates", "xy.csv", "-S", "1",  "-s", "150",
              "--seed", "1",           "-o",  "pext.txt"},
             c.direction),
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string sourceRow;
    for (int j = 0; j < 3; ++j) {
      char value[32];
      // Formats a weight as the console does, with a blank after each, the last included. Patch 0
      // is 150 from either source, so its entry is exp(-150 / 250), printed as 0.549.
      std::snprintf(value, sizeof value, "%.3f ",
                    std::exp(-std::hypot(xs[j] - c.sourceX, ys[j] - c.sourceY) / 250));
      sourceRow += value;
    }
    const std::size_t matrix = run.out.find("Migration matrix:\n");
    ASSERT_NE(matrix, std::string::npos) << run.out;
    const std::vector<std::string> lines = testing::lines_of(run.out.substr(matrix));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], sourceRow) << run.out;
  }
}

TEST(CoordinatesOptions, AreRefusedWhereTheyCannotBeUsed) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* message;  // the line on standard error
  };
  // The first four cases are refused for their options alone. The last three give a file of two
  // points for three patches, a number that comes from input.txt or, for the simulator, from -N,
  // and the message names which.
  const Case cases[] = {
      {"VELQUORN_MPI",
       {"-d", "100", "--coordinates", "xy.csv"},
       "Options -d and --coordinates cannot go together: -d places the patches on a line, the "
       "coordinates file gives their points."},
      {"VELQUORN_loss_MPI",
       {"-a", "1", "-e", "0.2", "-c", "0.1", "--source-direction", "1,0"},
       "Option --source-direction needs --coordinates: on a line the source lies beyond patch 0, "
       "on the far side from patch 1."},
      {"VELQUORN_dieoff_MPI",
       {"-a", "1", "-e", "0.2", "-c", "0.1", "--source-direction", "1,0"},
       "Unknown option `--source-direction'."},
      {"VELQUORN_future_MPI",
       {"--coordinates", "xy.csv", "--source-direction", "0,0"},
       "Option --source-direction needs two numbers DX,DY that are not both 0, not `0,0'."},
      {"VELQUORN_MPI",
       {"--coordinates", "xy.csv"},
       "VELQUORN_MPI: error: xy.csv: holds the points of 2 patches, not of the 3 patches of "
       "input.txt: give one line per patch, in patch order"},
      {"VELQUORN_simulate",
       {"-N", "3", "--coordinates", "xy.csv", "--seed", "1"},
       "VELQUORN_simulate: error: xy.csv: holds the points of 2 patches, not of the 3 patches of "
       "-N: give one line per patch, in patch order"},
      {"VELQUORN_dieoff_MPI",
       {"-a", "1", "-e", "0.2", "-c", "0.1", "--coordinates", "xy.csv"},
       "VELQUORN_dieoff_MPI: error: xy.csv: holds the points of 2 patches, not of the 3 patches "
       "of input.txt: give one line per patch, in patch order"},
  };
  for (const Case& c : cases) {
    // Every program gets the same three files in a new folder. The two points in xy.csv are valid
    // in themselves, so that just their number can be wrong.
    ScratchDir dir;
    write_file(dir.file("input.txt"), "1\t0\t0\n");
    write_file(dir.file("J.txt"), "2\t2\t1\n");
    write_file(dir.file("xy.csv"), "0,0\n1,1\n");
    const RunResult run = testing::run_single(c.program, c.args, dir.path());
    EXPECT_EQ(run.status, 1) << c.program;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.program << ": " << run.err;
  }
}

TEST(CoordinatesOptions, AnUnusableFileEndsEveryProcessWithOneMessage) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\n");
  write_file(dir.file("J.txt"), "2\t2\n");
  write_file(dir.file("xy.csv"), "x,y\n0,0\n1,north\n");
  const RunResult run =
      run_mpi(3, "VELQUORN_MPI", {"--coordinates", "xy.csv", "-s", "0.5"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string message =
      "xy.csv: line 3: `north' is not a number: each line holds one patch's x and y";
  ASSERT_NE(run.err.find(message), std::string::npos) << run.err;
  // Searches again from one character past the first match; a hit would mean that another of the
  // three processes had repeated the message.
  EXPECT_EQ(run.err.find(message, run.err.find(message) + 1), std::string::npos) << run.err;
  EXPECT_FALSE(testing::file_exists(dir.file("loglik.txt")));
}

TEST(CoordinatesOptions, AreAnInputThatNoOutputOverwrites) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\n");
  write_file(dir.file("J.txt"), "2\t2\n");
  write_file(dir.file("xy.csv"), "0,0\n1,1\n");
  // The points fit the two patches, so the clash between input and output name is the one reason
  // to refuse the run.
  const RunResult run = testing::run_single(
      "VELQUORN_MPI", {"--coordinates", "xy.csv", "-s", "0.5", "-o", "xy.csv"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("xy.csv: the output file (-o) is the input file (--coordinates)"),
            std::string::npos)
      << run.err;
  // Reading the file back shows that the refusal came before the output was opened, which could
  // have emptied the points.
  EXPECT_EQ(read_file(dir.file("xy.csv")), "0,0\n1,1\n");
}

TEST(CoordinatesOptions, OfAnAveragedImputationAreTheTablesOwn) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\n0\t1\n");
  write_file(dir.file("J.txt"), "2\t2\n2\t2\n");
  // The two points are sqrt(30^2 + 40^2) = 50 apart, the same as the -d 50 of the second table, so
  // both tables describe the same landscape.
  write_file(dir.file("xy.csv"), "0,0\n30,40\n");
  const std::vector<std::string> model{"-f", "0.6", "-s", "0.5"};
  // Produces one table per layout. Their sidecars, points.txt.grid and line.txt.grid, are what the
  // cases below are checked against.
  ASSERT_EQ(run_mpi(1, "VELQUORN_MPI", with(model, {"--coordinates", "xy.csv", "-o", "points.txt"}),
                    dir.path())
                .status,
            0);
  ASSERT_EQ(
      run_mpi(1, "VELQUORN_MPI", with(model, {"-d", "50", "-o", "line.txt"}), dir.path()).status,
      0);
  struct Case {
    std::vector<std::string> args;
    const char* message;  // on standard error; "" for none expected
  };
  // The first case is accepted and reports the settings it took from the sidecar, including -m and
  // -p, which neither estimator run was given. The other two contradict the layout recorded with
  // their table and must be told which one it has.
  const Case cases[] = {
      {{"--posterior", "points.txt"},
       "VELQUORN_impute_MPI: from points.txt.grid: --e-min 0 --e-max 1 --c-min 0 --c-max 1 --step "
       "0.5 -f 0.6 -m 400 --coordinates xy.csv -p 0.5\n"},
      {{"--posterior", "points.txt", "-d", "50"},
       "points.txt.grid says --coordinates = xy.csv: the table's patches lie at the points of "
       "that file, so -d cannot be given; give --coordinates or nothing"},
      {{"--posterior", "line.txt", "--coordinates", "xy.csv"},
       "line.txt.grid records no --coordinates: the table's patches lie on a line at its -d, so "
       "--coordinates cannot be given"},
  };
  std::string averaged;
  for (const Case& c : cases) {
    const RunResult run =
        run_mpi(1, "VELQUORN_impute_MPI", with(c.args, {"-o", "counts.txt"}), dir.path());
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Keeps the counts of the accepted run, because counts.txt is overwritten by the run on the
    // line table below. If no case succeeded, the text would stay empty and the final comparison
    // would fail.
    if (run.status == 0) averaged = read_file(dir.file("counts.txt"));
  }
  // The points are on a line at spacing 50: the tables of both layouts agree.
  ASSERT_EQ(
      run_mpi(1, "VELQUORN_impute_MPI", {"--posterior", "line.txt", "-o", "counts.txt"}, dir.path())
          .status,
      0);
  EXPECT_TRUE(same_to_rounding(read_file(dir.file("counts.txt")), averaged));
}

}  // namespace
}  // namespace velquorn

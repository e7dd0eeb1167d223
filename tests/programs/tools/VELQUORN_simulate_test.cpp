// VELQUORN_simulate end to end, and the recovery of known parameters by the estimator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "run_frame.hpp"
#include "simulate_options.hpp"
#include "simulate_run.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::CommandLine;
using testing::expect_run_here_writes_the_programs_files;
using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::run_single;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

TEST(VelquornSimulate, WritesTheEstimatorsFilesReproducibly) {
  ScratchDir dir;
  const std::vector<std::string> args = {
      "-N",     "5",  "-Y",           "4",         "-j",          "2",        "-u", "0.3",
      "--seed", "11", "--first-year", "first.txt", "--occupancy", "truth.txt"};
  RunResult run = run_single("VELQUORN_simulate", args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Wrote input.txt and J.txt: 5 patches, 4 years, 2 surveys per patch and year\n");
  EXPECT_EQ(run.err, "");
  const std::string observations = read_file(dir.file("input.txt"));
  const std::string surveys = read_file(dir.file("J.txt"));
  const std::string truth = read_file(dir.file("truth.txt"));
  for (const std::string* text : {&observations, &surveys, &truth}) {
    auto lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
    EXPECT_EQ(text->back(), '\n');
  }
  EXPECT_EQ(read_file(dir.file("first.txt")), lines_of(truth)[0] + "\n");

  ScratchDir again;
  ASSERT_EQ(run_single("VELQUORN_simulate", args, again.path()).status, 0);
  EXPECT_EQ(read_file(again.file("input.txt")), observations);
  EXPECT_EQ(read_file(again.file("J.txt")), surveys);

  // Without a seed the one taken is printed, and repeats the files.
  RunResult clock = run_single("VELQUORN_simulate", {"-N", "3"}, dir.path());
  ASSERT_EQ(clock.status, 0);
  const std::string prefix = "VELQUORN_simulate: seed ";
  ASSERT_EQ(clock.err.find(prefix), 0u) << clock.err;
  const std::string seed =
      clock.err.substr(prefix.size(), clock.err.find(' ', prefix.size()) - prefix.size());
  ASSERT_EQ(run_single("VELQUORN_simulate", {"-N", "3", "--seed", seed}, again.path()).status, 0);
  EXPECT_EQ(read_file(again.file("input.txt")), read_file(dir.file("input.txt")));
}

TEST(VelquornSimulate, RefusesSettingsOutsideTheModel) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-e", "1.5"}, "Option -e needs a number from 0 to 1, not `1.5'.\n"},
      {{"-f", "-0.1"}, "Option -f needs a number from 0 to 1, not `-0.1'.\n"},
      {{"-N", "0"}, "Option -N needs a whole number from 1 to 100000, not `0'.\n"},
      {{"-c", "-1"}, "Option -c needs a number of 0 or more, not `-1'.\n"},
      {{"-m", "0"}, "Option -m needs a number above 0, not `0'.\n"},
      {{"-i", "no/such/folder/input.txt"}, "no/such/folder/input.txt: cannot create"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunResult run = run_single("VELQUORN_simulate", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(testing::list_dir(dir.path()).empty());
  }
  ScratchDir dir;
  RunResult bad = run_single("VELQUORN_simulate", {"--seed", "x"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.find("Option --seed needs a whole number"), 0u) << bad.err;
}

// Data simulated with known (e, c) over enough years put the true values inside the estimator's
// 95 % highest-posterior region on a coarse grid.
TEST(VelquornSimulate, TheEstimatorRecoversTheParameters) {
  ScratchDir dir;
  ASSERT_EQ(run_single("VELQUORN_simulate",
                       {"-N", "5", "-Y", "40", "-j", "3", "-e", "0.3", "-c", "0.25", "-f", "0.7",
                        "-m", "400", "-d", "100", "--seed", "2026"},
                       dir.path())
                .status,
            0);
  RunResult run =
      run_mpi(2, "VELQUORN_MPI", {"-f", "0.7", "-m", "400", "-d", "100", "-s", "0.05"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> values;
  for (const std::string& line : lines_of(read_file(dir.file("loglik.txt")))) {
    std::istringstream in(line);
    for (std::string value; std::getline(in, value, '\t');) values.push_back(std::stod(value));
  }
  ASSERT_EQ(values.size(), 21u * 21u);
  const double top = *std::max_element(values.begin(), values.end());
  std::vector<double> mass(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) mass[i] = std::exp(values[i] - top);
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return mass[a] > mass[b]; });
  const double total = std::accumulate(mass.begin(), mass.end(), 0.0);
  const std::size_t truth = 6 * 21 + 5;  // e = 0.30, c = 0.25
  double held = 0.0;
  bool inside = false;
  for (std::size_t cell : order) {
    if (held >= 0.95 * total) break;
    held += mass[cell];
    inside = inside || cell == truth;
  }
  EXPECT_TRUE(inside) << "the true (e, c) lies outside the 95 % region";
}

// The run function alone, in the test's own process without mpirun, writes the program's files.
TEST(VelquornSimulate, TheRunInThisProcessWritesTheProgramsFiles) {
  ScratchDir dir;
  write_file(dir.file("points.txt"), "x,y\n0,0\n150,0\n150,220\n400,60\n90,310\n");
  const std::vector<std::string> args = {
      "-Y",   "6",  "-j",  "2",      "-u", "0.2",           "-e",
      "0.25", "-m", "250", "--seed", "17", "--coordinates", dir.file("points.txt")};
  expect_run_here_writes_the_programs_files(
      "VELQUORN_simulate", args, {"-i", "-J", "--first-year", "--occupancy"}, dir,
      [](CommandLine& line) {
        RunContext ctx;
        ctx.program = "VELQUORN_simulate";
        return run_simulate(ctx, parse_simulate_options(line.argc(), line.argv()));
      });
}

}  // namespace
}  // namespace velquorn

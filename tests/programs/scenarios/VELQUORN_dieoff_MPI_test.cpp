// End-to-end runs of VELQUORN_dieoff_MPI on tiny landscapes and state lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario_reference.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Runs the die-off program on landscapes of two or three patches and compares its one line of
// likelihoods, one per die-off factor, with a reference that propagates the vectors year by year.
// Without -r the reference covers every occupancy vector; with -r it covers the listed ones. The
// remaining tests fix the behaviour around those values: the file's format, equal output on
// different process counts, the order of console messages and the refusals. Each run works in a
// scratch directory holding an input.txt, so tests do not see each other's files.
const char kProgram[] = "VELQUORN_dieoff_MPI";

// The observations are used twice: written to input.txt and parsed again for the reference, so
// both sides work from the same text whether spaces or tabs separate it.
TEST(DieOffProgramTest, ValuesMatchYearByYearPropagation) {
  const struct {
    const char* name;
    std::string observations;
    int before, after;
  } cases[] = {
      {"three patches", "0.9\t0.2\t0.6\n", 3, 2},
      {"no years after the die-off (-a 0)", "0.4 0.7\n", 4, 0},
      {"all occupied", "1\t1\t1\n", 2, 2},
      {"all empty", "0\t0\t0\n", 3, 1},
  };
  // These must agree with the -e and -c strings passed below.
  const double e = 0.3, c = 0.45;
  // The factors are evenly spaced in logarithm: 4 / 0.5 = 8 over three steps doubles the factor
  // each time.
  const double factors[4] = {0.5, 1.0, 2.0, 4.0};  // -s 4 -l 0.5 -u 4
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ScratchDir dir;
    write_file(dir.file("input.txt"), test.observations);
    RunResult run =
        run_mpi(1, kProgram,
                {"-b", std::to_string(test.before), "-a", std::to_string(test.after), "-e", "0.3",
                 "-c", "0.45", "-s", "4", "-l", "0.5", "-u", "4", "-m", "300", "-d", "150"},
                dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> values = parse_values(read_file(dir.file("lh_dieoff.txt")));
    ASSERT_EQ(values.size(), 4u);
    const std::vector<double> q = parse_rows(test.observations)[0];
    // -m 300 enters the reference as its reciprocal, the rate per unit distance, while -d 150 is
    // the spacing as given.
    const Landscape land{static_cast<int>(q.size()), 1.0 / 300.0, 150.0};
    for (int g = 0; g < 4; ++g)
      expect_close(values[g],
                   reference_likelihood(land, every_vector(land.patches), q,
                                        die_off(test.before, test.after, e, c, factors[g])),
                   "factor " + std::to_string(g));
  }
}

// A factor of 1 changes nothing, so 3 years before plus 4 after must equal 7 years after. The
// factors 0.1, 1 and 10 put that neutral case at index 1.
TEST(DieOffProgramTest, FactorOneIsTheValueForAllTheYearsAfter) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.8\t0.3\t0.5\n");
  const std::vector<std::string> common = {"-e", "0.2", "-c",  "0.6", "-s",
                                           "3",  "-l",  "0.1", "-u",  "10"};  // factors 0.1, 1, 10
  // Each run names its output after its -b value, b3.txt or b0.txt, so the second does not
  // overwrite the first. EXPECT is used because ASSERT cannot return from a lambda that yields a
  // value.
  auto run_with = [&](const std::string& before, const std::string& after) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-b", before, "-a", after, "-o", "b" + before + ".txt"});
    RunResult run = run_mpi(1, kProgram, args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return parse_values(read_file(dir.file("b" + before + ".txt")));
  };
  const std::vector<double> split = run_with("3", "4");
  const std::vector<double> none = run_with("0", "7");
  ASSERT_EQ(split.size(), 3u);
  ASSERT_EQ(none.size(), 3u);
  // The two runs may round differently, hence a relative tolerance; the values within the second
  // run are compared exactly.
  EXPECT_NEAR(split[1], none[1], 1e-13 * none[1]);
  // No years before the die-off: the factor plays no part.
  EXPECT_EQ(none[0], none[1]);
  EXPECT_EQ(none[2], none[1]);
}

// A vector counts only once its line is ended by a newline. Without the last newline the third
// vector 1 1 is left out, the program reports nstates=2, and the reference must use the shorter
// list as well.
TEST(DieOffProgramTest, StateListWithAndWithoutItsFinalNewline) {
  const std::vector<Vector> list = {{1, 0}, {0, 1}, {1, 1}};
  const std::vector<double> q = {0.7, 0.4};
  for (bool finalNewline : {true, false}) {
    SCOPED_TRACE(finalNewline ? "with the final newline" : "without it");
    ScratchDir dir;
    write_file(dir.file("input.txt"), "0.7\t0.4\n");
    write_file(dir.file("list.txt"),
               finalNewline ? "1\t0\t\n0\t1\t\n1\t1\t\n" : "1\t0\t\n0\t1\t\n1\t1\t");
    RunResult run = run_mpi(1, kProgram,
                            {"-r", "list.txt", "-b", "2", "-a", "1", "-e", "0.3", "-c", "0.5", "-s",
                             "2", "-l", "1", "-u", "3"},
                            dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string echo =
        finalNewline
            ? "Reading observations from file list.txt... nstates=3\n1\t0\t\n0\t1\t\n1\t1\t\n"
            : "Reading observations from file list.txt... nstates=2\n1\t0\t\n0\t1\t\n";
    // Starting at the last row of the migration matrix shows that the echoed list comes directly
    // between the matrix and the computation.
    EXPECT_NE(run.out.find("0.607 0.000 \n" + echo + "Start computing proba"), std::string::npos)
        << run.out;
    // The list also limits the starting vectors: 0 0 is missing from it and so adds nothing to the
    // sum.
    const std::vector<Vector> used(list.begin(), list.begin() + (finalNewline ? 3 : 2));
    const std::vector<double> values = parse_values(read_file(dir.file("lh_dieoff.txt")));
    ASSERT_EQ(values.size(), 2u);
    // No -m or -d is passed, so the reference takes the defaults, rate 1/400 and spacing 200.
    const Landscape land{2, 0.0025, 200.0};
    expect_close(values[0], reference_likelihood(land, used, q, die_off(2, 1, 0.3, 0.5, 1.0)),
                 "r = 1");
    expect_close(values[1], reference_likelihood(land, used, q, die_off(2, 1, 0.3, 0.5, 3.0)),
                 "r = 3");
  }
}

// Zero factors is a valid request: the run succeeds and still creates its output file, with
// nothing in it.
TEST(DieOffProgramTest, NoFactorsGiveAnEmptyFile) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t0.5\n");
  RunResult run =
      run_mpi(2, kProgram, {"-a", "1", "-e", "0.3", "-c", "0.4", "-s", "0"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(file_exists(dir.file("lh_dieoff.txt")));
  EXPECT_EQ(read_file(dir.file("lh_dieoff.txt")), "");
}

TEST(DieOffProgramTest, SameFileOnOneTwoAndFourProcesses) {
  // Three factors: four processes leave one worker without a factor.
  const std::string first = same_output_on_one_two_four(
      kProgram, {"-a", "2", "-b", "3", "-e", "0.3", "-c", "0.4", "-s", "3"},
      {{"input.txt", "0.9\t0.2\t0.6\n"}}, "lh_dieoff.txt");
  // One line of three "%.20lf\t" fields and no newline.
  EXPECT_EQ(first.find('\n'), std::string::npos);
  // Each field ends in a tab, the last included, so three tabs mean three values.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 3);
  EXPECT_EQ(first.back(), '\t');
  const std::string field = first.substr(0, first.find('\t'));
  EXPECT_EQ(field.size() - field.find('.'), 21u) << field;
}

// The root prints the settings, observations and matrix; a worker starts directly at the
// computation message. The number after "Gathering data from" counts workers, 0 for one process
// and 2 for three, and each worker is then confirmed by number.
TEST(DieOffProgramTest, ConsoleMessagesInOrder) {
  const auto runs =
      runs_on_one_and_three(kProgram, {"-a", "1", "-b", "2", "-e", "0.3", "-c", "0.4", "-s", "3"},
                            {{"input.txt", "0.5\t0.25\n"}});
  const std::string head =
      "2 years before increased die-off, 1 years after increased die-off\n"
      "Reading observations from file input.txt... 2 patches\n"
      "0.500000\t0.250000\t\n"
      "Migration matrix:\n"
      "0.000 0.607 \n"
      "0.607 0.000 \n"
      "Start computing proba of observation in first year\n";
  const std::string writing = "Writing on file lh_dieoff.txt... done\n";
  expect_console(runs[0].out, head + work_lines(0, 1) + "Gathering data from 0 proc... " + writing);
  expect_console(runs[1].rankOut[0],
                 head + work_lines(0, 3) +
                     "Gathering data from 2 proc... proc 1 done\nproc 2 done\n" + writing);
  // A worker's output is compared whole, so an extra line from it fails the test.
  EXPECT_EQ(runs[1].rankOut[1], "Start computing proba of observation in first year\n" +
                                    work_lines(1, 3) + "Sending data (proc 1)... done\n");
}

TEST(DieOffProgramTest, RefusesUnusableInput) {
  const std::vector<std::string> ok = {"-a", "1", "-e", "0.3", "-c", "0.4"};
  // Puts the required options in front, so that the added option is what causes the refusal. The
  // argument is a copy, which leaves the table entry's own list alone.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), ok.begin(), ok.end());
    return more;
  };
  const struct {
    std::vector<std::string> args;
    std::string list;  // written as list.txt when not empty
    std::string message;
  } cases[] = {
      {{"-e", "0.3", "-c", "0.4"}, "", "error: option -a is required"},
      {{"-a", "1", "-c", "0.4"}, "", "error: option -e is required"},
      {{"-a", "1", "-e", "0.3"}, "", "error: option -c is required"},
      {with({"-x", "3"}), "", "Unknown option `-x'."},
      {with({"-r", "missing.txt"}), "", "error: missing.txt: cannot open"},
      {with({"-r", "list.txt"}), "1\t0\t", "error: list.txt: holds no occupancy vector"},
      {with({"-r", "list.txt"}), "1\t0\t\n0\n",
       "error: list.txt: line 2: holds 1 value where the observation file gives 2 patches"},
      {with({"-r", "list.txt"}), "1\t0\t\n0\t1\t\n1 2\n",
       "error: list.txt: vector 3, patch 2: 2 is not an occupancy value"},
      {with({"-r", "list.txt"}), "1\t0\t\n1\tone\n",
       "error: list.txt: line 2: 'one' is not a whole number"},
      {with({"-i", "missing.txt"}), "", "error: missing.txt: cannot open"},
  };
  for (const auto& test : cases) {
    Files files = {{"input.txt", "1\t0\n"}};
    // Without list text no list.txt is written; those cases either do not use it or name a file
    // that must be missing.
    if (!test.list.empty()) files.push_back({"list.txt", test.list});
    expect_refusal(kProgram, test.args, files, test.message);
  }
}

}  // namespace
}  // namespace velquorn::testing

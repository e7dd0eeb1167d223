// End-to-end runs of VELQUORN_loss_MPI on tiny landscapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "scenario_reference.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Runs the exact habitat-loss program and checks its table, one line per source strength and one
// field per distance, against year-by-year propagation over every occupancy vector. Special
// settings give further checks that need little or no propagation: no years with the source, and
// no colonisation. Other tests fix the number format, equal files on different process counts,
// console order and refusals. The --log test drives this program and the die-off program alike,
// running each twice in one directory and comparing the logarithms with the plain values.
const char kProgram[] = "VELQUORN_loss_MPI";

// One landscape and its years: before counts the years with the source, after those without it.
// The observations are kept as file text and parsed again for the reference, so the number of
// patches follows from them.
struct Case {
  const char* name;
  std::string observations;
  int before, after;
};

TEST(LossProgramTest, TableMatchesYearByYearPropagation) {
  const Case cases[] = {
      {"three patches", "0.9\t0.2\t0.6\n", 3, 2},
      {"no years without the source (-a 0)", "0.3 0.8\n", 4, 0},
      {"all occupied", "1\t1\t1\n", 2, 1},
      {"all empty", "0\t0\n", 2, 3},
  };
  // Must stay equal to the -e and -c strings in the command line below.
  const double e = 0.3, c = 0.45;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScratchDir dir;
    write_file(dir.file("input.txt"), test.observations);
    RunResult run = run_mpi(1, kProgram, {"-b", std::to_string(test.before),
                                          "-a", std::to_string(test.after),
                                          "-e", "0.3",
                                          "-c", "0.45",
                                          "-s", "3",
                                          "-v", "2",
                                          "-l", "0.5",
                                          "-u", "8",
                                          "-L", "100",
                                          "-U", "500",
                                          "-m", "300",
                                          "-d", "150"},
                            dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto table = parse_rows(read_file(dir.file("lh_loss.txt")));
    ASSERT_EQ(table.size(), 3u);

    const std::vector<double> q = parse_rows(test.observations)[0];
    // Built from -m 300, taken as the rate 1/300, and -d 150; the run sets both, so no default
    // plays a part here.
    const Landscape land{static_cast<int>(q.size()), 1.0 / 300.0, 150.0};
    const std::vector<double> strengths = log_axis(3, 0.5, 8.0);
    // Two points on the distance axis are just its ends, the -L and -U values.
    const double distances[2] = {100.0, 500.0};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(table[i].size(), 2u);
      for (int j = 0; j < 2; ++j) {
        // The source acts in the first regime only; strength 0 switches it off for the years after
        // the loss.
        const std::vector<Regime> regimes = {{test.before, e, c, strengths[i], distances[j]},
                                             {test.after, e, c, 0.0, 0.0}};
        expect_close(table[i][j],
                     reference_likelihood(land, every_vector(land.patches), q, regimes),
                     "row " + std::to_string(i) + ", column " + std::to_string(j));
      }
    }
  }
}

// With -b 0 the source never acts, so strength and distance cannot matter and the nine fields must
// be identical as text.
TEST(LossProgramTest, NoSourceYearsGiveOneValueEverywhere) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.7\t0.1\t0.5\n");
  RunResult run =
      run_mpi(2, kProgram, {"-b", "0", "-a", "4", "-e", "0.2", "-c", "0.5", "-s", "3", "-v", "3"},
              dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_file(dir.file("lh_loss.txt")));
  ASSERT_EQ(lines.size(), 3u);
  // The tab is kept with the value, so three copies make up a whole line.
  const std::string value = lines[0].substr(0, lines[0].find('\t') + 1);
  for (const std::string& line : lines) EXPECT_EQ(line, value + value + value);
  const Landscape land{3, 0.0025, 200.0};
  // One regime of 4 years is enough, since the years with the source are absent.
  expect_close(parse_rows(lines[0])[0][0],
               reference_likelihood(land, every_vector(3), {0.7, 0.1, 0.5}, {{4, 0.2, 0.5}}),
               "baseline only");
}

TEST(LossProgramTest, NoColonisationGivesTheClosedForm) {
  // With c = 0 every patch just survives each year with probability 1 - e, source or not.
  const double e = 0.25;
  const int years = 5, patches = 3;
  // 0.75^5 = 0.2373 is the chance that an occupied patch is still occupied after all 5 years.
  const double survives = std::pow(1.0 - e, years);
  ScratchDir dir;
  write_file(dir.file("empty.txt"), "0\t0\t0\n");
  write_file(dir.file("full.txt"), "1\t1\t1\n");
  // The same years and rates for the two extreme observations, each with its own output file.
  for (const char* name : {"empty.txt", "full.txt"}) {
    RunResult run = run_mpi(1, kProgram,
                            {"-b", "3", "-a", "2", "-e", "0.25", "-c", "0", "-i", name, "-o",
                             std::string(name) + ".out", "-s", "2", "-v", "2"},
                            dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // All empty: every start reaches it with probability (1 - s)^k, summed over the starts;
    // all occupied: only from the all-occupied start.
    const double expected = std::string(name) == "empty.txt" ? std::pow(2.0 - survives, patches)
                                                             : std::pow(survives, patches);
    for (const auto& row : parse_rows(read_file(dir.file(std::string(name) + ".out"))))
      for (double value : row) EXPECT_NEAR(value, expected, 1e-12 * expected) << name;
  }
}

TEST(LossProgramTest, SameFileOnOneTwoAndFourProcesses) {
  // Three rows: four processes leave one worker without a row.
  const std::string first = same_output_on_one_two_four(
      kProgram,
      {"-a", "2", "-b", "3", "-e", "0.3", "-c", "0.4", "-s", "3", "-v", "4", "-o", "out.txt"},
      {{"input.txt", "0.9\t0.2\t0.6\n"}}, "out.txt");
  // Three lines of four "%.20lf\t" fields.
  const std::vector<std::string> lines = lines_of(first);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(first.back(), '\n');
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
    EXPECT_EQ(line.back(), '\t');
    std::size_t start = 0;
    // Walks from tab to tab. The start must move past the old tab before the next search, or the
    // same tab would be found again. As each line ends in a tab, no field is left over after the
    // loop.
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         start = tab + 1, tab = line.find('\t', start)) {
      const std::string field = line.substr(start, tab - start);
      EXPECT_EQ(field.size() - field.find('.'), 21u) << field;
    }
  }
}

// --log on both exact scenario programs: the same layout, "%.17g" logarithms of the plain values,
// and finite logarithms where the plain values print as 0 (down to far below 1e-300).
TEST(ScenarioLogTest, LogValuesAreTheLogsOfThePlainOnes) {
  // Each entry names its own program and output file. The cases near 1e-380 lie below the smallest
  // positive double, about 4.9e-324, so their logarithms cannot be had by taking the log of a
  // plain result.
  const struct {
    const char* name;
    const char* program;
    const char* output;
    std::string observations;
    std::vector<std::string> args;
    bool plainPrintsZero;  // every plain value below 5e-21, but r = 0.5 (1), which is exactly 0
  } cases[] = {
      {"die-off",
       "VELQUORN_dieoff_MPI",
       "lh_dieoff.txt",
       "0.9\t0.2\t0.6\n",
       {"-e", "0.3", "-c", "0.4", "-a", "2", "-b", "3", "-s", "3", "-l", "0.5", "-u", "2"},
       false},
      {"small die-off likelihoods",
       "VELQUORN_dieoff_MPI",
       "lh_dieoff.txt",
       "1\t1\t1\n",
       {"-e", "0.99", "-c", "0.01", "-a", "5", "-b", "2", "-s", "3", "-l", "0.5", "-u", "2"},
       false},
      {"die-off likelihoods near 1e-380",
       "VELQUORN_dieoff_MPI",
       "lh_dieoff.txt",
       "1\t1\t1\n",
       {"-e", "0.999999", "-c", "0.000001", "-a", "60", "-b", "2", "-s", "3", "-l", "0.5", "-u",
        "2"},
       true},
      {"habitat loss",
       "VELQUORN_loss_MPI",
       "lh_loss.txt",
       "0.9\t0.2\t0.6\n",
       {"-e", "0.3", "-c", "0.4", "-a", "2", "-b", "3", "-s", "2", "-v", "3"},
       false},
      {"small habitat-loss likelihoods",
       "VELQUORN_loss_MPI",
       "lh_loss.txt",
       "1\t1\t1\n",
       {"-e", "0.99", "-c", "0.01", "-a", "5", "-b", "2", "-s", "2", "-v", "2", "-l", "0.1", "-u",
        "1"},
       false},
      {"habitat-loss likelihoods near 1e-380",
       "VELQUORN_loss_MPI",
       "lh_loss.txt",
       "1\t1\t1\n",
       {"-e", "0.999999", "-c", "0.000001", "-a", "60", "-b", "2", "-s", "2", "-v", "2", "-l",
        "0.1", "-u", "1"},
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    write_file(dir.file("input.txt"), k.observations);
    std::vector<std::string> args = k.args;
    const RunResult plain = run_mpi(3, k.program, args, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Read before the second run, which writes to the same file name.
    const std::string plainText = read_file(dir.file(k.output));
    args.push_back("--log");
    const RunResult logged = run_mpi(3, k.program, args, dir.path());
    ASSERT_EQ(logged.status, 0) << logged.err;
    const std::string logText = read_file(dir.file(k.output));
    // The elapsed time differs from run to run, so it is removed before the console texts are
    // compared.
    auto without_time = [](const std::string& out) {
      return std::regex_replace(out, std::regex("It took  [0-9.]+ min"), "");
    };
    EXPECT_EQ(without_time(logged.out), without_time(plain.out)) << "the console does not change";

    const auto plainRows = parse_rows(plainText), logRows = parse_rows(logText);
    // Equal counts of newlines and tabs show the same layout, also for the die-off file, which is
    // a single line without a newline.
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'),
              std::count(plainText.begin(), plainText.end(), '\n'));
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\t'),
              std::count(plainText.begin(), plainText.end(), '\t'));
    ASSERT_EQ(logRows.size(), plainRows.size());
    for (std::size_t i = 0; i < plainRows.size(); ++i) {
      ASSERT_EQ(logRows[i].size(), plainRows[i].size());
      for (std::size_t j = 0; j < plainRows[i].size(); ++j) {
        const double value = plainRows[i][j], logValue = logRows[i][j];
        // At 1e-15 the 20 printed decimals still hold about six significant digits. The tolerance
        // adds 1e-20 for that rounding, which outweighs the relative part for values below 1e-8.
        // Smaller values are checked only in the cases marked as printing zero.
        if (value > 1e-15) {
          // The plain value is printed to 1e-20.
          EXPECT_NEAR(std::exp(logValue), value, 1e-12 * value + 1e-20) << i << ", " << j;
        } else if (k.plainPrintsZero) {
          EXPECT_EQ(value, 0.0);
          // The first factor is 0.5, so e / r = 0.999999 / 0.5 is about 2. With every patch
          // emptied nothing is left to colonise from, the all-occupied vector has probability 0,
          // and its logarithm is minus infinity.
          if (std::string(k.program) == "VELQUORN_dieoff_MPI" && j == 0) {
            EXPECT_EQ(logValue, -HUGE_VAL) << "e / r above 1 empties every patch";
            continue;
          }
          // Finite, yet below ln(1e-300) = -690.8; a likelihood of 1e-380 has a logarithm near
          // -875.
          EXPECT_TRUE(std::isfinite(logValue)) << logValue;
          EXPECT_LT(logValue, std::log(1e-300));
        }
      }
    }
    // "%.17g": no fixed 20 decimals.
    EXPECT_EQ(logText.find(".00000000000000000"), std::string::npos) << logText;
  }
}

// The file is named with -i here, and the messages must repeat that name. Unlike in the die-off
// program, the computation message comes before the migration matrix.
TEST(LossProgramTest, ConsoleMessagesInOrder) {
  const auto runs = runs_on_one_and_three(
      kProgram,
      {"-a", "1", "-b", "2", "-e", "0.3", "-c", "0.4", "-s", "3", "-v", "1", "-i", "obs.txt"},
      {{"obs.txt", "0.5\t0.25\n"}});
  const std::string head =
      "2 years before habitat loss, 1 years after the loss\n"
      "Reading observations from file obs.txt... 2 patches\n"
      "Reading observations from file obs.txt... done\n"
      "Start computing proba of observation in first year\n"
      "Migration matrix:\n"
      "0.000 0.607 \n"
      "0.607 0.000 \n";
  const std::string writing = "Writing on file lh_loss.txt... done\n";
  expect_console(runs[0].out, head + work_lines(0, 1) + "Gathering data from 0 proc... " + writing);
  // The root prints one "done" per worker, without its number, and then one for the written file.
  expect_console(runs[1].rankOut[0],
                 head + work_lines(0, 3) + "Gathering data from 2 proc... done\ndone\n" + writing);
  // Process 2 is the last of the three; its text is compared whole and holds none of the root's
  // heading.
  EXPECT_EQ(runs[1].rankOut[2], "Start computing proba of observation in first year\n" +
                                    work_lines(2, 3) + "Sending data (proc 2)... done\n");
}

// Each message is expected after the program's name and "error: ". An empty observations string
// means that input.txt is not written, which gives the "cannot open" case.
TEST(LossProgramTest, RefusesUnusableInput) {
  const std::string ok = "1\t0\n";
  const struct {
    std::vector<std::string> args;
    std::string observations;  // empty: no input.txt
    std::string message;
  } cases[] = {
      {{"-e", "0.3", "-c", "0.4"}, ok, "option -a is required"},
      {{"-a", "1", "-c", "0.4"}, ok, "option -e is required"},
      {{"-a", "1", "-e", "0.3"}, ok, "option -c is required"},
      {{"-a", "1", "-e", "0.3", "-c", "0.4"}, "", "input.txt: cannot open"},
      {{"-a", "1", "-e", "0.3", "-c", "0.4"},
       "1\t0\t",
       "input.txt: holds 2 numbers, fewer than the 3 needed"},
      {{"-a", "1", "-e", "0.3", "-c", "0.4"}, "1\tx\n", "input.txt: line 1: 'x' is not a number"},
      {{"-a", "1", "-e", "0.3", "-c", "0.4"},
       "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n",
       "input.txt: 31 patches are more than the exact computation can hold"},
  };
  for (const auto& test : cases) {
    Files files;
    if (!test.observations.empty()) files.push_back({"input.txt", test.observations});
    expect_refusal(kProgram, test.args, files, std::string(kProgram) + ": error: " + test.message);
  }
}

}  // namespace
}  // namespace velquorn::testing

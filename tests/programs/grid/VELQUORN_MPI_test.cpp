// VELQUORN_MPI end to end, under mpirun.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// Runs the estimator inside the scratch folder, so its input.txt, J.txt and loglik.txt are the
// ones the test writes and reads there. Tests that read rankOut pass perRank as true; the others
// use the joint out and err.
RunResult estimate(const ScratchDir& dir, int processes, std::vector<std::string> args,
                   bool perRank = false) {
  return run_mpi(processes, "VELQUORN_MPI", args, dir.path(), perRank);
}

// Turns a written table back into numbers, one inner vector per line. The cells may be "-inf",
// which std::stod reads as minus infinity; a word that is no number makes it throw and so fails
// the test.
std::vector<std::vector<double>> read_table(const std::string& path) {
  std::vector<std::vector<double>> table;
  for (const std::string& line : lines_of(read_file(path))) {
    std::vector<double> row;
    std::size_t start = 0;
    // Each value runs up to its tab and the next search starts just behind that tab. For
    // "1.5\t2\t" the tabs are at 3 and 5, so start ends at 6, the length of the line.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      row.push_back(std::stod(line.substr(start, tab - start)));
    EXPECT_EQ(start, line.size()) << "every value is followed by a tab";
    table.push_back(row);
  }
  return table;
}

// One patch surveyed twice a year, detected once in the first year and never in the second.
void write_one_patch(const ScratchDir& dir) {
  // Lines are years and columns are patches: input.txt holds the detections and J.txt the surveys
  // made, so this is 1 of 2 in year 0 and 0 of 2 in year 1.
  write_file(dir.file("input.txt"), "1\n0\n");
  write_file(dir.file("J.txt"), "2\n2\n");
}

// Three patches over three years, with partial detection and unsurveyed patch-years.
void write_three_patches(const ScratchDir& dir) {
  write_file(dir.file("input.txt"), "1\t0\t0\n0\t2\t0\n0\t0\t1\n");
  write_file(dir.file("J.txt"), "2\t2\t0\n0\t3\t2\n2\t2\t1\n");
}

TEST(VelquornMpi, TheWorkedCellAndTheDefaultLayout) {
  ScratchDir dir;
  write_one_patch(dir);
  // No -s is given, so the 101 x 101 shape checked below is that of the default step of 0.01. Rows
  // follow e and columns follow c.
  RunResult run = estimate(dir, 2, {"-f", "0.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto table = read_table(dir.file("loglik.txt"));
  ASSERT_EQ(table.size(), 101u);
  for (const auto& row : table) ASSERT_EQ(row.size(), 101u);
  // e = 0.2: L = 0.25 (0.2 + 0.8 x 0.25) = 0.1, stored as ln 0.1 + 25 ln 10.
  for (double value : table[20]) EXPECT_NEAR(value, 24 * std::log(10.0), 1e-12);

  // The total: ln of s^2 x the trapezoid sum of L(e) x 10^25 over the window.
  double total = 0.0;
  // With a single patch L does not depend on c, so the trapezoid sum over a row's columns is just
  // 0.5 + 99 + 0.5 = 100 times L. L is linear in e, so the rule is exact: the scaled total is 0.25
  // x (0.25 + 0.75 x 0.5) = 0.15625, and the printed value is ln 0.15625 + 25 ln 10, about
  // 55.70833.
  for (int i = 0; i <= 100; ++i) {
    const double e = i == 100 ? 1.0 : i * 0.01;
    const double rowWeight = i == 0 || i == 100 ? 0.5 : 1.0;
    const double L = 0.25 * (e + 0.25 * (1 - e));
    total += rowWeight * (0.5 + 99 + 0.5) * L;
  }
  char expected[64];
  // The newline belongs to the match: without it, a total printed with more than five decimals
  // could still pass.
  std::snprintf(expected, sizeof expected, "Total log-likelihood=%.5lf\n",
                std::log(1e-4 * total) + 25 * std::log(10.0));
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
}

TEST(VelquornMpi, GridRowsAndSingleYear) {
  ScratchDir dir;
  write_one_patch(dir);
  ASSERT_EQ(estimate(dir, 1, {"-f", "0.5", "-s", "0.3"}).status, 0);
  auto rows = read_table(dir.file("loglik.txt"));
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].size(), 4u);
  // A step of 0.3 does not divide the window, and the last row lies on the upper bound 1.0 rather
  // than on 0.9. Row 1, for example, must hold ln(0.25 x (0.3 + 0.25 x 0.7)) = ln 0.11875, plus 25
  // ln 10.
  const double es[] = {0.0, 0.3, 0.6, 1.0};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(rows[i][2], std::log(0.25 * (es[i] + 0.25 * (1 - es[i]))) + 25 * std::log(10.0),
                1e-12);

  // One year: e and c play no part, every cell is ln(10^10 x the sum of ylik x weight).
  write_file(dir.file("input.txt"), "1 0\n");
  // Patch 0 is found in 1 of 2 surveys, which gives 0.5 x 0.5 = 0.25. Patch 1 is unsurveyed, so
  // its occupied and empty states both count, with weight 0.5 each; those are the two terms in the
  // expected value.
  write_file(dir.file("J.txt"), "2 0\n");
  ASSERT_EQ(estimate(dir, 2, {"-f", "0.5", "-s", "0.25"}).status, 0);
  const double expected = std::log(0.25 * (0.5 + 0.5)) + 10 * std::log(10.0);
  for (const auto& row : read_table(dir.file("loglik.txt")))
    for (double value : row) EXPECT_NEAR(value, expected, 1e-12);
}

TEST(VelquornMpi, EveryProcessCountWritesTheSameTable) {
  ScratchDir dir;
  write_three_patches(dir);
  std::string reference;
  for (int processes : {1, 2, 4}) {
    RunResult run = estimate(dir, processes, {"-f", "0.7", "-s", "0.1", "-m", "150"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string table = read_file(dir.file("loglik.txt"));
    // The run on one process comes first and sets the reference; the runs on 2 and 4 processes
    // must then match it byte for byte, not just within a tolerance.
    if (reference.empty()) reference = table;
    EXPECT_EQ(table, reference) << processes << " processes";
  }
  // More processes than rows: the root computes all four rows alone.
  ASSERT_EQ(estimate(dir, 1, {"-f", "0.7", "-s", "0.3"}).status, 0);
  reference = read_file(dir.file("loglik.txt"));
  ASSERT_EQ(estimate(dir, 6, {"-f", "0.7", "-s", "0.3"}).status, 0);
  EXPECT_EQ(read_file(dir.file("loglik.txt")), reference);
}

TEST(VelquornMpi, ConsoleOfTheRootAndOfAWorker) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "2\t0\n0\t1\n");
  write_file(dir.file("J.txt"), "3\t0\n2\t2\n");
  // The per-rank output is needed here because the two processes print at the same time, and only
  // text split by rank has an order that can be compared exactly.
  RunResult run = estimate(dir, 2, {"-f", "0.5", "-s", "0.5", "-p", "0.25"}, true);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string root = run.rankOut[0];
  // The total and the time depend on the numbers; check them apart.
  std::size_t total = root.find("Total log-likelihood=");
  ASSERT_NE(total, std::string::npos);
  // Replaces the text up to the newline but not the newline itself, so the line structure compared
  // below stays intact. The assertion before it matters: replace throws when the position is npos.
  root.replace(total, root.find('\n', total) - total, "Total log-likelihood=X");
  std::size_t minutes = root.find(" Total running time: ");
  ASSERT_NE(minutes, std::string::npos);
  // Comparing everything from the running time to the end also proves that it is the last line. It
  // reads 0.00 only while the run takes less than about 0.3 seconds (0.005 min).
  EXPECT_EQ(root.substr(minutes), " Total running time: 0.00 min\n");
  root.erase(minutes);
  // In the expected text, 0.779 is exp(-0.25) for the two neighbouring patches under -p 0.25. An
  // unsurveyed patch-year shows as 0/0=-1, which keeps it apart from 0/2=0, surveyed without a
  // detection. Two patches give 2^2 = 4 states per year.
  EXPECT_EQ(root,
            "Parameters for numerical approximation of the posterior density:\n"
            "\tWindow size=0.500000, number of steps=3x3\n"
            "Reading observations from file input.txt... done\n"
            "Number of habitat patches: 2\n"
            "Number of sampled years: 2\n"
            "Reading survey number from file J.txt... done\n"
            "Dispersal matrix:\n"
            "0.000 0.779 \n"
            "0.779 0.000 \n"
            "Input occupancy data:\n"
            "Year 0: 2/3=1\t0/0=-1\t\n"
            "Year 1: 0/2=0\t1/2=1\t\n"
            "Number of possible states per year:\n"
            "Year 0: 4\n"
            "Year 1: 4\n"
            "Number of states to compute: 4\n"
            "Starting parallel likelihood computation process 1/2\n"
            "50.00% done\n"
            "100.00% done\n"
            "end likelihood computation process 1/2\n"
            "Gathering data from 1 proc... done\n"
            "Total log-likelihood=X\n"
            "Writing output in file loglik.txt... done\n");
  // The banner counts processes from 1 while the sending line uses the rank from 0, so the same
  // worker is both 2/2 and proc 1.
  EXPECT_EQ(run.rankOut[1],
            "Starting parallel likelihood computation process 2/2\n"
            "end likelihood computation process 2/2\n"
            "Sending data (proc 1)... done\n");
  EXPECT_EQ(run.err, "");

  RunResult alone = estimate(dir, 1, {"-f", "0.5", "-s", "0.5"});
  EXPECT_NE(alone.out.find("Gathering data from 0 proc... done\nTotal log-likelihood="),
            std::string::npos);
}

TEST(VelquornMpi, LongSeriesStayFinite) {
  // 25 years, beyond what fixed 10^5 factors per year can carry (they overflow from about 21).
  ScratchDir dir;
  std::string observations, surveys;
  for (int t = 0; t < 25; ++t) {
    // Patch 0 is seen every year, while patches 1 and 2 take turns, so the series needs both
    // losses and new occupations. Cells on the edge of the grid can therefore be impossible.
    observations += t % 3 == 0 ? "1 1 0\n" : "1 0 1\n";
    surveys += "1 1 1\n";
  }
  write_file(dir.file("input.txt"), observations);
  write_file(dir.file("J.txt"), surveys);
  RunResult run = estimate(dir, 2, {"-s", "0.25", "-m", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Minus infinity is a valid result for an impossible cell; NaN and plus infinity, the marks of a
  // lost scale, are not.
  for (const auto& row : read_table(dir.file("loglik.txt")))
    for (double value : row) EXPECT_TRUE(std::isfinite(value) || value == -INFINITY) << value;
  // e = 0.5, c = 0.5 is well inside the range where these data are possible.
  EXPECT_TRUE(std::isfinite(read_table(dir.file("loglik.txt"))[2][2]));
  EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
}

TEST(VelquornMpi, ImpossibleCountsAreWarnedAbout) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1 4\n-1 0\n");
  write_file(dir.file("J.txt"), "2 3\n2 -2\n");
  RunResult run = estimate(dir, 2, {"-f", "0.5", "-s", "0.5"});
  ASSERT_EQ(run.status, 0);
  // The -1 in year 1 of input.txt gets no warning of its own: each file is reported once, at its
  // first bad cell. The exact comparison also shows that the second process does not repeat the
  // warnings.
  EXPECT_EQ(run.err,
            "VELQUORN_MPI: warning: input.txt: year 0, patch 1 (numbered from 0): 4 detections in "
            "3 surveys cannot happen (a negative count, or more detections than surveys); computed "
            "as given\n"
            "VELQUORN_MPI: warning: J.txt: year 1, patch 1 (numbered from 0): 0 detections in -2 "
            "surveys cannot happen (a negative survey count); computed as given\n");
}

TEST(VelquornMpi, ATableThatIsMinusInfinityEverywhereIsExplained) {
  // The shared start of both warnings. Its first 12 characters are the program name VELQUORN_MPI,
  // which the second case cuts off with substr(12) to put its own name in front, so a change to
  // the name must change that offset too.
  const std::string all =
      "VELQUORN_MPI: warning: loglik.txt: every cell is -inf: the data are "
      "impossible at every (e, c) of the grid; ";
  const struct {
    const char* program;
    const char* surveys;
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {"VELQUORN_MPI",
       "2\t2\t2\n2\t2\t2\n",
       {"-s", "0.5"},
       all + "input.txt: year 0, patch 0 (numbered from 0) was found occupied in 1 of 2 surveys, "
             "which a detection probability of 1 cannot give, since it never misses an occupied "
             "patch: give -f below 1 (the chance to detect an occupied patch in one survey)\n"},
      // Under e = 1 every patch is empty after year 0, so nothing can be found in year 1.
      {"VELQUORNA_MPI",
       "1\t1\t1\n1\t1\t1\n",
       {"-f", "0.5", "-l", "1", "-s", "0.1", "-o", "loglik.txt"},
       "VELQUORNA_MPI" + all.substr(12) +
           "at e=1, c=0.5 (the grid's middle cell) no occupancy state among the states the "
           "screening keeps (-t, -n) that the years before can reach explains the observations "
           "of year 1 (numbered from 0)\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), "1\t0\t1\n1\t1\t0\n");
    write_file(dir.file("J.txt"), c.surveys);
    RunResult run = run_mpi(2, c.program, c.args, dir.path());
    // A table without a finite cell is a warning and not an error: the run succeeds and the table
    // is still written.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.warning);
    for (const auto& row : read_table(dir.file("loglik.txt")))
      for (double value : row) EXPECT_EQ(value, -INFINITY);
  }
  // A table with one finite cell says nothing.
  ScratchDir dir;
  // The same observations with one survey each and -f 0.5: a miss is now possible, so cells such
  // as e = 0.5 are finite. The row at e = 1 stays impossible, yet that alone must not trigger the
  // warning.
  write_file(dir.file("input.txt"), "1\t0\t1\n1\t1\t0\n");
  write_file(dir.file("J.txt"), "1\t1\t1\n1\t1\t1\n");
  RunResult run = estimate(dir, 1, {"-f", "0.5", "-s", "0.5"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(VelquornMpi, RefusesUnusableInputOnEveryProcessAndKeepsTheOldTable) {
  // A null observations or surveys pointer means that the file is not written at all, which is how
  // the "cannot open" cases arise.
  struct Case {
    const char* observations;
    const char* surveys;
    std::vector<std::string> args;
    const char* message;
  };
  std::string tooMany;  // one patch more than the exact computation takes
  for (int k = 0; k < 31; ++k) tooMany += k == 0 ? "0" : " 0";
  tooMany += "\n";
  // Dropping the leading "0 " leaves 30 patches, which pass the limit on patches and reach the
  // memory check instead.
  const std::string thirty = tooMany.substr(2);  // more than any machine holds, twice over

  // The cases keep pointers into tooMany and thirty, so both strings must outlive the array
  // unchanged. The memory figures follow from 2^30 states: 30 table values and 4 vector values of
  // 8 bytes make 272 bytes per state, so 272 GiB per process and 544 GiB for two. The expected
  // text stops before the machine's own memory, which varies.
  const Case cases[] = {
      {nullptr, "1\n", {}, "input.txt: cannot open: No such file or directory"},
      {"1\n", nullptr, {}, "J.txt: cannot open: No such file or directory"},
      {"1 0\n0 1\n", "2 2 2\n", {}, "J.txt: holds 3 numbers, fewer than the 4 needed"},
      {"1 0\n0 one\n", "2 2 2 2\n", {}, "input.txt: line 2: 'one' is not a whole number"},
      {"1 0", "2 2", {}, "input.txt: has no complete line"},
      {"1\n", "1\n", {"-l", "0.5", "-u", "0.4"}, "the upper bound must not be below the lower one"},
      {"1\n", "1\n", {"-h", "0.5", "-v", "0.4"}, "the upper bound must not be below the lower one"},
      {tooMany.c_str(), tooMany.c_str(), {}, "input.txt: 31 patches are more than"},
      {thirty.c_str(),
       thirty.c_str(),
       {},
       "input.txt: 30 patches, the pressure table and 4 vectors over 1073741824 states: 544.0 GiB "
       "needed by 2 processes on this machine (272.0 GiB each), but it has "},
      {"1\n",
       "1\n",
       {"-o", "no/such/folder/loglik.txt"},
       "no/such/folder/loglik.txt: cannot create"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.observations) write_file(dir.file("input.txt"), c.observations);
    if (c.surveys) write_file(dir.file("J.txt"), c.surveys);
    write_file(dir.file("loglik.txt"), "earlier table\n");
    RunResult run = estimate(dir, 2, c.args);
    EXPECT_NE(run.status, 0) << c.message;
    const std::string line = "VELQUORN_MPI: error: ";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    // Equal first and last positions mean a single occurrence. Both would also be npos if the text
    // were absent, which the check before this one rules out.
    EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << "one message, not one per process";
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The refusal must come before any computing starts, not when the table is finally written;
    // this matters most for the output path that cannot be created.
    EXPECT_EQ(run.out.find("Starting parallel"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.file("loglik.txt")), "earlier table\n");
    // Expects the input files this case wrote plus the earlier loglik.txt: 3 files when both
    // inputs exist, 2 when one is left out.
    EXPECT_EQ(testing::list_dir(dir.path()).size(),
              (c.observations ? 1u : 0u) + (c.surveys ? 1u : 0u) + 1u)
        << "no temporary file left behind";
  }
}

TEST(VelquornMpi, OptionErrorsEndEveryProcess) {
  ScratchDir dir;
  write_one_patch(dir);
  RunResult missing = estimate(dir, 2, {"-f"});
  EXPECT_EQ(missing.status, 1);
  // Position 0 means that nothing may be printed ahead of this message.
  EXPECT_EQ(missing.err.find("Option -f requires an argument.\n"), 0u) << missing.err;
  RunResult unknown = estimate(dir, 2, {"-k"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Unknown option `-k'.\n"), std::string::npos) << unknown.err;
  // An unknown option must stop the program before it prints even its parameters.
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace velquorn

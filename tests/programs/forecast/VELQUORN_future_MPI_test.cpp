// End-to-end runs of VELQUORN_future_MPI under mpirun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forecast_options.hpp"
#include "forecast_run.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// The tests pass this name to run_mpi and run_single, and the in-process test puts it into
// CommandLine and RunContext. The expected messages spell the name out as text of their own, so
// changing it here alone would make those comparisons fail.
const char* kProgram = "VELQUORN_future_MPI";

// Extraction stops at the first token that is not a whole number, or at the end, and a trailing
// tab adds nothing: "0\t0\t0\t" gives {0, 0, 0}. A damaged file therefore gives a short tally
// rather than an error, which is why callers that need a given length check the size before they
// index.
std::vector<int> tally_of(const std::string& text) {
  std::vector<int> tally;
  std::istringstream in(text);
  int value;
  while (in >> value) tally.push_back(value);
  return tally;
}

// A table of R x C ones: its trapezoid sum is T = (R - 1)(C - 1), so every draw finds a cell.
std::string uniform_table(int R, int C, const char* end = "\n") {
  std::string text;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) text += j + 1 < C ? "1\t" : "1";
    // `end` closes each row and need not be a bare newline: with "\t\n" every row carries a
    // trailing tab, as in "1\t1\t\n" for C = 2.
    text += end;
  }
  return text;
}

// A table whose one non-zero cell, (row, column), is found by every draw.
std::string spike_table(int R, int C, int row, int column) {
  std::string text;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < C; ++j) {
      // The row index becomes e and the column index c, each times the grid step -u. So
      // spike_table(5, 5, 1, 2) with -u 0.25 fixes e = 0.25 and c = 0.5 for every replicate, and
      // the random choice of a cell has no effect on the parameters.
      text += i == row && j == column ? "100000" : "0";
      text += j + 1 < C ? "\t" : "\n";
    }
  }
  return text;
}

// The search resumes one character after the last hit, not after its end, so overlapping hits
// count separately: "aa" occurs twice in "aaa". The texts counted here cannot overlap themselves,
// so for them the result is the plain number of occurrences.
int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST(FutureProgram, ConsoleOnOneProcess) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t-1\n1\t-1\n");
  write_file(dir.file("posterior.txt"), "5\n");
  const RunResult run =
      run_mpi(1, kProgram, {"-n", "2", "-a", "3", "-p", "0.25", "--seed", "1"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The numbers follow from the inputs and the default distances. With -m 400 and patches 200
  // apart, neighbours weigh exp(-200/400) = 0.607; the matrix's last line is the outside source,
  // at distances 200 and 400, hence 0.607 and 0.368. The one unknown patch gives two possible
  // states, weighted by -p 0.25 as 0.75 and 0.25. The 1 x 1 table leaves (0, 0) as the only cell,
  // so both replicates print e = 0 and c = 0.
  const std::string expected =
      "------VELQUORN, beta MPI version -------\n"
      "-> the VELQUORN developers  <-\n"
      "3 years in the future\n"
      "Reading observations from file input.txt... tmax = 2\n"
      "Last occupancy survey:\n"
      "1.000000 -1.000000 \n"
      "\n done\n"
      "Number of habitat patches: 2\n"
      "Number of sampled years: 2\n"
      "Reading posterior distribution from file posterior.txt... 1X1 posterior distribution\n"
      "Migration matrix:\n"
      "0.000 0.607 \n"
      "0.607 0.000 \n"
      "0.607 0.368 \n"
      "npstates = 2\n"
      "Last occupancy survey:\n"
      "\t1 0 ; pr=0.750000\n"
      "\t1 1 ; pr=0.250000\n"
      "Starting parallel likelihood computation process 1/1\n"
      "e=0.000000,c=0.000000\n"
      "e=0.000000,c=0.000000\n"
      "end likelihood computation process 1/1\n"
      "Gathering data from 0 proc... Writing on file pext_future.txt... done\n"
      "Finished. It took  ";
  // The console ends with the elapsed time, which changes from run to run. The fixed text is
  // therefore compared as a prefix, and what follows it only by its form, a number with two
  // decimals and "min".
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(
      std::regex_match(run.out.substr(expected.size()), std::regex("[0-9]+\\.[0-9]{2} min\n")));
  // The whole of standard error is compared, so a further note or warning in this run would fail
  // the test, not just a changed seed line.
  EXPECT_EQ(run.err,
            "VELQUORN_future_MPI: run seed 1 (--seed 1 repeats this run on any number of "
            "processes)\n");
  // e = 0 and c = 0 from patch 0 occupied: never extinct.
  EXPECT_EQ(read_file(dir.file("pext_future.txt")), "0\t0\t0\t");
  // The exact listing, rather than a check that the output exists, also shows that the run leaves
  // no temporary file beside its inputs.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"input.txt", "pext_future.txt", "posterior.txt"}));
}

TEST(FutureProgram, TenReplicatesOnFourProcessesSplitFourTwoTwoTwo) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0\t0\n");
  write_file(dir.file("posterior.txt"), uniform_table(3, 3));
  // The final `true` goes with reading rankOut, the console of each process kept apart from the
  // merged one. The tests that look at rankOut, directly or through draws_in_order or console_of,
  // pass it.
  const RunResult run =
      run_mpi(4, kProgram, {"-n", "10", "-a", "4", "--seed", "5"}, dir.path(), true);
  ASSERT_EQ(run.status, 0) << run.err;
  // This has to stop the test on failure, because the loops below index rankOut by rank.
  ASSERT_EQ(run.rankOut.size(), 4u);
  // 10 = 4 x 2 + 2: every process gets two replicates and the root takes the remainder on top, so
  // 4, 2, 2, 2. The console prints one "e=" line per replicate, which makes the lines a count of
  // each process's share.
  const int expected[] = {4, 2, 2, 2};
  for (int rank = 0; rank < 4; ++rank)
    EXPECT_EQ(count_of(run.rankOut[rank], "e="), expected[rank]) << "rank " << rank;
  for (int rank = 1; rank < 4; ++rank)
    EXPECT_NE(run.rankOut[rank].find("Sending data (proc " + std::to_string(rank) + ")... done\n"),
              std::string::npos);
  // One "done" appears for each of the three sending processes, and the root starts on the output
  // file only after the last of them.
  EXPECT_NE(run.rankOut[0].find("Gathering data from 3 proc... done\ndone\ndone\nWriting on file"),
            std::string::npos);
  // Nothing occupied and no source: every replicate is extinct in every year, summed over ranks.
  EXPECT_EQ(read_file(dir.file("pext_future.txt")), "10\t10\t10\t10\t");
}

// The run function alone, in the test's own process without mpirun, writes the program's tally.
TEST(FutureProgram, TheRunInThisProcessWritesTheProgramsTally) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0.5\t0\n");
  write_file(dir.file("posterior.txt"), uniform_table(3, 3));
  const std::vector<std::string> args = {"-n", "30", "-a", "6", "--seed", "8", "-u", "0.1"};
  const RunResult program = run_mpi(1, kProgram, args, dir.path());
  ASSERT_EQ(program.status, 0) << program.err;
  std::vector<std::string> here = args;
  // The program found its files by their default names in the scratch folder, where it was
  // started. The call below runs in the test's own working directory, so the same files need full
  // paths. The output gets another name, or it would overwrite the tally it is compared with.
  here.insert(here.end(), {"-i", dir.file("input.txt"), "-q", dir.file("posterior.txt"), "-o",
                           dir.file("here.txt")});
  CommandLine line(kProgram, here);
  RunContext ctx;
  ctx.program = kProgram;
  std::fflush(stdout);
  EXPECT_EQ(run_forecast(ctx, parse_forecast_options(line.argc(), line.argv())), 0);
  std::fflush(stdout);
  EXPECT_EQ(read_file(dir.file("here.txt")), read_file(dir.file("pext_future.txt")));
}

// With no outside source an empty landscape stays empty, so a replicate extinct in one year counts
// in every later year too and the tally cannot fall. Extinct replicates are counted per year, not
// per first extinction.
TEST(FutureProgram, TallyNeverDecreasesWithoutSource) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\t0.5\t0.5\n0.6\t0.6\t0.6\t-1\n");
  write_file(dir.file("posterior.txt"), uniform_table(11, 11));
  const RunResult run =
      run_mpi(2, kProgram, {"-n", "300", "-a", "25", "-u", "0.1", "--seed", "8"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<int> tally = tally_of(read_file(dir.file("pext_future.txt")));
  ASSERT_EQ(tally.size(), 25u);
  for (std::size_t t = 1; t < tally.size(); ++t) EXPECT_LE(tally[t - 1], tally[t]) << "year " << t;
  // These two bounds keep the loop above from passing on a constant tally: some replicate must die
  // out by the last year, and not all of them in the first.
  EXPECT_GT(tally.back(), 0);
  EXPECT_LT(tally.front(), 300);
}

// rfind with start 0 can match only at the very beginning, so it is a prefix test. It keeps one
// line per replicate, in the order printed, and also takes lines that go on with "y=" instead of
// "c=", as the sigmoid model prints them.
std::vector<std::string> drawn_parameters(const std::string& out) {
  std::vector<std::string> lines;
  for (const auto& line : lines_of(out))
    if (line.rfind("e=", 0) == 0) lines.push_back(line);
  return lines;
}

// The first run gets no --seed and takes one from the clock. The test reads that seed from
// standard error and gives it to a second run, which must repeat the tally and each process's
// draws. This is what the printed hint promises the user.
TEST(FutureProgram, SeedRepeatsARunAndRanksDrawApart) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t0.5\t0.5\n");
  // With about ten thousand cells of equal weight, two processes have practically no chance of
  // drawing the same 25 cells in the same order. Equal lists below would therefore mean a shared
  // random stream, not a coincidence.
  write_file(dir.file("posterior.txt"), uniform_table(101, 101));
  const std::vector<std::string> args{"-n", "100", "-a", "10", "-S", "0.2"};
  const RunResult clocked = run_mpi(4, kProgram, args, dir.path(), true);
  ASSERT_EQ(clocked.status, 0) << clocked.err;
  const std::string first = read_file(dir.file("pext_future.txt"));
  std::smatch seed;
  // The back reference \1 demands that the seed in the "--seed" hint is the very number reported
  // as the run's seed; two different numbers would not match.
  ASSERT_TRUE(
      std::regex_search(clocked.err, seed, std::regex("run seed ([0-9]+) \\(--seed \\1 repeats")))
      << clocked.err;

  std::vector<std::string> seeded = args;
  // The match holds iterators into clocked.err, not a copy, so `clocked` must stay alive and
  // unchanged until str() has made the string here.
  seeded.insert(seeded.end(), {"--seed", seed[1].str()});
  const RunResult again = run_mpi(4, kProgram, seeded, dir.path(), true);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir.file("pext_future.txt")), first);
  for (int rank = 0; rank < 4; ++rank) {
    const auto drawn = drawn_parameters(again.rankOut[rank]);
    EXPECT_EQ(drawn.size(), 25u);
    EXPECT_EQ(drawn, drawn_parameters(clocked.rankOut[rank])) << "rank " << rank;
    // Comparing with the lower ranks only covers each pair of processes once.
    for (int other = 0; other < rank; ++other)
      EXPECT_NE(drawn, drawn_parameters(again.rankOut[other])) << rank << " repeats " << other;
  }
}

// The draws of a run, every rank's in rank order: the replicates in their order.
std::string draws_in_order(const RunResult& run) {
  // Joining the consoles by rank restores the serial order because each process takes one
  // contiguous block of replicates, with lower ranks holding earlier ones. It needs a run whose
  // consoles were kept apart; with an empty rankOut the result is empty, and two such results
  // would compare equal.
  std::string draws;
  for (const std::string& out : run.rankOut)
    for (const auto& line : drawn_parameters(out)) draws += line + "\n";
  return draws;
}

TEST(FutureProgram, OneSeedGivesOneTallyOnAnyNumberOfProcesses) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t-1\t0.8\t-1\n");
  // Weights from 0 to 4 alternate over the table: cell (0, 0) gets 0, cell (1, 0) gets 7 % 5 = 2,
  // cell (1, 1) gets 10 % 5 = 0. The draw must therefore skip empty cells and respect unequal
  // weights, which a uniform table would not show.
  std::string table;
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j < 11; ++j)
      table += std::to_string((i * 7 + j * 3) % 5) + (j < 10 ? "\t" : "\n");
  write_file(dir.file("posterior.txt"), table);
  // 301 divides by neither 2 nor 3, so the blocks are uneven (151 + 150, and 101 + 100 + 100). A
  // replicate whose random numbers depended on its process or on its place within the block would
  // change the results below.
  const std::vector<std::string> args{"-n",  "301", "-a",  "12",     "-u",
                                      "0.1", "-S",  "0.1", "--seed", "77"};
  std::string tally[3], draws[3];
  for (int processes = 1; processes <= 3; ++processes) {
    const RunResult run = run_mpi(processes, kProgram, args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    tally[processes - 1] = read_file(dir.file("pext_future.txt"));
    draws[processes - 1] = draws_in_order(run);
  }
  // The comparisons below would also hold for empty strings. This count shows that the serial run
  // printed one line for each of its 301 replicates, and the checks after it that the tally is not
  // a trivial one.
  EXPECT_EQ(std::count(draws[0].begin(), draws[0].end(), '\n'), 301);
  const std::vector<int> counts = tally_of(tally[0]);
  EXPECT_GT(counts.back(), 0);
  EXPECT_LT(counts.front(), 301);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(tally[k], tally[0]) << k + 1 << " processes";
    EXPECT_EQ(draws[k], draws[0]) << k + 1 << " processes";
  }
}

TEST(FutureProgram, PriorMattersOnlyForUnknownPatches) {
  ScratchDir known, unknown;
  write_file(known.file("input.txt"), "0.5\t0.2\t0.9\n");
  write_file(unknown.file("input.txt"), "0.5\t-1\t0.9\n");
  for (const ScratchDir* dir : {&known, &unknown})
    write_file(dir->file("posterior.txt"), uniform_table(6, 6));
  // The result joins the tally and the draws, so a change in either shows. Each call overwrites
  // the output file of the one before, which is why the text is read before returning.
  auto tally_for = [](const ScratchDir& dir, const char* prior) {
    const RunResult run =
        run_mpi(2, kProgram, {"-n", "200", "-a", "8", "-u", "0.2", "-p", prior, "--seed", "5"},
                dir.path(), true);
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot stand in a
    // lambda that returns a string.
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(dir.file("pext_future.txt")) + draws_in_order(run);
  };
  // With every patch surveyed in the last year, -p must not alter a single digit. That includes
  // the use of random numbers: a draw spent on the prior only for some values of -p would shift
  // all that follow. In the other folder one patch is unknown, and priors 0 and 1 start it empty
  // and occupied, so the results must differ.
  const std::string knownTally = tally_for(known, "0.5");
  EXPECT_EQ(tally_for(known, "0"), knownTally);
  EXPECT_EQ(tally_for(known, "1"), knownTally);
  EXPECT_NE(tally_for(unknown, "0"), tally_for(unknown, "1"));
}

TEST(FutureProgram, ATableNormalisedToOneDrawsLikeOneScaledToT) {
  // 5 x 9 cells, T = 32: whole numbers whose trapezoid sum is 32 exactly, and the same over 32.
  std::vector<std::vector<double>> w(5, std::vector<double>(9, 1.0));
  // The changes cancel in the trapezoid sum, where an edge cell counts half and an inner cell
  // fully: +2 for (1, 1), -1 for (2, 3), -1 for (3, 5), +1/2 for (0, 4) and -1/2 for (4, 4). The
  // sum stays 32, so the first table needs no rescaling.
  w[1][1] = 3, w[2][3] = 0, w[3][5] = 0, w[0][4] = 2, w[4][4] = 0;
  ScratchDir toT, toOne;
  for (const ScratchDir* dir : {&toT, &toOne}) {
    std::string table;
    char value[32];
    for (const auto& row : w)
      for (std::size_t j = 0; j < row.size(); ++j) {
        // Seventeen significant digits bring a double back exactly, and dividing by 32, a power of
        // two, is exact too. The two files therefore hold the same weights up to that factor, and
        // equal draws can be demanded rather than merely similar ones.
        std::snprintf(value, sizeof value, "%.17g%s", dir == &toT ? row[j] : row[j] / 32,
                      j + 1 < row.size() ? "\t" : "\n");
        table += value;
      }
    write_file(dir->file("posterior.txt"), table);
    write_file(dir->file("input.txt"), "0.6\t0.6\t0.6\n");
  }
  const std::vector<std::string> args{"-n", "400", "-a", "6", "-u", "0.1", "--seed", "12"};
  const RunResult a = run_mpi(2, kProgram, args, toT.path(), true);
  const RunResult b = run_mpi(2, kProgram, args, toOne.path(), true);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(draws_in_order(a), draws_in_order(b));
  EXPECT_EQ(read_file(toT.file("pext_future.txt")), read_file(toOne.file("pext_future.txt")));
  // No draw took a cell of weight 0.
  EXPECT_EQ(count_of(draws_in_order(a), "e=0.200000,c=0.300000\n"), 0);
  EXPECT_EQ(count_of(draws_in_order(a), "e=0.400000,c=0.400000\n"), 0);
  // The table that already sums to T gives no note, and the one summing to 1 gives exactly one
  // although two processes read it. Rescaling is announced but does not stop the run.
  EXPECT_EQ(count_of(a.err, "note:"), 0) << a.err;
  EXPECT_EQ(count_of(b.err,
                     "VELQUORN_future_MPI: note: posterior.txt: the trapezoid sum of the weights "
                     "is 1, not (R - 1)(C - 1) = 32 for its 5 x 9 cells"),
            1)
      << b.err;
}

TEST(FutureProgram, ClockSeedsTakenAtOnceDiffer) {
  ScratchDir first, second;
  for (const ScratchDir* dir : {&first, &second}) {
    write_file(dir->file("input.txt"), "1\t1\n");
    write_file(dir->file("posterior.txt"), "1\t1\n1\t1\n");
  }
  RunResult runs[2];
  // The two runs overlap in time so that their clock seeds are taken as close together as
  // possible; a seed made from whole seconds alone would usually repeat. Each thread writes its
  // own element of `runs`, and the join comes before either is read, so no lock is needed.
  std::thread other([&] { runs[1] = run_single(kProgram, {"-n", "1", "-a", "1"}, second.path()); });
  runs[0] = run_single(kProgram, {"-n", "1", "-a", "1"}, first.path());
  other.join();
  std::string seeds[2];
  for (int k = 0; k < 2; ++k) {
    std::smatch seed;
    ASSERT_TRUE(std::regex_search(runs[k].err, seed, std::regex("run seed ([0-9]+) ")))
        << runs[k].err;
    // The assignment copies the digits into a string of its own, as `seed` ends with this pass of
    // the loop.
    seeds[k] = seed[1];
  }
  EXPECT_NE(seeds[0], seeds[1]);
}

TEST(FutureProgram, TrailingTabsInTheTableChangeNothing) {
  ScratchDir plain, tabbed;
  for (const ScratchDir* dir : {&plain, &tabbed}) {
    write_file(dir->file("input.txt"), "0.8\t0.3\n");
    write_file(dir->file("posterior.txt"), uniform_table(6, 6, dir == &tabbed ? "\t\n" : "\n"));
  }
  const std::vector<std::string> args{"-n", "40", "-a", "6", "-u", "0.2", "--seed", "99"};
  const RunResult a = run_mpi(2, kProgram, args, plain.path());
  const RunResult b = run_mpi(2, kProgram, args, tabbed.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // A trailing tab read as one more value would make the table 6X7, so the size is checked as well
  // as the tally.
  EXPECT_NE(b.out.find("6X6 posterior distribution\n"), std::string::npos);
  EXPECT_EQ(read_file(plain.file("pext_future.txt")), read_file(tabbed.file("pext_future.txt")));
}

// The first line at which two consoles differ, with both versions, for a readable failure.
std::string first_difference(const std::string& got, const std::string& expected) {
  // Lines are numbered from 1, and a console that ends early shows "(none)" for its missing lines.
  // Equal texts give an empty string. The last case is for texts that split into the same lines
  // yet differ, for instance in a final newline.
  const std::vector<std::string> a = lines_of(got), b = lines_of(expected);
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k)
    if (k >= a.size() || k >= b.size() || a[k] != b[k])
      return "line " + std::to_string(k + 1) + ": `" + (k < a.size() ? a[k] : "(none)") +
             "', expected `" + (k < b.size() ? b[k] : "(none)") + "'";
  return got == expected ? "" : "the same lines, but not the same text";
}

// mpirun reads each process's console 4 KiB at a time, and on a busy machine the console it merges
// can splice a line of one process with another's; the consoles it keeps apart with
// --output-filename (which run_mpi reads) hold every line whole. So an 8-patch forecast with far
// more lines on each process than a pipe holds prints, on each of 3 processes, its own set-up
// lines, then its block of the serial run's replicate lines, in order, then its closing lines;
// and --help says how to keep the consoles whole.
TEST(FutureProgram, EachProcessesConsoleKeepsEveryLineWhole) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0\t1\t1\t0\t1\t0\t1\n0.5\t1\t0\t1\t1\t0\t1\t1\n");
  write_file(dir.file("posterior.txt"), uniform_table(11, 11));
  const std::vector<std::string> args = {"-n", "20000", "-a", "10", "-u", "0.1", "--seed", "3"};
  const RunResult serial = run_mpi(1, kProgram, args, dir.path());
  ASSERT_EQ(serial.status, 0) << serial.err;
  const std::string tally = read_file(dir.file("pext_future.txt"));
  const RunResult run = run_mpi(3, kProgram, args, dir.path(), true);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.rankOut.size(), 3u);
  EXPECT_EQ(read_file(dir.file("pext_future.txt")), tally);

  const std::string start = "Starting parallel likelihood computation process ";
  const std::size_t at = serial.out.find(start);
  ASSERT_NE(at, std::string::npos) << serial.out;
  // Everything the serial run prints before its start line is also what the root of a parallel run
  // must print. The other processes print only two set-up lines, as written below; npstates is 1
  // there because the last survey holds no unknown patch.
  const std::string setUp = serial.out.substr(0, at);
  std::vector<std::string> replicates;
  // The pattern covers the whole line, with six decimals for both values, so a replicate line
  // broken or joined with another in the serial console stops the test before that console serves
  // as the reference.
  const std::regex replicateLine("e=[01]\\.[0-9]{6},c=[01]\\.[0-9]{6}");
  for (const std::string& line : lines_of(serial.out))
    if (line.rfind("e=", 0) == 0) {
      ASSERT_TRUE(std::regex_match(line, replicateLine)) << line;
      replicates.push_back(line + "\n");
    }
  ASSERT_EQ(replicates.size(), 20000u);

  // 20000 = 3 x 6666 + 2: the first process takes the remainder with the first block.
  const std::size_t first[] = {0, 6668, 13334, 20000};
  // Process `rank` owns the replicates from first[rank] up to, but not including, first[rank + 1]:
  // the second process prints numbers 6668 to 13333, which makes 6666 lines. The extra entry 20000
  // closes the last block.
  for (int rank = 0; rank < 3; ++rank) {
    const std::string process = std::to_string(rank + 1) + "/3\n";
    std::string expected = (rank == 0 ? setUp : "tmax = 2\nnpstates = 1\n") + start + process;
    for (std::size_t k = first[rank]; k < first[rank + 1]; ++k) expected += replicates[k];
    expected += "end likelihood computation process " + process;
    expected += rank == 0 ? "Gathering data from 2 proc... done\ndone\n"
                            "Writing on file pext_future.txt... done\nFinished. It took  "
                          : "Sending data (proc " + std::to_string(rank) + ")... done\n";
    const std::string& console = run.rankOut[rank];
    const std::string head = console.substr(0, expected.size());
    // The texts are thousands of lines long. Comparing them inside EXPECT_TRUE keeps them out of
    // the failure report, and first_difference adds only the one line that matters.
    EXPECT_TRUE(head == expected) << "rank " << rank << ", " << first_difference(head, expected);
    // The root still has its elapsed time to print after the expected text. The other processes
    // must end exactly there, so equal sizes show that nothing follows.
    if (rank == 0)
      EXPECT_TRUE(
          std::regex_match(console.substr(expected.size()), std::regex("[0-9]+\\.[0-9]{2} min\n")));
    else
      EXPECT_EQ(console.size(), expected.size()) << "rank " << rank;
  }

  const RunResult help = run_single(kProgram, {"--help"}, dir.path());
  EXPECT_NE(help.out.find("mpirun --output-filename DIR keeps the console of\neach process whole"),
            std::string::npos)
      << help.out;
}

// The exact probability that no patch is occupied at the end of each year: a Markov chain over
// the 2^N occupancy vectors, each year summed over every vector of survivors. The chain starts
// from every vector weighted by the last survey, an unknown patch (-1) occupied with `prior`.
std::vector<double> exact_extinction(const std::vector<double>& last, double prior,
                                     const std::vector<std::vector<double>>& W,
                                     const std::vector<double>& source, double e, double c,
                                     double D, double S, int years) {
  // Each occupancy vector is the number x whose bit k is set when patch k is occupied; with three
  // patches, x = 5 means patches 0 and 2. The work per year grows with the triple loop over old
  // state, survivors and new state, which limits this to a handful of patches.
  const int N = static_cast<int>(last.size());
  const int states = 1 << N;
  auto has = [](int vector, int patch) { return (vector >> patch) & 1; };
  std::vector<double> p(states, 0.0);
  for (int x = 0; x < states; ++x) {
    double weight = 1.0;
    for (int k = 0; k < N; ++k) {
      // The test for -1 comes before the clamp, which would otherwise turn an unknown patch into
      // an empty one. For the survey {-1, 0.4, -1} and prior 0.7, the empty vector starts with 0.3
      // x 0.6 x 0.3 = 0.054. The weights of all vectors add up to 1.
      const double q = last[k] == -1 ? prior : std::min(std::max(last[k], 0.0), 1.0);
      weight *= has(x, k) ? q : 1.0 - q;
    }
    p[x] = weight;
  }
  // The yearly extinction probability of an occupied patch, capped at 1 for e above D. With e =
  // 0.6 and D = 1.5 it is 0.4.
  const double pe = std::min(e / D, 1.0);
  std::vector<double> result;
  for (int year = 0; year < years; ++year) {
    std::vector<double> next(states, 0.0);
    for (int x = 0; x < states; ++x) {
      if (p[x] == 0) continue;
      for (int s = 0; s < states; ++s) {
        if ((s & ~x) != 0) continue;  // only occupied patches survive
        double ps = p[x];
        // Patches empty in x contribute no factor, as there is nothing to survive. With patches 0
        // and 1 occupied and only patch 0 surviving, the factor is 0.6 x 0.4 = 0.24.
        for (int k = 0; k < N; ++k)
          if (has(x, k)) ps *= has(s, k) ? 1.0 - pe : pe;
        // Each patch that did not survive is colonised independently.
        std::vector<double> g(N);
        // Colonisers come from the survivors s, not from the year's starting state x, so
        // extinction acts before colonisation. With the test's values and patch 0 as the only
        // survivor, patch 1 has a pressure of 0.465 x 0.4 + 0.607 x 1.5 = 1.096, and times c = 0.2
        // this gives g = 0.219. The cap at 1 keeps g a probability under high pressure.
        for (int i = 0; i < N; ++i) {
          double pressure = source[i] * S;
          for (int j = 0; j < N; ++j)
            if (j != i && has(s, j)) pressure += W[j][i] * D;
          g[i] = std::min(pressure * c, 1.0);
        }
        // Survivors are still occupied at the end of the year, so y must contain s. A patch lost
        // this year may be colonised again in the same year, which is why x places no limit on y.
        for (int y = 0; y < states; ++y) {
          if ((s & ~y) != 0) continue;
          double py = ps;
          for (int i = 0; i < N; ++i)
            if (!has(s, i)) py *= has(y, i) ? g[i] : 1.0 - g[i];
          // Different survivor sets can lead to the same y, so the contributions are added.
          next[y] += py;
        }
      }
    }
    p = next;
    // Vector 0 is the landscape without any occupied patch. With an outside source it can be
    // refilled, so this is the chance of being empty at the end of that year, not of ever having
    // been empty.
    result.push_back(p[0]);
  }
  return result;
}

TEST(FutureProgram, MatchesTheExactExtinctionProbabilities) {
  // Two patches of unknown state, occupied at the start with -p 0.7.
  const std::vector<double> last{-1.0, 0.4, -1.0};
  const double alpha = 1.0 / 300.0, d = 150.0, s = 80.0;
  std::vector<std::vector<double>> W(3, std::vector<double>(3, 0.0));
  std::vector<double> source(3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      if (i != j) W[i][j] = std::exp(-alpha * std::abs(i - j) * d);
    source[i] = std::exp(-alpha * (i * d + s));
  }
  // Cell (6, 2) with u = 0.1: e = 0.6, c = 0.2; D = 1.5 and S = 0.4.
  const int years = 8, n = 20000;
  const std::vector<double> exact =
      exact_extinction(last, 0.7, W, source, 0.6, 0.2, 1.5, 0.4, years);

  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t1\t1\n-1\t0.4\t-1\n");
  write_file(dir.file("posterior.txt"), spike_table(11, 11, 6, 2));
  // Both process counts use the same seed and are held against the exact chain, not against each
  // other.
  for (int processes : {1, 4}) {
    const RunResult run = run_mpi(processes, kProgram, {"-n",     std::to_string(n),
                                                        "-a",     std::to_string(years),
                                                        "-m",     "300",
                                                        "-d",     "150",
                                                        "-s",     "80",
                                                        "-S",     "0.4",
                                                        "-D",     "1.5",
                                                        "-u",     "0.1",
                                                        "-p",     "0.7",
                                                        "--seed", "2024"},
                                  dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    // All n replicates must report the one cell that carries weight. The exact chain is computed
    // for that single (e, c), so a stray draw would make the comparison below meaningless.
    int drawn = 0;
    for (const auto& out : run.rankOut) drawn += count_of(out, "e=0.600000,c=0.200000\n");
    EXPECT_EQ(drawn, n);
    const std::vector<int> tally = tally_of(read_file(dir.file("pext_future.txt")));
    ASSERT_EQ(tally.size(), static_cast<std::size_t>(years));
    for (int t = 0; t < years; ++t) {
      const double p = exact[t];
      ASSERT_GT(p, 0.01);  // a case where the comparison means something
      ASSERT_LT(p, 0.99);
      // The tolerance is five standard errors of a proportion: for p = 0.5 and n = 20000 that is 5
      // x 0.00354 = 0.018. It shrinks as p nears 0 or 1.
      EXPECT_NEAR(static_cast<double>(tally[t]) / n, p, 5 * std::sqrt(p * (1 - p) / n))
          << "year " << t + 1 << " on " << processes << " processes";
    }
  }
}

TEST(FutureProgram, RefusesUnusableInputOnEveryProcess) {
  const struct {
    const char* name;
    const char* input;
    const char* posterior;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"ragged table",
       "1\t1\n",
       "1\t1\n1\n",
       {},
       "posterior.txt: line 2: holds 1 value where line 1 holds 2"},
      {"log-likelihood table",
       "1\t1\n",
       "-inf\t-3.5\t\n-2\t-1\t\n",
       {},
       "posterior.txt: line 1: '-inf' is not a weight: the file looks like a log-likelihood table"},
      {"negative weight", "1\t1\n", "1\t2\n-3\t4\n", {}, "posterior.txt: line 2: '-3' is negative"},
      {"weights all 0", "1\t1\n", "0\t0\n0\t0\n", {}, "posterior.txt: holds no positive weight"},
      {"text in the table", "1\t1\n", "1\tx\n", {}, "posterior.txt: line 1: 'x' is not a number"},
      {"observations without newline", "1\t1", "1\n", {}, "input.txt: has no complete line"},
      {"last survey without newline",
       "1\t1\n0.5\t0.5",
       "1\n",
       {},
       "input.txt: line 2: holds values but does not end with a newline"},
      {"missing observations", nullptr, "1\n", {}, "input.txt: cannot open"},
      {"missing table", "1\t1\n", nullptr, {}, "posterior.txt: cannot open"},
      {"unwritable output",
       "1\t1\n",
       "1\n",
       {"-o", "no/such/folder/out.txt"},
       "no/such/folder/out.txt: cannot create the output file"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // A null pointer in the table means that the file is not created at all, which differs from an
    // empty file and gives the "cannot open" cases.
    if (c.input) write_file(dir.file("input.txt"), c.input);
    if (c.posterior) write_file(dir.file("posterior.txt"), c.posterior);
    // Later options win, so a case's own options override these.
    std::vector<std::string> args{"-n", "3", "-a", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Every process stops: shown on two processes for a refusal that every rank meets and for one
    // that only the root meets (it alone creates the output file).
    const bool both = c.input == nullptr || (!c.args.empty() && c.args[0] == "-o");
    const RunResult run =
        both ? run_mpi(2, kProgram, args, dir.path()) : run_single(kProgram, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.name;
    // The message must appear exactly once, also in the cases run on two processes: a refused
    // input is reported by one process for all. The next check rules out a second error of another
    // kind.
    EXPECT_EQ(count_of(run.err, c.message), 1) << c.name << ": " << run.err;
    EXPECT_EQ(count_of(run.err, "error:"), 1) << c.name << ": " << run.err;
    // The folder must hold just the inputs that this case created, so a refusal may leave neither
    // a finished nor a partial output file.
    EXPECT_EQ(list_dir(dir.path()).size(), (c.input ? 1u : 0u) + (c.posterior ? 1u : 0u))
        << c.name << ": an output file was left";
  }
}

TEST(FutureProgram, OptionErrorsOnEveryProcess) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "Unknown option `--bogus'.\n"},
      {{"--bogus=3"}, "Unknown option `--bogus'.\n"},
      {{"-z"}, "Unknown option `-z'.\n"},
      {{"-n"}, "Option -n requires an argument.\n"},
      {{"--seed"}, "Option --seed requires an argument.\n"},
      {{"--seed", "12x"}, "Option --seed needs a whole number from 0 to 4294967295, not `12x'.\n"},
      {{"--seed=-1"}, "Option --seed needs a whole number from 0 to 4294967295, not `-1'.\n"},
  };
  // The folder stays without any input file. As the whole of standard error must equal the
  // option's message, this also shows that the command line is judged before a file is opened.
  ScratchDir dir;
  for (const auto& c : cases) {
    const RunResult run = run_single(kProgram, c.args, dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, c.message);
  }
  // Every process parses the command line and says so.
  const RunResult two = run_mpi(2, kProgram, {"-n", "4", "--bogus"}, dir.path());
  // Unlike a refused input file, an option error is found by each process on its own, so two
  // processes print it twice.
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(count_of(two.err, "Unknown option `--bogus'.\n"), 2) << two.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The fit's draws instead of a posterior table.
const char* kHeader = "chain,draw,e,c,f,m,p,loglik\n";

// Standard output of rank 0 without the replicates' lines.
std::string console_of(const RunResult& run) {
  // It reads rankOut[0], so the run must have kept the consoles apart. Each kept line gets its
  // newline back, which makes the results of two runs comparable as text.
  std::string console;
  for (const std::string& line : lines_of(run.rankOut[0]))
    if (line.rfind("e=", 0) != 0) console += line + "\n";
  return console;
}

// Two routes to the same parameters must agree exactly: a table with weight in one cell, and a
// draws file of six equal rows in two chains. Identical tallies mean that taking a row leaves the
// rest of a replicate's random numbers as taking a cell does.
TEST(FutureDraws, OneDrawRepeatedForecastsAsATableOnItsCellOnTheFitsLandscape) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t-1\t0.8\t1\n1\t0\t-1\t0.4\n");
  // The one cell e = 0.25, c = 0.5 at -u 0.25, at the forecast's -m 400, and the fit's -d 100
  // (not the forecast's default 200).
  write_file(dir.file("posterior.txt"), "0\t0\t0\n0\t0\t7\n0\t0\t0\n");
  std::string draws = std::string("# landscape: -d 100\n") + kHeader;
  for (int k = 0; k < 6; ++k)
    draws += (k < 3 ? "1," : "2,") + std::to_string(k % 3 + 1) + ",0.25,0.5,0.7,400,0.3,-12.5\n";
  write_file(dir.file("draws.csv"), draws);
  const std::vector<std::string> common{"-n", "120", "-a", "15", "-S", "0.3", "--seed", "41"};

  std::vector<std::string> table = common;
  // The table run must be told -d 100, while the draws run gets it from the landscape line of its
  // file and receives neither -d nor -u.
  table.insert(table.end(), {"-u", "0.25", "-d", "100", "-o", "table.txt"});
  const RunResult walked = run_mpi(1, kProgram, table, dir.path(), true);
  ASSERT_EQ(walked.status, 0) << walked.err;
  const std::string tally = read_file(dir.file("table.txt"));
  // A tally of zeros alone, or one that starts with all 120 replicates extinct, would be matched
  // by many wrong forecasts. These two checks make sure that the reference says something.
  ASSERT_NE(tally.find_first_not_of("0\t"), std::string::npos) << "no replicate went extinct";
  ASSERT_NE(tally.find("120\t"), 0u) << "every replicate went extinct at once";
  std::string console = console_of(walked);
  const std::string tableLine =
      "Reading posterior distribution from file posterior.txt... 3X3 posterior distribution\n";
  ASSERT_NE(console.find(tableLine), std::string::npos);
  // The line about reading the table has no counterpart in the draws run and is cut out. The text
  // is then cut before the output file's name and the elapsed time, which differ between the runs.
  console.erase(console.find(tableLine), tableLine.size());
  console = console.substr(0, console.find("Writing on file"));

  std::vector<std::string> fromDraws = common;
  fromDraws.insert(fromDraws.end(), {"--posterior-draws", "draws.csv"});
  for (int processes : {1, 2, 4}) {
    const RunResult run = run_mpi(processes, kProgram, fromDraws, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.file("pext_future.txt")), tally) << processes << " processes";
    EXPECT_EQ(draws_in_order(run), draws_in_order(walked)) << processes << " processes";
    if (processes == 1) {
      const std::string drawsConsole = console_of(run);
      EXPECT_EQ(drawsConsole.substr(0, drawsConsole.find("Writing on file")), console);
      EXPECT_EQ(count_of(run.err,
                         "VELQUORN_future_MPI: 6 posterior draws from draws.csv, the "
                         "patches as in the fit: -d 100\n"),
                1)
          << run.err;
    }
  }
}

TEST(FutureDraws, EachReplicateTakesARowOfTheFileTheSameOnAnyProcessCount) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0.5\t-1\n");
  write_file(dir.file("draws.csv"), std::string("# landscape: -d 150\n") + kHeader +
                                        "1,1,0.125,0.25,0.5,100,0.5,-3\n"
                                        "2,1,0.375,0.75,0.5,900,0.5,-3\n"
                                        "3,1,0.625,0.5,0.5,2500,0.5,-3\n");
  const std::vector<std::string> args{
      "-n", "90", "-a", "8", "--seed", "3", "--posterior-draws", "draws.csv"};
  std::string drawn[3], tally[3];
  for (int processes : {1, 2, 4}) {
    // Maps the process counts 1, 2 and 4 to the slots 0, 1 and 2, so slot 0 holds the serial run
    // that the others are compared with.
    const int k = processes == 4 ? 2 : processes - 1;
    const RunResult run = run_mpi(processes, kProgram, args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    drawn[k] = draws_in_order(run);
    tally[k] = read_file(dir.file("pext_future.txt"));
    // The three rows have m = 100, 900 and 2500, so there is no single migration matrix to print.
    // The console leaves it out, and one note says why.
    EXPECT_EQ(count_of(run.err, "the draws' m differ"), 1) << run.err;
    EXPECT_EQ(run.rankOut[0].find("Migration matrix:"), std::string::npos);
  }
  const std::vector<std::string> lines = lines_of(drawn[0]);
  EXPECT_EQ(lines.size(), 90u);
  const std::set<std::string> rows{"e=0.125000,c=0.250000", "e=0.375000,c=0.750000",
                                   "e=0.625000,c=0.500000"};
  // Equal sets show both that no line came from outside the file and that each of the three rows
  // was used; 90 even draws would miss one of them with a chance of about 4 in 10^16. The values
  // are multiples of 1/8, so six decimals print them exactly.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), rows);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(drawn[k], drawn[0]);
    EXPECT_EQ(tally[k], tally[0]);
  }
}

TEST(FutureDraws, RefusesWhatContradictsTheDraws) {
  const std::string good =
      std::string("# landscape: -d 100\n") + kHeader + "1,1,0.25,0.5,0.7,400,0.3,-12.5\n";
  const struct {
    std::vector<std::string> args;
    std::string draws;
    const char* message;
  } cases[] = {
      {{"-d", "50"},
       good,
       "error: draws.csv was fitted with -d 100, but -d 50 was given: leave -d out to use the "
       "fit's own\n"},
      {{"--coordinates", "points.csv"},
       good,
       "error: draws.csv was fitted with -d 100, but --coordinates points.csv was given: leave "
       "--coordinates out to use the fit's own\n"},
      {{"-d", "100"},
       std::string("# landscape: --coordinates points.csv\n") + kHeader +
           "1,1,0.25,0.5,0.7,400,0.3,-12.5\n",
       "error: draws.csv was fitted with --coordinates points.csv, but -d 100 was given: leave -d "
       "out to use the fit's own\n"},
      {{"-q", "posterior.txt"},
       good,
       "Options --posterior-draws and -q cannot go together: each replicate takes its (e, c) from "
       "the fit's draws or from a posterior table, not both.\n"},
      {{"-m", "400"},
       good,
       "Options --posterior-draws and -m cannot go together: each replicate takes m from its draw "
       "of the fit.\n"},
      {{"-u", "0.1"},
       good,
       "Options --posterior-draws and -u cannot go together: -u is the grid step of a posterior "
       "table, and the draws give (e, c) themselves.\n"},
      {{},
       std::string("# landscape: -d 100\nchain,draw,e,c,f,m,loglik\n"),
       "error: draws.csv: line 2: the header is not \"chain,draw,e,c,f,m,p,loglik\" but "
       "\"chain,draw,e,c,f,m,loglik\"\n"},
      {{},
       std::string("# landscape: -d x\n") + kHeader + "1,1,0.25,0.5,0.7,400,0.3,-12.5\n",
       "error: draws.csv: line 1: the landscape '-d x' is neither \"-d D\" (D 0 or more) nor "
       "\"--coordinates FILE\"\n"},
      {{"-s", "0"},
       std::string("# landscape: -d 100\n") + kHeader + "1,1,0.25,0.5,0.7,400,0.3,-1\n" +
           "1,2,0.25,0.5,0.7,0,0.3,-1\n",
       "error: draws.csv: chain 1, draw 2 has m = 0 (isolated patches), which cannot go with -s 0: "
       "the dispersal weight exp(-distance / m) is undefined for m = 0 at distance 0\n"},
  };
  // All four files are written for every case, so a refusal cannot stem from a missing file, and
  // finding four afterwards means that no output was added.
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), "1\t0\n");
    write_file(dir.file("posterior.txt"), "1\n");
    write_file(dir.file("points.csv"), "0,0\n100,0\n");
    write_file(dir.file("draws.csv"), c.draws);
    std::vector<std::string> args{"-n", "3", "-a", "2", "--posterior-draws", "draws.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_mpi(2, kProgram, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    // The message is searched for and not counted, because the table mixes refused files with
    // option errors, which every process may print.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(dir.path()).size(), 4u) << c.message << ": an output file was left";
  }
}

// The model's further terms.

// A draws file of format 2 recording the further terms `keys` ("# key = value" lines).
std::string draws_with_terms(const std::string& keys, const std::string& rows) {
  // Fixed lines come first, then the caller's terms, the column header and the rows. The patch
  // count is fixed at 3, so the observations used with it need three columns. Empty `rows` leave a
  // file that ends with the column header.
  return "# format = 2\n# program = VELQUORN_fit\n# landscape = -d 150\n# patches = 3\n"
         "# years = 4\n# -i = input.txt\n# -J = J.txt\n# free = e c\n"
         "# first-year prior = every patch\n" +
         keys + kHeader + rows;
}

// The same terms appear as options in the table run of the next test and must be kept in step with
// them. The geometric mean is that of the areas 1, 2 and 0.5 written there: their product is 1,
// and so is its cube root.
const char* kRecordedTerms =
    "# areas = areas.txt\n# area geometric mean = 1\n# x = 0.5\n# b = 1\n"
    "# colonisation = exponential\n# g = 0.02\n# order = simultaneous\n# rescue = 1\n";

// A table run with the terms given and a run of the fit's draws that record them give one tally
// and one sequence of draws, on 1, 2 and 4 processes; the sigmoid's y is echoed as y.
TEST(FutureTerms, TheDrawsTermsAreTheFitsOnAnyNumberOfProcesses) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0.5\t-1\n");
  write_file(dir.file("posterior.txt"), spike_table(5, 5, 1, 2));  // e = 0.25, c = 0.5
  // The draws record plain "areas.txt", which exists only inside this subfolder, while the program
  // starts one level up. The run succeeds only if the recorded name is looked up beside the draws
  // file.
  std::filesystem::create_directory(dir.file("fit"));
  write_file(dir.file("fit/areas.txt"), "1\n2\n0.5\n");
  write_file(dir.file("fit/draws.csv"), draws_with_terms(kRecordedTerms,
                                                         "1,1,0.25,0.5,0.7,400,0.3,-12.5\n"
                                                         "1,2,0.25,0.5,0.7,400,0.3,-12.5\n"));
  // These options go to both kinds of run: -S and -D belong to the forecast and are not among the
  // recorded terms.
  const std::vector<std::string> common{"-n",  "150", "-a",  "12",     "-S",
                                        "0.3", "-D",  "1.2", "--seed", "8"};
  std::vector<std::string> table = common;
  table.insert(table.end(), {"-u",
                             "0.25",
                             "-d",
                             "150",
                             "--areas",
                             "fit/areas.txt",
                             "-x",
                             "0.5",
                             "-b",
                             "1",
                             "--colonisation",
                             "exponential",
                             "-g",
                             "0.02",
                             "--order",
                             "simultaneous",
                             "--rescue",
                             "1",
                             "-o",
                             "table.txt"});
  std::vector<std::string> drawn = common;
  drawn.insert(drawn.end(), {"--posterior-draws", "fit/draws.csv"});
  const std::string modelLine =
      "VELQUORN_future_MPI: model: areas relative to their geometric mean 1, x = 0.5, b = 1; "
      "exponential colonisation, from outside g = 0.02; simultaneous order with rescue\n";
  std::string tally, draws;
  for (int processes : {1, 2, 4}) {
    const RunResult walked = run_mpi(processes, kProgram, table, dir.path(), true);
    ASSERT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ(count_of(walked.err, modelLine), 1) << walked.err;
    const RunResult fromDraws = run_mpi(processes, kProgram, drawn, dir.path(), true);
    ASSERT_EQ(fromDraws.status, 0) << fromDraws.err;
    EXPECT_EQ(count_of(fromDraws.err, modelLine), 1) << fromDraws.err;
    // The first pass, on one process, sets the reference for all later comparisons, so 1 must stay
    // first in the list of process counts.
    if (processes == 1) {
      tally = read_file(dir.file("table.txt"));
      draws = draws_in_order(walked);
      ASSERT_NE(tally.find_first_not_of("0\t"), std::string::npos) << "no replicate went extinct";
      ASSERT_NE(tally.find("150\t"), 0u) << "every replicate went extinct at once";
    }
    EXPECT_EQ(read_file(dir.file("table.txt")), tally) << processes << " processes";
    EXPECT_EQ(read_file(dir.file("pext_future.txt")), tally) << processes << " processes";
    EXPECT_EQ(draws_in_order(walked), draws) << processes << " processes";
    EXPECT_EQ(draws_in_order(fromDraws), draws) << processes << " processes";
  }
  EXPECT_EQ(count_of(draws, "e=0.250000,c=0.500000\n"), 150);

  // A free x varies from draw to draw: the replicates follow each draw's own, not the header's.
  std::string freeX = draws_with_terms(kRecordedTerms, "");
  // The 13 characters are the whole line "# free = e c\n" with its newline. The file was built
  // without rows, so replacing its column header in the next statement can supply the new header
  // and the rows together.
  freeX.replace(freeX.find("# free = e c\n"), 13, "# free = e c x\n");
  freeX.replace(freeX.find(kHeader), std::string(kHeader).size(),
                "chain,draw,e,c,f,m,p,x,loglik\n1,1,0.25,0.5,0.7,400,0.3,0.9,-12.5\n"
                "1,2,0.25,0.5,0.7,400,0.3,0.9,-12.5\n");
  write_file(dir.file("fit/free.csv"), freeX);
  std::vector<std::string> freeDrawn = common;
  freeDrawn.insert(freeDrawn.end(), {"--posterior-draws", "fit/free.csv"});
  ASSERT_EQ(run_mpi(2, kProgram, freeDrawn, dir.path()).status, 0);
  // The next runs write new files, so this tally is read now. `tally` still holds the result for x
  // = 0.5 from the loop above.
  const std::string freeTally = read_file(dir.file("pext_future.txt"));
  std::vector<std::string> otherX = table;
  // Replaces the value that follows "-x" in a copy of the options, so nothing but x differs from
  // the first table run.
  otherX[std::find(otherX.begin(), otherX.end(), "-x") - otherX.begin() + 1] = "0.9";
  ASSERT_EQ(run_mpi(2, kProgram, otherX, dir.path()).status, 0);
  EXPECT_EQ(freeTally, read_file(dir.file("table.txt")));
  // The header still records x = 0.5 while the rows say 0.9. Agreement with the table run at 0.9
  // and a tally other than that for 0.5 together show that the rows decide.
  EXPECT_NE(freeTally, tally);

  // The later options override the earlier ones in the same list. Under the sigmoid the table's
  // second axis is y, so the same cell is now reported as y = 0.5.
  table.insert(table.end(),
               {"--colonisation", "sigmoid", "--order", "sequential", "--rescue", "0"});
  const RunResult sigmoid = run_mpi(2, kProgram, table, dir.path(), true);
  ASSERT_EQ(sigmoid.status, 0) << sigmoid.err;
  EXPECT_EQ(count_of(draws_in_order(sigmoid), "e=0.250000,y=0.500000\n"), 150);
}

TEST(FutureTerms, RefusesContradictionsAndUnusableTerms) {
  const std::string row = "1,1,0.25,0.5,0.7,400,0.3,-12.5\n";
  const struct {
    std::vector<std::string> args;
    std::string draws;  // empty: the posterior table
    const char* message;
  } cases[] = {
      {{"--colonisation", "linear"},
       draws_with_terms(kRecordedTerms, row),
       "VELQUORN_future_MPI: error: draws.csv records --colonisation exponential, but "
       "--colonisation linear was given: leave --colonisation out to use the recorded model\n"},
      {{"-x", "0.7"},
       draws_with_terms(kRecordedTerms, row),
       "VELQUORN_future_MPI: error: draws.csv records -x 0.5, but -x 0.7 was given: leave -x out "
       "to use the recorded model\n"},
      {{"--areas", "areas.txt"},
       draws_with_terms("", row),
       "VELQUORN_future_MPI: error: draws.csv records no areas, but --areas areas.txt was given: "
       "leave --areas out to use the recorded model\n"},
      {{},
       draws_with_terms("# colonisation = sigmoid\n", "1,1,0.25,0,0.7,400,0.3,-12.5\n"),
       "VELQUORN_future_MPI: error: draws.csv: chain 1, draw 1 has c = 0, but with "
       "--colonisation sigmoid the draws' c is y, which must be above 0\n"},
      {{"--colonisation", "sigmoid"},
       "",
       "VELQUORN_future_MPI: error: posterior.txt: line 2: the first column, y = 0, holds a "
       "positive weight, but --colonisation sigmoid needs y above 0\n"},
      {{"--areas", "short.txt"},
       "",
       "VELQUORN_future_MPI: error: short.txt: holds the values of 2 patches, not of the 3 "
       "patches of input.txt: give one line per patch, in order\n"},
      {{"-x", "1"}, "", "Option -x needs --areas: without areas every patch has the area 1.\n"},
      {{"--detection-by-year", "0.5"},
       "",
       "Option --detection-by-year has no use in the forecast: its replicates follow the true "
       "occupancy, which no survey detects.\n"},
  };
  // The common files are valid where a case does not aim at them: areas.txt has one line for each
  // of the three patches, while short.txt has two. The posterior table has weight at y = 0 in its
  // second line, which the linear model accepts and the sigmoid does not.
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), "1\t0.5\t-1\n");
    write_file(dir.file("posterior.txt"), "0\t0\n1\t1\n");
    write_file(dir.file("areas.txt"), "1\n2\n0.5\n");
    write_file(dir.file("short.txt"), "1\n2\n");
    std::vector<std::string> args{"-n", "3", "-a", "2"};
    // Empty `draws` mean a run on the posterior table. Otherwise the draws file is added, which is
    // why the number of files expected at the end is 5 instead of 4.
    if (!c.draws.empty()) {
      write_file(dir.file("draws.csv"), c.draws);
      args.insert(args.end(), {"--posterior-draws", "draws.csv"});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_mpi(2, kProgram, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    // Every process stops; the root alone says why, but an option error every process says.
    EXPECT_GE(count_of(run.err, c.message), 1) << run.err;
    EXPECT_EQ(list_dir(dir.path()).size(), c.draws.empty() ? 4u : 5u)
        << c.message << ": an output file was left";
  }
}

}  // namespace
}  // namespace velquorn::testing

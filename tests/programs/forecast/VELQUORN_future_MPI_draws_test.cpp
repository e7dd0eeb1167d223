// End-to-end runs of VELQUORN_future_MPI with the fit's draws instead of a posterior table.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn::testing {
namespace {

const char* kProgram = "VELQUORN_future_MPI";
const char* kHeader = "chain,draw,e,c,f,m,p,loglik\n";

// The replicates' "e=...,c=..." lines, every rank's in rank order: the replicates in their order.
std::string drawn_in_order(const RunResult& run) {
  // Joining by rank number gives the order of a one-process run, provided each rank takes a
  // consecutive run of replicates.
  std::string drawn;
  for (const std::string& out : run.rankOut)
    for (const std::string& line : lines_of(out))
      if (line.rfind("e=", 0) == 0) drawn += line + "\n";
  return drawn;
}

// Standard output of rank 0 without the replicates' lines.
std::string console_of(const RunResult& run) {
  std::string console;
  for (const std::string& line : lines_of(run.rankOut[0]))
    if (line.rfind("e=", 0) != 0) console += line + "\n";
  return console;
}

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

TEST(FutureDraws, OneDrawRepeatedForecastsAsATableOnItsCellOnTheFitsLandscape) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.5\t-1\t0.8\t1\n1\t0\t-1\t0.4\n");
  // The one cell e = 0.25, c = 0.5 at -u 0.25, at the forecast's -m 400, and the fit's -d 100
  // (not the forecast's default 200).
  write_file(dir.file("posterior.txt"), "0\t0\t0\n0\t0\t7\n0\t0\t0\n");
  // Five equal rows over two chains: whichever row a replicate takes, it gets e = 0.25, c = 0.5
  // and m = 400, so the choice of row cannot show in the results.
  std::string draws = std::string("# landscape: -d 100\n") + kHeader;
  for (int k = 1; k <= 5; ++k)
    draws += (k <= 3 ? "1," : "2,") + std::to_string(k) + ",0.25,0.5,0.7,400,0.3,-12.5\n";
  write_file(dir.file("draws.csv"), draws);
  const std::vector<std::string> common{"-n", "120", "-a", "15", "-S", "0.3", "--seed", "41"};

  std::vector<std::string> table = common;
  // Row 1, column 2 at a step of 0.25 is e = 0.25, c = 0.5, the values in the draws. The table
  // says nothing of the landscape, so -d is given here, and the separate output name keeps this
  // tally apart from those of the runs on draws.
  table.insert(table.end(), {"-u", "0.25", "-d", "100", "-o", "table.txt"});
  const RunResult walked = run_mpi(1, kProgram, table, dir.path(), true);
  ASSERT_EQ(walked.status, 0) << walked.err;
  const std::string tally = read_file(dir.file("table.txt"));
  // A tally of zeros throughout, or of 120 from the first year, would agree between very different
  // forecasts, so both are ruled out before anything is compared.
  ASSERT_NE(tally.find_first_not_of("0\t"), std::string::npos) << "no replicate went extinct";
  ASSERT_NE(tally.find("120\t"), 0u) << "every replicate went extinct at once";
  std::string console = console_of(walked);
  const std::string tableLine =
      "Reading posterior distribution from file posterior.txt... 3X3 posterior distribution\n";
  ASSERT_NE(console.find(tableLine), std::string::npos);
  // A run on draws reads no table and does not print this line. What is left, the migration matrix
  // included, has to match to the letter.
  console.erase(console.find(tableLine), tableLine.size());
  // The two consoles part here: the output files have different names, and the run time follows.
  console = console.substr(0, console.find("Writing on file"));

  std::vector<std::string> fromDraws = common;
  fromDraws.insert(fromDraws.end(), {"--posterior-draws", "draws.csv"});
  for (int processes : {1, 2, 4}) {
    const RunResult run = run_mpi(processes, kProgram, fromDraws, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir.file("pext_future.txt")), tally) << processes << " processes";
    EXPECT_EQ(drawn_in_order(run), drawn_in_order(walked)) << processes << " processes";
    // The console names the number of processes and of senders, so it is compared with the
    // one-process run on one process alone.
    if (processes == 1) {
      const std::string drawsConsole = console_of(run);
      EXPECT_EQ(drawsConsole.substr(0, drawsConsole.find("Writing on file")), console);
      EXPECT_EQ(count_of(run.err,
                         "VELQUORN_future_MPI: 5 posterior draws from draws.csv, the "
                         "patches as in the fit: -d 100\n"),
                1)
          << run.err;
    }
  }
}

TEST(FutureDraws, EachReplicateTakesARowOfTheFileTheSameOnAnyProcessCount) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t0.5\t-1\n");
  // The rows differ in e and c, so a printed line tells which row was taken, and in m, so no
  // single migration matrix fits them all. The values of e and c print exactly in six decimals.
  write_file(dir.file("draws.csv"), std::string("# landscape: -d 150\n") + kHeader +
                                        "1,1,0.125,0.25,0.5,100,0.5,-3\n"
                                        "1,2,0.375,0.75,0.5,900,0.5,-3\n"
                                        "2,1,0.625,0.5,0.5,2500,0.5,-3\n");
  const std::vector<std::string> args{
      "-n", "90", "-a", "8", "--seed", "3", "--posterior-draws", "draws.csv"};
  std::string drawn[3], tally[3];
  for (int processes : {1, 2, 4}) {
    // Maps 1, 2 and 4 processes to the slots 0, 1 and 2.
    const int k = processes == 4 ? 2 : processes - 1;
    const RunResult run = run_mpi(processes, kProgram, args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    drawn[k] = drawn_in_order(run);
    tally[k] = read_file(dir.file("pext_future.txt"));
    // The note has to appear once for the run, not once for each process.
    EXPECT_EQ(count_of(run.err, "the draws' m differ"), 1) << run.err;
    EXPECT_EQ(run.rankOut[0].find("Migration matrix:"), std::string::npos);
  }
  const std::vector<std::string> lines = lines_of(drawn[0]);
  EXPECT_EQ(lines.size(), 90u);
  const std::set<std::string> rows{"e=0.125000,c=0.250000", "e=0.375000,c=0.750000",
                                   "e=0.625000,c=0.500000"};
  // Equal sets say two things: no replicate took values from outside the file or mixed two rows,
  // and each row was taken at least once.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), rows);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(drawn[k], drawn[0]);
    EXPECT_EQ(tally[k], tally[0]);
  }
}

TEST(FutureDraws, RefusesWhatContradictsTheDraws) {
  const std::string good =
      std::string("# landscape: -d 100\n") + kHeader + "1,1,0.25,0.5,0.7,400,0.3,-12.5\n";
  // The options are added to a valid command line and the text becomes draws.csv. Where options
  // clash, the file itself is well formed, so the refusal must come from the option. In the last
  // case the first row is usable and the second is not, so a check of the first row alone would
  // miss it.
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
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.file("input.txt"), "1\t0\n");
    // This table and the coordinates below are written for each case, so that no refusal can be
    // put down to a file that is not there.
    write_file(dir.file("posterior.txt"), "1\n");
    write_file(dir.file("points.csv"), "0,0\n100,0\n");
    write_file(dir.file("draws.csv"), c.draws);
    std::vector<std::string> args{"-n", "3", "-a", "2", "--posterior-draws", "draws.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = run_mpi(2, kProgram, args, dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    // Searched for and not compared whole, since mpirun and the other process may write to
    // standard error as well.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The four files are the inputs written above. A fifth would mean that the output was created
    // before the refusal.
    EXPECT_EQ(list_dir(dir.path()).size(), 4u) << c.message << ": an output file was left";
  }
}

}  // namespace
}  // namespace velquorn::testing

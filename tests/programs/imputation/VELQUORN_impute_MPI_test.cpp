/*
 * Runs the imputation program on small survey sets and compares its console, standard error, exit
 * status and files with expected text. A test writes its data through Inputs, starts the program
 * with run_mpi or calls run_imputation directly, then reads the tables back whole or cut into
 * fields. Expected values come from fixed tables, from a one-process run that larger runs must
 * repeat, or from an average computed in the test. The fixed tables hold only for kObservations
 * and kSurveys under kArgs, so changing one of these three calls for new tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "imputation_options.hpp"
#include "imputation_setup.hpp"
#include "occupancy_smoother.hpp"
#include "state_space.hpp"
#include "survey_fixture.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

const char kProgram[] = "VELQUORN_impute_MPI";

// Three patches over three years; patch 2 is not surveyed in year 1.
const char kObservations[] = "1\t0\t2\n0\t1\t0\n2\t0\t0\n";
// Surveys per year (row) and patch (column), laid out like the detections above. A 0 means no
// survey, so that cell carries no information and the console shows it as 0/0=-1, not as an
// absence.
const char kSurveys[] = "2 2 2\n2 2 0\n2 2 2\n";
// f is the chance that one survey detects an occupied patch. In year 0, patch 1 is missed twice,
// which has probability 0.4 * 0.4 = 0.16 if occupied and 1 if vacant, so its entry in the tables
// is 0.16 / 1.16 = 0.13793.
const std::vector<std::string> kArgs = {"-f", "0.6", "-e", "0.2", "-c", "0.5"};

// The filter's values for these data (checked against the sum over hidden paths in
// occupancy_filter_test.cpp, case three_patches_partial_detection).
const char kCounts[] =
    "0.00000\t0.00000\t0.86207\t0.13793\n"
    "0.00000\t0.01130\t0.35926\t0.62943\n"
    "0.00000\t0.26450\t0.34961\t0.38589\n";
// One row per year and one column per patch, where kCounts has a column for each number of
// occupied patches from 0 to 3. The two must agree: for year 2 the patches add up to 2.12139, and
// so does 0.26450 + 2 * 0.34961 + 3 * 0.38589.
const char kPatches[] =
    "1.00000\t0.13793\t1.00000\n"
    "0.67899\t1.00000\t0.93914\n"
    "1.00000\t0.60819\t0.51320\n";

// The root's console of a run on one process with the default output names, up to the time.
std::string root_console() {
  // The matrix entries follow from exp(-0.0025 * distance) with patches 100 apart in a row:
  // exp(-0.25) = 0.779 for neighbours and exp(-0.5) = 0.607 for the two ends. Three patches give
  // 2^3 = 8 states. The text stops right after the time label, so callers must put that label back
  // on what without_time returns.
  return "Reading observations from file input.txt... done\n"
         "Number of habitat patches: 3\n"
         "Number of sampled years: 3\n"
         "Reading survey number from file J.txt... done\n"
         "Dispersal matrix:\n"
         "0.000 0.779 0.607 \n"
         "0.779 0.000 0.779 \n"
         "0.607 0.779 0.000 \n"
         "Input occupancy data:\n"
         "Year 0: 1/2=1\t0/2=0\t2/2=1\t\n"
         "Year 1: 0/2=0\t1/2=1\t0/0=-1\t\n"
         "Year 2: 2/2=1\t0/2=0\t0/2=0\t\n"
         "Number of possible states per year:\n"
         "Year 0: 8\n"
         "Year 1: 8\n"
         "Year 2: 8\n"
         "Number of states to compute: 8\n"
         "Starting parallel likelihood computation process 1/1\n"
         "end likelihood computation process 1/1\n"
         "Writing output in file posterior.txt... Writing output in file posterior_patches.txt... "
         "done\n Total running time: ";
}

// The console up to the running time, which may differ between runs.
std::string without_time(const std::string& out) {
  // The last occurrence of the label is the cut. If the label is absent, rfind gives npos and the
  // whole text is returned.
  return out.substr(0, out.rfind(" Total running time: "));
}

// Checks the part that without_time cuts off: the value varies, but its form, minutes with two
// decimals, does not.
void expect_closing_line(const std::string& out) {
  EXPECT_TRUE(std::regex_search(out, std::regex(" Total running time: [0-9]+\\.[0-9]{2} min\n$")))
      << out;
}

// The search resumes one character after the start of a match, so overlapping occurrences count
// too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A scratch directory holding the two input files under the names the program reads by default, so
// tests need no -i or -J. Each run that writes tables gets its own Inputs, which keeps one run's
// output from being taken for another's.
struct Inputs {
  ScratchDir dir;
  explicit Inputs(const std::string& observations = kObservations,
                  const std::string& surveys = kSurveys) {
    write_file(dir.file("input.txt"), observations);
    write_file(dir.file("J.txt"), surveys);
  }
};

TEST(ImputeProgram, WritesBothTablesAndTheConsoleInOrder) {
  Inputs in;
  RunResult run = run_mpi(1, kProgram, kArgs, in.dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // root_console ends with the time label, so the label is put back after the cut and both sides
  // end at the same point.
  EXPECT_EQ(without_time(run.out) + " Total running time: ", root_console());
  expect_closing_line(run.out);
  EXPECT_EQ(read_file(in.dir.file("posterior.txt")), kCounts);
  EXPECT_EQ(read_file(in.dir.file("posterior_patches.txt")), kPatches);
  // Comparing the whole listing also shows that the run leaves no extra file behind. The expected
  // names are in byte order, with the capital J first.
  EXPECT_EQ(
      list_dir(in.dir.path()),
      (std::vector<std::string>{"J.txt", "input.txt", "posterior.txt", "posterior_patches.txt"}));
}

// The run function alone, in the test's own process without mpirun.
TEST(ImputeProgram, TheRunInThisProcessWritesBothTables) {
  Inputs in;
  std::vector<std::string> args = kArgs;
  // Nothing here changes into the scratch directory, so each file is named by its path there.
  // Output names other than the defaults show that -o and -q are obeyed; -q takes the last branch
  // of the conditional.
  for (const char* option : {"-i", "-J", "-o", "-q"})
    args.insert(args.end(), {option, in.dir.file(std::string(option) == "-i"   ? "input.txt"
                                                 : std::string(option) == "-J" ? "J.txt"
                                                 : std::string(option) == "-o" ? "counts.txt"
                                                                               : "patches.txt")});
  CommandLine line("VELQUORN_impute_MPI", args);
  RunContext ctx;
  ctx.program = "VELQUORN_impute_MPI";
  // Lets out whatever the test has buffered before the run starts to print in the same process.
  std::fflush(stdout);
  EXPECT_EQ(run_imputation(ctx, parse_imputation_options(line.argc(), line.argv())), 0);
  EXPECT_EQ(read_file(in.dir.file("counts.txt")), kCounts);
  EXPECT_EQ(read_file(in.dir.file("patches.txt")), kPatches);
}

TEST(ImputeProgram, FourProcessesWriteWhatOneWritesAndEachPrintsItsLines) {
  // Patch 1 is not surveyed in year 0, so the prior -p enters.
  const char surveys[] = "2 0 2\n2 2 0\n2 2 2\n";
  // Two directories with equal contents, because both runs write the same file names and the files
  // are compared afterwards.
  Inputs one(kObservations, surveys), four(kObservations, surveys);
  const std::vector<std::string> args = {"-f", "0.6", "-e", "0.35",       "-c", "0.9",
                                         "-p", "0.3", "-o", "counts.txt", "-q", "patches.txt"};
  RunResult single = run_mpi(1, kProgram, args, one.dir.path());
  // The last argument goes with rankOut, which holds the output of each rank separately. Merged
  // output could not be compared line by line, since ranks print in no fixed order.
  RunResult parallel = run_mpi(4, kProgram, args, four.dir.path(), true);
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  for (const char* name : {"counts.txt", "patches.txt"})
    EXPECT_EQ(read_file(four.dir.file(name)), read_file(one.dir.file(name))) << name;
  EXPECT_NE(read_file(one.dir.file("counts.txt")), kCounts) << "the prior has an effect";

  ASSERT_EQ(parallel.rankOut.size(), 4u);
  std::string root = without_time(single.out);
  // The expected root console is the single run's with the process total changed in the lines that
  // start and end the computation. The search starts over from the beginning each time and still
  // ends, because a replaced " 1/4\n" no longer matches.
  for (std::size_t at; (at = root.find(" 1/1\n")) != std::string::npos;)
    root.replace(at, 5, " 1/4\n");
  EXPECT_EQ(without_time(parallel.rankOut[0]), root);
  expect_closing_line(parallel.rankOut[0]);
  // Ranks count from 0 but the console counts from 1, so rank 3 prints 4/4. Ranks other than the
  // root print these two lines and nothing else.
  for (int rank = 1; rank < 4; ++rank) {
    const std::string k = std::to_string(rank + 1);
    EXPECT_EQ(parallel.rankOut[rank], "Starting parallel likelihood computation process " + k +
                                          "/4\nend likelihood computation process " + k + "/4\n");
  }
}

// An option whose value is missing, as -e at the end of the line, gets the same message as an
// unknown one, and an unprintable character is shown by its hexadecimal code.
TEST(ImputeProgram, OptionErrorsAreAllUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c :
       {Case{{"-Q"}, "Unknown option `-Q'.\n"}, Case{{"-f", "0.5", "-e"}, "Unknown option `-e'.\n"},
        Case{{"-\x01"}, "Unknown option character `\\x1'.\n"}}) {
    Inputs in;
    RunResult run = run_mpi(2, kProgram, c.args, in.dir.path());
    EXPECT_EQ(run.status, 1);
    // Empty output shows that the options are refused before any input is read, since reading
    // announces itself on the console.
    EXPECT_EQ(run.out, "");
    // Every process reports it; the launcher's own notes may follow.
    EXPECT_EQ(run.err.substr(0, 2 * c.message.size()), c.message + c.message) << run.err;
    // The comparison above fixes how standard error begins; this count adds that neither process
    // reports the error a second time further on.
    EXPECT_EQ(count_of(run.err, c.message), 2u) << run.err;
    EXPECT_FALSE(file_exists(in.dir.file("posterior.txt")));
  }
}

// Splits a table into rows of tab-separated fields. A tab at the end of a line yields one more,
// empty field, so the tests that check a row's size also check that no such tab was written.
std::vector<std::vector<std::string>> fields_of(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(table)) {
    rows.emplace_back();
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      rows.back().push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    // What follows the last tab is a field too; for a line without tabs it is the whole line, so a
    // row has at least one field.
    rows.back().push_back(line.substr(start));
  }
  return rows;
}

TEST(ImputeProgram, ThirtyYearSeriesGivesFiniteProbabilities) {
  // Certain detection: every year's likelihood is 1 for the state seen, so fixed scale factors
  // would leave the double range after about twenty years.
  const char* years[] = {"1\t0\t1\n", "1\t1\t0\n", "0\t1\t1\n", "0\t1\t0\n", "1\t1\t0\n"};
  std::string observations, surveys;
  // The five-year pattern repeats six times. With one survey per patch and year, each digit is a
  // plain seen or not seen.
  for (int t = 0; t < 30; ++t) {
    observations += years[t % 5];
    surveys += "1 1 1\n";
  }
  Inputs in(observations, surveys);
  // -f is left out and detection is then certain: the warning expected in the next test reports
  // f=1 for a run without -f.
  RunResult run = run_mpi(1, kProgram, {"-e", "0.2", "-c", "0.8"}, in.dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto counts = fields_of(read_file(in.dir.file("posterior.txt")));
  const auto patches = fields_of(read_file(in.dir.file("posterior_patches.txt")));
  ASSERT_EQ(counts.size(), 30u);
  ASSERT_EQ(patches.size(), 30u);
  for (int t = 0; t < 30; ++t) {
    // The data fix every year's state: two occupied patches, then three, ... as observed.
    ASSERT_EQ(counts[t].size(), 4u);
    ASSERT_EQ(patches[t].size(), 3u);
    // Digits and tabs alternate in the row text, so the digit of patch l stands at index 2 * l.
    const std::string seen = years[t % 5];
    // The occupied count picks the one column that must hold 1.00000. In year 3 the row is 0, 1,
    // 0, so the count is 1 and column 1 holds it.
    const int occupied = static_cast<int>(std::count(seen.begin(), seen.end(), '1'));
    for (int n = 0; n < 4; ++n)
      EXPECT_EQ(counts[t][n], n == occupied ? "1.00000" : "0.00000") << "year " << t;
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(patches[t][l], seen[2 * l] == '1' ? "1.00000" : "0.00000") << "year " << t;
  }
}

// An impossible year is no failure of the program: it still ends with status 0 and writes complete
// tables. Year 0 keeps its values because it is explained by its own surveys; year 2 is nan
// although patch 0 is seen again, because the filter carries year 1 forward.
TEST(ImputeProgram, YearsWithoutDefinedValuesGiveNaNFromThereOnAndAWarning) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  const std::vector<Case> cases = {
      // No extinction and certain detection: patch 0, seen in year 0, cannot be missed in year 1.
      {{"-e", "0", "-c", "0"},
       "VELQUORN_impute_MPI: warning: no occupancy state explains the observations of year 1 "
       "(numbered from 0) under e=0, c=0, f=1; both tables hold nan from that year on\n"},
  };
  for (const Case& c : cases) {
    Inputs in("1\t0\n0\t0\n1\t0\n", "1 1\n1 1\n1 1\n");
    RunResult run = run_mpi(2, kProgram, c.args, in.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // An exact comparison with two processes, so a second warning from the other rank would fail
    // here.
    EXPECT_EQ(run.err, c.warning) << "one warning, from the root";
    const auto counts = fields_of(read_file(in.dir.file("posterior.txt")));
    const auto patches = fields_of(read_file(in.dir.file("posterior_patches.txt")));
    ASSERT_EQ(counts.size(), 3u);
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(counts[0], (std::vector<std::string>{"0.00000", "1.00000", "0.00000"}));
    EXPECT_EQ(patches[0], (std::vector<std::string>{"1.00000", "0.00000"}));
    for (int t = 1; t < 3; ++t) {
      // Searching for nan inside the field also accepts "-nan", as printf may write the sign.
      for (const auto& field : counts[t]) EXPECT_NE(field.find("nan"), std::string::npos) << t;
      for (const auto& field : patches[t]) EXPECT_NE(field.find("nan"), std::string::npos) << t;
    }
  }
}

// Covers a missing file, too few numbers, a field that is no number, an empty file and an output
// that cannot be created. In the second case 3 years of 3 patches need 9 survey numbers and the
// file gives 5.
TEST(ImputeProgram, UnusableInputEndsEveryProcessWithoutTables) {
  struct Case {
    std::string observations, surveys;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kObservations, kSurveys, {"-i", "missing.txt"}, "missing.txt: cannot open"},
      {kObservations, "2 2 2\n2 2\n", {}, "J.txt: holds 5 numbers, fewer than the 9"},
      {"1\t0\t2\n0\tx\t0\n", kSurveys, {}, "input.txt: line 2: 'x' is not a whole number"},
      {"", kSurveys, {}, "input.txt: has no complete line"},
      {kObservations,
       kSurveys,
       {"-q", "no/such/folder/p.txt"},
       "no/such/folder/p.txt: cannot create"},
  };
  for (const Case& c : cases) {
    Inputs in(c.observations, c.surveys);
    // An earlier result under the default output name. A failing run must leave it as it was, even
    // when the other table, given by -q, is the one that cannot be created.
    write_file(in.dir.file("posterior.txt"), "earlier table\n");
    RunResult run = run_mpi(2, kProgram, c.args, in.dir.path());
    EXPECT_NE(run.status, 0) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(count_of(run.err, ": error: "), 1u) << "one message, from the lowest failing process";
    // The failure must come before the computation starts, so no time is spent on tables that
    // could not be written.
    EXPECT_EQ(run.out.find("Starting parallel"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(in.dir.file("posterior.txt")), "earlier table\n") << c.message;
    EXPECT_EQ(list_dir(in.dir.path()),
              (std::vector<std::string>{"J.txt", "input.txt", "posterior.txt"}))
        << c.message;
  }
}

// Given all the surveys, for the data and parameters of kArgs (checked against the sums over
// hidden paths in occupancy_smoother_test.cpp); the last year is the filtered one.
const char kSmoothedPatches[] =
    "1.00000\t0.19286\t1.00000\n"
    "0.83191\t1.00000\t0.84918\n"
    "1.00000\t0.60819\t0.51320\n";
// Year 2 equals the filtered row because no later surveys exist to change it. In year 0 patches 0
// and 2 were seen, so the chance of three occupied patches, 0.19286, is that of patch 1 alone; the
// filter gave 0.13793.
const char kSmoothedCounts[] =
    "0.00000\t0.00000\t0.80714\t0.19286\n"
    "0.00000\t0.00840\t0.30212\t0.68948\n"
    "0.00000\t0.26450\t0.34961\t0.38589\n";

// Holds no --seed, so a test can either append one or leave the choice to the program.
const std::vector<std::string> kAllYearsArgs = {
    "--smoothed",  "smoothed.txt", "--smoothed-counts", "smoothed_counts.txt", "--history",
    "history.txt", "--draws",      "draws.txt",         "--draw-count",        "40"};

// Takes args by value, so the shared constants stay unchanged. Options appended here override
// earlier ones of the same name: kGridArgs with "--step", "0.1" added runs with step 0.1.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ImputeProgram, WritesTheTablesGivenAllSurveysTheHistoryAndDraws) {
  Inputs in;
  RunResult run =
      run_mpi(1, kProgram, with(with(kArgs, kAllYearsArgs), {"--seed", "99"}), in.dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The console of the program is unchanged; the log-probability goes to standard error.
  EXPECT_EQ(without_time(run.out) + " Total running time: ", root_console());
  // The two logarithms differ by ln P(surveys), here -11.23985828 + 1.466103382 = -9.773754898.
  // The best history thus holds exp(-1.466) or about 23% of the probability.
  EXPECT_EQ(run.err,
            "VELQUORN_impute_MPI: most probable history: ln P(history and surveys) = "
            "-11.23985828, ln P(history | surveys) = -1.466103382\n");
  EXPECT_EQ(read_file(in.dir.file("posterior.txt")), kCounts);
  EXPECT_EQ(read_file(in.dir.file("posterior_patches.txt")), kPatches);
  EXPECT_EQ(read_file(in.dir.file("smoothed.txt")), kSmoothedPatches);
  EXPECT_EQ(read_file(in.dir.file("smoothed_counts.txt")), kSmoothedCounts);
  EXPECT_EQ(read_file(in.dir.file("history.txt")), "1\t0\t1\n1\t1\t1\n1\t1\t1\n");

  // One line per draw and year, in order, with the patches as 0 or 1; every draw agrees with
  // the detections (a detected patch is occupied).
  const auto draws = fields_of(read_file(in.dir.file("draws.txt")));
  ASSERT_EQ(draws.size(), 40u * 3u);
  // The detections of kObservations reduced to seen or not seen, by year and patch. They must be
  // changed together.
  const int detected[3][3] = {{1, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  for (std::size_t line = 0; line < draws.size(); ++line) {
    ASSERT_EQ(draws[line].size(), 5u) << line;
    EXPECT_EQ(draws[line][0], std::to_string(line / 3 + 1));
    EXPECT_EQ(draws[line][1], std::to_string(line % 3));
    for (int l = 0; l < 3; ++l) {
      EXPECT_TRUE(draws[line][2 + l] == "0" || draws[line][2 + l] == "1");
      // Patches without a detection are not checked against a value, since with f = 0.6 an
      // occupied patch can be missed and draws may differ there.
      if (detected[line % 3][l]) {
        EXPECT_EQ(draws[line][2 + l], "1") << line;
      }
    }
  }
}

TEST(ImputeProgram, AllYearsFilesAreTheSameOnOneTwoAndFourProcesses) {
  // Without --seed the seed comes from the clock and is printed; with it, any process count
  // repeats the draws.
  Inputs first;
  // This run supplies both the seed and the files that the later runs must repeat.
  RunResult clock = run_mpi(1, kProgram, with(kArgs, kAllYearsArgs), first.dir.path());
  ASSERT_EQ(clock.status, 0) << clock.err;
  // The match holds iterators into clock.err, so clock must stay alive and unchanged for as long
  // as seed[1] is used.
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(
      clock.err, seed,
      std::regex("VELQUORN_impute_MPI: seed ([0-9]+) \\(--seed \\1 repeats these draws\\)\n")))
      << clock.err;
  // One process is included to show that the printed seed by itself repeats the run that took its
  // seed from the clock.
  for (int processes : {1, 2, 4}) {
    Inputs in;
    RunResult run =
        run_mpi(processes, kProgram, with(with(kArgs, kAllYearsArgs), {"--seed", seed[1]}),
                in.dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, "most probable history"), 1u) << "from the root only";
    for (const char* name : {"posterior.txt", "posterior_patches.txt", "smoothed.txt",
                             "smoothed_counts.txt", "history.txt", "draws.txt"})
      EXPECT_EQ(read_file(in.dir.file(name)), read_file(first.dir.file(name)))
          << name << " on " << processes;
    for (int rank = 1; rank < processes; ++rank) {
      const std::string k = std::to_string(rank + 1) + "/" + std::to_string(processes);
      EXPECT_EQ(run.rankOut[rank], "Starting parallel likelihood computation process " + k +
                                       "\nend likelihood computation process " + k + "\n");
    }
  }
}

// A table as VELQUORN_MPI writes it for --e-min 0.1 --e-max 0.5 --c-min 0.2 --c-max 0.6
// --step 0.2: three rows of three "%.20lf\t" values (any offset: only differences matter), one
// cell impossible.
const double kLogLik[3][3] = {{80.5, 81.25, 80.0}, {81.0, 81.75, -INFINITY}, {79.25, 80.75, 80.25}};
// The rows of the table are e = 0.1, 0.3, 0.5 and its columns c = 0.2, 0.4, 0.6. The bounds and
// step must describe that 3 by 3 shape, or the program refuses the table.
const std::vector<std::string> kGridArgs = {"--posterior", "loglik.txt", "--e-min", "0.1",
                                            "--e-max",     "0.5",        "--c-min", "0.2",
                                            "--c-max",     "0.6",        "--step",  "0.2"};

// Each value is followed by a tab, the last of a row included. The finite values are multiples of
// 1/4, so twenty decimals give them exactly, and -INFINITY is written as -inf.
std::string loglik_table() {
  std::string text;
  char value[64];
  for (const auto& row : kLogLik) {
    for (double v : row) {
      std::snprintf(value, sizeof value, "%.20lf\t", v);
      text += value;
    }
    text += "\n";
  }
  return text;
}

// strtod turns an empty field into 0, so a stray tab would appear as an extra column; callers
// compare the row size before the values.
std::vector<std::vector<double>> numbers_of(const std::string& table) {
  std::vector<std::vector<double>> rows;
  for (const auto& fields : fields_of(table)) {
    rows.emplace_back();
    for (const auto& field : fields) rows.back().push_back(std::strtod(field.c_str(), nullptr));
  }
  return rows;
}

TEST(ImputeProgram, PosteriorTablesAreTheWeightedAverageOfSingleParameterTables) {
  // Patch 1 is not surveyed in year 0, so the prior -p enters too.
  const char surveys[] = "2 0 2\n2 2 0\n2 2 2\n";
  const std::vector<std::string> args =
      with(kGridArgs, {"-f", "0.6", "-p", "0.3", "--smoothed", "smoothed.txt", "--smoothed-counts",
                       "smoothed_counts.txt"});
  Inputs one(kObservations, surveys);
  write_file(one.dir.file("loglik.txt"), loglik_table());
  RunResult run = run_mpi(1, kProgram, args, one.dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::string console = root_console();
  const std::string year0 = "Year 0: 1/2=1\t0/2=0\t2/2=1\t\n";
  // Only the line of year 0 differs from the usual console, since patch 1 now has no survey there.
  console.replace(console.find(year0), year0.size(), "Year 0: 1/2=1\t0/0=-1\t2/2=1\t\n");
  EXPECT_EQ(without_time(run.out) + " Total running time: ", console);
  // Progress is reported per finished row of the grid, a third of the work each. The gathering
  // line follows even on one process, with 0 others to gather from.
  std::string progress;
  for (const char* share : {"33.33", "66.67", "100.00"})
    progress += std::string(share) + "% done\n";
  EXPECT_EQ(run.err, progress + "Gathering data from 0 proc... done\n");

  // The weighted average, computed here: trapezoid weights 1/2, 1, 1/2 on each axis, times the
  // likelihood relative to the best cell.
  const SurveyData data =
      make_data({{1, 0, 2}, {0, 1, 0}, {2, 0, 0}}, {{2, 0, 2}, {2, 2, 0}, {2, 2, 2}});
  const std::vector<float> weights =
      first_year_weights_by_id(data, 0.3f, FirstYearPrior::kUnsurveyedPatches);
  // The same rate and spacing that give the matrix in root_console, so the test and the program
  // work with equal dispersal.
  const PressureTable pressures(build_dispersal_matrix(3, 0.0025, 100.0), 3);
  // Filtered counts, filtered patches, smoothed counts, smoothed patches: cell and files below
  // must keep this order. Counts need four columns, for 0 to 3 occupied patches.
  std::vector<DoubleMatrix> expected = {DoubleMatrix(3, 4, 0.0), DoubleMatrix(3, 3, 0.0),
                                        DoubleMatrix(3, 4, 0.0), DoubleMatrix(3, 3, 0.0)};
  double total = 0.0;
  const double axis[3] = {0.5, 1.0, 0.5};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // 81.75 is the best cell, which gets weight 1 * 1 * exp(0) = 1, while the corner with 80.5
      // gets 0.25 * exp(-1.25), about 0.072. The subtracted constant cancels in the division by
      // total.
      const double w = axis[i] * axis[j] * std::exp(kLogLik[i][j] - 81.75);
      // The impossible cell gets exp(-inf) = 0 and adds nothing to the sums or to total.
      if (w == 0.0) continue;
      total += w;
      const double e = 0.1 + 0.2 * i, c = 0.2 + 0.2 * j;
      const FilteredStates states = filter_states(data, weights, pressures, e, c, 0.6);
      // A copy, because the smoother still needs the filter's own tables in states. Both results
      // are normalised before they are weighted, so that a cell counts by w alone.
      OccupancyTables filtered = states.tables;
      OccupancyTables smoothed = smoothed_occupancy_sums(states, pressures, e, c);
      normalise_occupancy_tables(filtered);
      normalise_occupancy_tables(smoothed);
      const DoubleMatrix* cell[4] = {&filtered.occupiedCounts, &filtered.patchOccupancy,
                                     &smoothed.occupiedCounts, &smoothed.patchOccupancy};
      for (int part = 0; part < 4; ++part)
        for (std::size_t r = 0; r < 3; ++r)
          for (std::size_t k = 0; k < cell[part]->columns(); ++k)
            expected[part][r][k] += w * (*cell[part])[r][k];
    }
  const char* files[4] = {"posterior.txt", "posterior_patches.txt", "smoothed_counts.txt",
                          "smoothed.txt"};
  for (int part = 0; part < 4; ++part) {
    const auto written = numbers_of(read_file(one.dir.file(files[part])));
    ASSERT_EQ(written.size(), 3u) << files[part];
    for (std::size_t r = 0; r < 3; ++r) {
      ASSERT_EQ(written[r].size(), expected[part].columns()) << files[part];
      // The files hold five decimals, so rounding alone can shift a value by 0.000005; the
      // tolerance is just above that.
      for (std::size_t k = 0; k < written[r].size(); ++k)
        EXPECT_NEAR(written[r][k], expected[part][r][k] / total, 5.0001e-6)
            << files[part] << " year " << r << " column " << k;
    }
  }

  // Two and four processes share out the rows and gather them: the same files.
  for (int processes : {2, 4}) {
    Inputs in(kObservations, surveys);
    write_file(in.dir.file("loglik.txt"), loglik_table());
    RunResult parallel = run_mpi(processes, kProgram, args, in.dir.path());
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    // The ranks' standard error is merged as it comes.
    EXPECT_EQ(count_of(parallel.err,
                       "Gathering data from " + std::to_string(processes - 1) + " proc... "),
              1u)
        << parallel.err;
    // Each process except the root sends once. With four processes and three rows at least one has
    // no row to compute, and the number of sending lines must still be three.
    EXPECT_EQ(count_of(parallel.err, "Sending data (proc "), processes - 1u) << parallel.err;
    for (const char* name : files)
      EXPECT_EQ(read_file(in.dir.file(name)), read_file(one.dir.file(name)))
          << name << " on " << processes;
  }
}

// Refusals must end with status 1, name the cause and create no file. The cases cover bad option
// values, options that exclude each other, histories that cannot exist, and tables that do not fit
// the grid or give no usable weight.
TEST(ImputeProgram, AllYearsAndPosteriorRequestsThatCannotBeMetAreRefused) {
  struct Case {
    std::string observations, surveys;
    std::vector<std::string> args;
    std::string message;
    std::string table = "";  // loglik.txt, when not the usual one
  };
  const std::string impossible = "1\t0\n0\t0\n";  // seen, then missed with f = 1 and e = 0
  std::string nothingPossible;
  for (int i = 0; i < 3; ++i) nothingPossible += "-inf\t-inf\t-inf\t\n";
  // The grid sizes in the messages follow from the bounds: 0.1 to 0.5 in steps of 0.1 is 5 rows,
  // and a step of 0.00001 gives 40001 * 40001, about 1.60008e+09 cells. The case with --e-max 0.4
  // leaves out the lower bounds, which are then 0, so its 3 by 3 grid fits the usual table.
  const std::vector<Case> cases = {
      {kObservations,
       kSurveys,
       {"--draws", "d.txt", "--draw-count", "0"},
       "Option --draw-count needs a whole number from 1 to 1000000000, not `0'.\n"},
      {kObservations,
       kSurveys,
       {"--draws", "d.txt", "--seed", "-3"},
       "Option --seed needs a whole number from 0 to 18446744073709551615, not `-3'.\n"},
      {kObservations,
       kSurveys,
       {"--history", "h.txt", "-e", "-0.1"},
       "Option -e needs a number from 0 to 1, not `-0.1'.\n"},
      {kObservations, kSurveys, with(kGridArgs, {"--draws", "d.txt"}),
       "error: --history and --draws are made at one (e, c), given by -e and -c: they cannot be "
       "combined with --posterior\n"},
      {impossible,
       "1 1\n1 1\n",
       {"-e", "0", "--history", "h.txt"},
       "error: input.txt: no occupancy history explains the observations under e=0, c=1, f=1: "
       "none explains year 1 (numbered from 0), so there is no most probable history and none "
       "to draw\n"},
      {kObservations, kSurveys, with(kGridArgs, {"--step", "0.1"}),
       "error: loglik.txt: holds 3 rows of 3 values, but the grid options give 5 rows (e from "
       "--e-min 0.1 to --e-max 0.5) of 5 values (c from --c-min 0.2 to --c-max 0.6) with step "
       "--step 0.1: give --e-min --e-max --c-min --c-max --step the -l -u -h -v -s of the run "
       "that wrote the table\n"},
      // The grid is refused under this program's names for its options.
      {kObservations, kSurveys, with(kGridArgs, {"--c-min", "0.7"}),
       "error: the grid of c runs from 0.7 (--c-min) to 0.6 (--c-max): the upper bound must not "
       "be below the lower one\n"},
      {kObservations, kSurveys, with(kGridArgs, {"--step", "0.00001"}),
       "error: the grid step (--step) 1e-05 gives 1.60008e+09 grid cells: too many to compute\n"},
      // The table gives weight to e = 0, under which a patch seen in year 0 cannot be missed.
      {impossible,
       "1 1\n1 1\n",
       {"--posterior", "loglik.txt", "--e-max", "0.4", "--step", "0.2", "--c-max", "0.4"},
       "error: loglik.txt: gives weight to e=0, c=0, under which no occupancy state explains "
       "the observations of year 1 (numbered from 0): was it written by VELQUORN_MPI from these "
       "files with these -p -m -d -f?\n"},
      // No cell has a weight to average with.
      {kObservations, kSurveys, kGridArgs,
       "error: loglik.txt: every cell is -inf: the data are impossible for every (e, c) of the "
       "grid, so there is no posterior: no cell has a weight to summarise or average\n",
       nothingPossible},
  };
  for (const Case& c : cases) {
    Inputs in(c.observations, c.surveys);
    // Written for every case, also those that never read it, so that one expected listing serves
    // them all.
    write_file(in.dir.file("loglik.txt"), c.table.empty() ? loglik_table() : c.table);
    RunResult run = run_mpi(2, kProgram, c.args, in.dir.path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(in.dir.path()),
              (std::vector<std::string>{"J.txt", "input.txt", "loglik.txt"}))
        << c.message;
  }
}

}  // namespace
}  // namespace velquorn::testing

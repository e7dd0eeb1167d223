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

// The same arguments are run in two scratch directories and the files compared byte for byte, so
// any unseeded randomness or order dependence in the program shows up as a difference. ASSERT is
// used wherever later lines build on the result, since a failed run leaves nothing worth reading.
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
  // One row per year and one tab-separated column per patch: -Y 4 gives 4 lines, and -N 5 gives 5
  // values and so 4 tabs in each. The loop goes over pointers because a braced list of strings
  // would copy the texts.
  for (const std::string* text : {&observations, &surveys, &truth}) {
    auto lines = lines_of(*text);
    // Stops the test before the calls to back() here and lines_of(truth)[0] below, which need
    // non-empty text.
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
    EXPECT_EQ(text->back(), '\n');
  }
  // The --first-year file is the first row of the --occupancy file and nothing more, closed by its
  // own newline.
  EXPECT_EQ(read_file(dir.file("first.txt")), lines_of(truth)[0] + "\n");

  ScratchDir again;
  ASSERT_EQ(run_single("VELQUORN_simulate", args, again.path()).status, 0);
  EXPECT_EQ(read_file(again.file("input.txt")), observations);
  EXPECT_EQ(read_file(again.file("J.txt")), surveys);

  // Without a seed the one taken is printed, and repeats the files.
  RunResult clock = run_single("VELQUORN_simulate", {"-N", "3"}, dir.path());
  // This run writes into dir again and replaces the first run's input.txt. The earlier comparisons
  // are unaffected because they use the strings already read into memory.
  ASSERT_EQ(clock.status, 0);
  const std::string prefix = "VELQUORN_simulate: seed ";
  ASSERT_EQ(clock.err.find(prefix), 0u) << clock.err;
  // Takes the text between the prefix and the next space, so the seed has to be followed by a
  // space in the message. For a line starting "VELQUORN_simulate: seed 42 " this yields "42". It
  // stays a string, so it goes back to --seed exactly as printed.
  const std::string seed =
      clock.err.substr(prefix.size(), clock.err.find(' ', prefix.size()) - prefix.size());
  ASSERT_EQ(run_single("VELQUORN_simulate", {"-N", "3", "--seed", seed}, again.path()).status, 0);
  // Both directories now hold the three-patch runs: dir the one that took its own seed, again the
  // one given that seed.
  EXPECT_EQ(read_file(again.file("input.txt")), read_file(dir.file("input.txt")));
}

TEST(VelquornSimulate, RefusesSettingsOutsideTheModel) {
  // Arguments that must be refused, and text that must appear somewhere in the error output.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases cover single values out of range, options that contradict or require one another,
  // and files that cannot be opened or created. A value such as -0.1 must be read as the argument
  // of -f and not as another option. The last two messages stop before the end of the line, which
  // the substring search below allows.
  const Case cases[] = {
      {{"-e", "1.5"}, "Option -e needs a number from 0 to 1, not `1.5'.\n"},
      {{"-f", "-0.1"}, "Option -f needs a number from 0 to 1, not `-0.1'.\n"},
      {{"-N", "0"}, "Option -N needs a whole number from 1 to 100000, not `0'.\n"},
      {{"-c", "-1"}, "Option -c needs a number of 0 or more, not `-1'.\n"},
      {{"-m", "-1"}, "Option -m needs a number of 0 or more, not `-1'.\n"},
      {{"--colonisation", "sigmoid"},
       "Option --colonisation sigmoid needs -y REAL, the connectivity at which an empty patch is "
       "colonised with probability 1/2.\n"},
      {{"--colonisation", "sigmoid", "-y", "2", "-c", "0.3"},
       "Option -c has no use with --colonisation sigmoid: give the half-saturation with -y "
       "instead.\n"},
      {{"-y", "2"},
       "Option -y needs --colonisation sigmoid: the other forms take the colonisation parameter "
       "-c.\n"},
      {{"-b", "1"},
       "Option -b needs --areas or --draw-areas: without areas every patch has the area 1.\n"},
      {{"--draw-areas", "normal:1", "--areas-out", "a.txt"},
       "Option --draw-areas needs lognormal:SIGMA with SIGMA a number of 0 or more, not "
       "`normal:1'.\n"},
      {{"--draw-areas", "lognormal:1"},
       "Option --draw-areas needs --areas-out FILE: the fit needs the areas the data were "
       "simulated with.\n"},
      {{"--areas-out", "a.txt"},
       "Option --areas-out needs --draw-areas: only drawn areas are written.\n"},
      {{"--areas", "areas.txt", "--draw-areas", "lognormal:1", "--areas-out", "a.txt"},
       "Options --areas and --draw-areas cannot go together: the areas are read or drawn, not "
       "both.\n"},
      {{"-Y", "3", "--detection-by-year", "0.5,0.5"},
       "Option --detection-by-year gives 2 values, but -Y holds 3 years: give one per year.\n"},
      {{"--areas", "no-areas.txt"}, "no-areas.txt: cannot open"},
      {{"-i", "no/such/folder/input.txt"}, "no/such/folder/input.txt: cannot create"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that the empty listing below proves this refusal left no
    // file behind, not even an --areas-out file or a partial output.
    ScratchDir dir;
    RunResult run = run_single("VELQUORN_simulate", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(testing::list_dir(dir.path()).empty());
  }
  ScratchDir dir;
  RunResult bad = run_single("VELQUORN_simulate", {"--seed", "x"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // Here the message must open the error output, with no program name or other line before it.
  EXPECT_EQ(bad.err.find("Option --seed needs a whole number"), 0u) << bad.err;
}

// The areas read or drawn, and the patches' count each file is held to.
TEST(VelquornSimulate, RefusesUnusableAreasAndPoints) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The files named here are written in the loop below: areas.txt and zero.txt hold two areas,
  // one-point.txt three points. The patch count comes from -N, from the default of 8 or from the
  // coordinates, and the message must say which. zero.txt is paired with -N 2 so that the count
  // matches and the check on the values is reached; its second line is patch 1 because patches are
  // numbered from 0.
  const Case cases[] = {
      {{"-N", "3", "--areas", "areas.txt"},
       "VELQUORN_simulate: error: areas.txt: holds the values of 2 patches, not of the 3 patches "
       "of -N: give one line per patch, in order\n"},
      {{"--areas", "areas.txt"},
       "VELQUORN_simulate: error: areas.txt: holds the values of 2 patches, not of the 8 patches "
       "of the default -N: give one line per patch, in order\n"},
      {{"--coordinates", "one-point.txt", "--areas", "areas.txt"},
       "VELQUORN_simulate: error: areas.txt: holds the values of 2 patches, not of the 3 patches "
       "of one-point.txt: give one line per patch, in order\n"},
      {{"-N", "2", "--areas", "zero.txt"},
       "VELQUORN_simulate: error: zero.txt: the area of patch 1 is 0: every area must be above "
       "0\n"},
      {{"--coordinates", "one-point.txt", "-m", "0"},
       "VELQUORN_simulate: error: one-point.txt: patches 0 and 2 (numbered from 0) lie at one "
       "point: with -m 0 their dispersal weight exp(-distance / m) is undefined\n"},
  };
  // Each case runs with one process and again with two under MPI, and the same message must come
  // first both times.
  for (const Case& c : cases)
    for (int processes : {1, 2}) {
      ScratchDir dir;
      write_file(dir.file("areas.txt"), "1.5\n0.5\n");
      write_file(dir.file("zero.txt"), "1.5\n0\n");
      write_file(dir.file("one-point.txt"), "0,0\n10,0\n0,0\n");
      std::vector<std::string> args = c.args;
      // Without --seed the program reports the seed it took on the error stream, and that line
      // could come ahead of the message, which is required at position 0.
      args.insert(args.end(), {"--seed", "1"});
      RunResult run = processes == 1 ? run_single("VELQUORN_simulate", args, dir.path())
                                     : run_mpi(processes, "VELQUORN_simulate", args, dir.path());
      EXPECT_NE(run.status, 0);
      EXPECT_EQ(run.err.find(c.message), 0u) << run.err;
      const std::vector<std::string> left = testing::list_dir(dir.path());
      // The directory already holds the three files written above, so an empty listing cannot be
      // asked for as in the previous test; the absence of input.txt is checked instead.
      EXPECT_EQ(std::count(left.begin(), left.end(), "input.txt"), 0);
    }
}

// Areas drawn come from a stream of their own: with exponents of 0 the seed's files are those of
// a run without them, and the areas written, read back with --areas, give the same files as the
// run that drew them. -m 0 leaves every patch to itself.
TEST(VelquornSimulate, DrawnAreasKeepTheSeedsDataAndReadBackTheSame) {
  // One directory per run, because the runs share the output names in base and would overwrite
  // each other.
  ScratchDir plain, drawn, none, read, isolated;
  const std::vector<std::string> base = {"-N",     "6", "-Y",          "8",
                                         "--seed", "5", "--occupancy", "truth.txt"};
  // Appends to a copy of base, so every run in this test has the same size, seed and --occupancy
  // file.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  ASSERT_EQ(run_single("VELQUORN_simulate", base, plain.path()).status, 0);
  RunResult zero =
      run_single("VELQUORN_simulate",
                 with({"--draw-areas", "lognormal:1", "--areas-out", "areas.txt"}), none.path());
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(read_file(none.file("input.txt")), read_file(plain.file("input.txt")));
  EXPECT_EQ(lines_of(read_file(none.file("areas.txt"))).size(), 6u);

  // Shared by the run that draws the areas and the one that reads them, which leaves the source of
  // the areas as the only difference between the two.
  const std::vector<std::string> terms = {"-x",          "0.7", "-b",  "1.2", "--colonisation",
                                          "exponential", "-g",  "0.05"};
  std::vector<std::string> drawing = with(terms);
  drawing.insert(drawing.end(), {"--draw-areas", "lognormal:1.5", "--areas-out", "areas.txt"});
  RunResult first = run_single("VELQUORN_simulate", drawing, drawn.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("VELQUORN_simulate: model: areas relative to their geometric mean "),
            std::string::npos)
      << first.err;
  // Guards the equalities below: if these terms had no effect on the simulation, the runs could
  // agree without the areas having been used.
  EXPECT_NE(read_file(drawn.file("truth.txt")), read_file(plain.file("truth.txt")));
  // The areas travel as text, so the written digits must carry enough precision for the second run
  // to make the same choices as the first.
  write_file(read.file("areas.txt"), read_file(drawn.file("areas.txt")));
  std::vector<std::string> reading = with(terms);
  reading.insert(reading.end(), {"--areas", "areas.txt"});
  ASSERT_EQ(run_single("VELQUORN_simulate", reading, read.path()).status, 0);
  EXPECT_EQ(read_file(read.file("truth.txt")), read_file(drawn.file("truth.txt")));
  EXPECT_EQ(read_file(read.file("input.txt")), read_file(drawn.file("input.txt")));

  // Isolated patches that start empty stay empty.
  ASSERT_EQ(run_single("VELQUORN_simulate", with({"-m", "0", "-p", "0"}), isolated.path()).status,
            0);
  for (const std::string& line : lines_of(read_file(isolated.file("truth.txt"))))
    EXPECT_EQ(line, "0\t0\t0\t0\t0\t0");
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
  // Runs in the directory of the simulation and repeats its -f, -m and -d, which leaves e and c as
  // the parameters to recover.
  RunResult run =
      run_mpi(2, "VELQUORN_MPI", {"-f", "0.7", "-m", "400", "-d", "100", "-s", "0.05"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> values;
  for (const std::string& line : lines_of(read_file(dir.file("loglik.txt")))) {
    std::istringstream in(line);
    // std::stod throws on a field that is not a number, which fails the test instead of letting a
    // misread table through.
    for (std::string value; std::getline(in, value, '\t');) values.push_back(std::stod(value));
  }
  // A step of 0.05 from 0 to 1 gives 21 points on each axis. The check also keeps the fixed index
  // of the true cell within range.
  ASSERT_EQ(values.size(), 21u * 21u);
  const double top = *std::max_element(values.begin(), values.end());
  std::vector<double> mass(values.size());
  // Subtracting the largest log-likelihood keeps the exponentials from all underflowing to 0. The
  // best cell gets weight 1, and a cell 10 below it about 0.000045. No normalisation is needed
  // because the sums are compared with total.
  for (std::size_t i = 0; i < values.size(); ++i) mass[i] = std::exp(values[i] - top);
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices and leaves mass in place, so each entry still identifies its grid cell.
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return mass[a] > mass[b]; });
  const double total = std::accumulate(mass.begin(), mass.end(), 0.0);
  // Rows step through e and columns through c: 0.30 / 0.05 = 6 and 0.25 / 0.05 = 5, giving index
  // 131. A change of -s, -e or -c above has to be carried over here.
  const std::size_t truth = 6 * 21 + 5;  // e = 0.30, c = 0.25
  double held = 0.0;
  bool inside = false;
  for (std::size_t cell : order) {
    // Tested before the cell is added, so the cell that crosses 95 % still belongs to the region.
    // With shares 0.6, 0.3, 0.08 and 0.02 the sum goes 0.6, 0.9, 0.98, and the first three cells
    // are inside.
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
  // The seed is fixed because separate runs are compared, and each would otherwise take its own.
  // The points are given by their path in the scratch directory, not by a bare name as in the
  // tests above.
  const std::vector<std::string> args = {
      "-Y",   "6",  "-j",  "2",      "-u", "0.2",           "-e",
      "0.25", "-m", "250", "--seed", "17", "--coordinates", dir.file("points.txt")};
  // The braced list names the options that take output files. The callback parses the command line
  // it is handed and returns the result of run_simulate, with only the program name set in the
  // context.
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

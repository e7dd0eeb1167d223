// End-to-end runs of VELQUORNA_loss_MPI: simulated and read state lists, the scaled probability of
// reaching the final vector.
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

// Runs the list-based habitat-loss program under MPI in scratch directories and checks its table,
// its console text and its refusals. The list of occupancy vectors comes either from the program's
// own simulation, which saves it as piall.txt, or from a file named with -r. A Grid feeds both the
// command line and the reference computation, and expect_reach_table recomputes each table entry
// from it. A simulated list is not known beforehand, so it is parsed from piall.txt first and then
// given to that check.
const char kProgram[] = "VELQUORNA_loss_MPI";

// Both ends are included: 3 points from 100 to 500 give 100, 300, 500. A single point is low
// itself, which also avoids dividing by count - 1 = 0.
std::vector<double> linear_axis(int count, double low, double high) {
  std::vector<double> axis;
  for (int j = 0; j < count; ++j)
    axis.push_back(count == 1 ? low : low + j * (high - low) / (count - 1));
  return axis;
}

// One parameter set for a run and its reference values. Tests fill it by position, so a new field
// placed before the defaulted ones would silently shift their values.
struct Grid {
  int before, after;
  double e, c;
  int strengths = 2, distances = 2;
  double low = 0.5, high = 8.0, near = 100.0, far = 500.0;

  // std::to_string writes six decimals, so a parameter needing more digits would reach the program
  // rounded while the reference used the full value.
  std::vector<std::string> args() const {
    auto text = [](double v) { return std::to_string(v); };
    return {"-b", std::to_string(before),
            "-a", std::to_string(after),
            "-e", text(e),
            "-c", text(c),
            "-s", std::to_string(strengths),
            "-v", std::to_string(distances),
            "-l", text(low),
            "-u", text(high),
            "-L", text(near),
            "-U", text(far)};
  }
};

// Every entry: ln of the summed probability, over the starting vectors of the list, of reaching
// its last vector through vectors of the list, plus (1 + a + b) ln 100 for the scaled products.
// Weighing the final distribution by the last vector's own 0/1 values picks that vector alone.
void expect_reach_table(const std::string& text, const std::vector<Vector>& list,
                        const Grid& grid) {
  // The list must not be empty, since its last vector is the target. A failed ASSERT leaves this
  // helper only, and the calling test carries on.
  const auto table = parse_rows(text);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(grid.strengths));
  const Vector& final = list.back();
  const std::vector<double> pick(final.begin(), final.end());
  // Grid::args passes neither -m nor -d, so these constants have to match the program's defaults:
  // a rate of 1/400 and a spacing of 200.
  const Landscape land{static_cast<int>(final.size()), 0.0025, 200.0};
  const std::vector<double> strengths = log_axis(grid.strengths, grid.low, grid.high);
  const std::vector<double> distances = linear_axis(grid.distances, grid.near, grid.far);
  // With 3 years before and 2 after, this is 6 x 4.605 = 27.63.
  const double scale = (1 + grid.before + grid.after) * std::log(100.0);
  for (int i = 0; i < grid.strengths; ++i) {
    ASSERT_EQ(table[i].size(), static_cast<std::size_t>(grid.distances));
    for (int j = 0; j < grid.distances; ++j) {
      // Order matters: the years with the source come first, then the years without it, marked by
      // strength 0.
      const std::vector<Regime> regimes = {
          {grid.before, grid.e, grid.c, strengths[i], distances[j]},
          {grid.after, grid.e, grid.c, 0.0, 0.0}};
      const double expected = std::log(reference_likelihood(land, list, pick, regimes)) + scale;
      EXPECT_NEAR(table[i][j], expected, 1e-9 * std::abs(expected))
          << "row " << i << ", column " << j;
    }
  }
}

TEST(SimulatedLossTest, ReadListValuesMatchYearByYearPropagation) {
  // The same list twice, as values for the reference and as text for the program; the two must be
  // changed together.
  const std::vector<Vector> list = {{1, 0, 1}, {0, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 0}};
  const std::string listText = "1\t0\t1\t\n0\t1\t1\t\n0\t0\t0\t\n1\t1\t1\t\n1\t1\t0\t\n";
  const Grid cases[] = {
      {3, 2, 0.3, 0.45},
      {0, 2, 0.2, 0.6},  // no source years: every point the same
      {4, 0, 0.25, 0.3},
      // 100^(1 + 400 + 100) is far beyond the double range.
      {400, 100, 0.01, 0.9},
  };
  for (const Grid& grid : cases) {
    SCOPED_TRACE("-b " + std::to_string(grid.before) + " -a " + std::to_string(grid.after));
    ScratchDir dir;
    write_file(dir.file("input.txt"), "0.9\t0.2\t0.6\n");
    write_file(dir.file("list.txt"), listText);
    std::vector<std::string> args = grid.args();
    args.insert(args.end(), {"-r", "list.txt"});
    RunResult run = run_mpi(1, kProgram, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Neighbours exchange exp(-200/400) = 0.607 and the outer pair exp(-400/400) = 0.368. The
    // first vector 1 0 1 has weight 0.9 x (1 - 0.2) x 0.6 = 0.432.
    EXPECT_NE(run.out.find("Migration matrix:\n0.000 0.607 0.368 \n0.607 0.000 0.607 \n"
                           "0.368 0.607 0.000 \n"
                           "Reading observations from file list.txt... nstates=5\n"
                           "Start computing proba of observation in first year\n"
                           "1\t0\t1\t: 0.432000\n"),
              std::string::npos)
        << run.out;
    // A list given with -r is input only and must come back unchanged.
    EXPECT_EQ(read_file(dir.file("list.txt")), listText);
    expect_reach_table(read_file(dir.file("lh_loss.txt")), list, grid);
  }
}

// With no years the list holds one vector, reached with probability 1, so just the single factor
// of 100 is left and each of the 3 x 2 fields is ln 100.
TEST(SimulatedLossTest, NoYearsGiveLn100Everywhere) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.7\t0.1\t0.5\n");
  RunResult run =
      run_mpi(2, kProgram, {"-b", "0", "-a", "0", "-e", "0.2", "-c", "0.5", "-s", "3", "-v", "2"},
              dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines_of(read_file(dir.file("piall.txt"))).size(), 1u);
  const std::string row = "4.60517018598809180219\t4.60517018598809180219\t\n";
  EXPECT_EQ(read_file(dir.file("lh_loss.txt")), row + row + row);
  EXPECT_NE(run.out.find("Compute states\nnstates=1\nmem alloc done\n"), std::string::npos);
}

TEST(SimulatedLossTest, SimulatedListIsTheSameOnAnyProcessCountAndReadsBack) {
  // Four years in total, with 3 strengths and 2 distances replacing the defaults.
  const Grid grid{3, 1, 0.3, 0.4, 3, 2};
  const Files files = {{"input.txt", "0.9\t0.2\t0.6\t0.5\n"}};
  const std::vector<std::string> outputs =
      same_outputs_on_one_two_four(kProgram, grid.args(), files, {"piall.txt", "lh_loss.txt"});
  // The outputs follow the order of the requested names: the list first, then the table.
  const std::vector<Vector> list = parse_vectors(outputs[0]);
  ASSERT_GT(list.size(), 2u);
  // Three lines of two "%.20lf\t" fields.
  const std::vector<std::string> lines = lines_of(outputs[1]);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
    EXPECT_EQ(line.back(), '\t');
    // The point and its 20 decimals make 21 characters up to the tab.
    EXPECT_EQ(line.find('\t') - line.find('.'), 21u) << line;
  }
  expect_reach_table(outputs[1], list, grid);

  // A fresh directory is needed: the later check that piall.txt is absent would mean nothing where
  // a simulation had already written one.
  ScratchDir dir;
  write_files(dir, files);
  write_file(dir.file("saved.txt"), outputs[0]);
  std::vector<std::string> readArgs = grid.args();
  readArgs.insert(readArgs.end(), {"-r", "saved.txt"});
  RunResult run = run_mpi(2, kProgram, readArgs, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared as text, so the saved list must keep its order and lead to the same digits as the
  // simulated one.
  EXPECT_EQ(read_file(dir.file("lh_loss.txt")), outputs[1]);
  EXPECT_FALSE(file_exists(dir.file("piall.txt")));
  EXPECT_EQ(run.out.find("Number of states to compute"), std::string::npos);
  EXPECT_EQ(run.out.find("Writing list of occupancy states"), std::string::npos);
}

TEST(SimulatedLossTest, ConsoleMessagesInOrder) {
  const Grid grid{2, 1, 0.3, 0.4, 2, 2};
  const auto runs = runs_on_one_and_three(kProgram, grid.args(), {{"input.txt", "0.5\t0.25\n"}});
  const std::string rootHead =
      "2 years before habitat loss, 1 years after the loss\n"
      "Reading observations from file input.txt... 2 patches\n"
      "Reading observations from file input.txt... done\n"
      "Migration matrix:\n"
      "0.000 0.607 \n"
      "0.607 0.000 \n";
  // Every process traces its simulation.
  const std::string simulation =
      "Compute states\n"
      "nstates=58\n"  // T ((2S + 2)(V + 1) + 1) + 1 = 3 (6 x 3 + 1) + 1
      "mem alloc done\n"
      "K[0]=0.500000, k=0\td[0]=100.000000, j=0\nd[1]=500.000000, j=4\n"
      "K[1]=8.000000, k=1\td[0]=100.000000, j=0\nd[1]=500.000000, j=4\n"
      "start\n";
  // The simulation decides how many vectors there are, so this part is matched by pattern. Groups:
  // 1 vector count, 2 matrix size, 3 the root's file message, 4 the weights, 5 and 6 process
  // number and count, 7 the rows worked on, 8 the rest.
  const std::regex traced(
      "Number of states to compute: ([0-9]+); total matrix size: ([0-9]+)\n"
      "(Writing list of occupancy states in file piall.txt\n)?"
      "Start computing proba of observation in first year\n"
      "((?:[01]\t[01]\t: [0-9.]+\n)+)"
      "Starting parallel likelihood computation process ([0-9])/([0-9])\n"
      "((?:K\\[[0-9]\\]=[0-9.]+:\t(?:d\\[[0-9]\\]=[0-9.]+\tLLik\\[[0-9]\\]\\[[0-9]\\]=[-0-9.inf]+ "
      "\\(SKc=[0-9.]+, SK=[0-9.]+, SKpow=[0-9.]+, Stotpow=[0-9.]+\\), \n)+)*)"
      "end likelihood computation process [0-9]/[0-9]\n"
      "([\\s\\S]*)");
  struct Expected {
    const RunResult* run;
    int rank, processes;
    std::string rows, tail;
  };
  const std::string writing = "Writing on file lh_loss.txt... done\nFinished. It took  ";
  // With three processes the root still works both strengths and process 1 has none, yet process 1
  // prints its start, end and sending messages.
  const Expected cases[] = {
      {&runs[0], 0, 1, "K[0]K[1]", "Gathering data from 0 proc... " + writing},
      {&runs[1], 0, 3, "K[0]K[1]", "Gathering data from 2 proc... done\ndone\n" + writing},
      {&runs[1], 1, 3, "", "Sending data (proc 1)... done\n"},
  };
  std::string firstWeights;
  for (const Expected& test : cases) {
    SCOPED_TRACE("rank " + std::to_string(test.rank) + " of " + std::to_string(test.processes));
    const std::string& out = test.run->rankOut[test.rank];
    const std::string head = (test.rank == 0 ? rootHead : "") + simulation;
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    std::smatch m;
    // The match results point into this string, so it has to be a named variable that outlives
    // them.
    const std::string rest = out.substr(head.size());
    ASSERT_TRUE(std::regex_match(rest, m, traced)) << rest;
    const int n = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), n * n);
    EXPECT_EQ(m[3].matched, test.rank == 0);
    EXPECT_EQ(static_cast<int>(lines_of(m[4]).size()), n);
    // Every process prints the same list and weights.
    if (firstWeights.empty()) firstWeights = m[4];
    EXPECT_EQ(m[4], firstWeights);
    EXPECT_EQ(std::stoi(m[5]), test.rank + 1);
    EXPECT_EQ(std::stoi(m[6]), test.processes);
    // Keeps the first four characters of each strength line, such as K[0], to show which rows the
    // process took and in what order.
    std::string rows;
    for (const std::string& line : lines_of(m[7]))
      if (line.compare(0, 2, "K[") == 0) rows += line.substr(0, 4);
    EXPECT_EQ(rows, test.rows);
    // Only the beginning is compared, because the root's text goes on with the elapsed time.
    EXPECT_EQ(m[8].str().compare(0, test.tail.size(), test.tail), 0) << m[8];
  }
}

// Zero strengths is accepted, not refused: the run succeeds with an empty table, a list of one
// vector and a note on the error stream.
TEST(SimulatedLossTest, NoSourceStrengthsLeaveTheFinalVectorAlone) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "0.6\t0.3\t0.8\n");
  RunResult run =
      run_mpi(2, kProgram, {"-a", "1", "-b", "2", "-e", "0.3", "-c", "0.4", "-s", "0"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines_of(read_file(dir.file("piall.txt"))).size(), 1u);
  EXPECT_EQ(read_file(dir.file("lh_loss.txt")), "");
  EXPECT_NE(run.err.find("VELQUORNA_loss_MPI: note: -s 0 gives no source strength: the state "
                         "list is the single vector drawn from the observation values\n"),
            std::string::npos)
      << run.err;
}

// The observations stay valid throughout, so each refusal must come from the arguments.
TEST(SimulatedLossTest, RefusesUnusableInputBeforeSimulating) {
  for (const auto& [args, message] : simulation_refusals())
    expect_refusal(kProgram, args, {{"input.txt", "1\t0\n"}}, message);
}

}  // namespace
}  // namespace velquorn::testing

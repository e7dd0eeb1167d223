// End-to-end runs of VELQUORNA_dieoff_MPI: simulated and read state lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scenario_reference.hpp"
#include "test_support.hpp"

namespace velquorn::testing {
namespace {

// Runs the program as a separate process in scratch folders and checks its exit status, its output
// files and its console text, both when it draws its own list of occupancy vectors and when it
// reads one with -r. Likelihoods are compared with an independent propagation computed in the test
// over the same list, either a hand-written one or one parsed back from the program's output. The
// remaining tests cover console order and the split of factors over processes, lists that shrink
// to one vector, and refused arguments.
const char kProgram[] = "VELQUORNA_dieoff_MPI";

// ln of the year-by-year propagation over `list` for each factor.
void expect_log_likelihoods(const std::vector<double>& values, const std::vector<Vector>& list,
                            const std::vector<double>& q, int before, int after, double e, double c,
                            const std::vector<double>& factors) {
  // Guards the indexing of values below. A fatal failure here leaves only this helper, so the
  // calling test goes on to its next statement.
  ASSERT_EQ(values.size(), factors.size());
  // The landscape constants are fixed here and not passed in, so any run compared through this
  // helper must leave the program working with the same two values.
  const Landscape land{static_cast<int>(q.size()), 0.0025, 200.0};
  for (std::size_t g = 0; g < factors.size(); ++g)
    expect_close(
        values[g],
        std::log(reference_likelihood(land, list, q, die_off(before, after, e, c, factors[g]))),
        "factor " + std::to_string(g));
}

TEST(SimulatedDieOffTest, ReadListValuesMatchYearByYearPropagation) {
  // Must stay equal, row by row, to the text written to list.txt below, because the reference sums
  // over this copy.
  const std::vector<Vector> list = {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  const std::vector<double> q = {0.9, 0.2, 0.6};
  // -r and -w name one file: the later one wins, and -r anywhere selects the read mode.
  const std::vector<std::vector<std::string>> namings = {{"-r", "list.txt"},
                                                         {"-w", "other.txt", "-r", "list.txt"},
                                                         {"-r", "other.txt", "-w", "list.txt"}};
  for (const auto& naming : namings) {
    SCOPED_TRACE(naming[0] + " " + naming[1] + " ...");
    ScratchDir dir;
    write_file(dir.file("input.txt"), "0.9\t0.2\t0.6\n");
    write_file(dir.file("list.txt"), "1\t0\t1\t\n0\t1\t1\t\n1\t1\t1\t\n0\t0\t0\t\n");
    std::vector<std::string> args = {"-b",   "2",  "-a", "1",  "-e",  "0.3", "-c",
                                     "0.45", "-s", "4",  "-l", "0.5", "-u",  "4"};
    // Appended last, so the order inside each naming is the order the program sees. In the third
    // naming other.txt never exists, so the run succeeds only if the later -w name replaces the
    // one given to -r.
    args.insert(args.end(), naming.begin(), naming.end());
    RunResult run = run_mpi(1, kProgram, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The list is neither echoed nor rewritten.
    EXPECT_NE(run.out.find("Reading observations from file list.txt... nstates=4\n"
                           "Start computing proba of observation in first year\n"),
              std::string::npos)
        << run.out;
    // In the second naming -w names other.txt first; its absence shows that the replaced name was
    // not written to.
    EXPECT_FALSE(file_exists(dir.file("other.txt")));
    // The arguments repeat the command line: 2 and 1 are -b and -a, 0.3 and 0.45 are -e and -c,
    // and the axis takes -s, -l and -u. Change both together.
    expect_log_likelihoods(parse_values(read_file(dir.file("lh_dieoff.txt"))), list, q, 2, 1, 0.3,
                           0.45, log_axis(4, 0.5, 4.0));
  }
}

// Both patches are observed with value 1, while each listed vector has a 0 in one of them, so
// every vector has weight zero. The logarithm of that zero sum must come out as -inf, once for
// each of the two factors, with a successful exit.
TEST(SimulatedDieOffTest, ListWithoutWeightGivesMinusInfinity) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "1\t1\n");
  write_file(dir.file("list.txt"), "0\t1\t\n1\t0\t\n");
  RunResult run = run_mpi(
      1, kProgram, {"-r", "list.txt", "-a", "1", "-e", "0.3", "-c", "0.4", "-s", "2"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir.file("lh_dieoff.txt")), "-inf\t-inf\t");
}

TEST(SimulatedDieOffTest, SimulatedListIsTheSameOnAnyProcessCountAndReadsBack) {
  const std::vector<std::string> args = {"-a", "2",  "-b", "3",   "-e", "0.3", "-c", "0.4",
                                         "-s", "31", "-l", "0.5", "-u", "20",  "-w", "states.txt"};
  // 31 factors leave a remainder of 1 on two processes and 3 on four, so the blocks are uneven and
  // a gather that assumed equal ones would show up in the file.
  const Files files = {{"input.txt", "0.9\t0.2\t0.6\t0.5\n"}};
  const std::vector<std::string> outputs =
      same_outputs_on_one_two_four(kProgram, args, files, {"states.txt", "lh_dieoff.txt"});
  const std::vector<Vector> list = parse_vectors(outputs[0]);
  // With a single vector the comparison would hardly exercise the sum over the list, so the draw
  // has to give at least two.
  ASSERT_GT(list.size(), 1u);
  // One line of 31 "%.20lf\t" fields, no newline: the logarithms of the likelihoods.
  const std::string& values = outputs[1];
  EXPECT_EQ(values.find('\n'), std::string::npos);
  EXPECT_EQ(std::count(values.begin(), values.end(), '\t'), 31);
  const std::string field = values.substr(0, values.find('\t'));
  // The point and its 20 decimals make 21 characters, whatever the sign or the number of digits
  // before the point.
  EXPECT_EQ(field.size() - field.find('.'), 21u) << field;
  expect_log_likelihoods(parse_values(values), list, {0.9, 0.2, 0.6, 0.5}, 3, 2, 0.3, 0.4,
                         log_axis(31, 0.5, 20.0));

  // Read back on two processes: the same values, and neither the count nor the writing message.
  ScratchDir dir;
  write_files(dir, files);
  write_file(dir.file("states.txt"), outputs[0]);
  std::vector<std::string> readArgs = args;
  // The original -w stays in the arguments and names the same file; adding -r is what turns the
  // run into a reading one.
  readArgs.insert(readArgs.end(), {"-r", "states.txt"});
  RunResult run = run_mpi(2, kProgram, readArgs, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared as text, not within a tolerance, so the list must survive writing and reading without
  // any change that reaches the last printed digit.
  EXPECT_EQ(read_file(dir.file("lh_dieoff.txt")), values);
  EXPECT_EQ(read_file(dir.file("states.txt")), outputs[0]);
  EXPECT_EQ(run.out.find("Number of states to compute"), std::string::npos);
  EXPECT_EQ(run.out.find("Writing list of occupancy states"), std::string::npos);
}

TEST(SimulatedDieOffTest, ConsoleMessagesInOrder) {
  // Default grid: eleven trajectories of T = 3 years, 1 + 2 x 3 x 11 slots.
  const auto runs = runs_on_one_and_three(
      kProgram, {"-a", "1", "-b", "2", "-e", "0.3", "-c", "0.4"}, {{"input.txt", "0.5\t0.25\n"}});
  std::string trajectories;
  // Trajectories are printed for every tenth factor from index 50, where the factor is 1. For
  // example m=0 gives K[50]=1.000000 and m=10 gives K[100]=100.000000 with k=10.
  for (int m = 0; m <= 10; ++m) {
    char line[64];
    std::snprintf(line, sizeof line, "K[%d]=%lf, k=%d\t", 50 + 10 * m, std::pow(10.0, m * 0.2), m);
    trajectories += line;
  }
  const std::string head =
      "2 years before increased die-off, 1 years after increased die-off\n"
      "Reading observations from file input.txt... 2 patches\n"
      "0.500000\t0.250000\t\n"
      "Migration matrix:\n"
      "0.000 0.607 \n"
      "0.607 0.000 \n"
      "nstates=67\n" +
      trajectories + "start\n";
  const std::string writing = "Writing on file lh_dieoff.txt... done\n";
  // Only the root's console is compared in full, on one process and on three; its opening text
  // must not depend on the process count.
  for (const RunResult& run : {runs[0], runs[1]}) {
    const std::string& out = run.rankOut[0];
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    // Two patches: the list holds at most the four vectors.
    const std::size_t n = out[head.size() + 29] - '0';
    // The digit is read 29 characters past the head, the length of "Number of states to compute:
    // ". One digit is enough for at most four vectors, and any other character there falls outside
    // 1 to 4 and stops the test.
    ASSERT_TRUE(n >= 1 && n <= 4) << out;
    // The matrix size is the square of the count, so a list of 3 vectors must report 9.
    const std::string counted = "Number of states to compute: " + std::to_string(n) +
                                "; total matrix size: " + std::to_string(n * n) + "\n";
    const std::string ready = counted + "Writing list of occupancy states in file piall.txt\n" +
                              "Start computing proba of observation in first year\n";
    EXPECT_EQ(out.compare(head.size(), ready.size(), ready), 0) << out;
  }
  // One "Lik" line per factor after the start line, then the end line and the gather.
  auto lik_lines = [](int first, int end) {
    std::vector<std::string> lines;
    for (int g = first; g < end; ++g) lines.push_back("Lik[" + std::to_string(g) + "]=");
    return lines;
  };
  // Checks one rank's block of factors, first included and end excluded. The lines must follow the
  // start line without gaps, but only their "Lik[g]=" prefix is compared, since the values depend
  // on the drawn list.
  auto expect_work = [&](const std::string& out, int rank, int processes, int first, int end,
                         const std::string& tail) {
    const std::vector<std::string> lines = lines_of(out);
    const std::vector<std::string> liks = lik_lines(first, end);
    const std::string of = std::to_string(rank + 1) + "/" + std::to_string(processes);
    auto start = std::find(lines.begin(), lines.end(),
                           "Starting parallel likelihood computation process " + of);
    ASSERT_NE(start, lines.end()) << out;
    for (std::size_t k = 0; k < liks.size(); ++k)
      EXPECT_EQ(start[1 + k].substr(0, liks[k].size()), liks[k]);
    EXPECT_EQ(start[1 + liks.size()], "end likelihood computation process " + of);
    EXPECT_NE(out.find(tail), std::string::npos) << out;
  };
  // The default grid has 151 factors. On three processes that is 50 each with 1 left over, which
  // the root takes: it computes 0 to 50, and rank 2 computes 101 to 150.
  expect_work(runs[0].rankOut[0], 0, 1, 0, 151, "Gathering data from 0 proc... " + writing);
  expect_work(runs[1].rankOut[0], 0, 3, 0, 51,
              "Gathering data from 2 proc... proc 1 done\nproc 2 done\n" + writing);
  expect_work(runs[1].rankOut[2], 2, 3, 101, 151, "\nSending data (proc 2)... done\n");
  // Workers count their list but do not write it.
  EXPECT_EQ(runs[1].rankOut[2].find("Writing list"), std::string::npos);
  EXPECT_NE(runs[1].rankOut[2].find("nstates=67\n"), std::string::npos);
}

TEST(SimulatedDieOffTest, OneVectorLists) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::size_t fields;
    bool note;  // the run says on standard error that the list is the one drawn vector
  } cases[] = {
      {"all factors below 1 (-u 0.9)", {"-u", "0.9", "-s", "3"}, 3, false},
      {"no years (-a 0 -b 0)", {"-a", "0", "-b", "0", "-s", "21"}, 21, false},
      {"no factors (-s 0)", {"-s", "0"}, 0, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ScratchDir dir;
    write_file(dir.file("input.txt"), "0.6\t0.3\t0.8\n");
    std::vector<std::string> args = {"-a", "1", "-e", "0.3", "-c", "0.4"};
    // The case's options come after the common ones, so "-a 0" in the second case has to override
    // the earlier "-a 1".
    args.insert(args.end(), test.args.begin(), test.args.end());
    RunResult run = run_mpi(2, kProgram, args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(read_file(dir.file("piall.txt"))).size(), 1u);
    const std::string values = read_file(dir.file("lh_dieoff.txt"));
    // Each value ends in a tab, so counting tabs counts values; with no factors the count must be
    // zero.
    EXPECT_EQ(static_cast<std::size_t>(std::count(values.begin(), values.end(), '\t')),
              test.fields);
    // Compared as a boolean, so the note appearing in the first two cases fails just as its
    // absence in the third does.
    EXPECT_EQ(run.err.find("the state list is the single vector drawn from the observation "
                           "values") != std::string::npos,
              test.note)
        << run.err;
  }
}

TEST(SimulatedDieOffTest, RefusesUnusableInputBeforeSimulating) {
  auto cases = simulation_refusals();
  // The other options form a normal command line, leaving -x as the only reason to refuse.
  cases.push_back({{"-a", "1", "-e", "0.3", "-c", "0.4", "-x", "2"}, "Unknown option `-x'."});
  for (const auto& [args, message] : cases)
    expect_refusal(kProgram, args, {{"input.txt", "1\t0\n"}}, message);
}

}  // namespace
}  // namespace velquorn::testing

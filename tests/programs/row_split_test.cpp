// --balance on the programs that split rows: the files of the default split byte for byte on 1, 2,
// 4 and 7 processes, the console of the split that ran, and one wording in every --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

const std::string kSource = VELQUORN_SOURCE_DIR;

struct Command {
  const char* program;
  std::vector<std::string> args;
};

// Commands run in order in one folder holding the example data, a first-year line and a small
// posterior table; the row counts leave a remainder of 2 or more on 4 and 7 processes, where the
// two splits differ.
struct FilesCase {
  const char* name;
  std::vector<Command> commands;
};

const std::vector<std::string> kModel = {"-i", "input.txt", "-J", "J.txt", "-f", "0.6"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::vector<std::string> kScenario = {"-i",  "first.txt", "-b",   "3",  "-a",  "2",  "-e",
                                            "0.2", "-c",        "0.11", "-m", "400", "-d", "100"};

// Every file the commands left, inputs aside, each preceded by its name and length.
std::string files_of(const FilesCase& c, int processes, bool balance) {
  testing::ScratchDir dir;
  for (const char* name : {"input.txt", "J.txt"})
    testing::write_file(dir.file(name), testing::read_file(kSource + "/examples/" + name));
  testing::write_file(dir.file("first.txt"), "0.2\t0.9\t0.5\t0.1\t0.7\t0.3\t0.8\t0.6\n");
  testing::write_file(dir.file("weights.txt"), "0 1 0\n1 4 2\n0 2 1\n");
  const std::vector<std::string> inputs = {"input.txt", "J.txt", "first.txt", "weights.txt"};
  for (const Command& command : c.commands) {
    std::vector<std::string> args = command.args;
    if (balance) args.push_back("--balance");
    const testing::RunResult run = testing::run_mpi(processes, command.program, args, dir.path());
    EXPECT_EQ(run.status, 0) << command.program << ": " << run.err;
  }
  std::vector<std::string> names = testing::list_dir(dir.path());
  std::sort(names.begin(), names.end());
  std::string files;
  for (const std::string& name : names) {
    if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) continue;
    const std::string text = testing::read_file(dir.file(name));
    files += "== " + name + " " + std::to_string(text.size()) + "\n" + text + "\n";
  }
  return files;
}

TEST(RowSplit, BalanceLeavesEveryFileAsTheDefaultSplitWritesIt) {
  const FilesCase cases[] = {
      // 11 e rows; the averaged imputation splits the table's 11 rows in turn.
      {"estimator and averaged imputation",
       {{"VELQUORN_MPI", with(kModel, {"-s", "0.1", "-o", "loglik.txt"})},
        {"VELQUORN_impute_MPI",
         with(kModel, {"--posterior", "loglik.txt", "-o", "counts.txt", "-q", "patches.txt"})}}},
      {"screened estimator",
       {{"VELQUORNA_MPI", with(kModel, {"-s", "0.1", "-t", "-60", "-n", "40", "-o", "a.txt"})}}},
      // 6 source strengths.
      {"habitat loss", {{"VELQUORN_loss_MPI", with(kScenario, {"-s", "6", "-v", "3"})}}},
      // 40 replicates, each from its own stream.
      {"forecast",
       {{"VELQUORN_future_MPI",
         {"-i", "first.txt", "-q", "weights.txt", "-u", "0.5", "-n", "40", "-a", "6", "--seed", "7",
          "-o", "pext.txt"}}}},
  };
  for (const FilesCase& c : cases)
    for (int processes : {1, 2, 4, 7}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(processes) + " processes");
      const std::string byDefault = files_of(c, processes, false);
      EXPECT_NE(byDefault.find("== "), std::string::npos) << "no file written";
      EXPECT_EQ(files_of(c, processes, true), byDefault);
    }
}

// Each process's console from its start line on: the rows it computed, the root's progress over
// its own block; the elapsed minutes vary from run to run.
std::vector<std::string> consoles_from_start(const testing::RunResult& run) {
  std::vector<std::string> consoles;
  for (const std::string& out : run.rankOut) {
    const std::size_t start = out.find("Starting parallel");
    consoles.push_back(std::regex_replace(start == std::string::npos ? out : out.substr(start),
                                          std::regex("[0-9]+\\.[0-9]{2} min\n"), "X min\n"));
  }
  return consoles;
}

std::string worker(int rank) {
  const std::string of = std::to_string(rank + 1) + "/4\n";
  return "Starting parallel likelihood computation process " + of +
         "end likelihood computation process " + of + "Sending data (proc " + std::to_string(rank) +
         ")... done\n";
}

// 3 rows on 4 processes: the root takes all three by default, one with --balance (as do ranks 1
// and 2), so that its progress shows one row.
TEST(RowSplit, ConsolesFollowTheSplitThatRan) {
  const std::string start = "Starting parallel likelihood computation process ";
  const std::string end = "end likelihood computation process ";
  const std::string rootEnd =
      "Gathering data from 3 proc... done\nTotal log-likelihood=211.26473\n"
      "Writing output in file loglik.txt... done\n Total running time: X min\n";
  const std::vector<std::string> estimator =
      with(kModel, {"-l", "0", "-u", "1", "-s", "0.5", "-o", "loglik.txt"});
  const std::string dieoffRootEnd =
      "Gathering data from 3 proc... proc 1 done\nproc 2 done\nproc 3 done\n"
      "Writing on file dieoff.txt... done\nFinished. It took  X min\n";
  const std::vector<std::string> dieoff =
      with(kScenario, {"-s", "3", "-w", "list.txt", "-o", "dieoff.txt"});
  const std::string lik = "=0.000000\n";
  const struct Case {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> consoles;
  } cases[] = {
      {"VELQUORN_MPI",
       estimator,
       {start + "1/4\n33.33% done\n66.67% done\n100.00% done\n" + end + "1/4\n" + rootEnd,
        worker(1), worker(2), worker(3)}},
      {"VELQUORN_MPI",
       with(estimator, {"--balance"}),
       {start + "1/4\n100.00% done\n" + end + "1/4\n" + rootEnd, worker(1), worker(2), worker(3)}},
      // Every process prints the likelihood of each of its factors.
      {"VELQUORNA_dieoff_MPI",
       dieoff,
       {start + "1/4\nLik[0]" + lik + "Lik[1]" + lik + "Lik[2]" + lik + end + "1/4\n" +
            dieoffRootEnd,
        worker(1), worker(2), worker(3)}},
      {"VELQUORNA_dieoff_MPI",
       with(dieoff, {"--balance"}),
       {start + "1/4\nLik[0]" + lik + end + "1/4\n" + dieoffRootEnd,
        start + "2/4\nLik[1]" + lik + end + "2/4\nSending data (proc 1)... done\n",
        start + "3/4\nLik[2]" + lik + end + "3/4\nSending data (proc 2)... done\n", worker(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.args.back() == "--balance" ? " --balance" : ""));
    testing::ScratchDir dir;
    for (const char* name : {"input.txt", "J.txt"})
      testing::write_file(dir.file(name), testing::read_file(kSource + "/examples/" + name));
    testing::write_file(dir.file("first.txt"), "0.2\t0.9\t0.5\t0.1\t0.7\t0.3\t0.8\t0.6\n");
    const testing::RunResult run = testing::run_mpi(4, c.program, c.args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(consoles_from_start(run), c.consoles);
  }
}

// One shared wording, the rows named as each program names them.
TEST(RowSplit, EveryProgramThatSplitsRowsOffersBalanceInOneWording) {
  const char* const programs[] = {
      "VELQUORN_MPI",        "VELQUORNA_MPI",        "VELQUORN_impute_MPI",
      "VELQUORN_future_MPI", "VELQUORN_loss_MPI",    "VELQUORNA_loss_MPI",
      "VELQUORN_dieoff_MPI", "VELQUORNA_dieoff_MPI", "VELQUORN_fit"};
  for (const char* program : programs) {
    testing::ScratchDir dir;
    const testing::RunResult help = testing::run_single(program, {"--help"}, dir.path());
    ASSERT_EQ(help.status, 0) << program;
    const std::size_t at = help.out.find("  --balance  as many ");
    ASSERT_NE(at, std::string::npos) << program << ":\n" << help.out;
    const std::string tail =
        " on each process as on another, to within one\n"
        "            (takes no value; by default the first process takes the remainder too)\n";
    EXPECT_NE(help.out.find(tail, at), std::string::npos) << program << ":\n" << help.out;
  }
}

}  // namespace
}  // namespace velquorn

// Every program's files and each process's console on the example data, against the record kept
// in tests/golden/: a change that should leave the results alone must leave these bytes alone.
// VELQUORN_UPDATE_GOLDEN=1 rewrites the record from the programs as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

const std::string kSource = VELQUORN_SOURCE_DIR;

struct Command {
  const char* program;
  std::vector<std::string> args;
  bool serial = false;  // a one-process tool: run on one process only
};

// The name doubles as the test's name and the start of its record's file name, so it must be
// unique and hold only letters, digits and underscores.
struct GoldenCase {
  const char* name;
  std::vector<Command> commands;  // run in order in one folder
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const GoldenCase& c) { return out << c.name; }

const std::vector<std::string> kModel = {"-i",  "input.txt", "-J",  "J.txt", "-f",
                                         "0.6", "-m",        "400", "-d",    "100"};

// The base list is taken by value, so kModel and kScenario stay as they are for the next case.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// patches.txt is not among the copied inputs: a case using this list must first run the imputation
// command that produces it.
const std::vector<std::string> kScenario = {"-i",  "patches.txt", "-b",   "3",  "-a",  "2",  "-e",
                                            "0.2", "-c",          "0.11", "-m", "400", "-d", "100"};

// Each case starts in a folder holding only the two inputs, so it repeats whatever earlier
// commands its later ones depend on. In summary_and_forecast the files form a chain: the
// estimator's loglik.txt goes to the summary, the summary's weights.txt goes to the forecast
// together with patches.txt, and pext.txt comes out. In die_off the third command takes the
// list.txt left by the second, so swapping them breaks the case.
std::vector<GoldenCase> golden_cases() {
  const Command estimate{"VELQUORN_MPI", with(kModel, {"-s", "0.05", "-o", "loglik.txt"})};
  // Marked serial, so as a preparation step it runs on one process at every count; the imputation
  // and averaged_imputation cases run the same program on 1, 2 and 4.
  const Command patches{
      "VELQUORN_impute_MPI",
      with(kModel, {"-e", "0.2", "-c", "0.11", "-o", "counts.txt", "-q", "patches.txt"}), true};
  return {
      {"estimator", {estimate}},
      {"screened_estimator",
       {{"VELQUORNA_MPI", with(kModel, {"-s", "0.1", "-t", "-60", "-n", "40", "-o", "a.txt"})}}},
      {"imputation",
       {{"VELQUORN_impute_MPI", with(kModel, {"-e",
                                              "0.2",
                                              "-c",
                                              "0.11",
                                              "-o",
                                              "counts.txt",
                                              "-q",
                                              "patches.txt",
                                              "--smoothed",
                                              "smoothed.txt",
                                              "--smoothed-counts",
                                              "smoothed_counts.txt",
                                              "--history",
                                              "history.txt",
                                              "--draws",
                                              "draws.txt",
                                              "--draw-count",
                                              "3",
                                              "--seed",
                                              "5"})}}},
      {"averaged_imputation",
       {estimate,
        {"VELQUORN_impute_MPI", with(kModel, {"--posterior", "loglik.txt", "-o", "counts.txt", "-q",
                                              "patches.txt", "--smoothed", "smoothed.txt"})}}},
      {"summary_and_forecast",
       {estimate,
        patches,
        {"VELQUORN_summary",
         {"-q", "loglik.txt", "-i", "input.txt", "--csv", "posterior.csv", "--forecast-table",
          "weights.txt"},
         true},
        {"VELQUORN_future_MPI",
         {"-i", "patches.txt", "-q", "weights.txt", "-u", "0.05", "-n", "40", "-a", "6", "-m",
          "400", "-d", "100", "-o", "pext.txt", "--seed", "7"}}}},
      {"habitat_loss",
       {patches,
        {"VELQUORN_loss_MPI", with(kScenario, {"-s", "5", "-v", "3", "-o", "loss.txt"})},
        {"VELQUORN_loss_MPI",
         with(kScenario, {"-s", "5", "-v", "3", "--log", "-o", "loss_log.txt"})}}},
      {"simulated_habitat_loss",
       {patches,
        {"VELQUORNA_loss_MPI",
         with(kScenario, {"-s", "5", "-v", "3", "-w", "list.txt", "-o", "loss.txt"})}}},
      {"die_off",
       {patches,
        {"VELQUORN_dieoff_MPI", with(kScenario, {"-s", "7", "-o", "dieoff.txt"})},
        {"VELQUORNA_dieoff_MPI",
         with(kScenario, {"-s", "7", "-w", "list.txt", "-o", "dieoff_list.txt"})},
        {"VELQUORN_dieoff_MPI",
         with(kScenario, {"-s", "7", "-r", "list.txt", "-o", "dieoff_read.txt"})}}},
      {"simulation",
       {{"VELQUORN_simulate",
         {"-N",           "5",
          "-Y",           "4",
          "-j",           "2",
          "-e",           "0.3",
          "-c",           "0.2",
          "-f",           "0.6",
          "-m",           "400",
          "-d",           "100",
          "-u",           "0.1",
          "--seed",       "3",
          "-i",           "sim_input.txt",
          "-J",           "sim_J.txt",
          "--first-year", "first.txt",
          "--occupancy",  "occupancy.txt"},
         true}}},
  };
}

// The elapsed minutes are the one part of a console that changes from run to run.
std::string without_timings(const std::string& text) {
  // Both phrases keep their text and lose only the number: "Total running time: 0.03 min" becomes
  // "Total running time: # min". The second phrase needs its two spaces to match.
  static const std::regex minutes("(Total running time: |It took  )[0-9.]+ min");
  return std::regex_replace(text, minutes, "$1# min");
}

// The parts are kept apart because the files must agree for all process counts, while the consoles
// grow with the number of ranks.
struct Record {
  std::string files;     // every file the commands left in the folder, inputs aside
  std::string consoles;  // each process's standard output for each command
};

// Every part is preceded by its length, so any bytes fit.
Record record_of(const GoldenCase& c, int processes) {
  ScratchDir dir;
  for (const char* name : {"input.txt", "J.txt"})
    write_file(dir.file(name), read_file(kSource + "/examples/" + name));
  std::string consoles;
  for (const Command& command : c.commands) {
    const int count = command.serial ? 1 : processes;
    const RunResult run = run_mpi(count, command.program, command.args, dir.path(), true);
    // A non-fatal check, since GoogleTest's ASSERT macros work only in functions returning void; a
    // bad status is reported and the function carries on.
    EXPECT_EQ(run.status, 0) << command.program << " on " << count << ": " << run.err;
    for (int rank = 0; rank < count; ++rank) {
      // Timings are masked before the length is taken; otherwise 9.99 against 10.01 minutes would
      // change the recorded size.
      const std::string text = without_timings(run.rankOut.at(rank));
      consoles += "== " + std::string(command.program) + " rank " + std::to_string(rank) + " " +
                  std::to_string(text.size()) + "\n" + text + "\n";
    }
  }
  std::string files;
  std::vector<std::string> names = list_dir(dir.path());
  // Sorting fixes the order of the parts, so the record does not hang on how the directory is
  // listed.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Inputs are skipped by name, so an output needs another name to be recorded, as sim_input.txt
    // and sim_J.txt have in the simulation case.
    if (name == "input.txt" || name == "J.txt") continue;
    const std::string text = read_file(dir.file(name));
    // The length counts the file's own bytes, not the newline added after them: a file a.txt
    // holding "ab" and a newline is headed "== file a.txt 3".
    files += "== file " + name + " " + std::to_string(text.size()) + "\n" + text + "\n";
  }
  return {files, consoles};
}

class GoldenOutputs : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutputs, AreTheRecordedBytesOnOneTwoAndFourProcesses) {
  const GoldenCase& c = GetParam();
  // Only the variable's presence counts, so even VELQUORN_UPDATE_GOLDEN=0 rewrites the records.
  const bool update = std::getenv("VELQUORN_UPDATE_GOLDEN") != nullptr;
  std::string onOne;
  // One process must come first: its files are the yardstick for the runs on two and four.
  for (int processes : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    // Each process count has its own record, such as estimator.2.txt, because the consoles differ.
    const std::string path =
        kSource + "/tests/golden/" + c.name + "." + std::to_string(processes) + ".txt";
    const Record record = record_of(c, processes);
    if (processes == 1) onOne = record.files;
    EXPECT_EQ(record.files, onOne) << "the files are the same for every process count";
    // Written before the comparison, so an updating run compares the record with what it has just
    // stored; the check across process counts above still applies to it.
    if (update) write_file(path, record.files + record.consoles);
    ASSERT_TRUE(testing::file_exists(path)) << "no record: run with VELQUORN_UPDATE_GOLDEN=1";
    EXPECT_EQ(record.files + record.consoles, read_file(path));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, GoldenOutputs, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& instance) {
                           return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace velquorn

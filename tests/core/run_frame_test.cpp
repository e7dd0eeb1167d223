#include "run_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

// Runs parse_options on a command line and returns what it wrote to standard error, or "" when it
// accepted the line.
std::string option_error(std::vector<std::string> words, const char* optstring,
                         OptionErrors errors = OptionErrors::kStandard) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  try {
    parse_options(static_cast<int>(words.size()), argv.data(), optstring, errors,
                  [](int, const char*) {});
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  return ::testing::internal::GetCapturedStderr();
}

TEST(ParseOptions, ReportsEachOptionErrorWithItsMessage) {
  const char* optstring = "m:p:f:";
  EXPECT_EQ(option_error({"prog", "-m", "3", "-f"}, optstring), "Option -f requires an argument.\n");
  EXPECT_EQ(option_error({"prog", "-x"}, optstring), "Unknown option `-x'.\n");
  EXPECT_EQ(option_error({"prog", "-\x01"}, optstring), "Unknown option character `\\x1'.\n");
  EXPECT_EQ(option_error({"prog", "-m", "3", "stray"}, optstring), "");
  // The imputation program reports a missing argument as an unknown option.
  EXPECT_EQ(option_error({"prog", "-f"}, optstring, OptionErrors::kUnknownOnly),
            "Unknown option `-f'.\n");
}

TEST(ParseOptions, PassesValuesAndKeepsTheLastOfARepeatedOption) {
  std::vector<std::string> words = {"prog", "-m", "2e-3", "-p", "junk", "-m", "400"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  double m = 0.0, p = -1.0;
  parse_options(static_cast<int>(words.size()), argv.data(), "m:p:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  if (option == 'm') m = real_option(value);
                  if (option == 'p') p = real_option(value);
                });
  EXPECT_EQ(m, 400.0);
  EXPECT_EQ(p, 0.0);  // text that is not a number reads as 0
  EXPECT_EQ(real_option("2.5e-3"), 0.0025);
  EXPECT_EQ(integer_option("12abc"), 12);
}

TEST(MemoryCheck, TheProcessesOfAMachineCountTogether) {
  const double MiB = 1024.0 * 1024.0;
  MachineNeed four;
  four.bytes = 800 * MiB;
  four.largestShare = 200 * MiB;
  four.processes = 4;
  four.available = 600 * MiB;
  EXPECT_EQ(memory_shortfall("input.txt: 20 patches", four),
            "input.txt: 20 patches: 800.0 MiB needed by 4 processes on this machine (200.0 MiB "
            "each), but it has 600.0 MiB available");
  four.available = 800 * MiB;
  EXPECT_EQ(memory_shortfall("x", four), "");  // exactly what it has
  four.available = 0.0;
  EXPECT_EQ(memory_shortfall("x", four), "");  // unknown: not refused

  // Outside a set-up step a process counts alone.
  const MachineNeed alone = combine_machine_need(3 * MiB, 2 * MiB);
  EXPECT_EQ(alone.processes, 1);
  EXPECT_EQ(memory_shortfall("x", alone),
            "x: 3.0 MiB needed by the one process on this machine, but it has 2.0 MiB available");
  const MachineNeed uneven{5 * MiB, 3 * MiB, 2, 4 * MiB};
  EXPECT_EQ(memory_shortfall("x", uneven),
            "x: 5.0 MiB needed by 2 processes on this machine (up to 3.0 MiB each), but it has "
            "4.0 MiB available");
}

// The memory check inside a set-up step on three processes: a process that fails before it ends
// the step on every process with its own message, and a need beyond the machine is refused with
// the processes counted together; nothing waits for ever.
TEST(MemoryCheck, AgreesAcrossTheProcessesOfASetUpStep) {
  const struct {
    const char* failing;
    const char* bytes;
    int status;
    const char* err;  // the one message, or "" for none
  } cases[] = {
      {"-1", "1024", 0, ""},
      {"1", "1024", 1, "setup_probe: error: process 1 fails\n"},
      {"2", "1e18", 1, "setup_probe: error: process 2 fails\n"},
      {"-1", "1e18", 1,
       "setup_probe: error: probe: 2793967723.8 GiB needed by 3 processes on this machine "
       "(931322574.6 GiB each), but it has "},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const testing::RunResult run =
        testing::run_mpi(3, "../tests/setup_probe", {c.failing, c.bytes}, dir.path());
    EXPECT_EQ(run.status == 0 ? 0 : 1, c.status) << c.failing << " " << c.bytes;
    const std::string line = "setup_probe: error: ";
    EXPECT_EQ(run.err.find(line), run.err.rfind(line)) << "one message: " << run.err;
    if (*c.err) {
      EXPECT_EQ(run.err.find(c.err), 0u) << run.err;
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, "set up 0\nset up 1\nset up 2\n");
    }
  }
}

TEST(RowBlock, RootTakesTheRemainderRows) {
  struct Case {
    int processes;
    unsigned rows;
    std::vector<std::pair<unsigned, unsigned>> blocks;
  };
  const Case cases[] = {
      {4, 10, {{0, 4}, {4, 6}, {6, 8}, {8, 10}}},
      {1, 7, {{0, 7}}},
      {4, 101, {{0, 26}, {26, 51}, {51, 76}, {76, 101}}},
      // More processes than rows: every worker's block is empty, at the end of the table.
      {5, 3, {{0, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
  };
  for (const Case& c : cases)
    for (int rank = 0; rank < c.processes; ++rank) {
      RowBlock block = row_block(rank, c.processes, c.rows);
      EXPECT_EQ(block.firstRow, c.blocks[rank].first) << c.rows << " rows, rank " << rank;
      EXPECT_EQ(block.endRow, c.blocks[rank].second) << c.rows << " rows, rank " << rank;
      EXPECT_EQ(block.perProcess, c.rows / c.processes);
    }
}

}  // namespace
}  // namespace velquorn

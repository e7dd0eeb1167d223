#include "run_frame.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "options.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

// Runs parse_options on a command line and returns what it wrote to standard error, or "" when it
// accepted the line. `take` receives the options.
std::string option_error(
    std::vector<std::string> words, const char* optstring,
    OptionErrors errors = OptionErrors::kStandard,
    const std::function<void(int, const char*)>& take = [](int, const char*) {},
    const std::vector<LongOption>& longOptions = {}) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  try {
    const int argc = static_cast<int>(words.size());
    // As the programs call it: with a help text, and the long options when there are any.
    if (longOptions.empty())
      parse_options(argc, argv.data(), optstring, errors, take, "help text\n");
    else
      parse_options(argc, argv.data(), optstring, longOptions, errors, take, "help text\n");
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  return ::testing::internal::GetCapturedStderr();
}

// What a checked conversion writes to standard error for `value`, or "" when it takes it.
template <class Convert>
std::string value_error(Convert convert) {
  ::testing::internal::CaptureStderr();
  try {
    convert();
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  return ::testing::internal::GetCapturedStderr();
}

TEST(ParseOptions, ReportsEachOptionErrorWithItsMessage) {
  const char* optstring = "m:p:f:";
  EXPECT_EQ(option_error({"prog", "-m", "3", "-f"}, optstring),
            "Option -f requires an argument.\n");
  EXPECT_EQ(option_error({"prog", "-x"}, optstring), "Unknown option `-x'.\n");
  EXPECT_EQ(option_error({"prog", "-\x01"}, optstring), "Unknown option character `\\x1'.\n");
  EXPECT_EQ(option_error({"prog", "-m", "3", "stray"}, optstring),
            "Unexpected argument `stray'.\n");
  EXPECT_EQ(option_error({"prog", "nosuch.txt", "-m", "3"}, optstring),
            "Unexpected argument `nosuch.txt'.\n");
  EXPECT_EQ(option_error({"prog", "-m", "3", "--", "-p"}, optstring),
            "Unexpected argument `-p'.\n");
  // The imputation program reports a missing argument as an unknown option.
  EXPECT_EQ(option_error({"prog", "-f"}, optstring, OptionErrors::kUnknownOnly),
            "Unknown option `-f'.\n");
}

TEST(ParseOptions, PassesValuesAndKeepsTheLastOfARepeatedOption) {
  std::vector<std::string> words = {"prog", "-m", "2e-3", "-p", "0.25", "-m", "400"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  double m = 0.0, p = -1.0;
  parse_options(static_cast<int>(words.size()), argv.data(), "m:p:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  if (option == 'm') m = real_option("-m", value);
                  if (option == 'p') p = real_option("-p", value, kProbability);
                });
  EXPECT_EQ(m, 400.0);
  EXPECT_EQ(p, 0.25);
}

TEST(ParseOptions, ReturnsTheOtherWordsToAProgramThatTakesThem) {
  std::vector<std::string> words = {"prog", "risk", "-o", "p.png", "t.txt"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  std::string output;
  EXPECT_EQ(parse_options_and_words(static_cast<int>(words.size()), argv.data(),
                                    "o:", OptionErrors::kStandard,
                                    [&](int, const char* value) { output = value; }),
            (std::vector<std::string>{"risk", "t.txt"}));
  EXPECT_EQ(output, "p.png");
}

TEST(OptionValues, TakeTheWholeArgumentAsOneNumberInRange) {
  struct Case {
    const char* value;
    NumberRange range;
    double expected;      // when taken
    const char* message;  // when refused: the line after "Option -f needs "
  };
  const Case cases[] = {
      {"0.6", kProbability, 0.6, nullptr},
      {"2.5e-3", kAnyNumber, 0.0025, nullptr},
      {"-.5E+1", kAnyNumber, -5.0, nullptr},
      {"+7.", kAnyNumber, 7.0, nullptr},
      {"1", kProbability, 1.0, nullptr},
      {"0", kNotNegative, 0.0, nullptr},
      {"1e-400", kAboveZero, 0.0, "a number above 0, not `1e-400'."},  // underflows to 0
      {"abc", kAnyNumber, 0, "a number, not `abc'."},
      {"0.6x", kProbability, 0, "a number from 0 to 1, not `0.6x'."},
      {"0,6", kProbability, 0, "a number from 0 to 1, not `0,6'."},
      {"nan", kAnyNumber, 0, "a number, not `nan'."},
      {"inf", kAnyNumber, 0, "a number, not `inf'."},
      {"-infinity", kAnyNumber, 0, "a number, not `-infinity'."},
      {"1e400", kAnyNumber, 0, "a number, not `1e400'."},
      {"0x10", kAnyNumber, 0, "a number, not `0x10'."},
      {" 1", kAnyNumber, 0, "a number, not ` 1'."},
      {"1 ", kAnyNumber, 0, "a number, not `1 '."},
      {"", kAnyNumber, 0, "a number, not `'."},
      {".", kAnyNumber, 0, "a number, not `.'."},
      {"1e", kAnyNumber, 0, "a number, not `1e'."},
      {"1.5", kProbability, 0, "a number from 0 to 1, not `1.5'."},
      {"-0.5", kProbability, 0, "a number from 0 to 1, not `-0.5'."},
      {"-1", kNotNegative, 0, "a number of 0 or more, not `-1'."},
      {"0", kAboveZero, 0, "a number above 0, not `0'."},
  };
  for (const Case& c : cases) {
    double taken = -99.0;
    const std::string error = value_error([&] { taken = real_option("-f", c.value, c.range); });
    if (c.message == nullptr) {
      EXPECT_EQ(error, "") << c.value;
      EXPECT_EQ(taken, c.expected) << c.value;
    } else {
      EXPECT_EQ(error, std::string("Option -f needs ") + c.message + "\n") << c.value;
    }
  }
  // A negative zero is 0, so that 1 / m stays +inf.
  EXPECT_FALSE(std::signbit(real_option("-m", "-0", kNotNegative)));
}

TEST(OptionValues, TakeWholeNumbersWithinTheirRangeWithoutWrapping) {
  EXPECT_EQ(integer_option("-a", "+12", 0, INT_MAX), 12);
  EXPECT_EQ(integer_option("-a", "2147483647", 0, INT_MAX), INT_MAX);
  for (const char* value :
       {"4294967297", "-1", "12abc", "1.0", "1e3", "", " 3", "99999999999999999999"})
    EXPECT_EQ(
        value_error([&] { integer_option("-a", value, 0, INT_MAX); }),
        std::string("Option -a needs a whole number from 0 to 2147483647, not `") + value + "'.\n")
        << value;
}

TEST(OptionValues, AWordThatIsALongOptionWithOneDashIsPointedOut) {
  auto number = [](int option, const char* value) {
    real_option(std::string("-") + static_cast<char>(option), value);
  };
  EXPECT_EQ(option_error({"prog", "-help"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `elp'; did you mean --help?\n");
  EXPECT_EQ(option_error({"prog", "-version"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -v needs a number, not `ersion'; did you mean --version?\n");
  EXPECT_EQ(
      option_error({"prog", "-seed"}, "h:v:s:", OptionErrors::kStandard, number, {{"seed", 256}}),
      "Option -s needs a number, not `eed'; did you mean --seed?\n");
  // The same value as a word of its own, or a word that is no long option: no suggestion.
  EXPECT_EQ(option_error({"prog", "-h", "elp"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `elp'.\n");
  EXPECT_EQ(option_error({"prog", "-hello"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `ello'.\n");
  EXPECT_EQ(option_error({"prog", "-h", "1", "-v2"}, "h:v:s:", OptionErrors::kStandard, number),
            "");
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

// The exchanges on one and three processes, each process's console apart: blocks of any length
// (the root's own empty) by rank, a sum on the root, and the root's number on every process.
TEST(Exchanges, GatherBlocksSumOnTheRootAndBroadcast) {
  struct Case {
    const char* mode;
    int processes;
    std::vector<std::string> consoles;
  };
  const Case cases[] = {
      {"blocks", 1, {"Gathering data from 0 proc... block 0:\nnumber 4242\n"}},
      {"blocks",
       3,
       {"Gathering data from 2 proc... proc 1 done\nproc 2 done\nblock 0:\nblock 1: 10\n"
        "block 2: 20 21\nnumber 4242\n",
        "Sending data (proc 1)... done\nnumber 4242\n",
        "Sending data (proc 2)... done\nnumber 4242\n"}},
      {"sum", 1, {"Gathering data from 0 proc... done\nsum 1 0 0.5\nnumber 4242\n"}},
      {"sum",
       3,
       {"Gathering data from 2 proc... done\nsum 3 3 1.5\nnumber 4242\n",
        "Sending data (proc 1)... done\nsum 1 1 0.5\nnumber 4242\n",
        "Sending data (proc 2)... done\nsum 1 2 0.5\nnumber 4242\n"}},
      // Joined on every process, in rank order, whatever the lengths; and again after it.
      {"all", 1, {"all:\nnumber 4242\n"}},
      {"all",
       3,
       {"all: 10 20 21\nnumber 4242\n", "all: 10 20 21\nnumber 4242\n",
        "all: 10 20 21\nnumber 4242\n"}},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    const testing::RunResult run =
        testing::run_mpi(c.processes, "../tests/exchange_probe", {c.mode}, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.rankOut, c.consoles) << c.mode << " on " << c.processes;
  }
}

TEST(ItemShare, EqualSharesInRankOrderTheFirstTakingTheRemainder) {
  struct Case {
    int processes;
    std::size_t count;
    std::vector<std::pair<std::size_t, std::size_t>> shares;
  };
  const Case cases[] = {
      {4, 10, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {1, 7, {{0, 7}}},
      {3, 0, {{0, 0}, {0, 0}, {0, 0}}},
      {5, 3, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}}},
  };
  for (const Case& c : cases)
    for (int rank = 0; rank < c.processes; ++rank) {
      const ItemShare share = item_share(rank, c.processes, c.count);
      EXPECT_EQ(share.first, c.shares[rank].first) << c.count << " items, rank " << rank;
      EXPECT_EQ(share.end, c.shares[rank].second) << c.count << " items, rank " << rank;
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

// Every process q = rows / P rows or one more, the lowest ranks the extra ones; a gather message
// carries the largest worker block.
TEST(RowBlock, EvenSplitGivesEveryProcessTheSameRowsToWithinOne) {
  struct Case {
    int processes;
    unsigned rows;
    std::vector<std::pair<unsigned, unsigned>> blocks;
    unsigned messageRows;
  };
  const Case cases[] = {
      {4, 10, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}, 3},
      {1, 7, {{0, 7}}, 7},
      {2, 5, {{0, 3}, {3, 5}}, 2},
      // One row over: the root's, as in the root-remainder split.
      {4, 9, {{0, 3}, {3, 5}, {5, 7}, {7, 9}}, 2},
      {3, 6, {{0, 2}, {2, 4}, {4, 6}}, 2},
      // The default grid on 15 processes: 11 blocks of 7 rows, 4 of 6 (the root would take 17).
      {15,
       101,
       {{0, 7},
        {7, 14},
        {14, 21},
        {21, 28},
        {28, 35},
        {35, 42},
        {42, 49},
        {49, 56},
        {56, 63},
        {63, 70},
        {70, 77},
        {77, 83},
        {83, 89},
        {89, 95},
        {95, 101}},
       7},
      // More processes than rows: one row each for the first, empty blocks at the end after them.
      {5, 3, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}}, 1},
      {3, 0, {{0, 0}, {0, 0}, {0, 0}}, 0},
  };
  for (const Case& c : cases)
    for (int rank = 0; rank < c.processes; ++rank) {
      const RowBlock block = row_block(rank, c.processes, c.rows, RowSplit::kEven);
      EXPECT_EQ(block.firstRow, c.blocks[rank].first) << c.rows << " rows, rank " << rank;
      EXPECT_EQ(block.endRow, c.blocks[rank].second) << c.rows << " rows, rank " << rank;
      EXPECT_EQ(block.perProcess, c.rows / c.processes);
      EXPECT_EQ(block.messageRows, c.messageRows) << c.rows << " rows on " << c.processes;
      // The root-remainder split's messages carry q rows, every worker's block.
      EXPECT_EQ(row_block(rank, c.processes, c.rows).messageRows, c.rows / c.processes);
    }
}

}  // namespace
}  // namespace velquorn

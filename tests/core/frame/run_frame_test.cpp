#include "run_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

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

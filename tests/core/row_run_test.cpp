// The row run on 1 to 4 processes: each process's console line by line, the table as written.
#include "row_run.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

// The elapsed minutes of the closing line vary from run to run.
std::string without_minutes(const std::string& text) {
  // Both closing lines end in a number with two decimals and " min", which becomes X. Progress
  // lines such as "33.33% done" do not match, so their figures are still compared exactly.
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{2} min\n"), "X min\n");
}

TEST(RowRun, SplitsTheRowsMarksTheGatherAndWritesTheWholeTableOnce) {
  // Cell (i, j) holds 10 i + j, so the expected sums can be checked by hand: 0 + 1 + 10 + 11 + 20
  // + 21 = 63 for 3 x 2, 0 + 10 + ... + 90 = 450 for 10 x 1, and 0 + 1 + 2 = 3 for 1 x 3.
  const struct Case {
    int processes;
    std::vector<std::string> args;  // ROWS COLUMNS MARKS CLOSING PROGRESS
    // Needs one entry per process, the root's first; the size check in the loop holds the run to
    // that.
    std::vector<std::string> consoles;  // of each rank
    // The exact bytes of table.txt: 20 decimals per cell and a tab after each one, the last of a
    // row included.
    std::string table;
  } cases[] = {
      {1,
       {"3", "2", "once", "total", "1"},
       {"Starting parallel likelihood computation process 1/1\nprepared\n"
        "row 0\n33.33% done\nrow 1\n66.67% done\nrow 2\n100.00% done\n"
        "end likelihood computation process 1/1\n"
        "Gathering data from 0 proc... done\n"
        "cells 63\n"
        "Writing output in file table.txt... done\n Total running time: X min\n"
        "root returns\n"},
       "0.00000000000000000000\t1.00000000000000000000\t\n"
       "10.00000000000000000000\t11.00000000000000000000\t\n"
       "20.00000000000000000000\t21.00000000000000000000\t\n"},
      // 10 rows on 4 processes: 4, 2, 2, 2; the progress counts the root's own rows.
      {4,
       {"10", "1", "proc", "finished", "1"},
       {"Starting parallel likelihood computation process 1/4\nprepared\n"
        "row 0\n25.00% done\nrow 1\n50.00% done\nrow 2\n75.00% done\nrow 3\n100.00% done\n"
        "end likelihood computation process 1/4\n"
        "Gathering data from 3 proc... proc 1 done\nproc 2 done\nproc 3 done\n"
        "cells 450\n"
        "Writing on file table.txt... done\nFinished. It took  X min\n"
        "root returns\n",
        "Starting parallel likelihood computation process 2/4\nprepared\nrow 4\nrow 5\n"
        "end likelihood computation process 2/4\nSending data (proc 1)... done\n"
        "worker returns\n",
        "Starting parallel likelihood computation process 3/4\nprepared\nrow 6\nrow 7\n"
        "end likelihood computation process 3/4\nSending data (proc 2)... done\n"
        "worker returns\n",
        "Starting parallel likelihood computation process 4/4\nprepared\nrow 8\nrow 9\n"
        "end likelihood computation process 4/4\nSending data (proc 3)... done\n"
        "worker returns\n"},
       "0.00000000000000000000\t\n10.00000000000000000000\t\n20.00000000000000000000\t\n"
       "30.00000000000000000000\t\n40.00000000000000000000\t\n50.00000000000000000000\t\n"
       "60.00000000000000000000\t\n70.00000000000000000000\t\n80.00000000000000000000\t\n"
       "90.00000000000000000000\t\n"},
      // More processes than rows: the worker prepares, has no rows and sends its empty block;
      // "done" after each message.
      {2,
       {"1", "3", "each", "finished", "0"},
       {"Starting parallel likelihood computation process 1/2\nprepared\nrow 0\n"
        "end likelihood computation process 1/2\n"
        "Gathering data from 1 proc... done\n"
        "cells 3\n"
        "Writing on file table.txt... done\nFinished. It took  X min\n"
        "root returns\n",
        "Starting parallel likelihood computation process 2/2\nprepared\n"
        "end likelihood computation process 2/2\nSending data (proc 1)... done\n"
        "worker returns\n"},
       "0.00000000000000000000\t1.00000000000000000000\t2.00000000000000000000\t\n"},
  };
  for (const Case& c : cases) {
    // The cases share the checks below, so the trace tells which one failed.
    SCOPED_TRACE(std::to_string(c.processes) + " processes, " + c.args[0] + " rows");
    // Made anew for each case, so that a table written by an earlier one cannot satisfy the file
    // checks.
    testing::ScratchDir dir;
    // The final argument keeps the consoles apart by rank; the order in which output of different
    // processes would mix is not fixed, so only separate consoles can be compared line by line.
    const testing::RunResult run =
        testing::run_mpi(c.processes, "../tests/row_run_probe", c.args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Must hold before the loop, which indexes rankOut by the ranks of the expected consoles.
    ASSERT_EQ(run.rankOut.size(), c.consoles.size());
    for (std::size_t rank = 0; rank < c.consoles.size(); ++rank)
      EXPECT_EQ(without_minutes(run.rankOut[rank]), c.consoles[rank]) << "rank " << rank;
    // The probe fills its table with -1 before the run, so a row that never reached the root would
    // show up here, and in the "cells" sum as well.
    EXPECT_EQ(testing::read_file(dir.file("table.txt")), c.table);
    // Nothing but the table may remain in the folder: an extra file left by any process fails the
    // case.
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"table.txt"});
  }
}

}  // namespace
}  // namespace velquorn

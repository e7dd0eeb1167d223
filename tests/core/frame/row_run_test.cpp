// The row run on 1 to 4 processes: each process's console line by line, the table as written.
#include "row_run.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

// The elapsed minutes of the closing line vary from run to run.
std::string without_minutes(const std::string& text) {
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{2} min\n"), "X min\n");
}

// The console of a worker of 4 that printed `rows`.
std::string row_worker(int rank, const std::string& rows) {
  const std::string of = std::to_string(rank + 1) + "/4\n";
  return "Starting parallel likelihood computation process " + of + "prepared\n" + rows +
         "end likelihood computation process " + of + "Sending data (proc " + std::to_string(rank) +
         ")... done\nworker returns\n";
}

TEST(RowRun, SplitsTheRowsMarksTheGatherAndWritesTheWholeTableOnce) {
  // 10 rows of one column, cell i holding 10 i, however they were split.
  const std::string kTenRows =
      "0.00000000000000000000\t\n10.00000000000000000000\t\n20.00000000000000000000\t\n"
      "30.00000000000000000000\t\n40.00000000000000000000\t\n50.00000000000000000000\t\n"
      "60.00000000000000000000\t\n70.00000000000000000000\t\n80.00000000000000000000\t\n"
      "90.00000000000000000000\t\n";
  const struct Case {
    int processes;
    std::vector<std::string> args;      // ROWS COLUMNS MARKS CLOSING PROGRESS
    std::vector<std::string> consoles;  // of each rank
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
        row_worker(1, "row 4\nrow 5\n"), row_worker(2, "row 6\nrow 7\n"),
        row_worker(3, "row 8\nrow 9\n")},
       kTenRows},
      // The same 10 rows split evenly: 3, 3, 2, 2, the progress still counting the root's own
      // rows; the blocks of 2 travel in messages of 3 rows and land where their headers say.
      {4,
       {"10", "1", "once", "total", "1", "even"},
       {"Starting parallel likelihood computation process 1/4\nprepared\n"
        "row 0\n33.33% done\nrow 1\n66.67% done\nrow 2\n100.00% done\n"
        "end likelihood computation process 1/4\n"
        "Gathering data from 3 proc... done\n"
        "cells 450\n"
        "Writing output in file table.txt... done\n Total running time: X min\n"
        "root returns\n",
        row_worker(1, "row 3\nrow 4\nrow 5\n"), row_worker(2, "row 6\nrow 7\n"),
        row_worker(3, "row 8\nrow 9\n")},
       kTenRows},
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
    SCOPED_TRACE(std::to_string(c.processes) + " processes, " + c.args[0] + " rows");
    testing::ScratchDir dir;
    const testing::RunResult run =
        testing::run_mpi(c.processes, "../tests/row_run_probe", c.args, dir.path(), true);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.rankOut.size(), c.consoles.size());
    for (std::size_t rank = 0; rank < c.consoles.size(); ++rank)
      EXPECT_EQ(without_minutes(run.rankOut[rank]), c.consoles[rank]) << "rank " << rank;
    EXPECT_EQ(testing::read_file(dir.file("table.txt")), c.table);
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"table.txt"});
  }
}

// The consoles of sums over 4 processes whose blocks are `blocks` ("FIRST..END"), "done" after
// each message.
std::vector<std::string> sums_consoles(const std::vector<std::string>& blocks) {
  std::vector<std::string> consoles;
  for (std::size_t rank = 0; rank < blocks.size(); ++rank) {
    const std::string of = std::to_string(rank + 1) + "/4\n";
    std::string text = "Starting parallel likelihood computation process " + of + "rows " +
                       blocks[rank] + "\nend likelihood computation process " + of;
    if (rank == 0)
      text +=
          "Gathering data from 3 proc... done\ndone\ndone\n"
          "Writing on file table.txt... done\nFinished. It took  X min\nroot returns\n";
    else
      text += "Sending data (proc " + std::to_string(rank) + ")... done\nworker returns\n";
    consoles.push_back(text);
  }
  return consoles;
}

// Marks on a console of their own, several announced outputs, refusing kernels and sums of row
// blocks: each process's console, the marks it wrote aside, and what the run leaves.
TEST(RowRun, MarksAsideOutputsAnnouncedInTurnRefusalsAndSums) {
  const std::string start = "Starting parallel likelihood computation process ";
  const std::string end = "end likelihood computation process ";
  const struct Case {
    const char* name;
    int processes;
    std::vector<std::string> args;  // ROWS COLUMNS MARKS CLOSING PROGRESS WORD...
    int status;
    std::vector<std::string> consoles;                       // of each rank
    std::vector<std::pair<std::string, std::string>> files;  // every file left, by name
    std::string error;  // on standard error, from the process that reports; none when empty
  } cases[] = {
      // 6 rows on 4 processes: 3, 1, 1, 1; the progress and the gather on each rank's own file.
      {"marks aside, two outputs",
       4,
       {"6", "1", "proc", "total", "1", "aside", "two"},
       0,
       {start + "1/4\nprepared\nrow 0\nrow 1\nrow 2\n" + end + "1/4\ncells 150\n" +
            "Writing output in file table.txt... Writing output in file more.txt... "
            "done\n Total running time: X min\nroot returns\n",
        start + "2/4\nprepared\nrow 3\n" + end + "2/4\nworker returns\n",
        start + "3/4\nprepared\nrow 4\n" + end + "3/4\nworker returns\n",
        start + "4/4\nprepared\nrow 5\n" + end + "4/4\nworker returns\n"},
       {{"marks.0",
         "33.33% done\n66.67% done\n100.00% done\n"
         "Gathering data from 3 proc... proc 1 done\nproc 2 done\nproc 3 done\n"},
        {"marks.1", "Sending data (proc 1)... done\n"},
        {"marks.2", "Sending data (proc 2)... done\n"},
        {"marks.3", "Sending data (proc 3)... done\n"},
        {"more.txt", "6\n"},
        {"table.txt",
         "0.00000000000000000000\t\n10.00000000000000000000\t\n20.00000000000000000000\t\n"
         "30.00000000000000000000\t\n40.00000000000000000000\t\n50.00000000000000000000\t\n"}},
       ""},
      // Rows 1 (the root's) and 9 (the last process's) refused: each process computes no more
      // rows, the root still marks its progress, nothing is gathered, the root alone reports and
      // no output is written.
      {"refused on the root and a worker",
       4,
       {"10", "1", "once", "finished", "1", "aside", "refuse=1", "refuse=9"},
       1,
       {start + "1/4\nprepared\nrow 0\nrow 1\n" + end + "1/4\n",
        start + "2/4\nprepared\nrow 4\nrow 5\n" + end + "2/4\n",
        start + "3/4\nprepared\nrow 6\nrow 7\n" + end + "3/4\n",
        start + "4/4\nprepared\nrow 8\nrow 9\n" + end + "4/4\n"},
       {{"marks.0", "25.00% done\n50.00% done\n75.00% done\n100.00% done\n"},
        {"marks.1", ""},
        {"marks.2", ""},
        {"marks.3", ""}},
       "row_run_probe: error: row 1 refused\n"},
      // The first row of the second process refused: it reports, the root ends without a word.
      {"refused on a worker",
       2,
       {"4", "1", "once", "finished", "0", "refuse=2"},
       1,
       {start + "1/2\nprepared\nrow 0\nrow 1\n" + end + "1/2\n",
        start + "2/2\nprepared\nrow 2\n" + end + "2/2\n"},
       {},
       "row_run_probe: error: row 2 refused\n"},
      // Sums of 10 rows split 4, 2, 2, 2: 10 i + j over every row, "done" after each message.
      {"sums on four processes",
       4,
       {"10", "2", "each", "finished", "0", "sums"},
       0,
       sums_consoles({"0..4", "4..6", "6..8", "8..10"}),
       {{"table.txt", "450\t460\t"}},
       ""},
      // The same sums split evenly: 3, 3, 2, 2 rows, the same sums.
      {"sums split evenly",
       4,
       {"10", "2", "each", "finished", "0", "sums", "even"},
       0,
       sums_consoles({"0..3", "3..6", "6..8", "8..10"}),
       {{"table.txt", "450\t460\t"}},
       ""},
      // More processes than rows: the worker's block is empty and its zeros add nothing.
      {"sums, an empty block",
       2,
       {"1", "3", "once", "total", "0", "sums"},
       0,
       {start + "1/2\nrows 0..1\n" + end + "1/2\nGathering data from 1 proc... done\n" +
            "Writing output in file table.txt... done\n Total running time: X min\nroot returns\n",
        start + "2/2\nrows 1..1\n" + end + "2/2\nSending data (proc 1)... done\nworker returns\n"},
       {{"table.txt", "0\t1\t2\t"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const testing::RunResult run =
        testing::run_mpi(c.processes, "../tests/row_run_probe", c.args, dir.path(), true);
    ASSERT_EQ(run.status, c.status) << run.err;
    if (c.error.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << run.err;
    EXPECT_EQ(run.err.find("refused", c.error.size()), std::string::npos) << run.err;
    ASSERT_EQ(run.rankOut.size(), c.consoles.size());
    for (std::size_t rank = 0; rank < c.consoles.size(); ++rank)
      EXPECT_EQ(without_minutes(run.rankOut[rank]), c.consoles[rank]) << "rank " << rank;
    std::vector<std::string> names;
    for (const auto& file : c.files) {
      names.push_back(file.first);
      EXPECT_EQ(testing::read_file(dir.file(file.first)), file.second) << file.first;
    }
    EXPECT_EQ(testing::list_dir(dir.path()), names);
  }
}

}  // namespace
}  // namespace velquorn

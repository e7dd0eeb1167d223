// A program for the row run's tests under mpirun: a table of ROWS x COLUMNS cells, cell (i, j)
// holding 10 i + j, written to "table.txt" with the marks MARKS (once, each or proc: the gather's
// "done" once, after each message, or "proc %d done") and the closing lines CLOSING (total or
// finished), the root's progress when PROGRESS is 1. Each process prints "prepared" before its
// rows, "row %u" for each of them, and the root "cells %g", their sum, before the writing line.
//   row_run_probe ROWS COLUMNS MARKS CLOSING PROGRESS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output_file.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    if (argc != 6) return 2;
    const unsigned rows = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned columns = static_cast<unsigned>(std::atoi(argv[2]));
    const std::string marks = argv[3];
    RowRun run;
    run.console.gather = marks == "once"   ? GatherMarks::kDoneOnce
                         : marks == "each" ? GatherMarks::kDonePerMessage
                                           : GatherMarks::kProcDone;
    run.console.closing = std::string(argv[4]) == "total" ? ClosingLines::kTotalRunningTime
                                                          : ClosingLines::kFinished;
    run.console.rootProgress = std::string(argv[5]) == "1";
    run.prepare = [] { std::printf("prepared\n"); };
    run.kernel = [&](unsigned row, double* values) {
      std::printf("row %u\n", row);
      for (unsigned j = 0; j < columns; ++j) values[j] = 10.0 * row + j;
    };
    run.report = [](const DoubleMatrix& table) {
      double sum = 0.0;
      for (std::size_t i = 0; i < table.rows(); ++i)
        for (std::size_t j = 0; j < table.columns(); ++j) sum += table[i][j];
      std::printf("cells %g\n", sum);
    };
    RunOutputs files;
    OutputFile& output = files.add_output("-o", "table.txt");
    run_setup(ctx, [&] {
      if (ctx.is_root()) files.open();
    });
    DoubleMatrix table(rows, columns, -1.0);
    const bool root = run_rows(ctx, table, run, files, output);
    std::printf("%s\n", root ? "root returns" : "worker returns");
    return 0;
  });
}

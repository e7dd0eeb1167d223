// The part of a run that fills a table row by row: the row split, every process's start and end
// lines, the root's progress, the gather and, on the root, the table written through the run's
// outputs between its writing and closing lines. A program hands it its kernel and its writer.
#pragma once

#include <cstdio>
#include <functional>

#include "matrix.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"

namespace velquorn {

// How the root announces the table and ends the run.
enum class ClosingLines {
  // "Writing output in file %s... ", then "done\n Total running time: %.2lf min\n".
  kTotalRunningTime,
  // "Writing on file %s... ", then "done\n" and "Finished. It took  %.2lf min\n".
  kFinished,
};

// The console of a row run, as each program has always printed it.
struct RowRunConsole {
  bool unbuffered = false;    // standard output unbuffered from the start line on
  bool clockAtStart = true;   // the elapsed time counted from the start line, else as already set
  bool rootProgress = false;  // the root's "%.2f%% done\n" after each of its rows
  GatherMarks gather = GatherMarks::kDoneOnce;
  ClosingLines closing = ClosingLines::kFinished;
};

struct RowRun {
  RowRunConsole console;
  // Every process, after its start line and before its first row (also when it has none): what
  // its rows share. Optional.
  std::function<void()> prepare;
  // Fills one row: values[0 .. columns) of row `row`.
  std::function<void(unsigned row, double* values)> kernel;
  // The root, once the table is whole, before the writing line: what it prints about the whole
  // table. Optional.
  std::function<void(const DoubleMatrix& table)> report;
  // The root: the table into its output's stream, and whatever else the run writes with it.
  std::function<void(std::FILE* out, const DoubleMatrix& table)> write = write_rows;
};

// Runs `run` over `table` (every process holds the full table; the rows of its block are filled
// in order): the start line "Starting parallel likelihood computation process %i/%i\n", the rows,
// "end likelihood computation process %i/%i\n", the gather (gather_rows) and, on the root, the
// report, the writing line, the table written into `output`, every output of `files` committed
// and the closing line. Returns true on the root after the closing line, false on a worker once it
// has sent its rows.
bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              OutputFile& output);

}  // namespace velquorn

// The part of a run that computes row by row: the row split, every process's start and end lines,
// the root's progress, the gather (of a table's rows, or a sum of every process's block) and, on
// the root, the results written through the run's outputs between their writing and closing
// lines. A program hands it its kernel and its writer; a program whose every process computes the
// whole result prints the same lines through the pieces below.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "matrix.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"

namespace velquorn {

// How the root announces the outputs and ends the run.
enum class ClosingLines {
  // "Writing output in file %s... " per output, then "done\n Total running time: %.2lf min\n".
  kTotalRunningTime,
  // "Writing on file %s... " per output, then "done\n" and "Finished. It took  %.2lf min\n".
  kFinished,
};

// The console of a row run, as each program has always printed it.
struct RowRunConsole {
  bool unbuffered = false;    // standard output unbuffered from the start line on
  bool clockAtStart = true;   // the elapsed time counted from the start line, else as already set
  bool rootProgress = false;  // the root's "%.2f%% done\n" after each of its rows
  GatherMarks gather = GatherMarks::kDoneOnce;
  // Where the root's progress and the gather's messages go: standard error for a program that adds
  // them to its console. The start, end, writing and closing lines go to standard output.
  std::FILE* marks = stdout;
  ClosingLines closing = ClosingLines::kFinished;
};

struct RowRun {
  RowRunConsole console;
  RowSplit split = RowSplit::kRootTakesRemainder;  // the lines and the gather follow it
  // Every process, after its start line and before its first row (also when it has none): what
  // its rows share. Optional.
  std::function<void()> prepare;
  // Fills one row: values[0 .. columns) of row `row`.
  std::function<void(unsigned row, double* values)> kernel;
  // Every process, after prepare: the rows [firstRow, endRow) its kernel will be asked for, in
  // order, so that it can compute several of them at once. Optional.
  std::function<void(unsigned firstRow, unsigned endRow)> rows;
  // Whether the kernel may refuse a row by throwing InputError (an input found unusable only
  // while computing): its process then computes no more rows, though the root still marks its
  // progress, and after the end lines the processes agree on it as run_setup does, the lowest that
  // refused reporting it. Without it nothing is exchanged before the gather.
  bool kernelMayRefuse = false;
  // The root, once the table is whole, before the writing line: what it prints about the whole
  // table. Optional.
  std::function<void(const DoubleMatrix& table)> report;
  // The root: the table into the first output's stream, and whatever else the run writes with it.
  std::function<void(std::FILE* out, const DoubleMatrix& table)> write = write_rows;
};

// Runs `run` over `table` (every process holds the full table; the rows of its block are filled
// in order): the start line "Starting parallel likelihood computation process %i/%i\n", the rows,
// "end likelihood computation process %i/%i\n", the agreement on a refused row when the kernel
// may refuse one (a refusal ends the run there, with status 1 on every process and no output
// written), the gather (gather_rows) and, on the root, the
// report, the writing line, the table written into `output`, every output of `files` committed
// and the closing line. Returns true on the root after the closing line, false on a worker once it
// has sent its rows.
bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              OutputFile& output);
// The same with a writing line for each of `announced` in turn (at least one), the table written
// into the first's stream.
bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              const std::vector<OutputFile*>& announced);

// A run over the cells of a table that it chooses pass by pass, every process receiving every
// value of a pass before the next pass is chosen. Cells no pass names keep the value the table was
// filled with. A pass's cells (row-major indices into the table) are shared out among the
// processes by their number, each process computing a contiguous run of the list; or, with
// `columnCells`, taken column by column, rows ascending, in groups of up to `lanes` cells of one
// column, and the groups dealt out to the processes in turn: a group costs about one pass whatever
// its size, and dealing them in turn spreads the columns that cost more over every process.
struct CellPassRun {
  RowRunConsole console;  // its progress and gather marks unused: every process ends whole
  // As RowRun's: every process, after its start line, before its first cell. Optional.
  std::function<void()> prepare;
  // The value of one cell; what a group of one cell takes.
  std::function<double(unsigned row, unsigned column)> cell;
  // Optional, with lanes > 1: values[k] of row rows[k] (ascending) of `column` for k < count,
  // 2 <= count <= lanes, each what `cell` gives.
  unsigned lanes = 1;
  std::function<void(unsigned column, const unsigned* rows, unsigned count, double* values)>
      columnCells;
  // Every process, with the table holding every pass so far: the next pass's cells, none of them
  // computed before, in ascending order; empty once the passes are done. It must give the same
  // list on every process.
  std::function<std::vector<std::size_t>(const DoubleMatrix& table)> next;
  // As RowRun's.
  std::function<void(const DoubleMatrix& table)> report;
  std::function<void(std::FILE* out, const DoubleMatrix& table)> write = write_rows;
};

// Runs `run` over `table`: the start line, the passes, the end line and, on the root, the report,
// the writing line, the table written into `output`, every output of `files` committed and the
// closing line. Returns true on the root after the closing line, false on a worker. The values
// do not depend on the process count.
bool run_cell_passes(RunContext& ctx, DoubleMatrix& table, const CellPassRun& run,
                     RunOutputs& files, OutputFile& output);

// A run whose rows add up to one list of sums instead of filling a table (replicates tallied year
// by year): each process adds its block of rows in one call, the root adds up every process's sums.
struct RowSumRun {
  RowRunConsole console;  // no progress: a block is one call
  RowSplit split = RowSplit::kRootTakesRemainder;
  // Adds the rows [firstRow, endRow) into `sums`, which it receives as zeros.
  std::function<void(unsigned firstRow, unsigned endRow, std::vector<double>& sums)> block;
  // The root: the sums of every process into the output's stream.
  std::function<void(std::FILE* out, const std::vector<double>& sums)> write;
};

// Runs `run` over `rowCount` rows split as run_rows splits them, into `sumCount` sums: the start
// line, the block, the end line, the sum on
// the root (sum_to_root, in rank order, so that it does not depend on the process count) and, on
// the root, the writing line, the sums written into `output`, every output of `files` committed
// and the closing line. Returns true on the root after the closing line, false on a worker once it
// has sent its sums.
bool run_row_sums(RunContext& ctx, unsigned rowCount, std::size_t sumCount, const RowSumRun& run,
                  RunOutputs& files, OutputFile& output);

// --balance, a flag of every program that splits rows: the even split (RowSplit::kEven) instead
// of the root taking the remainder. Its code lies above every program's own long options.
constexpr int kBalanceOption = 402;
LongOption balance_option();
// Takes --balance into `split`; false for any other option.
bool take_balance_option(RowSplit& split, int option);
// Its --help lines, the rows named as the program names them ("e values", "replicates").
std::string balance_help(const std::string& rows);

// The pieces of those lines. Every process: standard output unbuffered and the clock started as
// `console` says, then "Starting parallel likelihood computation process %i/%i\n".
void print_start_line(RunContext& ctx, const RowRunConsole& console);
// Every process: "end likelihood computation process %i/%i\n".
void print_end_line(const RunContext& ctx);
// The root once its results are whole: the writing line of each of `announced` in turn, `write`
// (what goes into the outputs' streams), every output of `files` committed, and the closing line.
void write_outputs(const RunContext& ctx, ClosingLines closing,
                   const std::vector<OutputFile*>& announced, RunOutputs& files,
                   const std::function<void()>& write);

}  // namespace velquorn

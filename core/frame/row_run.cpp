/*
 * Drives a distributed computation from its start line to its committed output, in three shapes: a
 * table filled by blocks of rows, a table filled in passes over chosen cells, and rows added into
 * one list of sums. Each process computes its own share through the caller's callbacks, and then
 * the shares are exchanged. Row tables and sums travel only to the root, while each pass is joined
 * on every process because the next pass is chosen from it. Workers then return false, and the
 * root alone writes the results. The processes must make the same call with matching settings,
 * since their exchanges pair up.
 */
#include "row_run.hpp"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"

namespace velquorn {

void print_start_line(RunContext& ctx, const RowRunConsole& console) {
  if (console.unbuffered) std::setbuf(stdout, nullptr);
  if (console.clockAtStart) ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);
}

void print_end_line(const RunContext& ctx) {
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);
}

void write_outputs(const RunContext& ctx, ClosingLines closing,
                   const std::vector<OutputFile*>& announced, RunOutputs& files,
                   const std::function<void()>& write) {
  const bool totalTime = closing == ClosingLines::kTotalRunningTime;
  for (const OutputFile* output : announced)
    std::printf(totalTime ? "Writing output in file %s... " : "Writing on file %s... ",
                output->path().c_str());
  write();
  // The commit follows the writer, so an exception from `write` leaves the outputs uncommitted and
  // the closing line unprinted.
  files.commit();
  if (totalTime)
    std::printf("done\n Total running time: %.2lf min\n", elapsed_minutes(ctx));
  else
    std::printf("done\nFinished. It took  %.2lf min\n", elapsed_minutes(ctx));
}

LongOption balance_option() { return {"balance", kBalanceOption, false}; }

bool take_balance_option(RowSplit& split, int option) {
  if (option != kBalanceOption) return false;
  split = RowSplit::kEven;
  return true;
}

std::string balance_help(const std::string& rows) {
  return "  --balance  as many " + rows +
         " on each process as on another, to within one\n"
         "            (takes no value; by default the first process takes the remainder too)\n";
}

bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              OutputFile& output) {
  return run_rows(ctx, table, run, files, std::vector<OutputFile*>{&output});
}

bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              const std::vector<OutputFile*>& announced) {
  // The first output's stream is used after the gather, so an empty list has to be caught before
  // any row is computed.
  VELQUORN_BUG_CHECK(!announced.empty());
  const RowRunConsole& console = run.console;
  print_start_line(ctx, console);

  // With 10 rows on 4 processes, the default split gives the root [0, 4) and rank 1 [4, 6); the
  // even split gives [0, 3), [3, 6), [6, 8) and [8, 10).
  const RowBlock block =
      row_block(ctx.rank, ctx.processCount, static_cast<unsigned>(table.rows()), run.split);
  if (run.prepare) run.prepare();
  if (run.rows) run.rows(block.firstRow, block.endRow);
  std::optional<std::string> refusal;
  for (unsigned row = block.firstRow; row < block.endRow; ++row) {
    // Here an InputError leaves the function at once, and run_program then stops the other
    // processes. A kernel that may refuse has its message kept instead, so that this process still
    // reaches the agreement after the loop.
    if (!run.kernelMayRefuse) {
      run.kernel(row, table[row]);
    } else if (!refusal) {
      try {
        run.kernel(row, table[row]);
      } catch (const InputError& error) {
        refusal = error.what();
      }
    }
    if (console.rootProgress && ctx.is_root()) {
      // The share of the root's own block, its numerator formed in single precision.
      const float done = static_cast<float>(row + 1 - block.firstRow);
      // The divisor cannot be zero, since the loop body runs only for a block with rows. After the
      // first row of a block of 4 this prints 25.00%.
      std::fprintf(console.marks, "%.2f%% done\n",
                   static_cast<double>(done) * 100.0 / (block.endRow - block.firstRow));
    }
  }
  print_end_line(ctx);
  if (run.kernelMayRefuse)
    run_setup(ctx, [&] {
      // Rethrown inside the step so that run_setup counts this process as failed; processes
      // without a refusal pass through the same step and learn of it there.
      if (refusal) throw InputError(*refusal);
    });

  gather_rows(ctx, table, block, console.gather, console.marks);
  if (!ctx.is_root()) return false;

  // The gather has set peersDone, so an InputError from here on ends the root without aborting the
  // workers.
  if (run.report) run.report(table);
  write_outputs(ctx, console.closing, announced, files,
                [&] { run.write(announced.front()->stream(), table); });
  return true;
}

namespace {

// The most cells a group of one column holds.
constexpr unsigned kMostGroupLanes = 64;

// Consecutive cells of one column in a list sorted by (column, row).
struct CellGroup {
  unsigned column = 0;
  std::size_t first = 0;  // into the sorted list
  unsigned count = 0;
};

// Sorts `cells` by column, then row, and cuts each column's run into groups of up to `lanes`.
std::vector<CellGroup> column_groups(std::vector<std::size_t>& cells, std::size_t columns,
                                     unsigned lanes) {
  // The caller's row and value buffers have this fixed size, and a group may fill them up to
  // `lanes`.
  VELQUORN_BUG_CHECK(lanes <= kMostGroupLanes);
  std::sort(cells.begin(), cells.end(), [columns](std::size_t a, std::size_t b) {
    // An index is row * columns + column. With 10 columns, cells 3, 12 and 13 sort as 12, 3, 13:
    // column 2 first, then column 3 with rows 0 and 1.
    return std::make_pair(a % columns, a / columns) < std::make_pair(b % columns, b / columns);
  });
  std::vector<CellGroup> groups;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const unsigned column = static_cast<unsigned>(cells[k] % columns);
    // A group opens with count 0 and the line after counts the cell in. Ten cells of one column
    // with 4 lanes give groups of 4, 4 and 2.
    if (groups.empty() || groups.back().column != column || groups.back().count == lanes)
      groups.push_back({column, k, 0});
    ++groups.back().count;
  }
  return groups;
}

}  // namespace

bool run_cell_passes(RunContext& ctx, DoubleMatrix& table, const CellPassRun& run,
                     RunOutputs& files, OutputFile& output) {
  print_start_line(ctx, run.console);
  if (run.prepare) run.prepare();
  const std::size_t columns = table.columns();
  const bool grouped = run.columnCells && run.lanes > 1;
  for (std::vector<std::size_t> cells = run.next(table); !cells.empty(); cells = run.next(table)) {
    std::vector<double> mine;
    // The cells in the order the gathered values come in.
    std::vector<std::size_t> order;
    if (!grouped) {
      const ItemShare share = item_share(ctx.rank, ctx.processCount, cells.size());
      mine.reserve(share.end - share.first);
      for (std::size_t k = share.first; k < share.end; ++k)
        mine.push_back(run.cell(static_cast<unsigned>(cells[k] / columns),
                                static_cast<unsigned>(cells[k] % columns)));
      // Contiguous shares joined in rank order restore the list's own order. Moving `cells` away
      // is fine because the loop step assigns it anew.
      order = std::move(cells);
    } else {
      const std::vector<CellGroup> groups = column_groups(cells, columns, run.lanes);
      const std::size_t processes = static_cast<std::size_t>(ctx.processCount);
      const std::size_t rank = static_cast<std::size_t>(ctx.rank);
      unsigned rows[kMostGroupLanes];
      double values[kMostGroupLanes];
      for (std::size_t g = rank; g < groups.size(); g += processes) {
        const CellGroup& group = groups[g];
        const std::size_t* first = cells.data() + group.first;
        if (group.count == 1) {
          mine.push_back(run.cell(static_cast<unsigned>(*first / columns), group.column));
          continue;
        }
        for (unsigned k = 0; k < group.count; ++k)
          rows[k] = static_cast<unsigned>(first[k] / columns);
        run.columnCells(group.column, rows, group.count, values);
        mine.insert(mine.end(), values, values + group.count);
      }
      // Process p's values are those of its groups p, p + P, ... one after the other.
      order.reserve(cells.size());
      // Five groups on two processes are laid out as 0, 2, 4, 1, 3, matching the rank order in
      // which gather_to_all joins the values.
      for (std::size_t p = 0; p < processes; ++p)
        for (std::size_t g = p; g < groups.size(); g += processes)
          order.insert(
              order.end(), cells.begin() + static_cast<std::ptrdiff_t>(groups[g].first),
              cells.begin() + static_cast<std::ptrdiff_t>(groups[g].first + groups[g].count));
    }
    // Collective: a process that had no cells in this pass still has to call it, with an empty
    // list.
    const std::vector<double> values = gather_to_all(ctx, mine);
    VELQUORN_BUG_CHECK(values.size() == order.size());
    for (std::size_t k = 0; k < order.size(); ++k) table.data()[order[k]] = values[k];
  }
  print_end_line(ctx);
  // Every process holds the whole table: the workers leave without sending anything more.
  ctx.peersDone = true;
  if (!ctx.is_root()) return false;

  if (run.report) run.report(table);
  write_outputs(ctx, run.console.closing, {&output}, files,
                [&] { run.write(output.stream(), table); });
  return true;
}

bool run_row_sums(RunContext& ctx, unsigned rowCount, std::size_t sumCount, const RowSumRun& run,
                  RunOutputs& files, OutputFile& output) {
  print_start_line(ctx, run.console);
  const RowBlock block = row_block(ctx.rank, ctx.processCount, rowCount, run.split);
  std::vector<double> sums(sumCount, 0.0);
  // Called even for an empty range. `sums` must keep its length, which sum_to_root checks for
  // every process.
  run.block(block.firstRow, block.endRow, sums);
  print_end_line(ctx);

  sum_to_root(ctx, sums, run.console.gather, run.console.marks);
  if (!ctx.is_root()) return false;

  write_outputs(ctx, run.console.closing, {&output}, files,
                [&] { run.write(output.stream(), sums); });
  return true;
}

}  // namespace velquorn

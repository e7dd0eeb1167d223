/*
 * Takes one table through split, fill, gather and write. Each process runs the kernel only on the
 * rows of its own block, the gather brings the blocks together in the root's table, and from there
 * the root alone reports, writes and commits.
 */
#include "row_run.hpp"

#include <ctime>

namespace velquorn {

bool run_rows(RunContext& ctx, DoubleMatrix& table, const RowRun& run, RunOutputs& files,
              OutputFile& output) {
  const RowRunConsole& console = run.console;
  if (console.unbuffered) std::setbuf(stdout, nullptr);
  if (console.clockAtStart) ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);

  const RowBlock block =
      row_block(ctx.rank, ctx.processCount, static_cast<unsigned>(table.rows()));
  if (run.prepare) run.prepare();
  for (unsigned row = block.firstRow; row < block.endRow; ++row) {
    run.kernel(row, table[row]);
    if (console.rootProgress && ctx.is_root()) {
      // The share of the root's own block, its numerator formed in single precision.
      const float done = static_cast<float>(row + 1 - block.firstRow);
      // With a root block of 8 rows, row 0 prints 12.50% and row 7 prints 100.00%. The divisor
      // cannot be 0, since an empty block never enters the loop.
      std::printf("%.2f%% done\n",
                  static_cast<double>(done) * 100.0 / (block.endRow - block.firstRow));
    }
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  gather_rows(ctx, table, block, console.gather);
  if (!ctx.is_root()) return false;

  if (run.report) run.report(table);
  const bool totalTime = console.closing == ClosingLines::kTotalRunningTime;
  std::printf(totalTime ? "Writing output in file %s... " : "Writing on file %s... ",
              output.path().c_str());
  run.write(output.stream(), table);
  // An exception from the write or the commit leaves before the closing line is printed.
  files.commit();
  if (totalTime)
    std::printf("done\n Total running time: %.2lf min\n", elapsed_minutes(ctx));
  else
    std::printf("done\nFinished. It took  %.2lf min\n", elapsed_minutes(ctx));
  return true;
}

}  // namespace velquorn

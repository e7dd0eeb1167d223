// A program for the row run's tests under mpirun: a table of ROWS x COLUMNS cells, cell (i, j)
// holding 10 i + j, written to "table.txt" with the marks MARKS (once, each or proc: the gather's
// "done" once, after each message, or "proc %d done") and the closing lines CLOSING (total or
// finished), the root's progress when PROGRESS is 1. Each process prints "prepared" before its
// rows, "row %u" for each of them, and the root "cells %g", their sum, before the writing line.
//   row_run_probe ROWS COLUMNS MARKS CLOSING PROGRESS [WORD...]
// Words that change the run:
//   aside      the progress and the gather's messages go to the file "marks.RANK", not stdout
//   refuse=R   the kernel refuses row R (after printing its line) with "row R refused"; repeatable
//   two        a second output, "more.txt", announced after the table and holding its row count
//   sums       the rows add up into COLUMNS sums instead (run_row_sums): each process prints
//              "rows FIRST..END" for its block and the root writes the sums, "%g\t" each
//   even       the rows split evenly (RowSplit::kEven) instead of the root taking the remainder
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "errors.hpp"
#include "output_file.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"

using namespace velquorn;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) {
    if (argc < 6) return 2;
    const unsigned rows = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned columns = static_cast<unsigned>(std::atoi(argv[2]));
    const std::string marks = argv[3];
    bool aside = false, two = false, sums = false;
    RowSplit split = RowSplit::kRootTakesRemainder;
    std::set<unsigned> refused;
    for (int k = 6; k < argc; ++k) {
      const std::string word = argv[k];
      if (word == "aside")
        aside = true;
      else if (word == "two")
        two = true;
      else if (word == "sums")
        sums = true;
      else if (word == "even")
        split = RowSplit::kEven;
      else if (word.rfind("refuse=", 0) == 0)
        refused.insert(static_cast<unsigned>(std::stoul(word.substr(7))));
      else
        return 2;
    }

    RowRunConsole console;
    console.gather = marks == "once"   ? GatherMarks::kDoneOnce
                     : marks == "each" ? GatherMarks::kDonePerMessage
                                       : GatherMarks::kProcDone;
    console.closing =
        std::string(argv[4]) == "total" ? ClosingLines::kTotalRunningTime : ClosingLines::kFinished;
    console.rootProgress = std::string(argv[5]) == "1";
    std::unique_ptr<std::FILE, FileCloser> marksFile;
    if (aside) {
      marksFile.reset(std::fopen(("marks." + std::to_string(ctx.rank)).c_str(), "w"));
      if (!marksFile) return 2;
      console.marks = marksFile.get();
    }

    RunOutputs files;
    OutputFile& output = files.add_output("-o", "table.txt");
    OutputFile* more = two ? &files.add_output("-m", "more.txt") : nullptr;
    run_setup(ctx, [&] {
      if (ctx.is_root()) files.open();
    });

    bool root = false;
    if (sums) {
      RowSumRun run;
      run.console = console;
      run.split = split;
      run.block = [&](unsigned first, unsigned end, std::vector<double>& values) {
        std::printf("rows %u..%u\n", first, end);
        for (unsigned i = first; i < end; ++i)
          for (unsigned j = 0; j < columns; ++j) values[j] += 10.0 * i + j;
      };
      run.write = [](std::FILE* out, const std::vector<double>& values) {
        for (double value : values) std::fprintf(out, "%g\t", value);
      };
      root = run_row_sums(ctx, rows, columns, run, files, output);
    } else {
      RowRun run;
      run.console = console;
      run.split = split;
      run.prepare = [] { std::printf("prepared\n"); };
      run.kernel = [&](unsigned row, double* values) {
        std::printf("row %u\n", row);
        if (refused.count(row) != 0) throw InputError("row " + std::to_string(row) + " refused");
        for (unsigned j = 0; j < columns; ++j) values[j] = 10.0 * row + j;
      };
      run.kernelMayRefuse = !refused.empty();
      run.report = [](const DoubleMatrix& table) {
        double sum = 0.0;
        for (std::size_t i = 0; i < table.rows(); ++i)
          for (std::size_t j = 0; j < table.columns(); ++j) sum += table[i][j];
        std::printf("cells %g\n", sum);
      };
      run.write = [&](std::FILE* out, const DoubleMatrix& table) {
        write_rows(out, table);
        if (more != nullptr) std::fprintf(more->stream(), "%zu\n", table.rows());
      };
      DoubleMatrix table(rows, columns, -1.0);
      root = more != nullptr ? run_rows(ctx, table, run, files, {&output, more})
                             : run_rows(ctx, table, run, files, output);
    }
    std::printf("%s\n", root ? "root returns" : "worker returns");
    return 0;
  });
}

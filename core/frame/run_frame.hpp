// What every program does the same way around its computation: MPI start and stop, the set-up
// step and its agreements, the root console gate, the row split, the gathers and the broadcast,
// and the elapsed time. The options are taken by options.hpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

struct RunContext {
  int rank = 0;  // 0 is the root process
  int processCount = 1;
  std::time_t startTime = 0;
  std::string program;     // the name the user ran, for error messages
  bool peersDone = false;  // set once the workers have left, so a failure needs no abort

  bool is_root() const { return rank == 0; }
};

// Starts MPI, runs `body` and finishes MPI; returns the process's exit status. Option errors end
// the process with 1; an InputError or allocation failure prints one message and ends every
// process with status 1.
int run_program(int argc, char** argv, const std::function<int(RunContext&)>& body);

// Runs a set-up step on every process and then agrees on whether every process succeeded. The
// lowest process that failed prints its message; then every process ends with status 1. Nothing
// is exchanged when P = 1.
void run_setup(RunContext& ctx, const std::function<void()>& step);

// Inside a run_setup step on P > 1 processes, where every process calls it: agrees first that no
// process has failed so far (when one has, the step ends on every process and run_setup reports
// that one), then sets `all` to the `mine` of every process of this machine (those sharing its
// memory, the same count from each), in rank order on the machine, and returns true. Outside a
// step, or with P = 1, exchanges nothing and returns false. (The machine's memory check.)
bool share_within_machine(const std::vector<double>& mine, std::vector<double>& all);

// Whether this is the root process, MPI started or not (a program's --help before it is).
bool on_root_process();

// printf on the root process only.
void root_print(const RunContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Ends the run with `status` after every process has printed what it had to (thrown by
// parse_options, the option checks and run_setup; caught by run_program).
struct RunExit {
  int status;
};

// How the rows are shared out among P processes, with q = rows / P and r = rows mod P.
enum class RowSplit {
  // The root takes q + r rows, every worker q after them: the split the programs have always made,
  // which their progress lines show.
  kRootTakesRemainder,
  // Every process q or q + 1 rows: the r processes of the lowest ranks one more, in rank order,
  // so that no process waits long for the last (--balance).
  kEven,
};

// The rows one process computes: [firstRow, endRow). perProcess is q = rows / P; messageRows is the
// number of rows every gather message carries, the largest worker block (q under the
// root-remainder split), a shorter block leaving the rest of its message zero.
struct RowBlock {
  unsigned firstRow = 0;
  unsigned endRow = 0;
  unsigned perProcess = 0;
  unsigned messageRows = 0;
};
RowBlock row_block(int rank, int processCount, unsigned rowCount,
                   RowSplit split = RowSplit::kRootTakesRemainder);

// How the root marks the messages it receives.
enum class GatherMarks {
  kDoneOnce,        // "done" once after the last message, also with P = 1
  kDonePerMessage,  // "done" after each message
  kProcDone,        // "proc %d done" after each message, with the count so far
};

// Workers send their rows of `table` to the root with tag 2002 and return; the root receives the
// P - 1 blocks in arrival order and places each by its header.
void gather_rows(RunContext& ctx, DoubleMatrix& table, const RowBlock& block, GatherMarks marks);
// The same with the messages on `console` (standard error for a gather a program adds to its
// specified console).
void gather_rows(RunContext& ctx, DoubleMatrix& table, const RowBlock& block, GatherMarks marks,
                 std::FILE* console);

// Blocks of any length, one per process: workers send theirs to the root with tag 2002 and get
// nothing back; the root receives the P - 1 blocks in arrival order, marking them on `console` as
// gather_rows does (no marks when `console` is null), and returns every process's block by rank,
// its own first. As in gather_rows the root takes each message from any process, so a run makes
// one such gather, after which the workers send nothing more, unless a broadcast_from_root
// separates it from the next.
std::vector<std::vector<double>> gather_blocks(RunContext& ctx, const std::vector<double>& block,
                                               GatherMarks marks, std::FILE* console = stdout);

// Every process's `values` (the same length on all) added up on the root, in rank order once all
// have arrived, so that the sum does not depend on which worker finished first; the workers'
// `values` are left as they were. Messages and marks as gather_blocks.
void sum_to_root(RunContext& ctx, std::vector<double>& values, GatherMarks marks,
                 std::FILE* console = stdout);

// Every process's `block` (of any length, empty too), joined in rank order, on every process:
// for a run whose next step depends on what every process computed. Nothing is exchanged with
// P = 1.
std::vector<double> gather_to_all(const RunContext& ctx, const std::vector<double>& block);

// The share of process `rank` in a list of `count` items: [first, end), the shares of the
// processes in rank order and the same size to within one, the first ones taking the remainder.
struct ItemShare {
  std::size_t first = 0;
  std::size_t end = 0;
};
ItemShare item_share(int rank, int processCount, std::size_t count);

// The root's `value` on every process; nothing is exchanged with P = 1.
void broadcast_from_root(const RunContext& ctx, unsigned& value);
// The root's `values` (any length) on every process, for work the root shares out after a
// gather: the workers take part in the run again, so a later failure of one process stops all.
void broadcast_from_root(RunContext& ctx, std::vector<double>& values);

double elapsed_minutes(const RunContext& ctx);

}  // namespace velquorn

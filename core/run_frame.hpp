// What every program does the same way around its computation: MPI start and stop, options,
// the root console gate, the row split, the gather of row blocks and the elapsed time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "matrix.hpp"
#include "memory.hpp"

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
// that one), then adds up `bytes` over the processes of this machine (those sharing its memory) and
// takes the least `available` any of them found. Outside a step, or with P = 1, this process
// alone. (require_memory's combining step.)
MachineNeed combine_machine_need(double bytes, double available);

// printf on the root process only.
void root_print(const RunContext& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Option parsing. `take` receives each option letter and its argument (null for none).
enum class OptionErrors {
  kStandard,     // missing-argument and the two unknown-option messages
  kUnknownOnly,  // every option error reported with one of the unknown-option messages
};
// With `help`, "--help" prints it and "--version" the program, version, git revision and build
// type (the root only), and the run ends with status 0. A word that is neither an option nor an
// option's value ends the run with "Unexpected argument `WORD'." and status 1.
void parse_options(int argc, char** argv, const char* optstring, OptionErrors errors,
                   const std::function<void(int option, const char* argument)>& take,
                   const char* help = nullptr);

// A long option, "--name VALUE" or "--name=VALUE", or a flag "--name" when it takes no argument
// (`take` then receives a null argument). `take` receives `code` for it, which must lie above the
// option characters (256 or more).
struct LongOption {
  const char* name;
  int code;
  bool takesArgument = true;
};
// As parse_options, with long options too (getopt_long). Short options and their messages are
// unchanged; an unknown long option gives "Unknown option `--NAME'.", a long option without its
// argument "Option --NAME requires an argument.".
void parse_options(int argc, char** argv, const char* optstring,
                   const std::vector<LongOption>& longOptions, OptionErrors errors,
                   const std::function<void(int option, const char* argument)>& take,
                   const char* help = nullptr);
// As parse_options, for a program that takes words besides its options: returns them in order.
std::vector<std::string> parse_options_and_words(
    int argc, char** argv, const char* optstring, OptionErrors errors,
    const std::function<void(int option, const char* argument)>& take, const char* help = nullptr);
std::vector<std::string> parse_options_and_words(
    int argc, char** argv, const char* optstring, const std::vector<LongOption>& longOptions,
    OptionErrors errors, const std::function<void(int option, const char* argument)>& take,
    const char* help = nullptr);

// Ends the run with `status` after every process has printed what it had to (thrown by
// parse_options and run_setup; caught by run_program).
struct RunExit {
  int status;
};

// Numeric option values, checked while the options are parsed: the whole argument must be one
// finite decimal number (no blanks, no trailing text, no nan or inf, no comma for a point) within
// its range. Anything else prints one line on standard error, "Option -f needs a number from 0 to
// 1, not `1.5'.", with "; did you mean --help?" when the word was a long option written with one
// dash (-help read as -h elp), and ends the run with status 1. A negative zero reads as 0.
struct NumberRange {  // with a lowest bound, or none and no highest either
  double lowest = -HUGE_VAL;
  double highest = HUGE_VAL;
  bool lowestIncluded = true;  // false: the values above `lowest`
};
extern const NumberRange kAnyNumber;    // every finite number
extern const NumberRange kProbability;  // 0 to 1
extern const NumberRange kNotNegative;  // 0 or more
extern const NumberRange kAboveZero;    // above 0
// `option` is the option as the user writes it: "-f" or "--e-min".
double real_option(const std::string& option, const char* value,
                   const NumberRange& range = kAnyNumber);
long long integer_option(const std::string& option, const char* value, long long lowest,
                         long long highest);
// A long option's whole number from `lowest` to `highest`, checked: anything else prints "Option
// --NAME needs a whole number from LOWEST to HIGHEST, not `VALUE'." on standard error and ends the
// run with status 1.
unsigned long long whole_number_option(const char* name, const char* value,
                                       unsigned long long lowest, unsigned long long highest);
// Prints `line` on standard error as an option error and ends the run with status 1: for values
// that cannot go together, found once every option is read.
[[noreturn]] void refuse_options(const std::string& line);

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

/*
 * Carries a program from its first MPI call to its exit status, and gives it the option reading,
 * work splitting and message passing it needs in between. run_program starts MPI, hands a
 * RunContext to the program's body and turns what the body throws into a status. Set-up goes
 * through run_setup, whose processes agree on whether one of them failed, so that they go on or
 * stop together; setupContext lets combine_machine_need join that agreement from inside a step.
 * The parsers and option readers print their own refusal and throw RunExit. After set-up, work is
 * split by row_block or item_share and brought together by the gathers, which set peersDone on the
 * root so that a later failure there no longer aborts the workers.
 */
#include "run_frame.hpp"

#include <cblas.h>
#include <getopt.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "errors.hpp"
#include "memory.hpp"
#include "number_text.hpp"
#include "version.hpp"

namespace velquorn {
namespace {

// Messages of both gather_rows and gather_blocks carry this tag, and the root accepts them from
// any source.
const int kGatherTag = 2002;

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Standard output is flushed first so that, where both streams reach the same console, the error
// appears after what was printed before it.
void print_error(const RunContext& ctx, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: error: %s\n", ctx.program.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace

// The body's return value is the exit status, unless it throws: RunExit brings its own status,
// while InputError and running out of memory are reported here and give 1. Other exceptions are
// not caught.
int run_program(int argc, char** argv, const std::function<int(RunContext&)>& body) {
  // The ranks are the parallelism: one BLAS thread each unless the user asks otherwise.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) openblas_set_num_threads(1);

  // Threads that --threads adds never call MPI.
  int threadLevel = 0;
  // FUNNELED promises that only the thread making this call uses MPI; a change that sends or
  // receives from another thread needs a higher level.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threadLevel);
  // A console closed early (`| head -1`) must not end the run before its tables are written.
  std::signal(SIGPIPE, SIG_IGN);
  RunContext ctx;
  MPI_Comm_rank(MPI_COMM_WORLD, &ctx.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ctx.processCount);
  ctx.program = argc > 0 ? base_name(argv[0]) : "VELQUORN";

  int status = 0;
  // Stays false for RunExit: run_setup throws that on every process after they agreed, so all of
  // them reach MPI_Finalize. An InputError or bad_alloc arriving here is one process's own
  // failure, which the others know nothing of.
  bool abort_peers = false;
  try {
    status = body(ctx);
  } catch (const RunExit& exit) {
    status = exit.status;
  } catch (const InputError& error) {
    print_error(ctx, error.what());
    status = 1;
    abort_peers = true;
  } catch (const std::bad_alloc&) {
    print_error(ctx, "out of memory");
    status = 1;
    abort_peers = true;
  }
  // A process that fails on its own after the set-up would leave the others waiting in the
  // gather: stop them all.
  if (abort_peers && ctx.processCount > 1 && !ctx.peersDone) MPI_Abort(MPI_COMM_WORLD, 1);
  MPI_Finalize();
  return status;
}

namespace {

// The context of the set-up step running now, for the agreements made inside it.
const RunContext* setupContext = nullptr;

// Ends a set-up step on a process that learns, at an agreement inside the step, that another
// process has failed; that process reports it.
struct PeerFailed {};

// Every process of a set-up step takes part in the same agreements, in the same order: the one
// inside the step (`inside`) and the one that ends it. A process that has failed answers any of
// them as the end of its step. Returns the lowest process that has failed, or P.
int agree_on_failure(const RunContext& ctx, int firstFailed, bool inside) {
  // The minimum of kind and the minimum of -kind together show whether all processes sent the same
  // kind. All inside gives 1 and -1, and 1 == 1 holds; a mixture gives 0 and -1, and 0 == 1 fails.
  // The check below allows a mixture only when some process has failed.
  const int kind = inside ? 1 : 0;
  int mine[3] = {firstFailed, kind, -kind};
  int all[3];
  MPI_Allreduce(mine, all, 3, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  // Processes that have not failed run the same code, so they meet at the same agreement.
  VELQUORN_BUG_CHECK(all[0] < ctx.processCount || all[1] == -all[2]);
  return all[0];
}

}  // namespace

// Runs one step on every process and returns only if it succeeded on all of them; otherwise each
// throws RunExit with status 1 and just the lowest failed rank prints its message. It is
// collective: with several processes, all must call it for the same steps in the same order.
void run_setup(RunContext& ctx, const std::function<void()>& step) {
  std::string message;
  bool failed = false;
  // Steps may nest, so the previous context is put back on each way out, by return or by
  // exception.
  const RunContext* outer = setupContext;
  setupContext = &ctx;
  try {
    step();
  } catch (const InputError& error) {
    message = error.what();
    // The failure is only noted here. Throwing at once would leave the other processes waiting in
    // their agreement for an answer from this one.
    failed = true;
  } catch (const std::bad_alloc&) {
    message = "out of memory while setting up";
    failed = true;
  } catch (const PeerFailed&) {
    // The failed process has already spent its closing agreement on the one this process met
    // inside the step. Joining another here would wait for a partner that never comes.
    setupContext = outer;
    throw RunExit{1};
  } catch (...) {
    // A RunExit from a nested step comes this way: its processes have already agreed, so it passes
    // through without a second agreement.
    setupContext = outer;
    throw;
  }
  setupContext = outer;
  // processCount means "not failed", being above every rank, so the minimum is the lowest failed
  // rank. With 4 processes where ranks 1 and 3 fail, the minimum of 4, 1, 4 and 3 is 1: rank 1
  // reports and all four exit.
  int first_failed = failed ? ctx.rank : ctx.processCount;
  if (ctx.processCount > 1) first_failed = agree_on_failure(ctx, first_failed, false);
  if (first_failed == ctx.processCount) return;
  if (first_failed == ctx.rank) print_error(ctx, message);
  throw RunExit{1};
}

// Adds up the bytes wanted by all processes sharing this machine's memory and finds the largest
// single share. Outside a set-up step, or with one process, it returns the caller's own figures
// and exchanges nothing. Inside a step all processes must reach it together, because its MPI calls
// are collective.
MachineNeed combine_machine_need(double bytes, double available) {
  MachineNeed need;
  need.bytes = need.largestShare = bytes;
  need.available = available;
  const RunContext* ctx = setupContext;
  if (ctx == nullptr || ctx->processCount == 1) return need;
  // Must come before the calls below: a process that has failed in this step never makes them, and
  // the rest would wait for it forever. PeerFailed unwinds to run_setup, which turns it into
  // RunExit.
  if (agree_on_failure(*ctx, ctx->processCount, true) < ctx->processCount) throw PeerFailed{};

  MPI_Comm machine;
  // Groups the processes that can share memory, one communicator for each such group, ordered by
  // their world rank.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, ctx->rank, MPI_INFO_NULL, &machine);
  int size = 1;
  MPI_Comm_size(machine, &size);
  const double mine[2] = {bytes, available};
  std::vector<double> all(2 * static_cast<std::size_t>(size));
  // The list holds pairs: process k's bytes at 2k and its available memory at 2k + 1.
  MPI_Allgather(mine, 2, MPI_DOUBLE, all.data(), 2, MPI_DOUBLE, machine);
  MPI_Comm_free(&machine);

  // Every process of the machine sums the same list, so they all decide alike.
  need = MachineNeed{};
  need.processes = size;
  for (int k = 0; k < size; ++k) {
    const double share = all[2 * k], found = all[2 * k + 1];
    need.bytes += share;
    if (share > need.largestShare) need.largestShare = share;
    // An available figure of 0 counts as not known and is passed over. Among the known ones the
    // smallest is kept, so figures of 0, 8 and 6 give 6.
    if (found > 0.0 && (need.available == 0.0 || found < need.available)) need.available = found;
  }
  return need;
}

void root_print(const RunContext& ctx, const char* format, ...) {
  if (!ctx.is_root()) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

namespace {

// These two codes lie at the top of what long_option_table accepts for a program's own options, so
// a program's code cannot be mistaken for them.
const int kHelpOption = 0x7001;
const int kVersionOption = 0x7002;

// Before MPI is initialised the process counts as the root, so --help still prints when options
// are parsed that early.
bool on_root() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  int rank = 0;
  if (initialised) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank == 0;
}

// While an option's value is taken: "--NAME" when the word that held it was a long option of the
// program written with one dash (-help, read as -h with the value "elp"), else empty.
std::string longOptionLookalike;

std::string long_option_lookalike(int argc, char** argv, const char* value,
                                  const std::vector<::option>& longOptions) {
  // getopt's value points into the word it came from, so comparing addresses finds that word
  // without mistaking an equal text elsewhere. For "-help" with h taking a value, the value "elp"
  // starts at word + 2, and word + 1 reads "help", which matches the long option and gives
  // "--help".
  if (value == nullptr) return "";
  for (int k = 1; k < argc; ++k) {
    const char* word = argv[k];
    // The value written into the option's own word, right after its letter.
    if (word[0] != '-' || word[1] == '-' || word[1] == '\0' || value != word + 2) continue;
    for (const auto& candidate : longOptions)
      if (candidate.name != nullptr && std::strcmp(candidate.name, word + 1) == 0)
        return std::string("--") + candidate.name;
  }
  return "";
}

// getopt when there are no long options, so that "--x" reads as the short options it holds.
void parse_with(int argc, char** argv, const char* optstring, std::vector<::option> longOptions,
                OptionErrors errors, const std::function<void(int, const char*)>& take,
                const char* help, std::vector<std::string>* words) {
  // Without a help text neither --help nor --version exists. With one, the table is no longer
  // empty, so getopt_long is used even for a program that has no long options of its own.
  if (help != nullptr) {
    longOptions.push_back({"help", no_argument, nullptr, kHelpOption});
    longOptions.push_back({"version", no_argument, nullptr, kVersionOption});
  }
  // getopt_long needs a zero entry to end the table. An empty table is left empty, because that is
  // how `next` chooses plain getopt.
  if (!longOptions.empty()) longOptions.push_back({nullptr, 0, nullptr, 0});
  // Silences getopt's own messages; the ones below replace them.
  opterr = 0;
  // 0, not 1: getopt then also forgets where it stood inside a word of an earlier command line.
  optind = 0;
  int option;
  auto next = [&] {
    return longOptions.empty() ? getopt(argc, argv, optstring)
                               : getopt_long(argc, argv, optstring, longOptions.data(), nullptr);
  };
  while ((option = next()) != -1) {
    if (option == kHelpOption || option == kVersionOption) {
      // Every process throws RunExit, but only the root prints, so the text appears once.
      if (on_root()) {
        if (option == kHelpOption)
          std::fputs(help, stdout);
        else
          std::printf("%s %s (git %s, %s build)\n", base_name(argv[0]).c_str(), version(),
                      git_revision(), build_type());
      }
      throw RunExit{0};
    }
    if (option != '?') {
      // Set just for the call of `take`, where refuse_value reads it to add its "did you mean"
      // hint.
      longOptionLookalike = long_option_lookalike(argc, argv, optarg, longOptions);
      take(option, optarg);
      longOptionLookalike.clear();
      continue;
    }
    // For a known long option used wrongly, optopt holds its code; for an unknown long name it is
    // 0. The end entry also has code 0, so entries without a name are skipped.
    const ::option* longOption = nullptr;
    for (const auto& candidate : longOptions)
      if (candidate.name != nullptr && candidate.val == optopt) longOption = &candidate;
    if (!longOptions.empty() && (optopt == 0 || longOption != nullptr)) {
      // getopt_long has already stepped past the word it could not use.
      std::string word = longOption != nullptr ? longOption->name : argv[optind - 1] + 2;
      // Drops a value written with the name: an unknown "--frob=3" is reported as "--frob".
      word = word.substr(0, word.find('='));
      if (longOption != nullptr && longOption->has_arg == no_argument)
        std::fprintf(stderr, "Option --%s takes no argument.\n", word.c_str());
      else if (errors == OptionErrors::kStandard && longOption != nullptr)
        std::fprintf(stderr, "Option --%s requires an argument.\n", word.c_str());
      else
        std::fprintf(stderr, "Unknown option `--%s'.\n", word.c_str());
      throw RunExit{1};
    }
    // The test for 0 matters: strchr finds the closing null when asked for 0, and known[1] would
    // then read past the string.
    const char* known = std::strchr(optstring, optopt);
    if (errors == OptionErrors::kStandard && optopt != 0 && known != nullptr && known[1] == ':')
      std::fprintf(stderr, "Option -%c requires an argument.\n", optopt);
    else if (std::isprint(optopt))
      std::fprintf(stderr, "Unknown option `-%c'.\n", optopt);
    else
      std::fprintf(stderr, "Unknown option character `\\x%x'.\n", optopt);
    throw RunExit{1};
  }
  // getopt has moved the words that are not options to the end.
  for (int k = optind; k < argc; ++k) {
    // A caller that passes `words` collects the leftover words; for the others the first such word
    // ends the run.
    if (words != nullptr) {
      words->push_back(argv[k]);
      continue;
    }
    std::fprintf(stderr, "Unexpected argument `%s'.\n", argv[k]);
    throw RunExit{1};
  }
}

}  // namespace

void parse_options(int argc, char** argv, const char* optstring, OptionErrors errors,
                   const std::function<void(int, const char*)>& take, const char* help) {
  parse_with(argc, argv, optstring, {}, errors, take, help, nullptr);
}

std::vector<std::string> parse_options_and_words(int argc, char** argv, const char* optstring,
                                                 OptionErrors errors,
                                                 const std::function<void(int, const char*)>& take,
                                                 const char* help) {
  std::vector<std::string> words;
  parse_with(argc, argv, optstring, {}, errors, take, help, &words);
  return words;
}

namespace {

std::vector<::option> long_option_table(const std::vector<LongOption>& longOptions) {
  std::vector<::option> table;
  for (const auto& longOption : longOptions) {
    // Codes from 256 up cannot equal a short option's character or the '?' that getopt returns for
    // an error. The upper bound keeps them below --help and --version.
    VELQUORN_BUG_CHECK(longOption.code >= 256 && longOption.code < kHelpOption);
    // The table keeps the name pointers, not copies, so the names must outlive the parsing.
    table.push_back({longOption.name, longOption.takesArgument ? required_argument : no_argument,
                     nullptr, longOption.code});
  }
  return table;
}

}  // namespace

void parse_options(int argc, char** argv, const char* optstring,
                   const std::vector<LongOption>& longOptions, OptionErrors errors,
                   const std::function<void(int, const char*)>& take, const char* help) {
  parse_with(argc, argv, optstring, long_option_table(longOptions), errors, take, help, nullptr);
}

std::vector<std::string> parse_options_and_words(int argc, char** argv, const char* optstring,
                                                 const std::vector<LongOption>& longOptions,
                                                 OptionErrors errors,
                                                 const std::function<void(int, const char*)>& take,
                                                 const char* help) {
  std::vector<std::string> words;
  parse_with(argc, argv, optstring, long_option_table(longOptions), errors, take, help, &words);
  return words;
}

const NumberRange kAnyNumber{};
const NumberRange kProbability{0.0, 1.0};
const NumberRange kNotNegative{0.0};
// The false excludes the lowest value itself, so real_option refuses 0 here but takes it for
// kNotNegative.
const NumberRange kAboveZero{0.0, HUGE_VAL, false};

namespace {

// Words the range for refuse_value, with a leading blank so that it follows "a number" directly.
// An infinite bound is never printed: a range without a lowest gives no text at all.
std::string range_text(const NumberRange& range) {
  if (!range.lowestIncluded) return " above " + number_text(range.lowest);
  if (range.lowest == -HUGE_VAL) return "";
  if (range.highest == HUGE_VAL) return " of " + number_text(range.lowest) + " or more";
  return " from " + number_text(range.lowest) + " to " + number_text(range.highest);
}

[[noreturn]] void refuse_value(const std::string& option, const std::string& needs,
                               const char* value) {
  const std::string line = "Option " + option + " needs " + needs + ", not `" + value + "'";
  refuse_options(longOptionLookalike.empty()
                     ? line + "."
                     : line + "; did you mean " + longOptionLookalike + "?");
}

// Optional sign, digits with at most one decimal point (at least one digit), optional exponent.
bool is_decimal_number(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  }
  // "5." and ".5" pass, while ".", "-" and an empty text stop here.
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  return *p == '\0';
}

// Optional sign, then digits to the end of the text. It does not limit the size; integer_option
// does that.
bool is_whole_number(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

}  // namespace

void refuse_options(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  throw RunExit{1};
}

double real_option(const std::string& option, const char* value, const NumberRange& range) {
  double number = 0.0;
  // The spelling is checked first because strtod alone would also take "inf", "nan", hexadecimal,
  // leading blanks and a number followed by other text.
  bool ok = is_decimal_number(value);
  if (ok) {
    // Beyond the double range a value is refused, not taken as infinity; a value too small for
    // it reads as the nearest double, which may be 0.
    number = std::strtod(value, nullptr) + 0.0;  // + 0.0 turns -0 into 0
    // "1e999" is spelled well but strtod makes it infinite; isfinite refuses it even where the
    // range has no upper bound.
    ok = std::isfinite(number) && number <= range.highest &&
         (range.lowestIncluded ? number >= range.lowest : number > range.lowest);
  }
  if (!ok) refuse_value(option, "a number" + range_text(range), value);
  return number;
}

long long integer_option(const std::string& option, const char* value, long long lowest,
                         long long highest) {
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // value. The test is needed because an overflowing number is returned as the largest long long,
  // which could equal `highest`.
  errno = 0;
  const long long number = is_whole_number(value) ? std::strtoll(value, nullptr, 10) : 0;
  if (!is_whole_number(value) || errno == ERANGE || number < lowest || number > highest)
    refuse_value(option,
                 "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest),
                 value);
  return number;
}

unsigned long long whole_number_option(const char* name, const char* value,
                                       unsigned long long lowest, unsigned long long highest) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value, &end, 10);
  // The first character must be a digit because strtoull skips blanks and accepts a sign: "-1"
  // would wrap round to the largest value. A digit first and nothing left at `end` leave plain
  // digits only.
  if (*value < '0' || *value > '9' || *end != '\0' || errno == ERANGE || number < lowest ||
      number > highest) {
    std::fprintf(stderr, "Option --%s needs a whole number from %llu to %llu, not `%s'.\n", name,
                 lowest, highest, value);
    throw RunExit{1};
  }
  return number;
}

// Gives a rank its rows [firstRow, endRow); the blocks follow one another in rank order and cover
// all rows. For 10 rows on 4 processes, q and the remainder are both 2: with kRootTakesRemainder
// the blocks start at 0, 4, 6 and 8, with the even split at 0, 3, 6 and 8.
RowBlock row_block(int rank, int processCount, unsigned rowCount, RowSplit split) {
  RowBlock block;
  const unsigned processes = static_cast<unsigned>(processCount);
  const unsigned k = static_cast<unsigned>(rank);
  const unsigned q = rowCount / processes;
  const unsigned remainder = rowCount % processes;
  block.perProcess = q;
  if (split == RowSplit::kRootTakesRemainder) {
    // messageRows is the most rows a worker sends, so the root's larger block does not count
    // towards it. With fewer rows than processes q is 0 and the root computes them all.
    block.messageRows = q;
    block.firstRow = rank == 0 ? 0 : k * q + remainder;
    block.endRow = (k + 1) * q + remainder;
  } else {
    // Ranks below the remainder take q + 1 rows; rank 1 is the first worker that may.
    block.messageRows = remainder > 1 ? q + 1 : q;
    const ItemShare share = item_share(rank, processCount, rowCount);
    block.firstRow = static_cast<unsigned>(share.first);
    block.endRow = static_cast<unsigned>(share.end);
  }
  return block;
}

void gather_rows(RunContext& ctx, DoubleMatrix& table, const RowBlock& block, GatherMarks marks) {
  gather_rows(ctx, table, block, marks, stdout);
}

void gather_rows(RunContext& ctx, DoubleMatrix& table, const RowBlock& block, GatherMarks marks,
                 std::FILE* console) {
  const std::size_t columns = table.columns();
  // All messages have one length, which lets the root receive them into a single buffer: two
  // numbers for the row range, then room for messageRows rows.
  const std::size_t count = static_cast<std::size_t>(block.messageRows) * columns + 2;
  VELQUORN_BUG_CHECK(count <= static_cast<std::size_t>(INT32_MAX));
  std::vector<double> message(count, 0.0);

  if (!ctx.is_root()) {
    VELQUORN_BUG_CHECK(block.endRow - block.firstRow <= block.messageRows);
    std::fprintf(console, "Sending data (proc %d)... ", ctx.rank);
    // The range travels as doubles along with the values; a double holds every 32-bit row number
    // exactly.
    message[0] = block.firstRow;
    message[1] = block.endRow;
    for (unsigned row = block.firstRow; row < block.endRow; ++row)
      std::memcpy(&message[2 + (row - block.firstRow) * columns], table[row],
                  columns * sizeof(double));
    // A worker without rows sends too, since the root waits for one message from each of them.
    MPI_Send(message.data(), static_cast<int>(count), MPI_DOUBLE, 0, kGatherTag, MPI_COMM_WORLD);
    std::fprintf(console, "done\n");
    return;
  }

  std::fprintf(console, "Gathering data from %d proc... ", ctx.processCount - 1);
  for (int received = 1; received < ctx.processCount; ++received) {
    // Messages are taken as they arrive; the range inside each one, not the order of arrival,
    // decides where its rows go.
    MPI_Recv(message.data(), static_cast<int>(count), MPI_DOUBLE, MPI_ANY_SOURCE, kGatherTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    unsigned row = static_cast<unsigned>(message[0]);
    // Stops at the sender's endRow, so unused room at the end of a message is ignored and an empty
    // range copies nothing.
    for (std::size_t offset = 2; static_cast<double>(row) < message[1]; ++row, offset += columns)
      std::memcpy(table[row], &message[offset], columns * sizeof(double));
    if (marks == GatherMarks::kDonePerMessage) std::fprintf(console, "done\n");
    if (marks == GatherMarks::kProcDone) std::fprintf(console, "proc %d done\n", received);
  }
  if (marks == GatherMarks::kDoneOnce) std::fprintf(console, "done\n");
  // Nothing more is awaited from the workers, so if the root fails from here on, run_program ends
  // it without MPI_Abort.
  ctx.peersDone = true;
}

// Collects blocks that may differ in length. The root gets one for each process, placed by rank
// whatever the order of arrival; a worker gets an empty list.
std::vector<std::vector<double>> gather_blocks(RunContext& ctx, const std::vector<double>& block,
                                               GatherMarks marks, std::FILE* console) {
  VELQUORN_BUG_CHECK(block.size() <= static_cast<std::size_t>(INT32_MAX));
  if (!ctx.is_root()) {
    if (console) std::fprintf(console, "Sending data (proc %d)... ", ctx.rank);
    // A block may be empty; data() of an empty vector need not be a valid address.
    const double none = 0.0;
    MPI_Send(block.empty() ? &none : block.data(), static_cast<int>(block.size()), MPI_DOUBLE, 0,
             kGatherTag, MPI_COMM_WORLD);
    if (console) std::fprintf(console, "done\n");
    return {};
  }

  std::vector<std::vector<double>> blocks(static_cast<std::size_t>(ctx.processCount));
  blocks[0] = block;
  if (console) std::fprintf(console, "Gathering data from %d proc... ", ctx.processCount - 1);
  for (int received = 1; received < ctx.processCount; ++received) {
    MPI_Status status;
    // The length is not known beforehand, so the message is looked at first. The receive then
    // names the source found, so that it takes this message and not another worker's.
    MPI_Probe(MPI_ANY_SOURCE, kGatherTag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &count);
    std::vector<double>& from = blocks[static_cast<std::size_t>(status.MPI_SOURCE)];
    from.resize(static_cast<std::size_t>(count) + 1);  // never empty, so data() is an address
    MPI_Recv(from.data(), count, MPI_DOUBLE, status.MPI_SOURCE, kGatherTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    from.pop_back();
    if (console && marks == GatherMarks::kDonePerMessage) std::fprintf(console, "done\n");
    if (console && marks == GatherMarks::kProcDone)
      std::fprintf(console, "proc %d done\n", received);
  }
  if (console && marks == GatherMarks::kDoneOnce) std::fprintf(console, "done\n");
  ctx.peersDone = true;
  return blocks;
}

// On the root `values` becomes the sum over all processes; on a worker it is unchanged, as
// gather_blocks returns no blocks there. Adding by rank keeps the rounding independent of which
// message arrived first.
void sum_to_root(RunContext& ctx, std::vector<double>& values, GatherMarks marks,
                 std::FILE* console) {
  const std::vector<std::vector<double>> blocks = gather_blocks(ctx, values, marks, console);
  // Starts at 1 because block 0 is the root's own, already in `values`.
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    VELQUORN_BUG_CHECK(blocks[k].size() == values.size());
    for (std::size_t t = 0; t < values.size(); ++t) values[t] += blocks[k][t];
  }
}

// Joins the blocks of all processes in rank order and gives every process the whole list. Lengths
// may differ or be 0, and every process must call it.
std::vector<double> gather_to_all(const RunContext& ctx, const std::vector<double>& block) {
  if (ctx.processCount == 1) return block;
  VELQUORN_BUG_CHECK(block.size() <= static_cast<std::size_t>(INT32_MAX));
  const int mine = static_cast<int>(block.size());
  std::vector<int> counts(static_cast<std::size_t>(ctx.processCount));
  MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> starts(counts.size(), 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // Checked before the cast, as MPI takes its offsets as int. Counts of 3, 0 and 2 give starts
    // of 0, 3 and 3 and a total of 5.
    VELQUORN_BUG_CHECK(total <= static_cast<std::size_t>(INT32_MAX));
    starts[k] = static_cast<int>(total);
    total += static_cast<std::size_t>(counts[k]);
  }
  VELQUORN_BUG_CHECK(total <= static_cast<std::size_t>(INT32_MAX));
  // Never empty, so that data() is an address.
  std::vector<double> joined(total + 1);
  const double none = 0.0;
  MPI_Allgatherv(block.empty() ? &none : block.data(), mine, MPI_DOUBLE, joined.data(),
                 counts.data(), starts.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  joined.pop_back();
  return joined;
}

// Splits `count` items into contiguous shares that differ by at most one, the first `remainder`
// ranks taking the extra item. For 10 items on 4 processes the shares are [0, 3), [3, 6), [6, 8)
// and [8, 10); with fewer items than processes the last shares are empty.
ItemShare item_share(int rank, int processCount, std::size_t count) {
  const std::size_t processes = static_cast<std::size_t>(processCount);
  const std::size_t k = static_cast<std::size_t>(rank);
  const std::size_t base = count / processes, remainder = count % processes;
  ItemShare share;
  share.first = k * base + std::min(k, remainder);
  share.end = share.first + base + (k < remainder ? 1 : 0);
  return share;
}

void broadcast_from_root(const RunContext& ctx, unsigned& value) {
  if (ctx.processCount > 1) MPI_Bcast(&value, 1, MPI_UNSIGNED, 0, MPI_COMM_WORLD);
}

void broadcast_from_root(RunContext& ctx, std::vector<double>& values) {
  // The workers go on computing after a broadcast, so a failure on the root must stop them again
  // until the next gather completes.
  ctx.peersDone = false;
  if (ctx.processCount == 1) return;
  // A worker's own size is overwritten by the root's, so its list may have any length beforehand.
  unsigned long long count = values.size();
  MPI_Bcast(&count, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
  VELQUORN_BUG_CHECK(count <= static_cast<unsigned long long>(INT32_MAX));
  values.resize(static_cast<std::size_t>(count) + 1);  // never empty, so data() is an address
  MPI_Bcast(values.data(), static_cast<int>(count), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  values.pop_back();
}

double elapsed_minutes(const RunContext& ctx) {
  // std::time usually counts whole seconds, so the result moves in steps of a sixtieth: 90 seconds
  // give 1.5.
  return std::difftime(std::time(nullptr), ctx.startTime) / 60.0;
}

}  // namespace velquorn

#include "run_frame.hpp"

#include <cblas.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "errors.hpp"

namespace velquorn {
namespace {

const int kGatherTag = 2002;

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void print_error(const RunContext& ctx, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: error: %s\n", ctx.program.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace

int run_program(int argc, char** argv, const std::function<int(RunContext&)>& body) {
  // The ranks are the parallelism: one BLAS thread each unless the user asks otherwise.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) openblas_set_num_threads(1);

  // Threads that --threads adds never call MPI.
  int threadLevel = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threadLevel);
  // A console closed early (`| head -1`) must not end the run before its tables are written.
  std::signal(SIGPIPE, SIG_IGN);
  RunContext ctx;
  MPI_Comm_rank(MPI_COMM_WORLD, &ctx.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ctx.processCount);
  ctx.program = argc > 0 ? base_name(argv[0]) : "VELQUORN";

  int status = 0;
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
  const int kind = inside ? 1 : 0;
  int mine[3] = {firstFailed, kind, -kind};
  int all[3];
  MPI_Allreduce(mine, all, 3, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  // Processes that have not failed run the same code, so they meet at the same agreement.
  VELQUORN_BUG_CHECK(all[0] < ctx.processCount || all[1] == -all[2]);
  return all[0];
}

}  // namespace

void run_setup(RunContext& ctx, const std::function<void()>& step) {
  std::string message;
  bool failed = false;
  const RunContext* outer = setupContext;
  setupContext = &ctx;
  try {
    step();
  } catch (const InputError& error) {
    message = error.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    message = "out of memory while setting up";
    failed = true;
  } catch (const PeerFailed&) {
    setupContext = outer;
    throw RunExit{1};
  } catch (...) {
    setupContext = outer;
    throw;
  }
  setupContext = outer;
  int first_failed = failed ? ctx.rank : ctx.processCount;
  if (ctx.processCount > 1) first_failed = agree_on_failure(ctx, first_failed, false);
  if (first_failed == ctx.processCount) return;
  if (first_failed == ctx.rank) print_error(ctx, message);
  throw RunExit{1};
}

bool share_within_machine(const std::vector<double>& mine, std::vector<double>& all) {
  const RunContext* ctx = setupContext;
  if (ctx == nullptr || ctx->processCount == 1) return false;
  if (agree_on_failure(*ctx, ctx->processCount, true) < ctx->processCount) throw PeerFailed{};

  MPI_Comm machine;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, ctx->rank, MPI_INFO_NULL, &machine);
  int size = 1;
  MPI_Comm_size(machine, &size);
  VELQUORN_BUG_CHECK(mine.size() <= static_cast<std::size_t>(INT32_MAX / size));
  const int count = static_cast<int>(mine.size());
  all.assign(mine.size() * static_cast<std::size_t>(size), 0.0);
  MPI_Allgather(mine.data(), count, MPI_DOUBLE, all.data(), count, MPI_DOUBLE, machine);
  MPI_Comm_free(&machine);
  return true;
}

bool on_root_process() {
  int initialised = 0;
  MPI_Initialized(&initialised);
  int rank = 0;
  if (initialised) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank == 0;
}

void root_print(const RunContext& ctx, const char* format, ...) {
  if (!ctx.is_root()) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

RowBlock row_block(int rank, int processCount, unsigned rowCount, RowSplit split) {
  RowBlock block;
  const unsigned processes = static_cast<unsigned>(processCount);
  const unsigned k = static_cast<unsigned>(rank);
  const unsigned q = rowCount / processes;
  const unsigned remainder = rowCount % processes;
  block.perProcess = q;
  if (split == RowSplit::kRootTakesRemainder) {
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
  const std::size_t count = static_cast<std::size_t>(block.messageRows) * columns + 2;
  VELQUORN_BUG_CHECK(count <= static_cast<std::size_t>(INT32_MAX));
  std::vector<double> message(count, 0.0);

  if (!ctx.is_root()) {
    VELQUORN_BUG_CHECK(block.endRow - block.firstRow <= block.messageRows);
    std::fprintf(console, "Sending data (proc %d)... ", ctx.rank);
    message[0] = block.firstRow;
    message[1] = block.endRow;
    for (unsigned row = block.firstRow; row < block.endRow; ++row)
      std::memcpy(&message[2 + (row - block.firstRow) * columns], table[row],
                  columns * sizeof(double));
    MPI_Send(message.data(), static_cast<int>(count), MPI_DOUBLE, 0, kGatherTag, MPI_COMM_WORLD);
    std::fprintf(console, "done\n");
    return;
  }

  std::fprintf(console, "Gathering data from %d proc... ", ctx.processCount - 1);
  for (int received = 1; received < ctx.processCount; ++received) {
    MPI_Recv(message.data(), static_cast<int>(count), MPI_DOUBLE, MPI_ANY_SOURCE, kGatherTag,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    unsigned row = static_cast<unsigned>(message[0]);
    for (std::size_t offset = 2; static_cast<double>(row) < message[1]; ++row, offset += columns)
      std::memcpy(table[row], &message[offset], columns * sizeof(double));
    if (marks == GatherMarks::kDonePerMessage) std::fprintf(console, "done\n");
    if (marks == GatherMarks::kProcDone) std::fprintf(console, "proc %d done\n", received);
  }
  if (marks == GatherMarks::kDoneOnce) std::fprintf(console, "done\n");
  ctx.peersDone = true;
}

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

void sum_to_root(RunContext& ctx, std::vector<double>& values, GatherMarks marks,
                 std::FILE* console) {
  const std::vector<std::vector<double>> blocks = gather_blocks(ctx, values, marks, console);
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    VELQUORN_BUG_CHECK(blocks[k].size() == values.size());
    for (std::size_t t = 0; t < values.size(); ++t) values[t] += blocks[k][t];
  }
}

std::vector<double> gather_to_all(const RunContext& ctx, const std::vector<double>& block) {
  if (ctx.processCount == 1) return block;
  VELQUORN_BUG_CHECK(block.size() <= static_cast<std::size_t>(INT32_MAX));
  const int mine = static_cast<int>(block.size());
  std::vector<int> counts(static_cast<std::size_t>(ctx.processCount));
  MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> starts(counts.size(), 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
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
  ctx.peersDone = false;
  if (ctx.processCount == 1) return;
  unsigned long long count = values.size();
  MPI_Bcast(&count, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
  VELQUORN_BUG_CHECK(count <= static_cast<unsigned long long>(INT32_MAX));
  values.resize(static_cast<std::size_t>(count) + 1);  // never empty, so data() is an address
  MPI_Bcast(values.data(), static_cast<int>(count), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  values.pop_back();
}

double elapsed_minutes(const RunContext& ctx) {
  return std::difftime(std::time(nullptr), ctx.startTime) / 60.0;
}

}  // namespace velquorn

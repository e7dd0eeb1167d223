/*
 * Checks the --threads value, then puts the count into force and compares it with the cores the
 * scheduler grants the process. start_threads uses its count as given, so the value has to pass
 * threads_option first.
 */
#include "thread_option.hpp"

#include <sched.h>

#include <cstdio>

#include "options.hpp"
#include "run_frame.hpp"
#include "thread_count.hpp"

namespace velquorn {

const char* const kThreadsHelp =
    "  --threads T  threads that share the work of each process (1 to 1024), the results the\n"
    "            same for every T; more threads than the cores free to the process only slow it\n"
    "            (under mpirun: one process a machine, with --bind-to none)      [1]\n";

unsigned threads_option(const char* value) {
  return static_cast<unsigned>(whole_number_option("threads", value, 1, kMaxThreads));
}

namespace {

// The cores the process may run on, or 0 when that cannot be told.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call can fail, for example where the kernel's core mask is larger than cpu_set_t; the 0
  // then keeps start_threads from warning.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

void start_threads(const RunContext& ctx, unsigned count) {
  // Set on every process, while only the root warns.
  set_thread_count(count);
  const unsigned cores = usable_cores();
  if (ctx.is_root() && cores != 0 && count > cores)
    std::fprintf(stderr,
                 "%s: warning: --threads %u, but this process may run on %u core%s only, so its "
                 "threads take turns (under mpirun, give --bind-to none)\n",
                 ctx.program.c_str(), count, cores, cores == 1 ? "" : "s");
}

}  // namespace velquorn

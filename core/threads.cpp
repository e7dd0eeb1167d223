/*
 * Keeps the thread count in OpenMP's own setting, not in a variable here: one function writes it,
 * another reads it back, and the start-up step sets it and compares it with the processor affinity
 * of the process.
 */
#include "threads.hpp"

#include <omp.h>
#include <sched.h>

#include <cstdio>

#include "run_frame.hpp"

namespace velquorn {

const char* const kThreadsHelp =
    "  --threads T  threads that share each computation of a process (1 .. 1024); the results\n"
    "            are the same for every T. More threads than the process has cores only slow it;\n"
    "            under mpirun give one process per machine and --bind-to none     [1]\n";

void set_thread_count(unsigned count) { omp_set_num_threads(static_cast<int>(count)); }

// The number the next parallel region would use; omp_get_num_threads would give 1 outside a
// region.
unsigned thread_count() { return static_cast<unsigned>(omp_get_max_threads()); }

unsigned threads_option(const char* value) {
  return static_cast<unsigned>(whole_number_option("threads", value, 1, kMaxThreads));
}

namespace {

// The cores the process may run on, or 0 when that cannot be told.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call becomes 0, which start_threads takes as unknown, so it prints no warning.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

void start_threads(const RunContext& ctx, unsigned count) {
  set_thread_count(count);
  const unsigned cores = usable_cores();
  if (ctx.is_root() && cores != 0 && count > cores)
    std::fprintf(stderr,
                 "%s: warning: --threads %u, but this process may run on %u core%s only, so its "
                 "threads take turns (under mpirun, give --bind-to none)\n",
                 ctx.program.c_str(), count, cores, cores == 1 ? "" : "s");
}

}  // namespace velquorn

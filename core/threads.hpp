// The threads one process shares its computation among: --threads T (one by default). Every
// parallel step splits its work into blocks that do not depend on T and adds in a fixed order,
// so the results are the same bit for bit on any number of threads.
#pragma once

namespace velquorn {

struct RunContext;

// More would only fight over the cores of any machine the programs run on.
inline constexpr unsigned kMaxThreads = 1024;

// The parallel steps run on `count` threads from here on; thread_count() says how many.
void set_thread_count(unsigned count);
unsigned thread_count();

// The value of --threads, checked: a whole number from 1 to kMaxThreads, or the option error
// ends the run.
unsigned threads_option(const char* value);
// Uses `count` threads; with more than the cores this process may run on (as mpirun binds it, for
// example), a warning on standard error from the root.
void start_threads(const RunContext& ctx, unsigned count);

// The option's line of --help.
extern const char* const kThreadsHelp;

}  // namespace velquorn

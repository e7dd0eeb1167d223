// --threads T: the option that sets the threads one process shares its computation among
// (thread_count.hpp), checked, and its start with the warning about more threads than cores.
#pragma once

namespace velquorn {

struct RunContext;

// The value of --threads, checked: a whole number from 1 to kMaxThreads, or the option error
// ends the run.
unsigned threads_option(const char* value);
// Uses `count` threads; with more than the cores this process may run on (as mpirun binds it, for
// example), a warning on standard error from the root.
void start_threads(const RunContext& ctx, unsigned count);

// The option's line of --help.
extern const char* const kThreadsHelp;

}  // namespace velquorn

// How many threads one process shares its computation among: --threads T sets it (the run
// frame's thread option), the model's parallel steps read it (threads.hpp).
#pragma once

namespace velquorn {

// More would only fight over the cores of any machine the programs run on.
inline constexpr unsigned kMaxThreads = 1024;

// The parallel steps run on `count` threads from here on (1 until it is called); thread_count()
// says how many.
void set_thread_count(unsigned count);
unsigned thread_count();

}  // namespace velquorn

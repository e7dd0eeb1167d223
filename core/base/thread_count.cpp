#include "thread_count.hpp"

namespace velquorn {
namespace {

// Set before any parallel step, by the main thread only.
unsigned threadCount = 1;

}  // namespace

void set_thread_count(unsigned count) { threadCount = count; }

unsigned thread_count() { return threadCount; }

}  // namespace velquorn

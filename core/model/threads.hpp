// The threads one process shares its computation among: --threads T (one by default). Every
// parallel step splits its work into blocks that do not depend on T and adds in a fixed order,
// so the results are the same bit for bit on any number of threads. The count is
// thread_count.hpp's, set by the option of thread_option.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thread_count.hpp"

namespace velquorn {

// Below this many patches one step is too short to pay for waking threads.
inline constexpr unsigned kLeastSharedPatches = 7;
// Whether the steps over the 2^N states of `patchCount` patches are shared among threads.
inline bool shares_work(unsigned patchCount) {
  return patchCount >= kLeastSharedPatches && thread_count() > 1;
}

// body(i) for every i of [0, count), each computed alone, shared among the threads when `shared`.
template <class Body>
void each_index(std::size_t count, bool shared, Body body) {
  const auto end = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(static) if (shared) num_threads(thread_count())
  for (std::int64_t i = 0; i < end; ++i) body(static_cast<std::size_t>(i));
}

}  // namespace velquorn

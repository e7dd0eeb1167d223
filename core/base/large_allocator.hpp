// The allocator of the vectors over all states: blocks of at least 2 MiB are asked for in whole
// huge pages where the system gives them on request, so that a vector that the colonisation walk
// reaches all over costs a few translation entries instead of one per 4 KiB page.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace velquorn {

void* allocate_large(std::size_t bytes);
void free_large(void* block) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_large(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { free_large(block); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const LargeAllocator<U>&) const noexcept {
    return false;
  }
};

// A vector over all 2^N states (or several interleaved).
using StateVector = std::vector<double, LargeAllocator<double>>;

}  // namespace velquorn

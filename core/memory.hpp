// Refusing sizes the machine cannot hold before trying to allocate them: the processes of one
// machine check what they need together against the memory it has available. And the allocator
// of the vectors over all states, which asks for huge pages.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace velquorn {

// Memory this machine has available now, in bytes: MemAvailable of /proc/meminfo, else the free
// and then the physical pages that sysconf gives (0 when none is known).
double available_memory_bytes();

// "1.5 GiB", "320.0 MiB", "12 bytes".
std::string format_bytes(double bytes);

// What the processes of one machine ask for together.
struct MachineNeed {
  double bytes = 0.0;         // the sum over the machine's processes
  double largestShare = 0.0;  // the most one of them needs
  int processes = 1;
  double available = 0.0;  // the least any of them found available (0: unknown)
};

// The refusal "WHAT: 800.0 MiB needed by 4 processes on this machine (200.0 MiB each), but it has
// 600.0 MiB available" when the need exceeds a known available memory, else "".
std::string memory_shortfall(const std::string& what, const MachineNeed& need);

// Throws InputError naming `what` when the processes on this machine, each asking for `bytes`
// here, need more together than the machine has available. Inside a run_setup step on several
// processes every process reaches it, as all run the same code; there the processes agree first
// that none has failed so far (combine_machine_need of the run frame).
void require_memory(double bytes, const std::string& what);

// Blocks of at least 2 MiB are asked for in whole huge pages where the system gives them on
// request: a vector that the colonisation walk reaches all over then costs a few translation
// entries instead of one per 4 KiB page.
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

/*
 * Estimates what the machine can still allocate, words the refusal when a need exceeds it, and
 * supplies the blocks behind LargeAllocator. require_memory ties the first two together: it
 * measures, has combine_machine_need form the machine's need, and throws if memory_shortfall
 * returns any text. allocate_large does not consult the estimate, so the check has to run before
 * the allocation it is meant to prevent.
 */
#include "memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "errors.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

double pages_in_bytes(int name) {
  const long pages = sysconf(name);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; 0 makes the caller fall back to its next source.
  if (pages <= 0 || pageSize <= 0) return 0.0;
  return static_cast<double>(pages) * static_cast<double>(pageSize);
}

}  // namespace

double available_memory_bytes() {
  // The kernel's estimate of what can be allocated without swapping, page cache included.
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key, unit;
    double kibibytes = 0.0;
    if (fields >> key >> kibibytes >> unit && key == "MemAvailable:" && unit == "kB" &&
        kibibytes > 0.0)
      return kibibytes * 1024.0;
  }
  if (const double free = pages_in_bytes(_SC_AVPHYS_PAGES); free > 0.0) return free;
  return pages_in_bytes(_SC_PHYS_PAGES);
}

std::string format_bytes(double bytes) {
  char text[64];
  if (bytes >= 1024.0 * 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  else if (bytes >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  return text;
}

std::string memory_shortfall(const std::string& what, const MachineNeed& need) {
  // A need equal to the available memory passes, and the negated comparisons let a NaN on either
  // side give no refusal.
  if (!(need.available > 0.0) || !(need.bytes > need.available)) return "";
  std::string text = what + ": " + format_bytes(need.bytes) + " needed by ";
  if (need.processes == 1) {
    text += "the one process on this machine";
  } else {
    // Count times largest share equals the sum when all shares are the same: 4 processes of 200
    // MiB make 800 MiB, whereas a sum of 700 MiB is worded "up to".
    const bool equal = need.largestShare * need.processes == need.bytes;
    text += std::to_string(need.processes) + " processes on this machine (" +
            (equal ? "" : "up to ") + format_bytes(need.largestShare) + " each)";
  }
  return text + ", but it has " + format_bytes(need.available) + " available";
}

void require_memory(double bytes, const std::string& what) {
  const std::string shortfall =
      memory_shortfall(what, combine_machine_need(bytes, available_memory_bytes()));
  if (!shortfall.empty()) throw InputError(shortfall);
}

void* allocate_large(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes < kHugePage) {
    // malloc(0) may return null, which would be mistaken for running out of memory.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // Whole huge pages, asked for before the memory is touched (a page already faulted in stays
  // small); where the system says no, the block is used as it is.
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 3 MiB becomes 4 MiB. The
  // test above keeps the addition from wrapping.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

// Blocks from malloc and from aligned_alloc both go back through free, so no size is needed.
void free_large(void* block) noexcept { std::free(block); }

}  // namespace velquorn

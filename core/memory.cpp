#include "memory.hpp"

#include <unistd.h>

#include <cstdio>

#include "errors.hpp"

namespace velquorn {

double physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0.0;
  return static_cast<double>(pages) * static_cast<double>(page_size);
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

void require_memory(double bytes, const std::string& what) {
  double have = physical_memory_bytes();
  if (have > 0.0 && bytes > have)
    throw InputError(what + ": " + format_bytes(bytes) +
                     " needed per process, but this machine has " + format_bytes(have));
}

}  // namespace velquorn

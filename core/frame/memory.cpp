/*
 * Estimates how much memory the machine can still give and turns a larger request into an
 * InputError. require_memory takes that estimate, combine_machine_need merges it and the request
 * with those of the other processes on the machine, and memory_shortfall words the refusal or
 * returns an empty string.
 */
#include "memory.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "errors.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

double pages_in_bytes(int name) {
  const long pages = sysconf(name);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it does not know; 0 lets the caller try its next source.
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
    // "MemAvailable: 2048 kB" gives 2048 x 1024 = 2097152 bytes. A line without a unit fails the
    // extraction and is passed over.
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
  // An unknown available memory (0) refuses nothing, and a need that exactly equals it still
  // passes.
  if (!(need.available > 0.0) || !(need.bytes > need.available)) return "";
  std::string text = what + ": " + format_bytes(need.bytes) + " needed by ";
  if (need.processes == 1) {
    text += "the one process on this machine";
  } else {
    // Shares of 100 and 300 MiB sum to 400, not 2 x 300, so the text says "up to 300.0 MiB each".
    const bool equal = need.largestShare * need.processes == need.bytes;
    text += std::to_string(need.processes) + " processes on this machine (" +
            (equal ? "" : "up to ") + format_bytes(need.largestShare) + " each)";
  }
  return text + ", but it has " + format_bytes(need.available) + " available";
}

MachineNeed combine_machine_need(double bytes, double available) {
  MachineNeed need;
  need.bytes = need.largestShare = bytes;
  need.available = available;
  std::vector<double> all;
  // Without a list to combine, the need stays this process's own, with a process count of 1.
  if (!share_within_machine({bytes, available}, all)) return need;

  // Every process of the machine sums the same list, so they all decide alike.
  const std::size_t size = all.size() / 2;
  // Start again from zero, because the list holds this process's share as well. It is laid out in
  // pairs: bytes, then available memory.
  need = MachineNeed{};
  need.processes = static_cast<int>(size);
  for (std::size_t k = 0; k < size; ++k) {
    const double share = all[2 * k], found = all[2 * k + 1];
    need.bytes += share;
    if (share > need.largestShare) need.largestShare = share;
    // 0 means unknown on both sides, so it must not win as the minimum.
    if (found > 0.0 && (need.available == 0.0 || found < need.available)) need.available = found;
  }
  return need;
}

void require_memory(double bytes, const std::string& what) {
  const std::string shortfall =
      memory_shortfall(what, combine_machine_need(bytes, available_memory_bytes()));
  if (!shortfall.empty()) throw InputError(shortfall);
}

}  // namespace velquorn

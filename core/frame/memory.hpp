// Refusing sizes the machine cannot hold before trying to allocate them: the processes of one
// machine check what they need together against the memory it has available.
#pragma once

#include <string>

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

// Inside a run_setup step on P > 1 processes, where every process calls it: agrees first that no
// process has failed so far (when one has, the step ends on every process and run_setup reports
// that one), then adds up `bytes` over the processes of this machine (those sharing its memory) and
// takes the least `available` any of them found. Outside a step, or with P = 1, this process
// alone. (require_memory's combining step.)
MachineNeed combine_machine_need(double bytes, double available);

// Throws InputError naming `what` when the processes on this machine, each asking for `bytes`
// here, need more together than the machine has available. Inside a run_setup step on several
// processes every process reaches it, as all run the same code; there the processes agree first
// that none has failed so far (combine_machine_need).
void require_memory(double bytes, const std::string& what);

}  // namespace velquorn

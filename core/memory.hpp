// Refusing sizes the machine cannot hold before trying to allocate them.
#pragma once

#include <string>

namespace velquorn {

// Physical memory of this machine in bytes (0 when it cannot be found).
double physical_memory_bytes();

// "1.5 GiB", "320.0 MiB", "12 bytes".
std::string format_bytes(double bytes);

// Throws InputError naming `what` when `bytes` exceeds the machine's physical memory.
void require_memory(double bytes, const std::string& what);

}  // namespace velquorn

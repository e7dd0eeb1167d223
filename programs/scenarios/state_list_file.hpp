// The state-list file: the occupancy vectors a scenario program computes over, one per line,
// patch 0 first, each value written "%d\t" and each line ended by "\n", with nothing else in
// the file (no header, no count, no patch count).
#pragma once

#include <cstdio>
#include <string>

#include "matrix.hpp"

namespace velquorn {

// The vectors of a state-list file for patchCount patches: as many vectors as the file has
// newline characters (a last line without one is not counted), read as that many times
// patchCount whole numbers separated by any white space. Throws InputError when the file cannot
// be opened, holds no complete line, a line of other than patchCount values, or something other
// than 0 or 1. `warning`, when given, receives "line L: ..." for values on a last line without a
// newline, which are not read (empty when there are none).
IntMatrix read_state_list(const std::string& path, unsigned patchCount,
                          std::string* warning = nullptr);

// Each vector as its values "%d\t" and a "\n": the file layout, also the console echo.
void write_state_list(std::FILE* out, const IntMatrix& list);

// Writes the list to `path` whole or not at all (temporary file renamed over it).
void save_state_list(const std::string& path, const IntMatrix& list);

}  // namespace velquorn

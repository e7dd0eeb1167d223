// The --help texts of the scenario programs: the options the four share, their grids, and the
// lines each program adds.
#pragma once

#include <string>

namespace velquorn {

extern const char* const kLossGridHelp;    // -s -l -u -v -L -U of the habitat-loss programs
extern const char* const kDieOffGridHelp;  // -s -l -u of the die-off programs
extern const char* const kStateListHelp;   // -w and -r of the A-variants

// `purpose` (usage line and description), the shared options, `options` (the grid and the
// program's own lines), the --help/--version line, then `output`.
std::string scenario_help(const char* purpose, const std::string& options, const char* output);

}  // namespace velquorn

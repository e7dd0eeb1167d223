/*
 * Builds the --help text of the four scenario programs from fixed string pieces. A program's grid
 * lines, joined with any lines of its own such as those on the state-list file, go to
 * scenario_help, which sets them between the shared options and the closing rules on values.
 * Nothing is parsed or checked here, so the defaults and ranges in the text have to be kept equal
 * to those of the option reader by hand.
 */
#include "scenario_help.hpp"

namespace velquorn {

// The extern declarations in the header give these constants external linkage; without them a
// const at namespace scope would be local to this source file and the programs could not link to
// it. With the defaults the grid has 151 x 20 = 3020 points.
const char* const kLossGridHelp =
    "  -s INT    number of source strengths (rows), on a log scale               [151]\n"
    "  -l REAL   smallest source strength                                        [0.1]\n"
    "  -u REAL   largest source strength                                         [100]\n"
    "  -v INT    number of source distances (columns), evenly spaced             [20]\n"
    "  -L REAL   nearest source distance from patch 0 (on a line beyond patch 0, away\n"
    "            from patch 1; with --coordinates along --source-direction)      [200]\n"
    "  -U REAL   farthest source distance                                        [4000]\n"
    "  --source-direction DX,DY  with --coordinates, the direction from patch 0 to the source\n"
    "            [from patch 1 to patch 0]\n";

const char* const kDieOffGridHelp =
    "  -s INT    number of die-off factors, on a log scale                       [151]\n"
    "  -l REAL   smallest factor                                                 [0.1]\n"
    "  -u REAL   largest factor                                                  [100]\n";

const char* const kStateListHelp =
    "  -w FILE   state-list file to write the simulated list to                  [piall.txt]\n"
    "  -r FILE   read the state list from this file instead of simulating it (-r and -w name one\n"
    "            file: the later wins; -r anywhere turns reading on)\n";

// Adds no line break after purpose or options, so each has to end with its own newline, as the
// grid and state-list texts above do. output follows one blank line and ends the text.
std::string scenario_help(const char* purpose, const std::string& options, const char* output) {
  // purpose becomes a std::string first because two character pointers cannot be added.
  return std::string(purpose) +
         "Options (every one takes a value):\n"
         "  -a INT    years from the change to the first survey year (required, 0 or more)\n"
         "  -b INT    years of the earlier regime before the change                   [20]\n"
         "  -e REAL   extinction probability (required)\n"
         "  -c REAL   colonisation parameter (required)\n"
         "  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]\n"
         "  -d REAL   distance between neighbouring patches on a line                 [200]\n"
         "  --coordinates FILE  instead of -d: the x and y of each patch, one line per patch in\n"
         "            the order of the first line's values, separated by a comma, tabs or blanks\n"
         "            (a header allowed), in the unit of -m; the distance is the straight one\n"
         "  -i FILE   observation file, value form: its first line holds the per-patch "
         "probabilities of\n"
         "            being occupied in the first survey year (the first line of "
         "VELQUORN_impute_MPI's\n"
         "            patch table, or 0/1 values), separated by single tabs or blanks [input.txt]\n"
         "  -p REAL   accepted and not used\n" +
         options +
         "  --help    print this text;  --version  print the version, git revision and build type\n"
         "Values: -e from 0 to 1; -a, -b, -c, -m, -d, the counts and distances 0 or more\n"
         "(-m 0: isolated patches, but not with a distance of 0); -l and -u above 0 (log-spaced).\n"
         "Another value, or a word that is not an option, ends the run before any work.\n"
         "\n" +
         output;
}

}  // namespace velquorn

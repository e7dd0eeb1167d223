// Where the patches lie, as the options and files say: --coordinates and --source-direction beside
// each program's -d, the coordinates file's points, and the landscape they make.
#pragma once

#include <string>
#include <vector>

#include "dispersal.hpp"
#include "options.hpp"

namespace velquorn {

// A mean dispersal distance of 0 (alpha infinite) makes the patches isolated, but at a distance
// of 0 the weight exp(-distance / m) is 0 / 0: ends the run as an option error ("Options -m 0 and
// -d 0 cannot go together ...") when `distance`, given by `distanceOption`, is 0 with it.
void require_defined_dispersal(double alpha, double distance, const char* distanceOption);

// Where the patches lie when they are not on a line: --coordinates FILE, and for the programs with
// an outside source --source-direction DX,DY. -d stays in each program's own options;
// `spacingGiven` records that it was given, to refuse it beside a coordinates file.
struct PatchLayout {
  std::string coordinatesFile;  // empty: the patches lie on a line at spacing -d
  bool spacingGiven = false;
  bool directionGiven = false;
  Point direction;
  // The patches file (--patches) whose x and y place the patches, once it is read; empty: none.
  std::string patchesFile;
};
// The long options' codes, above those of every program's own long options.
constexpr int kCoordinatesOption = 400;
constexpr int kSourceDirectionOption = 401;
// {"coordinates"}, and {"source-direction"} too `withSource`.
std::vector<LongOption> patch_layout_options(bool withSource);
// Takes --coordinates or --source-direction (two finite numbers "DX,DY", not both 0); false for
// any other option.
bool take_patch_layout_option(PatchLayout& layout, int option, const char* value);

// The landscape's options that every program takes alike: -m (kept as the kernel's rate alpha),
// -d (marked given in `layout`) and those of take_patch_layout_option; false for any other.
bool take_landscape_option(double& alpha, double& spacing, PatchLayout& layout, int option,
                           const char* value);
// Once every option is read: refuses -d with --coordinates, and --source-direction without it.
void check_patch_layout(const PatchLayout& layout);

// The points of a coordinates file: one line per patch, x and y separated by a comma, tabs or
// blanks, an optional header line first (one with a field that is not a number); "\r\n" endings and
// blank lines at the end are accepted. Throws InputError naming the file and line for anything
// else, and for a file without any patch.
std::vector<Point> read_coordinates(const std::string& path);
// The same, refusing a file of another number of patches than the `patchCount` of
// `patchCountSource` (the file or option that gives it, for the message).
std::vector<Point> read_coordinates(const std::string& path, unsigned patchCount,
                                    const std::string& patchCountSource);

// One value a line for each of `count` patches or years (`each`: "patch", "year"), an optional
// header line first; "\r\n" endings and blank lines at the end are accepted. Throws InputError
// naming the file and line for anything else, and for another count than that of `countSource`.
std::vector<double> read_values_by_line(const std::string& path, unsigned count,
                                        const std::string& each, const std::string& countSource);

// The landscape the options give: on a line at `spacing`, or the points of the coordinates file
// (read here; `patchCountSource` names the file the patch count comes from, for its message).
Landscape make_landscape(const PatchLayout& layout, double spacing, unsigned patchCount,
                         const std::string& patchCountSource);

}  // namespace velquorn

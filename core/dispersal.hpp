// The dispersal matrix: D[i][j] = exp(-alpha distance(i, j)) between patches on a line at spacing d
// or at the points of a coordinates file, zero diagonal, indexed [from patch][to patch]; the
// options that say where the patches lie.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"
#include "run_frame.hpp"

namespace velquorn {

// N x N, or (N + 1) x N with `sourceRow` set: row N is left zero for the caller's outside source.
DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow = false);

// Row N of a matrix built with `sourceRow`: the weight exp((j d + distance) x (-alpha)) from an
// outside source lying `distance` beyond patch 0, on the far side from patch 1.
void write_source_row(DoubleMatrix& D, double alpha, double spacing, double distance);

// A mean dispersal distance of 0 (alpha infinite) makes the patches isolated, but at a distance
// of 0 the weight exp(-distance / m) is 0 / 0: ends the run as an option error ("Options -m 0 and
// -d 0 cannot go together ...") when `distance`, given by `distanceOption`, is 0 with it.
void require_defined_dispersal(double alpha, double distance, const char* distanceOption);

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Where the patches lie when they are not on a line: --coordinates FILE, and for the programs with
// an outside source --source-direction DX,DY. -d stays in each program's own options;
// `spacingGiven` records that it was given, to refuse it beside a coordinates file.
struct PatchLayout {
  std::string coordinatesFile;  // empty: the patches lie on a line at spacing -d
  bool spacingGiven = false;
  bool directionGiven = false;
  Point direction;
};
// The long options' codes, above those of every program's own long options.
constexpr int kCoordinatesOption = 400;
constexpr int kSourceDirectionOption = 401;
// {"coordinates"}, and {"source-direction"} too `withSource`.
std::vector<LongOption> patch_layout_options(bool withSource);
// Takes --coordinates or --source-direction (two finite numbers "DX,DY", not both 0); false for
// any other option.
bool take_patch_layout_option(PatchLayout& layout, int option, const char* value);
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

// The patches of a run, on a line or at points, and the matrices built from them.
class Landscape {
 public:
  // On a line at `spacing`: the matrix and source row of the functions above, bit for bit.
  static Landscape on_line(unsigned patchCount, double spacing);
  // At `points` (those of `path`, named in messages); an outside source lies along `direction`
  // from patch 0, by default (`directionGiven` false) the direction from patch 1 to patch 0.
  static Landscape at_points(std::vector<Point> points, std::string path, bool directionGiven,
                             Point direction);

  // As build_dispersal_matrix. At points, a distance of 0 with -m 0 (alpha infinite) throws
  // InputError naming the two patches: the weight is 0 / 0 there.
  DoubleMatrix dispersal_matrix(double alpha, bool sourceRow = false) const;
  // As write_source_row, for a source `distance` from patch 0 (at points along the direction).
  void write_source_row(DoubleMatrix& D, double alpha, double distance) const;
  // The source's point at `distance` (at points only).
  Point source_point(double distance) const;

 private:
  unsigned patchCount_ = 0;
  double spacing_ = 0.0;
  bool atPoints_ = false;
  std::vector<Point> points_;
  std::string path_;
  Point unitDirection_;
};

// The landscape the options give: on a line at `spacing`, or the points of the coordinates file
// (read here; `patchCountSource` names the file the patch count comes from, for its message).
Landscape make_landscape(const PatchLayout& layout, double spacing, unsigned patchCount,
                         const std::string& patchCountSource);

// The heading line, then each row as "%.3f " values and a newline (root): rows 0 to N-1, and the
// source row too when `withSourceRow`.
void print_dispersal_matrix(const RunContext& ctx, const char* heading, const DoubleMatrix& D,
                            bool withSourceRow = false);

}  // namespace velquorn

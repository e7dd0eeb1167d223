// The dispersal matrix: D[i][j] = exp(-alpha distance(i, j)) between patches on a line at spacing d
// or at given points, zero diagonal, indexed [from patch][to patch]. The options that say where
// the patches lie, and the reading of a coordinates file, are patch_layout.hpp's.
#pragma once

#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

// N x N, or (N + 1) x N with `sourceRow` set: row N is left zero for the caller's outside source.
DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow = false);
// The bytes that matrix takes, for the caller to refuse before building it what the machine
// cannot hold (a first line of many separators makes many patches).
double dispersal_matrix_bytes(unsigned patchCount, bool sourceRow = false);

// Row N of a matrix built with `sourceRow`: the weight exp((j d + distance) x (-alpha)) from an
// outside source lying `distance` beyond patch 0, on the far side from patch 1.
void write_source_row(DoubleMatrix& D, double alpha, double spacing, double distance);

struct Point {
  double x = 0.0;
  double y = 0.0;
};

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
  unsigned patch_count() const { return patchCount_; }

 private:
  unsigned patchCount_ = 0;
  double spacing_ = 0.0;
  bool atPoints_ = false;
  std::vector<Point> points_;
  std::string path_;
  Point unitDirection_;
};

}  // namespace velquorn

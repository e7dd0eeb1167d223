/*
 * Turns patch positions into exponential dispersal weights, with an optional extra row for a
 * source outside the patches. A Landscape is made by one of two factories, and its layout flag
 * then decides whether the spacing formulas or the point-to-point distances are used. The matrix
 * must be built with the source row before that row can be written, since building leaves it zero.
 * Layouts whose weights or source direction are undefined end in an input error raised when the
 * matrix or row is computed, not when the landscape is made.
 */
#include "dispersal.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "errors.hpp"
#include "model_rules.hpp"

namespace velquorn {

DoubleMatrix build_dispersal_matrix(unsigned patchCount, double alpha, double spacing,
                                    bool sourceRow) {
  DoubleMatrix D(patchCount + (sourceRow ? 1 : 0), patchCount, 0.0);
  for (unsigned i = 0; i < patchCount; ++i)
    for (unsigned j = i + 1; j < patchCount; ++j) {
      const double weight = line_kernel_weight(static_cast<double>(j - i), spacing, alpha);
      D[i][j] = weight;
      D[j][i] = weight;
    }
  return D;
}

// Computed in double so that a huge patch count cannot wrap an integer product: 100000 patches
// without a source row give 8e10 bytes.
double dispersal_matrix_bytes(unsigned patchCount, bool sourceRow) {
  const double rows = static_cast<double>(patchCount) + (sourceRow ? 1 : 0);
  return rows * patchCount * sizeof(double);
}

// The column count doubles as the index of the source row, so D must have one row more than
// columns. With spacing 2 and distance 3, patches 0, 1 and 2 lie 3, 5 and 7 from the source.
void write_source_row(DoubleMatrix& D, double alpha, double spacing, double distance) {
  const std::size_t n = D.columns();
  for (std::size_t j = 0; j < n; ++j)
    D[n][j] = kernel_weight(static_cast<double>(j) * spacing + distance, alpha);
}

Landscape Landscape::on_line(unsigned patchCount, double spacing) {
  Landscape landscape;
  landscape.patchCount_ = patchCount;
  landscape.spacing_ = spacing;
  return landscape;
}

Landscape Landscape::at_points(std::vector<Point> points, std::string path, bool directionGiven,
                               Point direction) {
  Landscape landscape;
  landscape.patchCount_ = static_cast<unsigned>(points.size());
  landscape.atPoints_ = true;
  landscape.points_ = std::move(points);
  landscape.path_ = std::move(path);
  // A lone patch has no second one to point away from: the source lies along x.
  Point toward{-1.0, 0.0};
  if (directionGiven)
    toward = direction;
  else if (landscape.points_.size() > 1)
    toward = {landscape.points_[0].x - landscape.points_[1].x,
              landscape.points_[0].y - landscape.points_[1].y};
  // Only the direction counts: points (3, 4) and (0, 0) give length 5 and unit direction (0.6,
  // 0.8).
  const double length = std::hypot(toward.x, toward.y);
  // Patches 0 and 1 at one point leave the direction to --source-direction (source_point).
  if (length > 0.0) landscape.unitDirection_ = {toward.x / length, toward.y / length};
  return landscape;
}

DoubleMatrix Landscape::dispersal_matrix(double alpha, bool sourceRow) const {
  if (!atPoints_) return build_dispersal_matrix(patchCount_, alpha, spacing_, sourceRow);
  // Supplies the shape, zero diagonal and zero source row; the loop overwrites every off-diagonal
  // weight, so the spacing of 0 has no effect on the result.
  DoubleMatrix D = build_dispersal_matrix(patchCount_, alpha, 0.0, sourceRow);
  for (unsigned i = 0; i < patchCount_; ++i)
    for (unsigned j = i + 1; j < patchCount_; ++j) {
      const double distance = std::hypot(points_[j].x - points_[i].x, points_[j].y - points_[i].y);
      if (std::isinf(alpha) && distance == 0.0)
        throw_input_error(path_, 0,
                          "patches " + std::to_string(i) + " and " + std::to_string(j) +
                              " (numbered from 0) lie at one point: with -m 0 their dispersal "
                              "weight exp(-distance / m) is undefined");
      D[i][j] = kernel_weight(distance, alpha);
      D[j][i] = D[i][j];
    }
  return D;
}

Point Landscape::source_point(double distance) const {
  if (unitDirection_.x == 0.0 && unitDirection_.y == 0.0)
    throw_input_error(path_, 0,
                      "patches 0 and 1 lie at one point, so the source's direction from patch 0 "
                      "is not defined: give it with --source-direction DX,DY");
  return {points_[0].x + distance * unitDirection_.x, points_[0].y + distance * unitDirection_.y};
}

void Landscape::write_source_row(DoubleMatrix& D, double alpha, double distance) const {
  if (!atPoints_) {
    // Qualified because the member of the same name hides the free function.
    velquorn::write_source_row(D, alpha, spacing_, distance);
    return;
  }
  const Point source = source_point(distance);
  const std::size_t n = D.columns();
  for (std::size_t j = 0; j < n; ++j) {
    // A source can coincide with any patch, not just patch 0, when the direction points at one.
    const double gap = std::hypot(points_[j].x - source.x, points_[j].y - source.y);
    if (std::isinf(alpha) && gap == 0.0)
      throw_input_error(path_, 0,
                        "the outside source lies on patch " + std::to_string(j) +
                            " (numbered from 0): with -m 0 its dispersal weight exp(-distance / "
                            "m) is undefined");
    D[n][j] = kernel_weight(gap, alpha);
  }
}

}  // namespace velquorn

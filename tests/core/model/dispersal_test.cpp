/*
 * Checks the weights exp(-alpha x distance) between patches, first for equally spaced patches on a
 * line and then for patches at given points. A matrix is built first, on request with one more row
 * for an outside source, and that row stays zero until a separate call writes it. The points are
 * checked against the line's matrix and against distances worked out by hand. The last test covers
 * coinciding points, where a weight or a direction can have no value.
 */
#include "dispersal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "errors.hpp"
#include "input_error.hpp"

namespace velquorn {
namespace {

TEST(DispersalMatrix, DecaysWithTheDistanceBetweenPatchesOnALine) {
  // One spacing is 200 / 400 = 0.5 in the exponent, so patches 0 and 3 have the weight exp(-1.5).
  const double alpha = 1.0 / 400.0, spacing = 200.0;
  const DoubleMatrix D = build_dispersal_matrix(4, alpha, spacing);
  ASSERT_EQ(D.rows(), 4u);
  ASSERT_EQ(D.columns(), 4u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The diagonal is 0, not exp(0) = 1: a patch gives itself no weight.
      const double expected = i == j ? 0.0 : std::exp(-alpha * std::abs(i - j) * spacing);
      EXPECT_DOUBLE_EQ(D[i][j], expected) << i << " -> " << j;
      EXPECT_EQ(D[i][j], D[j][i]) << i << ", " << j;
    }
  EXPECT_DOUBLE_EQ(D[0][3], std::exp(-1.5));
  // Isolated patches: an infinite alpha (-m 0) at a positive spacing gives no weight at all.
  const DoubleMatrix isolated = build_dispersal_matrix(3, INFINITY, 100.0);
  // The diagonal matters here too: computed as a weight it would be infinity x 0, which is NaN,
  // not 0.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(isolated[i][j], 0.0);
}

TEST(DispersalMatrix, TheSourceRowLiesBeyondPatchZero) {
  const double alpha = 1.0 / 400.0, spacing = 200.0, distance = 1000.0;
  // The flag adds row 3 below the rows of patches 0 to 2; there is no matching column, as nothing
  // disperses to the source.
  DoubleMatrix D = build_dispersal_matrix(3, alpha, spacing, true);
  ASSERT_EQ(D.rows(), 4u);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(D[3][j], 0.0);  // left for the caller
  write_source_row(D, alpha, spacing, distance);
  // The source is nearest to patch 0: the exponents are -2.5, -3.0 and -3.5 for patches 0, 1 and
  // 2.
  for (int j = 0; j < 3; ++j)
    EXPECT_DOUBLE_EQ(D[3][j], std::exp(-alpha * (j * spacing + distance))) << j;
  EXPECT_DOUBLE_EQ(D[0][1], std::exp(-0.5));  // the patches' rows are as without the source
}

using testing::input_error;

TEST(Landscape, PointsOnALineGiveTheMatrixAndSourceRowOfTheSpacing) {
  const double alpha = 1.0 / 400.0, spacing = 130.0, distance = 470.0;
  // Along x, and along a slanted line: the default direction points away from patch 1.
  for (const Point step : {Point{spacing, 0.0}, Point{-0.6 * spacing, 0.8 * spacing}}) {
    std::vector<Point> points;
    for (int k = 0; k < 4; ++k) points.push_back({10.0 + k * step.x, -3.0 + k * step.y});
    const Landscape landscape = Landscape::at_points(points, "xy.csv", false, {});
    DoubleMatrix atPoints = landscape.dispersal_matrix(alpha, true);
    landscape.write_source_row(atPoints, alpha, distance);
    DoubleMatrix onLine = build_dispersal_matrix(4, alpha, spacing, true);
    write_source_row(onLine, alpha, spacing, distance);
    // Row 4 is the source row, compared along with the four patch rows.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(atPoints[i][j], onLine[i][j], 1e-14) << i << " -> " << j;
  }
}

TEST(Landscape, IrregularPointsWeighTheStraightDistance) {
  const double alpha = 1.0 / 250.0;
  // The offsets from patch 0 give whole distances: (300, 400) is 500 long and (-120, 50) is 130.
  const std::vector<Point> points{{0, 0}, {300, 400}, {-120, 50}};
  const DoubleMatrix D = Landscape::at_points(points, "xy.csv", false, {}).dispersal_matrix(alpha);
  EXPECT_EQ(D[0][0], 0.0);
  EXPECT_DOUBLE_EQ(D[0][1], std::exp(-500.0 / 250.0));
  EXPECT_DOUBLE_EQ(D[1][0], D[0][1]);
  EXPECT_DOUBLE_EQ(D[0][2], std::exp(-130.0 / 250.0));
  EXPECT_DOUBLE_EQ(D[2][1], std::exp(-std::sqrt(420.0 * 420.0 + 350.0 * 350.0) / 250.0));
}

TEST(Landscape, TheSourceLiesAtItsDistanceAlongTheDirection) {
  const double alpha = 1.0 / 250.0, distance = 200.0;
  const std::vector<Point> points{{10, 20}, {40, 60}, {-100, 20}};
  struct Case {
    bool given;
    Point direction;
    Point source;  // patch 0 + distance x the unit direction, by hand
  };
  // A direction counts by its angle, not its length: (0, 2) still moves the source by 200, to (10,
  // 220), and (-3, 4), of length 5, moves it by 200 x (-0.6, 0.8) = (-120, 160).
  const Case cases[] = {
      {false, {}, {10 - 120, 20 - 160}},  // from patch 1 (3-4-5 away) to patch 0
      {true, {0, 2}, {10, 220}},
      {true, {-3, 4}, {10 - 120, 20 + 160}},
  };
  for (const Case& c : cases) {
    const Landscape landscape = Landscape::at_points(points, "xy.csv", c.given, c.direction);
    const Point source = landscape.source_point(distance);
    EXPECT_NEAR(source.x, c.source.x, 1e-12);
    EXPECT_NEAR(source.y, c.source.y, 1e-12);
    DoubleMatrix D = landscape.dispersal_matrix(alpha, true);
    landscape.write_source_row(D, alpha, distance);
    for (int j = 0; j < 3; ++j) {
      // The expected weight uses the source worked out by hand, so an error in source_point cannot
      // cancel out here.
      const double dx = points[j].x - c.source.x, dy = points[j].y - c.source.y;
      EXPECT_NEAR(D[3][j], std::exp(-std::sqrt(dx * dx + dy * dy) / 250.0), 1e-14) << j;
    }
  }
  // One patch: the source lies along -x from it, as beyond patch 0 on a line.
  const Point alone = Landscape::at_points({{5, 5}}, "xy.csv", false, {}).source_point(distance);
  // 5 - 200 = -195; with one patch there is no patch 1 to take a direction from.
  EXPECT_EQ(alone.x, -195.0);
  EXPECT_EQ(alone.y, 5.0);
}

TEST(Landscape, UndefinedWeightsAndDirectionsAreRefused) {
  const std::vector<Point> together{{7, 7}, {7, 7}, {0, 1}};
  // Coinciding points are accepted here; the refusal comes only when an undefined weight or
  // direction is asked for.
  const Landscape landscape = Landscape::at_points(together, "xy.csv", false, {});
  EXPECT_EQ(input_error([&] { landscape.dispersal_matrix(INFINITY); }),
            "xy.csv: patches 0 and 1 (numbered from 0) lie at one point: with -m 0 their "
            "dispersal weight exp(-distance / m) is undefined");
  // With a finite alpha the distance 0 is harmless: the weight is exp(0) = 1.
  EXPECT_EQ(landscape.dispersal_matrix(1.0 / 400.0)[0][1], 1.0);
  EXPECT_EQ(input_error([&] { landscape.source_point(100.0); }),
            "xy.csv: patches 0 and 1 lie at one point, so the source's direction from patch 0 is "
            "not defined: give it with --source-direction DX,DY");
  // A given direction makes patch 1 irrelevant to the source: 7 + 3 = 10.
  EXPECT_EQ(Landscape::at_points(together, "xy.csv", true, {1, 0}).source_point(3.0).x, 10.0);
}

}  // namespace
}  // namespace velquorn

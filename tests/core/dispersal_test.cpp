/*
 * Checks the dispersal weights against exp(-alpha * distance) worked out here, for patches on a
 * line, for an extra source row and for the limits of alpha and spacing. The source row is a
 * two-step affair: the matrix is built with room for it, then write_source_row fills it.
 */
#include "dispersal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run_frame.hpp"

namespace velquorn {
namespace {

TEST(DispersalMatrix, DecaysWithTheDistanceBetweenPatchesOnALine) {
  const double alpha = 1.0 / 400.0, spacing = 200.0;
  const DoubleMatrix D = build_dispersal_matrix(4, alpha, spacing);
  ASSERT_EQ(D.rows(), 4u);
  ASSERT_EQ(D.columns(), 4u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double expected = i == j ? 0.0 : std::exp(-alpha * std::abs(i - j) * spacing);
      EXPECT_DOUBLE_EQ(D[i][j], expected) << i << " -> " << j;
      EXPECT_EQ(D[i][j], D[j][i]) << i << ", " << j;
    }
  // Three spacings of 200 over a mean distance of 400 give the exponent 600 / 400 = 1.5.
  EXPECT_DOUBLE_EQ(D[0][3], std::exp(-1.5));
  // Isolated patches: an infinite alpha (-m 0) at a positive spacing gives no weight at all.
  const DoubleMatrix isolated = build_dispersal_matrix(3, INFINITY, 100.0);
  // The diagonal is checked too: infinity times a distance of 0 would be NaN there, which equals
  // nothing.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(isolated[i][j], 0.0);
}

TEST(DispersalMatrix, TheSourceRowLiesBeyondPatchZero) {
  const double alpha = 1.0 / 400.0, spacing = 200.0, distance = 1000.0;
  DoubleMatrix D = build_dispersal_matrix(3, alpha, spacing, true);
  ASSERT_EQ(D.rows(), 4u);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(D[3][j], 0.0);  // left for the caller
  write_source_row(D, alpha, spacing, distance);
  // Patch 0 lies 1000 from the source and patch 2 lies 1400, so their exponents are 2.5 and 3.5.
  for (int j = 0; j < 3; ++j)
    EXPECT_DOUBLE_EQ(D[3][j], std::exp(-alpha * (j * spacing + distance))) << j;
  EXPECT_DOUBLE_EQ(D[0][1], std::exp(-0.5));  // the patches' rows are as without the source
}

TEST(DispersalMatrix, AnUndefinedWeightIsAnOptionError) {
  EXPECT_NO_THROW(require_defined_dispersal(INFINITY, 200.0, "-d"));
  EXPECT_NO_THROW(require_defined_dispersal(1.0 / 400.0, 0.0, "-d"));
  ::testing::internal::CaptureStderr();
  // Each extreme alone was accepted above; together they make the exponent infinity times 0.
  EXPECT_THROW(require_defined_dispersal(INFINITY, 0.0, "-s"), RunExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Options -m 0 and -s 0 cannot go together: the dispersal weight exp(-distance / m) is "
            "undefined for m = 0 at distance 0.\n");
}

}  // namespace
}  // namespace velquorn

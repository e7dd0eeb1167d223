#include "survey_simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velquorn {
namespace {

bool same(const IntMatrix& a, const IntMatrix& b) {
  if (a.rows() != b.rows() || a.columns() != b.columns()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < a.columns(); ++j)
      if (a[i][j] != b[i][j]) return false;
  return true;
}

TEST(SurveySimulation, TheSameSeedGivesTheSameData) {
  SimulationSettings settings;
  settings.seed = 42;
  settings.unsurveyedShare = 0.2;
  const SimulatedSurveys first = simulate_surveys(settings), again = simulate_surveys(settings);
  EXPECT_TRUE(same(first.detections, again.detections));
  EXPECT_TRUE(same(first.surveys, again.surveys));
  settings.seed = 43;
  EXPECT_FALSE(same(first.occupancy, simulate_surveys(settings).occupancy));
}

TEST(SurveySimulation, FollowsTheModel) {
  SimulationSettings settings;
  settings.patchCount = 6;
  settings.yearCount = 2000;
  settings.surveysPerYear = 4;
  settings.detection = 0.25;
  settings.unsurveyedShare = 0.1;
  settings.extinction = 0.3;
  settings.colonisation = 0.2;
  settings.seed = 7;
  const SimulatedSurveys data = simulate_surveys(settings);
  long occupiedSurveys = 0, detections = 0, unsurveyed = 0, survived = 0, occupied = 0;
  for (unsigned t = 0; t < settings.yearCount; ++t)
    for (unsigned k = 0; k < settings.patchCount; ++k) {
      const int J = data.surveys[t][k], y = data.detections[t][k];
      ASSERT_TRUE(J == 0 || J == 4);
      ASSERT_TRUE(y >= 0 && y <= J);
      if (data.occupancy[t][k] == 0) {
        ASSERT_EQ(y, 0) << "an empty patch is never detected";
      }
      unsurveyed += J == 0;
      if (data.occupancy[t][k] == 1) occupiedSurveys += J, detections += y;
      if (t > 0 && data.occupancy[t - 1][k] == 1) occupied += 1, survived += data.occupancy[t][k];
    }
  const double cells = 2000.0 * 6;
  const double surveys = double(occupiedSurveys), wereOccupied = double(occupied);
  EXPECT_NEAR(double(unsurveyed) / cells, 0.1, 4 * std::sqrt(0.09 / cells));
  EXPECT_NEAR(double(detections) / surveys, 0.25, 4 * std::sqrt(0.25 * 0.75 / surveys));
  // An occupied patch stays occupied when it survives, or when it is recolonised at once.
  EXPECT_GT(double(survived) / wereOccupied, 0.7 - 4 * std::sqrt(0.21 / wereOccupied));

  // Without extinction or colonisation the first year's states persist.
  settings.extinction = 0.0;
  settings.colonisation = 0.0;
  const SimulatedSurveys frozen = simulate_surveys(settings);
  for (unsigned t = 1; t < settings.yearCount; ++t)
    for (unsigned k = 0; k < settings.patchCount; ++k)
      ASSERT_EQ(frozen.occupancy[t][k], frozen.occupancy[0][k]);
}

}  // namespace
}  // namespace velquorn

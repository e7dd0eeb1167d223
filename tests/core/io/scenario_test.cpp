/*
 * Checks the pieces that set up a scenario: reading one value per patch from a file, weighing the
 * occupancy vectors by those values, building the axes of a grid and refusing a missing option.
 * The reading test looks at both the count of values and the warning on standard error. The
 * weights and axes are compared exactly where the result must not shift by a bit, and within a
 * tolerance elsewhere.
 */
#include "scenario.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "errors.hpp"
#include "reference/transition_kernel.hpp"
#include "state_space.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

TEST(ScenarioTest, AFirstLineThatCountsPatchesWithoutValuesIsWarnedAbout) {
  // Patches are counted by separators, not values. The second text has two values and two tabs on
  // its first line, so three patches, and the third value, 0.1, comes from the next line.
  const struct {
    const char* text;
    const char* warning;
  } cases[] = {
      {"0.5\t0.2\n0.1\n", ""},
      {"0.5\t0.2\t\r\n0.1\n",
       "line 1: holds 2 values but ends with a tab or blank, so its separators count 3 patches: "
       "the 3 values are read in order, the last ones from the lines after it\n"},
      {"0.5  0.2\n0.1\n",
       "line 1: holds 2 values but holds two tabs or blanks in a row, so its "
       "separators count 3 patches"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    testing::write_file(dir.file("input.txt"), c.text);
    RunContext root;
    root.program = "VELQUORN_loss_MPI";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    unsigned patchCount = 0;
    NumberReader reader = open_patch_values(root, dir.file("input.txt"), patchCount);
    // An empty warning marks the plain case with 2 patches; the comparison then gives 1 to take
    // off the 3.
    EXPECT_EQ(read_patch_values(reader, patchCount).size(), 3u - (c.warning[0] == '\0'));
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The plain case must leave standard error empty. The others only have to contain the text,
    // which is why the last one may stop short of the full message.
    if (c.warning[0] == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find("VELQUORN_loss_MPI: warning: " + dir.file("input.txt") + ": " + c.warning),
                std::string::npos)
          << err;
  }
}

TEST(ScenarioTest, ObservationWeightsAreRoundedToSinglePrecisionAfterEveryPatch) {
  const IntMatrix all = all_occupancy_vectors(3);
  const std::vector<float> w = observation_weights(all, {0.1, 0.1, 0.3});
  // 0.9 x 0.9 x 0.7 rounded once would give 0.566999972.
  EXPECT_EQ(w[0], 0.567000031f);
  // Repeats the rounding step by step: 0.1 as a float, times 0.1 and rounded, times 0.3 and
  // rounded. Leaving out a cast could change the last bit.
  EXPECT_EQ(w[7], static_cast<float>(static_cast<float>(0.1f * 0.1) * 0.3));
  for (std::size_t y = 0; y < 8; ++y) {
    double exact = 1.0;
    // The exact product in double: with only the last patch occupied it is 0.9 x 0.9 x 0.3 =
    // 0.243.
    for (int j = 0; j < 3; ++j) exact *= all[y][j] ? (j == 2 ? 0.3 : 0.1) : (j == 2 ? 0.7 : 0.9);
    EXPECT_NEAR(w[y], exact, 1e-7);
  }
}

TEST(ScenarioTest, CertainValuesWeighOneVectorOnly) {
  const IntMatrix all = all_occupancy_vectors(2);
  // The last vector has every patch occupied and the first has none, so certainty puts the whole
  // weight on one end.
  EXPECT_EQ(observation_weights(all, {1.0, 1.0}), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(observation_weights(all, {0.0, 0.0}), (std::vector<float>{1, 0, 0, 0}));
}

TEST(ScenarioTest, Axes) {
  // 151 points over three decades are 150 steps of 0.02 decades: 50 steps lead from 0.1 to 1, and
  // neighbours differ by the factor 10^0.02.
  const std::vector<double> factors = log_spaced_axis(151, 0.1, 100.0);
  ASSERT_EQ(factors.size(), 151u);
  EXPECT_NEAR(factors[0], 0.1, 1e-15);
  EXPECT_NEAR(factors[50], 1.0, 1e-14);
  EXPECT_NEAR(factors[150], 100.0, 1e-12);
  EXPECT_NEAR(factors[101] / factors[100], std::pow(10.0, 0.02), 1e-13);
  EXPECT_EQ(log_spaced_axis(3, 0.1, 10.0)[1], 1.0);

  // 20 points make 19 steps of 3800 / 19 = 200. The upper end must be met exactly, without
  // rounding error.
  EXPECT_EQ(linear_axis(20, 200.0, 4000.0)[1], 400.0);
  EXPECT_EQ(linear_axis(20, 200.0, 4000.0)[19], 4000.0);
  // One point: the lower bound. None: an empty axis.
  EXPECT_EQ(log_spaced_axis(1, 0.3, 100.0), std::vector<double>{0.3});
  EXPECT_EQ(linear_axis(1, 250.0, 4000.0), std::vector<double>{250.0});
  EXPECT_TRUE(log_spaced_axis(0, 0.1, 100.0).empty());
  EXPECT_TRUE(linear_axis(0, 0.1, 100.0).empty());
}

TEST(ScenarioTest, RefusalMessages) {
  // The inner catch checks the wording and throws again, so that the outer macro still sees the
  // exception; without the second throw it would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          require_option(false, 'e');
        } catch (const InputError& error) {
          EXPECT_STREQ(error.what(), "option -e is required");
          throw;
        }
      },
      InputError);
  EXPECT_NO_THROW(require_option(true, 'e'));
}

}  // namespace
}  // namespace velquorn

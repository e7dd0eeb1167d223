/*
 * Checks where patches are placed and from which side the source acts: the coordinates file, the
 * options of the layout and the one pair of distances for which the dispersal weight has no value.
 * Layouts of the same two points must all be read alike, and a malformed file must be refused with
 * its line. Faults in a file throw InputError and are caught by input_error; faults in the options
 * end the run through RunExit and are caught by option_error.
 */
#include "patch_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "errors.hpp"
#include "input_error.hpp"
#include "run_frame.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

using testing::input_error;

// The option error's line on standard error, or "" when the call ends no run.
template <typename Call>
std::string option_error(Call call) {
  ::testing::internal::CaptureStderr();
  // The capture of standard error is ended on both paths, because GoogleTest allows one at a time
  // and the next call starts another.
  try {
    call();
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
    return ::testing::internal::GetCapturedStderr();
  }
  ::testing::internal::GetCapturedStderr();
  return "";
}

// The first argument is 1 / m, so INFINITY stands for m = 0. At distance 200 the exponent is minus
// infinity and the weight is 0; at distance 0 with m = 400 it is 1. Only infinity times 0 has no
// value.
TEST(DispersalMatrix, AnUndefinedWeightIsAnOptionError) {
  EXPECT_NO_THROW(require_defined_dispersal(INFINITY, 200.0, "-d"));
  EXPECT_NO_THROW(require_defined_dispersal(1.0 / 400.0, 0.0, "-d"));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(require_defined_dispersal(INFINITY, 0.0, "-s"), RunExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Options -m 0 and -s 0 cannot go together: the dispersal weight exp(-distance / m) is "
            "undefined for m = 0 at distance 0.\n");
}

TEST(Coordinates, AreReadInEveryLayoutASpreadsheetWrites) {
  struct Case {
    const char* text;
    const char* what;
  };
  // All five texts hold the points (0, 0) and (150, -20.5). A header is optional, blanks around a
  // comma belong to that one separator, and blank lines are allowed after the last point.
  const Case cases[] = {
      {"0,0\n150,-20.5\n", "commas"},
      {"x,y\r\n0,0\r\n150,-20.5\r\n", "a header and CRLF endings"},
      {"0\t0\n150\t-20.5", "tabs, no final newline"},
      {"0,0\r\r\n150,-20.5 \r\n", "stray carriage returns and blanks before the line ends"},
      {"\xEF\xBB\xBF  x  y\n 0   0 \n1.5e2 , -20.5\n\n\n",
       "a byte-order mark, blanks, a comma "
       "between blanks, blank lines at the end"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    write_file(dir.file("xy.csv"), c.text);
    const std::vector<Point> points = read_coordinates(dir.file("xy.csv"), 2, "input.txt");
    ASSERT_EQ(points.size(), 2u) << c.what;
    EXPECT_EQ(points[0].x, 0.0) << c.what;
    EXPECT_EQ(points[0].y, 0.0) << c.what;
    EXPECT_EQ(points[1].x, 150.0) << c.what;
    EXPECT_EQ(points[1].y, -20.5) << c.what;
  }
}

TEST(Coordinates, RefuseWhatIsNotOnePointALineWithTheLine) {
  struct Case {
    const char* text;
    const char* message;  // after "PATH: "
  };
  const Case cases[] = {
      {"0,0\n1,x\n", "line 2: `x' is not a number: each line holds one patch's x and y"},
      {"x,y\n0,0\nnan,1\n", "line 3: `nan' is not a number: each line holds one patch's x and y"},
      {"0,0,0\n1,2\n",
       "line 1: holds 3 values: each line holds one patch's x and y, separated by a comma, tabs "
       "or blanks"},
      {"0,0\n1,2,3\n",
       "line 2: holds 3 values: each line holds one patch's x and y, separated by a comma, tabs "
       "or blanks"},
      {"0,0\n1,,2\n",
       "line 2: holds 3 values: each line holds one patch's x and y, separated by a comma, tabs "
       "or blanks"},
      {"0,0\n\n1,2\n",
       "line 2: is blank: every line up to the last patch holds one patch's x and y"},
      {"x,y\n", "holds no patch: give one line per patch, its x and y"},
      {"0,0\n1,0\n2,0\n",
       "holds the points of 3 patches, not of the 2 patches of input.txt: give one line per "
       "patch, in patch order"},
  };
  ScratchDir dir;
  const std::string path = dir.file("xy.csv");
  for (const Case& c : cases) {
    // One path is written over for each case, so the expected message can be built from it.
    write_file(path, c.text);
    EXPECT_EQ(input_error([&] { read_coordinates(path, 2, "input.txt"); }), path + ": " + c.message)
        << c.text;
  }
  // Without a count of patches there is nothing to compare the points with, but a missing file is
  // still refused.
  EXPECT_NE(input_error([&] { read_coordinates(dir.file("missing.csv")); }), "");
}

TEST(PatchLayout, OptionsAreCheckedAsTheyAreRead) {
  PatchLayout layout;
  EXPECT_TRUE(take_patch_layout_option(layout, kSourceDirectionOption, "-1,2.5"));
  EXPECT_EQ(layout.direction.x, -1.0);
  EXPECT_EQ(layout.direction.y, 2.5);
  // The spacing is not taken here: false leaves it to the caller, with no message.
  EXPECT_FALSE(take_patch_layout_option(layout, 'd', "100"));
  // Refused in turn: no direction at all, a single number, a wrong separator, a value that is not
  // a number, one number too many and an infinite one.
  for (const char* bad : {"0,0", "1", "1;2", "1,x", "1,2,3", "inf,0"})
    EXPECT_EQ(option_error([&] { take_patch_layout_option(layout, kSourceDirectionOption, bad); }),
              std::string("Option --source-direction needs two numbers DX,DY that are not both "
                          "0, not `") +
                  bad + "'.\n");

  // The fields are set directly, as the options would leave them. No xy.csv is written, since the
  // refusal rests on the two options being given together.
  PatchLayout both;
  both.coordinatesFile = "xy.csv";
  both.spacingGiven = true;
  EXPECT_EQ(option_error([&] { check_patch_layout(both); }),
            "Options -d and --coordinates cannot go together: -d places the patches on a line, "
            "the coordinates file gives their points.\n");
  PatchLayout directionOnly;
  // The flag alone decides this case: the direction itself is left at its default.
  directionOnly.directionGiven = true;
  EXPECT_EQ(option_error([&] { check_patch_layout(directionOnly); }),
            "Option --source-direction needs --coordinates: on a line the source lies beyond "
            "patch 0, on the far side from patch 1.\n");
}

}  // namespace
}  // namespace velquorn

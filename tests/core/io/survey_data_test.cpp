/*
 * Checks the reading of an observation file together with a survey file into matrices of years by
 * patches. The observation file alone sets the shape: separators on its first line count the
 * patches, newlines count the years, and the numbers of both files are then taken in order. Small
 * helpers write the two texts to a scratch folder, read them and hand back the data, the refusal
 * or the warnings. Too few or malformed numbers are refused, while surplus or oddly placed ones
 * are read past with a warning.
 */
#include "survey_data.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

// A worker's context: readers print nothing from it.
RunContext quiet() {
  RunContext ctx;
  ctx.rank = 1;
  ctx.processCount = 2;
  return ctx;
}

// Overwrites both files on each call, so one folder can serve several readings in a test. The
// caller holds the folder.
SurveyData read(const ScratchDir& dir, const std::string& observations,
                const std::string& surveys) {
  write_file(dir.file("input.txt"), observations);
  write_file(dir.file("J.txt"), surveys);
  return read_survey_data(quiet(), dir.file("input.txt"), dir.file("J.txt"));
}

// Returns the refusal's text, or an empty string when the files were accepted, which then fails
// against the expected message.
std::string read_error(const std::string& observations, const std::string& surveys) {
  ScratchDir dir;
  try {
    read(dir, observations, surveys);
  } catch (const InputError& error) {
    std::string message = error.what();
    // Name the files relative to the scratch folder.
    for (std::size_t at; (at = message.find(dir.path() + "/")) != std::string::npos;)
      message.erase(at, dir.path().size() + 1);
    return message;
  }
  return "";
}

TEST(SurveyData, CountsPatchesOnTheFirstLineAndYearsByNewlines) {
  ScratchDir dir;
  SurveyData data = read(dir, "2\t0\t0\n1 1 0\n", "3 3 0\n3\n3\n3\n");
  // Two tabs on the first line make three patches, and two newlines make two years. The six survey
  // numbers fill those years in order: 3 3 0, then 3 3 3.
  EXPECT_EQ(data.patchCount, 3u);
  EXPECT_EQ(data.yearCount, 2u);
  // The survey file's own line breaks do not matter.
  EXPECT_EQ(data.surveys[1][0], 3);
  EXPECT_EQ(data.surveys[1][2], 3);
  // Two detections are recorded as 1: this matrix holds whether anything was detected, not how
  // often.
  EXPECT_EQ(data.observed[0][0], 1);
  EXPECT_EQ(data.observed[0][1], 0);
  EXPECT_EQ(data.observed[0][2], -1);  // not surveyed, whatever was detected
  EXPECT_EQ(data.varies, std::vector<int>({1, 1, 1}));

  // Two blanks between the first two values make one more patch than values on the line.
  SurveyData wide = read(dir, "1  0 1\n0 0 0 0 0\n", "1 1 1 1 1 1 1 1\n");
  EXPECT_EQ(wide.patchCount, 4u);
  EXPECT_EQ(wide.detections[0][3], 0);  // the next line's first value
}

TEST(SurveyData, ALastLineWithoutNewlineIsNotAYear) {
  ScratchDir dir;
  SurveyData data = read(dir, "1 0\n0 1\n1 1", "2 2 2 2 2 2");
  // Two newlines give two years, and the values 1 1 after the last one are left out. The survey
  // file also lacks a final newline, but there only the count of numbers matters: six, where four
  // are needed.
  EXPECT_EQ(data.yearCount, 2u);
  EXPECT_EQ(data.detections[1][1], 1);
}

TEST(SurveyData, RefusesUnusableFiles) {
  struct Case {
    const char* observations;
    const char* surveys;
    const char* message;
  };
  // In order: too few numbers in either file, measured against years x patches; a letter and a
  // fraction, reported with their line; and observation files without any newline, which hold no
  // year at all.
  const Case cases[] = {
      {"1 0\n0 1\n", "2 2 2",
       "J.txt: holds 3 numbers, fewer than the 4 needed (2 years x 2 patches)"},
      {"1 0\n0\n", "2 2 2 2",
       "input.txt: holds 3 numbers, fewer than the 4 needed (2 years x 2 patches)"},
      {"1 0\n0 x\n", "2 2 2 2", "input.txt: line 2: 'x' is not a whole number"},
      {"1 0\n0 1\n", "2 2\n2 2.5\n", "J.txt: line 2: '2.5' is not a whole number"},
      {"1 0", "2 2",
       "input.txt: has no complete line: every year's line, the last one too, must end with a "
       "newline"},
      {"", "",
       "input.txt: has no complete line: every year's line, the last one too, must end "
       "with a newline"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.observations, c.surveys), c.message);

  // A fresh folder in which neither file was written.
  ScratchDir dir;
  EXPECT_THROW(read_survey_data(quiet(), dir.file("missing.txt"), dir.file("J.txt")), InputError);
}

// What the root says on standard error while reading the two files.
std::string read_warnings(const std::string& observations, const std::string& surveys) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), observations);
  write_file(dir.file("J.txt"), surveys);
  RunContext root;
  root.program = "VELQUORN_MPI";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The data is dropped, as only the warnings are wanted. The files must hold enough numbers, or
  // the InputError would leave this function.
  read_survey_data(root, dir.file("input.txt"), dir.file("J.txt"));
  ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  for (std::size_t at; (at = err.find(dir.path() + "/")) != std::string::npos;)
    err.erase(at, dir.path().size() + 1);
  return err;
}

TEST(SurveyData, WarnsAboutLinesTheReadingInOrderPassesOver) {
  // Each warning opens with the program's name, taken from the context set up in read_warnings.
  const std::string w = "VELQUORN_MPI: warning: ";
  // None of these files falls short of the numbers needed, so they are read with warnings and not
  // refused. In the last case the survey lines hold 1 and 3 values, which still makes the 4 for 2
  // years x 2 patches.
  const struct {
    const char* observations;
    const char* surveys;
    std::string warnings;
  } cases[] = {
      {"1 0 2\n0 1 1\n", "3 3 3\n3 3 3\n", ""},
      // The extra value of line 2 shifts into year 2; the last value is not read.
      {"1 0 2\n0 1 0 2\n2 2 1\n", "3 3 3\n3 3 3\n3 3 3\n",
       w +
           "input.txt: line 2: holds 4 values where line 1 holds 3: the numbers are read in "
           "order, 3 to a year, so from here on values may fall into other years than their "
           "lines\n" +
           w +
           "input.txt: line 3: holds numbers beyond the 3 years x 3 patches the file gives; "
           "they are not read\n"},
      {"1 0\n0 1\n1 1", "2 2 2 2",
       w + "input.txt: line 3: holds values but does not end with a newline, so it is not read as "
           "a year (the years are the lines that end with one)\n"},
      {"1 0\n", "2 2\n2 2\n",
       w + "J.txt: line 2: holds numbers beyond the 1 year x 2 patches of the observation file; "
           "they are not read\n"},
      {"1 0\n0 1\n", "2\n2 2 2\n",
       w + "J.txt: line 2: holds 3 values where line 1 holds 1: the numbers are read in order, 2 "
           "to a year, so from here on values may fall into other years than their lines\n"},
  };
  // The whole text is compared, so an additional warning fails the test as well.
  for (const auto& c : cases)
    EXPECT_EQ(read_warnings(c.observations, c.surveys), c.warnings) << c.observations;
}

TEST(SurveyData, ANulByteIsNotPartOfANumber) {
  // The length 9 is passed because a string built from the literal alone would end at the NUL
  // byte.
  EXPECT_EQ(read_error(std::string("1 0\n2\0 9\n", 9), "2 2\n2 2\n"),
            "input.txt: line 2: '2\\0' is not a number: it holds a NUL byte (is this a text "
            "file?)");
}

TEST(SurveyData, AShapeFarBeyondTheFileIsRefusedBeforeAnythingIsAllocatedForIt) {
  // 2^17 + 1 patches over 2^17 years: 64 GiB for each matrix of counts, in a 256 KiB file.
  const std::string observations = std::string(1 << 17, '\t') + std::string(1 << 17, '\n');
  // The needed count, 131072 x 131073 = 17180000256, is above 2^32, so it has to be worked out in
  // more than 32 bits to come out right in the message.
  EXPECT_EQ(read_error(observations, "1\n"),
            "input.txt: holds 0 numbers, fewer than the 17180000256 needed (131072 years x 131073 "
            "patches); the first line of input.txt ends with a tab or blank, which counts as one "
            "more patch");
}

}  // namespace
}  // namespace velquorn

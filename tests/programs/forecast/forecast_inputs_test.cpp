/*
 * Exercises the two text readers of the forecast program and the listing of unknown patches. Each
 * reading test writes a small literal file into its own scratch directory, reads it back and
 * checks the values, the warnings or the text of the thrown InputError. Bad files run through one
 * table of cases, which needs both readers behind the same function signature. The listing test
 * captures stdout and compares it whole, so spacing and line order count too.
 */
#include "forecast_inputs.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

// Turns a failed read into its message. Only InputError is caught; another exception type escapes
// and fails the test by itself.
std::string refusal(const std::string& path, DoubleMatrix (*read)(const std::string&)) {
  try {
    read(path);
  } catch (const InputError& error) {
    return error.what();
  }
  // A file that is wrongly accepted gives this text, which matches no expected message, so the
  // caller's search fails and prints it.
  return "(read without complaint)";
}

// Gives the survey reader the signature of the table reader, so that both fit the same function
// pointer. The warnings are dropped here.
DoubleMatrix read_survey_as_row(const std::string& path) {
  LastSurvey survey = read_last_survey(path);
  // The row is sized from the values first, because the copy below writes straight into its
  // storage.
  DoubleMatrix row(1, survey.values.size());
  std::copy(survey.values.begin(), survey.values.end(), row.data());
  return row;
}

TEST(LastSurvey, KeepsTheLastOfThreeLines) {
  ScratchDir dir;
  write_file(dir.file("in.txt"), "0.1\t0.2\t0.3\n1 0 1\n-1\t0.25\t1e-1\n");
  const LastSurvey survey = read_last_survey(dir.file("in.txt"));
  EXPECT_EQ(survey.patchCount, 3u);
  EXPECT_EQ(survey.yearCount, 3u);
  EXPECT_EQ(survey.values, (std::vector<double>{-1.0, 0.25, 0.1}));
  EXPECT_TRUE(survey.warnings.empty());
}

TEST(LastSurvey, RaggedLinesAreReadInOrderAndWarnedAbout) {
  ScratchDir dir;
  write_file(dir.file("in.txt"), "1\t1\n0.5\t0.5\t0.2\n0.3 0.4\n");
  const LastSurvey survey = read_last_survey(dir.file("in.txt"));
  // The file gives 3 years of 2 patches, so 6 of its 7 numbers are used. In reading order the last
  // year is the fifth and sixth, 0.2 and 0.3, and 0.4 is left over.
  EXPECT_EQ(survey.values, (std::vector<double>{0.2, 0.3}));
  ASSERT_EQ(survey.warnings.size(), 2u);
  EXPECT_EQ(survey.warnings[0].line, 2);
  EXPECT_EQ(survey.warnings[0].what,
            "holds 3 values where line 1 holds 2: the numbers are read in order, 2 to a year, so "
            "from here on values may fall into other years than their lines");
  EXPECT_EQ(survey.warnings[1].line, 3);
  EXPECT_EQ(survey.warnings[1].what,
            "holds numbers beyond the 3 years x 2 patches the file gives; they are not read");
}

TEST(PosteriorTable, TrailingSeparatorsAddNoColumn) {
  ScratchDir dir;
  write_file(dir.file("p.txt"), "1\t2\t3\t\n0.5 0 7e2 \n");
  const DoubleMatrix table = read_posterior_table(dir.file("p.txt"));
  ASSERT_EQ(table.rows(), 2u);
  ASSERT_EQ(table.columns(), 3u);
  // The values lie row after row in one block, so the second line starts at index 3.
  EXPECT_EQ(std::vector<double>(table.data(), table.data() + 6),
            (std::vector<double>{1, 2, 3, 0.5, 0, 700}));
}

TEST(ForecastInputs, Refusals) {
  ScratchDir dir;
  const std::string survey = dir.file("in.txt"), table = dir.file("p.txt");
  const struct {
    // Refers to one of the two path strings above, which outlive the table.
    const std::string& path;
    DoubleMatrix (*read)(const std::string&);
    const char* text;
    const char* message;
  } cases[] = {
      {survey, read_survey_as_row, "0.5\t0.5", "in.txt: has no complete line"},
      {survey, read_survey_as_row, "", "in.txt: has no complete line"},
      {survey, read_survey_as_row, "1\t1\n0.5\t0.5",
       "in.txt: line 2: holds values but does not end with a newline"},
      {survey, read_survey_as_row, "1\t1\n0.5\n",
       "holds 3 numbers, fewer than the 4 needed (2 lines x 2 patches)"},
      {survey, read_survey_as_row, "1\t1\n0.5\tmaybe\n", "in.txt: line 2: 'maybe' is not a number"},
      {table, read_posterior_table, "1\t2\n3\n",
       "p.txt: line 2: holds 1 value where line 1 holds 2"},
      {table, read_posterior_table, "1\t2\n3\t4\t5\n",
       "p.txt: line 2: holds more values than the 2 of line 1"},
      {table, read_posterior_table, "1\t2\n3\t4\n\n",
       "p.txt: line 3: holds 0 values where line 1 holds 2"},
      {table, read_posterior_table, "1\t2\n3\t4",
       "p.txt: line 2: holds values but does not end with a newline"},
      {table, read_posterior_table, "-inf\t-12.5\t\n",
       "p.txt: line 1: '-inf' is not a weight: the file looks like a log-likelihood table"},
      {table, read_posterior_table, "1\t2\n3\tnan\n",
       "p.txt: line 2: 'nan' is not a finite weight"},
      {table, read_posterior_table, "1\t2\n3\t-0.5\n", "p.txt: line 2: '-0.5' is negative"},
      {table, read_posterior_table, "1\t2\n3\tx\n", "p.txt: line 2: 'x' is not a number"},
      {table, read_posterior_table, "\n1\t2\n", "p.txt: line 1: holds no values"},
      {table, read_posterior_table, "1\t2", "p.txt: has no complete line"},
      {table, read_posterior_table, "0\t0\n0\t0.0\n",
       "p.txt: holds no positive weight: every (e, c) of the table has weight 0, so none can be "
       "drawn"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the file of the one before, so the write must come before the read.
    write_file(c.path, c.text);
    const std::string message = refusal(c.path, c.read);
    // A substring search, since the full message may carry the scratch directory in front of the
    // file name.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
  EXPECT_NE(refusal(dir.file("absent.txt"), read_survey_as_row).find("absent.txt: cannot open"),
            std::string::npos);
}

TEST(UnknownPatchListing, BitsInPatchOrderAndPriorWeights) {
  RunContext root;
  // Only -1 marks an unknown patch; 0.7 counts as known and is listed as 0.
  const std::vector<double> last{0.7, -1.0, 1.0, -1.0};
  EXPECT_EQ(count_unknown_patches(last), 2u);
  ::testing::internal::CaptureStdout();
  print_unknown_patch_listing(root, last, 0.25f);
  // Two unknown patches give 2 x 2 = 4 states, the later patch changing fastest. With prior 0.25
  // the weights are 0.75 x 0.75 = 0.5625, 0.75 x 0.25 = 0.1875 twice and 0.25 x 0.25 = 0.0625,
  // which sum to 1.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "npstates = 4\n"
            "Last occupancy survey:\n"
            "\t0 0 1 0 ; pr=0.562500\n"
            "\t0 0 1 1 ; pr=0.187500\n"
            "\t0 1 1 0 ; pr=0.187500\n"
            "\t0 1 1 1 ; pr=0.062500\n");

  RunContext worker;
  worker.rank = 1;
  ::testing::internal::CaptureStdout();
  print_unknown_patch_listing(worker, {0.5}, 0.5f);
  // Rank 1 prints the count without the listing. With no unknown patch there is still one state.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "npstates = 1\n");
}

}  // namespace
}  // namespace velquorn

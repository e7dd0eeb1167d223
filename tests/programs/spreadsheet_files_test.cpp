// Files as spreadsheets save them (a UTF-8 byte-order mark first, "\r\n" line ends) read exactly
// as the plain files, by every reader and by a whole program; refusals give the same message and
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "errors.hpp"
#include "forecast_inputs.hpp"
#include "number_reader.hpp"
#include "scenario.hpp"
#include "state_list_file.hpp"
#include "survey_data.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_file;

// Written out byte by byte, independently of the readers.
std::string spreadsheet(const std::string& text) {
  // The mark goes in before any character of the text, since a reader looks for it only at the
  // very start. An empty text comes out as these three bytes alone, which is what J.txt holds in
  // the second run of a case that needs no surveys.
  std::string out = "\xEF\xBB\xBF";
  // Each '\n' grows to two bytes and other characters are copied as they are, so "1\n2" becomes
  // the mark followed by "1\r\n2". No line end is added where the text lacks one: the case of a
  // last survey without its final newline must still be refused after the conversion.
  for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

// The leading blank separates values that callers simply append one after another. %g keeps six
// significant digits and drops trailing zeros, so the input 1e-3 is shown as " 0.001"; the longest
// such text fits well within 32 characters.
std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, " %g", value);
  return text;
}

// The unnamed second path is there so that the function fits Reader, whose second argument matters
// to survey_data alone. The line number is taken after at_end() and before the value is read, so
// it belongs to the number about to come: -2 on the second line shows as "[2] -2".
std::string numbers(const std::string& path, const std::string&) {
  NumberReader reader(path);
  std::string out;
  while (!reader.at_end()) {
    out += "[" + std::to_string(reader.line()) + "]";
    out += shown(reader.next_real(0, ""));
  }
  return out;
}

// Detections and surveys are printed as pairs, year by year and patch by patch within a year.
// Detections "2 0 1" with surveys "3 3 3" give "2/3 0/3 1/3", so a value that slips into the wrong
// row or column changes the text.
std::string survey_data(const std::string& path, const std::string& surveyPath) {
  RunContext worker;  // prints nothing
  worker.rank = 1;
  const SurveyData data = read_survey_data(worker, path, surveyPath);
  std::string out = std::to_string(data.patchCount) + "x" + std::to_string(data.yearCount) + ":";
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (unsigned k = 0; k < data.patchCount; ++k)
      out += " " + std::to_string(data.detections[t][k]) + "/" + std::to_string(data.surveys[t][k]);
  return out;
}

// The open call fills in patchCount from the first line, so it has to come before the count is
// printed and handed to read_patch_values. The zero it starts from would show up as "0:" if it
// were left unset.
std::string patch_values(const std::string& path, const std::string&) {
  RunContext worker;
  worker.rank = 1;
  unsigned patchCount = 0;
  NumberReader reader = open_patch_values(worker, path, patchCount);
  std::string out = std::to_string(patchCount) + ":";
  for (double value : read_patch_values(reader, patchCount)) out += shown(value);
  return out;
}

// Both dimensions describe the whole file, but the values are those of its last line: "1 0 1"
// followed by "1 -1 0" gives "3x2: 1 -1 0".
std::string last_survey(const std::string& path, const std::string&) {
  const LastSurvey survey = read_last_survey(path);
  std::string out =
      std::to_string(survey.patchCount) + "x" + std::to_string(survey.yearCount) + ":";
  for (double value : survey.values) out += shown(value);
  return out;
}

// The values are walked as one run of rows times columns through data(), which relies on the
// matrix storing its rows one after another without gaps.
std::string posterior_table(const std::string& path, const std::string&) {
  const DoubleMatrix table = read_posterior_table(path);
  std::string out = std::to_string(table.rows()) + "x" + std::to_string(table.columns()) + ":";
  for (std::size_t i = 0; i < table.rows() * table.columns(); ++i) out += shown(table.data()[i]);
  return out;
}

// The patch count is fixed at 2 in the call, which is what makes the indexes 0 and 1 valid in
// every row. The two digits of a vector are printed together, so the vectors 1 0 and 0 1 give "2:
// 10 01".
std::string state_list(const std::string& path, const std::string&) {
  const IntMatrix list = read_state_list(path, 2);
  std::string out = std::to_string(list.rows()) + ":";
  for (std::size_t x = 0; x < list.rows(); ++x)
    out += " " + std::to_string(list[x][0]) + std::to_string(list[x][1]);
  return out;
}

using Reader = std::function<std::string(const std::string&, const std::string&)>;

// What the reader makes of the files (in.txt, and J.txt as the survey file), or its refusal with
// the folder left out.
std::string outcome(const Reader& reader, const std::string& text, const std::string& surveys) {
  ScratchDir dir;
  write_file(dir.file("in.txt"), text);
  write_file(dir.file("J.txt"), surveys);
  // A refusal becomes ordinary text, so a case can expect either values or a message in the same
  // field. Exceptions of another type are not caught here and fail the test.
  try {
    return reader(dir.file("in.txt"), dir.file("J.txt"));
  } catch (const InputError& error) {
    std::string message = error.what();
    // The folder is a new one for each call, so it has to go before messages can be compared. The
    // search repeats because one message may name the file twice, as the one about a first line
    // ending with a tab does; the extra 1 takes the slash.
    for (std::size_t at; (at = message.find(dir.path() + "/")) != std::string::npos;)
      message.erase(at, dir.path().size() + 1);
    return "refused: " + message;
  }
}

TEST(SpreadsheetFiles, ReadAsThePlainFilesByEveryReader) {
  struct Case {
    Reader reader;
    const char* text;
    const char* surveys;
    const char* read;
  };
  // A tab at the end of a line is treated differently by the readers: patch_values and survey_data
  // count one more patch for it and then miss a number, while posterior_table and state_list read
  // the same layout without an extra column.
  const Case cases[] = {
      {numbers, "0.5\t1e-3\n-2 7\n", "", "[1] 0.5[1] 0.001[2] -2[2] 7"},
      {numbers, "x\t1\n", "", "refused: in.txt: line 1: 'x' is not a number"},
      {survey_data, "2\t0\t1\n1\t1\t0\n", "3 3 3\n3 3 0\n", "3x2: 2/3 0/3 1/3 1/3 1/3 0/0"},
      // A separator at the end of the first line still counts one more patch.
      {survey_data, "1\t0\t\n0 1 1\n", "2 2 2\n2 2 2\n",
       "refused: in.txt: holds 5 numbers, fewer than the 6 needed (2 years x 3 patches); the first "
       "line of in.txt ends with a tab or blank, which counts as one more patch"},
      {survey_data, "1 0\n0 x\n", "2 2\n2 2\n",
       "refused: in.txt: line 2: 'x' is not a whole number"},
      {survey_data, "1 0\n0 1\n", "2 2\n2\n",
       "refused: J.txt: holds 3 numbers, fewer than the 4 needed (2 years x 2 patches)"},
      {patch_values, "0.9\t0.1\t0.5\n", "", "3: 0.9 0.1 0.5"},
      {patch_values, "0.9\t0.1\t\n", "",
       "refused: in.txt: holds 2 numbers, fewer than the 3 needed (one value per patch, 3 patches "
       "counted on the first line); the first line of in.txt ends with a tab or blank, which "
       "counts as one more patch"},
      {last_survey, "1\t0\t1\n1\t-1\t0\n", "", "3x2: 1 -1 0"},
      {last_survey, "1\t1\n0.5\t0.5", "",
       "refused: in.txt: line 2: holds values but does not end with a newline: every line, the "
       "last one too, must end with one, and the last line is the survey the forecast starts "
       "from"},
      {posterior_table, "0.1\t0.2\t\n0.3\t0.4\t\n", "", "2x2: 0.1 0.2 0.3 0.4"},
      {posterior_table, "1\t2\n3\n", "",
       "refused: in.txt: line 2: holds 1 value where line 1 holds 2: every row must hold one "
       "value per column"},
      {state_list, "1\t0\t\n0\t1\t\n", "", "2: 10 01"},
      {state_list, "1\t0\n2\t0\n", "",
       "refused: in.txt: vector 2, patch 1: 2 is not an occupancy value (0 empty, 1 occupied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.reader, c.text, c.surveys), c.read);
    // The expected text is the same one as for the plain files, so a '\r' that stuck to a value,
    // counted as a separator or shifted a line number would show here.
    EXPECT_EQ(outcome(c.reader, spreadsheet(c.text), spreadsheet(c.surveys)), c.read);
  }
}

TEST(SpreadsheetFiles, OnlyALeadingByteOrderMarkIsDropped) {
  // The literals are split after \xBF because a hexadecimal escape takes in all the hex digits
  // that follow: "\xBF2" would be read as one escape. Here the mark opens the second line, so it
  // stays part of the number's text and is refused with it.
  EXPECT_EQ(outcome(numbers,
                    "1\n\xEF\xBB\xBF"
                    "2\n",
                    ""),
            "refused: in.txt: line 2: '\xEF\xBB\xBF"
            "2' is not a number");
  EXPECT_EQ(outcome(numbers,
                    "\xEF\xBB\xBF\xEF\xBB\xBF"
                    "2\n",
                    ""),
            "refused: in.txt: line 1: '\xEF\xBB\xBF"
            "2' is not a number");
}

TEST(SpreadsheetFiles, TheEstimatorWritesTheSameTableFromThem) {
  const std::string observations = "1\t0\t0\n0\t2\t0\n0\t0\t1\n";
  const std::string surveys = "2\t2\t0\n0\t3\t2\n2\t2\t1\n";
  // Each run has its own folder, so the input and output names can be the same in both and the
  // results differ in nothing but the form of the input files.
  ScratchDir plain, saved;
  write_file(plain.file("input.txt"), observations);
  write_file(plain.file("J.txt"), surveys);
  write_file(saved.file("input.txt"), spreadsheet(observations));
  write_file(saved.file("J.txt"), spreadsheet(surveys));
  const std::vector<std::string> args = {"-f", "0.5", "-s", "0.5"};
  const RunResult fromPlain = run_mpi(2, "VELQUORN_MPI", args, plain.path());
  const RunResult fromSaved = run_mpi(2, "VELQUORN_MPI", args, saved.path());
  // A failed run stops the test here, with its standard error shown, before loglik.txt is read
  // from either folder.
  ASSERT_EQ(fromPlain.status, 0) << fromPlain.err;
  ASSERT_EQ(fromSaved.status, 0) << fromSaved.err;
  EXPECT_EQ(read_file(saved.file("loglik.txt")), read_file(plain.file("loglik.txt")));
  // The counts are checked on the converted files: a mark or '\r' taken for a value would alter
  // the 3 patches or 3 years.
  EXPECT_NE(fromSaved.out.find("Number of habitat patches: 3\nNumber of sampled years: 3\n"),
            std::string::npos);
}

}  // namespace
}  // namespace velquorn

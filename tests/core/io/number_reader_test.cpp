/*
 * Checks the reader that takes numbers one after another from a text file, and the two helpers
 * that split a text into lines or count the values on each. The reader crosses line ends freely
 * but remembers the line, so that its errors can name it. The texts include what spreadsheets
 * write: a byte-order mark, tabs and CRLF endings.
 */
#include "number_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.hpp"
#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

// What follows "FILE: " in the InputError that reading three numbers of `text` (whole or
// real) gives, or "" when they read.
std::string reading_error(const std::string& text, bool whole) {
  // The folder has a path of its own, so the path is checked as a prefix and cut off, leaving a
  // message that the table of cases can hold.
  ScratchDir dir;
  const std::string path = dir.file("values.txt");
  write_file(path, text);
  try {
    NumberReader reader(path);
    // The note is expected only at the end of the message for too few numbers, not after a bad
    // number.
    reader.set_shortfall_note("; a note");
    for (int k = 0; k < 3; ++k) {
      if (whole)
        reader.next_int(3, "three values");
      else
        reader.next_real(3, "three values");
    }
  } catch (const InputError& error) {
    std::string what = error.what();
    const std::string prefix = path + ": ";
    EXPECT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
    return what.substr(prefix.size());
  }
  return "";
}

TEST(NumberReader, ReadsNumbersAcrossLinesAndSpreadsheetEndings) {
  ScratchDir dir;
  const std::string path = dir.file("values.txt");
  // The mark is a literal of its own because a hex escape takes in every hex digit after it:
  // joined, \xBF3 would be read as one escape.
  write_file(path,
             "\xEF\xBB\xBF"
             "3\t-4\r\n\r\n 2.5e-1  7\r\n");
  NumberReader reader(path);
  EXPECT_EQ(reader.text(), "3\t-4\r\n\r\n 2.5e-1  7\r\n");  // the byte-order mark dropped
  EXPECT_EQ(reader.next_int(4, "four"), 3);
  EXPECT_EQ(reader.next_int(4, "four"), -4);
  EXPECT_FALSE(reader.at_end());
  EXPECT_EQ(reader.line(), 3);
  EXPECT_EQ(reader.next_real(4, "four"), 0.25);
  EXPECT_EQ(reader.next_real(4, "four"), 7.0);
  // The last CRLF does not count as more to read.
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.numbersRead(), 4u);
}

TEST(NumberReader, RefusesWhatIsNotANumberAndSaysWhere) {
  const struct {
    std::string text;
    bool whole;
    const char* error;  // after "FILE: "; "" when the three numbers read
  } cases[] = {
      {"1 2 3\n", true, ""},
      {"1\n2.5 3\n", true, "line 2: '2.5' is not a whole number"},
      {"1 2\n\nx\n", false, "line 3: 'x' is not a number"},
      {"1 2 3e\n", false, "line 1: '3e' is not a number"},
      {"1 99999999999 3\n", true, "line 1: '99999999999' is too large"},
      {"1 2", true, "holds 2 numbers, fewer than the 3 needed (three values); a note"},
      {"", false, "holds 0 numbers, fewer than the 3 needed (three values); a note"},
      {std::string("1 2\0 9 3\n", 9), true,
       "line 1: '2\\0' is not a number: it holds a NUL byte (is this a text file?)"},
  };
  // The NUL case gives its length of 9 because a string made from a plain literal would stop at
  // the NUL and hold just two numbers.
  for (const auto& c : cases) EXPECT_EQ(reading_error(c.text, c.whole), c.error) << c.text;
}

TEST(NumberReader, AFileThatCannotBeOpenedIsNamed) {
  ScratchDir dir;
  const std::string path = dir.file("missing.txt");
  try {
    NumberReader reader(path);
    FAIL() << "a missing file was opened";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), path + ": cannot open: No such file or directory");
  }
}

TEST(LineValueCounts, CountValuesPerLineAndFindTheFirstUnlikeLine) {
  const struct {
    const char* text;
    std::vector<std::size_t> counts;
    bool unterminated;
    long unlike;
  } cases[] = {
      {"", {}, false, 0},
      {"1 2\n3 4\n", {2, 2}, false, 0},
      {"1 2\n3\n\n", {2, 1, 0}, false, 2},
      {"1\t2 \r\n3 4", {2, 2}, true, 0},
      {"1 2\n3 4 5", {2, 3}, true, 2},
  };
  for (const auto& c : cases) {
    const LineValueCounts lines = count_values_per_line(c.text);
    EXPECT_EQ(lines.counts, c.counts) << c.text;
    EXPECT_EQ(lines.lastLineUnterminated, c.unterminated) << c.text;
    EXPECT_EQ(first_line_unlike_the_first(lines), c.unlike) << c.text;
  }
}

TEST(TextLines, SplitsAtNewlinesKeepingALastLineWithoutOne) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(text_lines(""), Lines{});
  EXPECT_EQ(text_lines("a\n"), Lines{"a"});
  // The carriage return stays on its line: the split is made at the newline alone.
  EXPECT_EQ(text_lines("a\r\n\nb"), (Lines{"a\r", "", "b"}));
}

}  // namespace
}  // namespace velquorn

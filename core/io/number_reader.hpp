// Reads the numbers of a text file one by one, as "%d" or "%lf" would, but refuses text that is
// not a number and says where it stands; the warnings of the readers about a file's layout.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run_frame.hpp"

namespace velquorn {

class NumberReader {
 public:
  // Reads the whole file; throws InputError when it cannot be opened. A UTF-8 byte-order mark at
  // the start is dropped (text() does not hold it); a "\r" before "\n" is white space like any.
  explicit NumberReader(std::string path);

  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }
  bool at_end();  // no number left (only white space)
  std::size_t numbersRead() const { return numbersRead_; }
  // The line the reader stands on: after at_end() returned false, the line of the next number.
  long line() const { return line_; }

  // The next white-space separated number; at the end of the file, an InputError that says
  // the file holds numbersRead() numbers where `needed` are needed (`needed_what` explains them).
  int next_int(std::size_t needed, const std::string& needed_what);
  // Appended to the message when the file runs short of numbers.
  void set_shortfall_note(std::string note) { shortfallNote_ = std::move(note); }
  double next_real(std::size_t needed, const std::string& needed_what);

 private:
  std::string next_token(std::size_t needed, const std::string& needed_what);

  std::string path_;
  std::string text_;
  std::size_t position_ = 0;
  long line_ = 1;
  long tokenLine_ = 1;
  std::size_t numbersRead_ = 0;
  std::string shortfallNote_;
};

// Refuses a token that holds a NUL byte: strtod and strtol would stop there and read "2\0 9"
// as 2, so the rest of such a token is refused as text that is not a number.
void refuse_nul_byte(const std::string& path, long line, const std::string& token);

// A warning about a file, for its reader's caller to give: "line LINE: WHAT" (no line part when
// line is 0).
struct FileWarning {
  long line = 0;
  std::string what;
};

// "PROGRAM: warning: FILE: line LINE: WHAT" on standard error from the root (no line part when
// line is 0), after standard output so far.
void warn_about_file(const RunContext& ctx, const std::string& file, long line,
                     const std::string& what);
// "PROGRAM: warning: WHAT" on standard error for each of `warnings`, in order.
void print_warnings(const RunContext& ctx, const std::vector<std::string>& warnings);

// The count of white-space separated values on each line of a text, a last line without a
// newline included when it holds any.
struct LineValueCounts {
  std::vector<std::size_t> counts;    // line 1 first
  bool lastLineUnterminated = false;  // the last counted line holds values but no newline
};
LineValueCounts count_values_per_line(const std::string& text);

// The first line (from 1) whose count differs from line 1's, or 0.
long first_line_unlike_the_first(const LineValueCounts& lines);

// The lines of a text, line 1 first, without their "\n"; a last line without a newline is one too.
std::vector<std::string> text_lines(const std::string& text);

}  // namespace velquorn

// Reads the numbers of a text file one by one, as "%d" or "%lf" would, but refuses text that is
// not a number and says where it stands.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace velquorn

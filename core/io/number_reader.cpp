/*
 * Loads a whole text file into memory and hands out its white-space separated numbers one at a
 * time, keeping the line of each for error messages. next_int and next_real go through next_token,
 * which calls at_end to skip white space and count newlines, so position_ and line_ have to
 * advance together. The free functions work on text and messages passed to them and share none of
 * that state.
 */
#include "number_reader.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errors.hpp"

namespace velquorn {

NumberReader::NumberReader(std::string path) : path_(std::move(path)) {
  // The unique_ptr closes the file when a throw below leaves early, and binary mode keeps "\r\n"
  // and NUL bytes as they stand.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path_.c_str(), "rb"),
                                                       std::fclose);
  if (!file) throw_input_error(path_, 0, std::string("cannot open: ") + std::strerror(errno));
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text_.append(buffer, got);
  if (std::ferror(file.get())) throw_input_error(path_, 0, "cannot be read");
  // Spreadsheets saving "UTF-8" text put a byte-order mark first; it is not part of the first
  // number, nor of the first line's separators that the callers count in text().
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  if (text_.compare(0, 3, kByteOrderMark) == 0) text_.erase(0, 3);
}

// Not a pure query: it moves position_ to the next number and line_ to that number's line. Calling
// it again straight away changes nothing.
bool NumberReader::at_end() {
  while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
    if (text_[position_] == '\n') ++line_;
    ++position_;
  }
  return position_ >= text_.size();
}

std::string NumberReader::next_token(std::size_t needed, const std::string& needed_what) {
  if (at_end())
    throw_input_error(path_, 0,
                      "holds " + std::to_string(numbersRead_) + " numbers, fewer than the " +
                          std::to_string(needed) + " needed (" + needed_what + ")" +
                          shortfallNote_);
  std::size_t start = position_;
  while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_])))
    ++position_;
  tokenLine_ = line_;
  return text_.substr(start, position_ - start);
}

void refuse_nul_byte(const std::string& path, long line, const std::string& token) {
  if (token.find('\0') == std::string::npos) return;
  std::string shown;
  for (char ch : token) shown += ch == '\0' ? std::string("\\0") : std::string(1, ch);
  throw_input_error(path, line,
                    "'" + shown + "' is not a number: it holds a NUL byte (is this a text file?)");
}

void warn_about_file(const RunContext& ctx, const std::string& file, long line,
                     const std::string& what) {
  if (!ctx.is_root()) return;
  std::fflush(stdout);
  if (line > 0)
    std::fprintf(stderr, "%s: warning: %s: line %ld: %s\n", ctx.program.c_str(), file.c_str(), line,
                 what.c_str());
  else
    std::fprintf(stderr, "%s: warning: %s: %s\n", ctx.program.c_str(), file.c_str(), what.c_str());
}

void print_warnings(const RunContext& ctx, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", ctx.program.c_str(), warning.c_str());
}

LineValueCounts count_values_per_line(const std::string& text) {
  LineValueCounts lines;
  std::size_t count = 0;
  bool inValue = false;
  for (char ch : text) {
    const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
    // A value is counted at its first character, where white space turns into text. "1 2\n\n3"
    // gives the counts 2, 0 and 1, the last of them unterminated.
    if (!space && !inValue) ++count;
    inValue = !space;
    if (ch == '\n') {
      lines.counts.push_back(count);
      count = 0;
    }
  }
  if (count > 0) {
    lines.counts.push_back(count);
    lines.lastLineUnterminated = true;
  }
  return lines;
}

long first_line_unlike_the_first(const LineValueCounts& lines) {
  for (std::size_t k = 1; k < lines.counts.size(); ++k)
    if (lines.counts[k] != lines.counts[0]) return static_cast<long>(k) + 1;
  return 0;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the newline, or past the end after an unterminated last line, which ends the
    // loop. "a\n" is therefore one line, not two.
    start = end + 1;
  }
  return lines;
}

int NumberReader::next_int(std::size_t needed, const std::string& needed_what) {
  std::string token = next_token(needed, needed_what);
  refuse_nul_byte(path_, tokenLine_, token);
  // strtol sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0')
    throw_input_error(path_, tokenLine_, "'" + token + "' is not a whole number");
  // Where long is wider than int, 3000000000 fits strtol and the INT_MAX comparison catches it;
  // where it is not, ERANGE does.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    throw_input_error(path_, tokenLine_, "'" + token + "' is too large");
  ++numbersRead_;
  return static_cast<int>(value);
}

// Works as next_int does but sets no range: strtod also reads "inf" and "nan", so a caller that
// needs finite values has to test for them.
double NumberReader::next_real(std::size_t needed, const std::string& needed_what) {
  std::string token = next_token(needed, needed_what);
  refuse_nul_byte(path_, tokenLine_, token);
  char* end = nullptr;
  double value = std::strtod(token.c_str(), &end);
  if (end == token.c_str() || *end != '\0')
    throw_input_error(path_, tokenLine_, "'" + token + "' is not a number");
  ++numbersRead_;
  return value;
}

}  // namespace velquorn

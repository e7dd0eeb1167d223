/*
 * Turns delimited text into cells in three steps: the whole file becomes one string, that is cut
 * into lines, and each line is split by a single scan that tracks quotes. No state is kept between
 * calls. As lines are cut before quotes are looked at, a quoted cell cannot span a newline: its
 * first line ends with the quote open and is refused.
 */
#include "text_table.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errors.hpp"

namespace velquorn {

std::string lowercase(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

std::string trim_blanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string read_text_file(const std::string& path, const std::string& kindNote) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) throw_input_error(path, 0, std::string("cannot open: ") + std::strerror(errno));
  std::string text;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, got);
  if (std::ferror(in.get())) throw_input_error(path, 0, "cannot be read");
  if (text.find('\0') != std::string::npos)
    throw_input_error(path, 0, "holds a NUL byte: is it a text file" + kindNote + "?");
  // Left in place, the mark would join the first cell and keep a quote there from opening.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

std::vector<std::string> table_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // At the end of the text this passes size(), so "a\n" gives one line and "" none.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> split_cells(const std::string& file, long line, const std::string& text,
                                     char separator, AfterClosingQuote after) {
  const bool refused = after == AfterClosingQuote::kRefused;
  std::vector<std::string> cells;
  std::string cell;
  // quoted holds between the quotes, wasQuoted until the next separator.
  bool quoted = false, wasQuoted = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char ch = text[k];
    if (quoted) {
      if (ch != '"') {
        cell += ch;
      } else if (k + 1 < text.size() && text[k + 1] == '"') {
        cell += '"', ++k;
      } else {
        quoted = false;
      }
    } else if (ch == '"' && !(refused && wasQuoted) && trim_blanks(cell).empty()) {
      quoted = wasQuoted = true, cell.clear();
    } else if (ch == separator) {
      // Tested before blanks are skipped, so a tab separator still ends a quoted cell.
      cells.push_back(wasQuoted ? cell : trim_blanks(cell));
      cell.clear(), wasQuoted = false;
    } else if (wasQuoted && (ch == ' ' || ch == '\t')) {
      // blanks after a closing quote
    } else if (wasQuoted && refused) {
      throw_input_error(
          file, line,
          "column " + std::to_string(cells.size() + 1) + ": text after a closing quote");
    } else {
      // With kAppended, "a" b c gives abc, its blanks skipped.
      cell += ch;
    }
  }
  if (quoted)
    throw_input_error(file, line,
                      "column " + std::to_string(cells.size() + 1) + ": a quote is not closed");
  // No separator follows the last cell, so an empty line gives one empty cell.
  cells.push_back(wasQuoted ? cell : trim_blanks(cell));
  return cells;
}

}  // namespace velquorn

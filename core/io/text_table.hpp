// The pieces of reading a spreadsheet's text (CSV and its tab- or semicolon-separated kin) that
// the readers of visit tables and of patches files share: the whole file, its lines, and one
// line's cells with their quotes.
#pragma once

#include <string>
#include <vector>

namespace velquorn {

// `text` in lower case (ASCII), and without the blanks and tabs at its ends.
std::string lowercase(std::string text);
std::string trim_blanks(const std::string& text);

// The bytes of `path`, a UTF-8 byte-order mark dropped. InputError naming the file when it cannot
// be opened or read, or holds a NUL byte ("holds a NUL byte: is it a text file" + `kindNote` +
// "?").
std::string read_text_file(const std::string& path, const std::string& kindNote = "");

// The lines of a text, "\r" before "\n" dropped, a last line without a newline included.
std::vector<std::string> table_lines(const std::string& text);

// What follows a closing quote before the next separator: blanks are skipped either way; other
// text is appended to the cell, or refused.
enum class AfterClosingQuote { kAppended, kRefused };

// One line's cells (line `line` of `file`, for messages): a quoted cell keeps its blanks and may
// hold the separator and "" for a quote; an unquoted cell is trimmed. InputError for a quote left
// open, and with kRefused for text after a closing quote.
std::vector<std::string> split_cells(const std::string& file, long line, const std::string& text,
                                     char separator, AfterClosingQuote after);

}  // namespace velquorn

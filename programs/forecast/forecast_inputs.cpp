/*
 * Reads the files a forecast starts from and stops with an input error, naming the file and where
 * possible the line, when their content cannot be used. The last survey and the posterior table
 * are read as streams of numbers, whose line structure is checked alongside the values. The
 * posterior states are read as text rows, indexed by chain and draw, and then returned in the
 * order of the draws asked for. The listing of unknown patches works on the survey values, where
 * -1 stands for an unknown state.
 */
#include "forecast_inputs.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "survey_data.hpp"

namespace velquorn {

namespace {

// Whether anything but white space follows the last newline of `text`; returns its line.
long unterminated_line(const std::string& text) {
  // The result is 0 when the text ends properly, else the number of the offending line from 1:
  // "a\nb" gives 2. An empty text gives 0.
  const std::size_t lastNewline = text.rfind('\n');
  const std::size_t start = lastNewline == std::string::npos ? 0 : lastNewline + 1;
  if (text.find_first_not_of(" \t\r\v\f", start) == std::string::npos) return 0;
  long line = 1;
  for (char ch : text)
    if (ch == '\n') ++line;
  return line;
}

// A weight of the posterior table: finite and not negative.
void require_weight(const std::string& path, long line, double value) {
  const std::string shown = "'" + number_text(value) + "'";
  // Tested before the general check for finite values, which would also catch it, so that a table
  // of logarithms gets the message that explains it. NaN and positive infinity fall through to the
  // next check.
  if (std::isinf(value) && value < 0)
    throw_input_error(path, line,
                      shown + (" is not a weight: the file looks like a log-likelihood "
                               "table as the grid estimators write it, which is not a "
                               "table of weights"));
  if (!std::isfinite(value))
    throw_input_error(path, line, shown + std::string(" is not a finite weight"));
  if (value < 0)
    throw_input_error(path, line,
                      shown + std::string(" is negative: the table must hold non-negative weights "
                                          "over the (e, c) grid, not their logarithms"));
}

// (int) of a value shown in the listing, without the undefined conversion of values out of range.
int shown_as_int(double value) {
  // Written as a negated range test so that NaN, for which every comparison is false, also takes
  // the INT_MIN branch. The limits lie one beyond the int range because the conversion truncates
  // towards 0.
  if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0))
    return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

LastSurvey read_last_survey(const std::string& path) {
  NumberReader reader(path);
  const FileShape shape = count_patches_and_years(path, reader.text());
  if (long line = unterminated_line(reader.text()))
    throw_input_error(path, line,
                      "holds values but does not end with a newline: every line, the last one "
                      "too, must end with one, and the last line is the survey the forecast "
                      "starts from");
  reader.set_shortfall_note(trailing_separator_note(path, reader.text()));
  LastSurvey survey;
  survey.patchCount = shape.patchCount;
  survey.yearCount = shape.yearCount;
  survey.values.assign(shape.patchCount, 0.0);
  // Widened before multiplying, so that the product is formed in std::size_t and not in unsigned.
  const std::size_t needed = static_cast<std::size_t>(shape.patchCount) * shape.yearCount;
  const std::string what =
      std::to_string(shape.yearCount) + " lines x " + std::to_string(shape.patchCount) + " patches";
  // Each year overwrites the same vector, so the last line is what remains. A file of 3 years and
  // 4 patches has all 12 values read and the last 4 kept.
  for (unsigned t = 0; t < shape.yearCount; ++t)
    for (double& value : survey.values) value = reader.next_real(needed, what);
  survey.warnings = layout_warnings(reader, shape, true);
  return survey;
}

DoubleMatrix read_posterior_table(const std::string& path) {
  NumberReader reader(path);
  // Counts newlines, so a last line without one is not a row; its values are left over after the
  // row loop and rejected there.
  long rows = 0;
  for (char ch : reader.text())
    if (ch == '\n') ++rows;
  if (rows == 0)
    throw_input_error(path, 0,
                      "has no complete line: every row of the table, the last one too, must end "
                      "with a newline");

  // The first line fixes the columns; every later line must hold as many values.
  std::vector<double> values;
  auto read_value = [&](long line) {
    double value = reader.next_real(0, "");
    require_weight(path, line, value);
    values.push_back(value);
  };
  while (!reader.at_end() && reader.line() == 1) read_value(1);
  const std::size_t columns = values.size();
  if (columns == 0) throw_input_error(path, 1, "holds no values: the first line fixes the columns");

  for (long line = 2; line <= rows; ++line) {
    std::size_t count = 0;
    while (!reader.at_end() && reader.line() == line && count < columns) {
      read_value(line);
      ++count;
    }
    if (count < columns)
      throw_input_error(path, line,
                        "holds " + std::to_string(count) + (count == 1 ? " value" : " values") +
                            " where line 1 holds " + std::to_string(columns) +
                            ": every row must hold one value per column");
    // The loop above stops at `columns` values, so a surplus value is still unread here and shows
    // up as one more on the same line.
    if (!reader.at_end() && reader.line() == line)
      throw_input_error(path, line,
                        "holds more values than the " + std::to_string(columns) +
                            " of line 1: every row must hold one value per column");
  }
  if (!reader.at_end())
    throw_input_error(path, reader.line(),
                      "holds values but does not end with a newline: every row of the table, "
                      "the last one too, must end with one");

  // Negative weights are already excluded, so all zeros is the one case in which the weights have
  // no positive sum.
  if (std::all_of(values.begin(), values.end(), [](double value) { return value == 0.0; }))
    throw_input_error(path, 0,
                      "holds no positive weight: every (e, c) of the table has weight 0, so none "
                      "can be drawn");

  // The values were collected row by row, the order in which the copy lays them into the matrix.
  DoubleMatrix table(static_cast<std::size_t>(rows), columns);
  std::copy(values.begin(), values.end(), table.data());
  return table;
}

unsigned count_unknown_patches(const std::vector<double>& lastSurvey) {
  unsigned unknown = 0;
  for (double value : lastSurvey)
    if (value == -1) ++unknown;
  return unknown;
}

// Prints each combination of states of the unknown patches, with its probability when each is
// occupied with probability `prior` independently. With no unknown patch there is one line, of
// weight 1.
void print_unknown_patch_listing(const RunContext& ctx, const std::vector<double>& lastSurvey,
                                 float prior) {
  const unsigned unknown = count_unknown_patches(lastSurvey);
  // Keeps both 2^unknown and the shift 1 << m below within the range of int.
  VELQUORN_BUG_CHECK(unknown <= 30);
  const int states = static_cast<int>(std::pow(2.0, unknown));
  std::printf("npstates = %d\n", states);
  // The number of states is printed by every process that calls this, the listing by the root
  // alone.
  if (!ctx.is_root()) return;
  std::printf("Last occupancy survey:\n");
  for (int j = 0; j < states; ++j) {
    std::printf("\t");
    double weight = 1.0;
    int m = 0;
    for (double value : lastSurvey) {
      if (value != -1) {
        std::printf("%d ", shown_as_int(value));
        continue;
      }
      ++m;
      // Reads j as a binary number whose highest digit belongs to the first unknown patch. With
      // two unknown patches, j = 2 gives 2 / 2 = 1, then 2 / 1 = 2, even, so 0: the states are "1
      // 0", and a prior of 0.3 weighs them 0.3 x 0.7 = 0.21.
      const int shown = (j / (states / (1 << m))) % 2;
      const float factor = shown == 1 ? prior : 1.0f - prior;
      weight *= factor;
      std::printf("%d ", shown);
    }
    std::printf("; pr=%lf\n", weight);
  }
}

// Checks every row of the file, including those of draws not asked for, before looking up any
// draw.
std::vector<std::vector<int>> read_posterior_states(const std::string& path,
                                                    const std::vector<PosteriorDraw>& draws,
                                                    const std::string& drawsFile,
                                                    unsigned patchCount) {
  const NumberReader reader(path);  // opens the file and drops a byte-order mark
  std::istringstream text(reader.text());
  // Built from patchCount, so a file for another number of patches already fails at its first
  // line.
  std::string header = "chain,draw";
  for (unsigned i = 0; i < patchCount; ++i) header += ",patch_" + std::to_string(i);
  std::map<std::pair<unsigned, unsigned>, std::vector<int>> states;
  long line = 0;
  for (std::string row; std::getline(text, row);) {
    // Counted before blank rows are skipped, so that messages give the line as an editor shows it.
    ++line;
    // Accepts files with CRLF line ends, which would otherwise fail the header comparison and the
    // last cell's check.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (line == 1) {
      if (row != header)
        throw_input_error(path, 1,
                          "is not the header \"" + header +
                              "\" that VELQUORN_fit --last-states writes for the fit's " +
                              std::to_string(patchCount) + " patches");
      continue;
    }
    if (row.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream cellText(row);
    for (std::string cell; std::getline(cellText, cell, ',');) cells.push_back(cell);
    if (cells.size() != 2 + std::size_t{patchCount})
      throw_input_error(path, line,
                        "holds " + std::to_string(cells.size()) + " values where " +
                            std::to_string(2 + patchCount) + " are needed (chain, draw and " +
                            std::to_string(patchCount) + " patches)");
    const auto whole = [&](const std::string& cell, const char* what) {
      // At most nine digits, so the value fits an unsigned and std::stoul cannot throw; signs,
      // spaces and decimal points are refused.
      if (cell.empty() || cell.size() > 9 ||
          cell.find_first_not_of("0123456789") != std::string::npos)
        throw_input_error(path, line, std::string(what) + " '" + cell + "' is not a whole number");
      return static_cast<unsigned>(std::stoul(cell));
    };
    const std::pair<unsigned, unsigned> key{whole(cells[0], "chain"), whole(cells[1], "draw")};
    std::vector<int> occupied;
    for (std::size_t k = 2; k < cells.size(); ++k) {
      // Compared as text, so "01" and "1.0" are refused too.
      if (cells[k] != "0" && cells[k] != "1")
        throw_input_error(
            path, line,
            "patch_" + std::to_string(k - 2) + " = '" + cells[k] + "': a patch's state is 0 or 1");
      occupied.push_back(cells[k] == "1" ? 1 : 0);
    }
    // emplace leaves the first entry in place and reports the clash, so a repeated pair is an
    // error even when both rows agree. The key holds numbers: chains "1" and "01" are the same.
    if (!states.emplace(key, std::move(occupied)).second)
      throw_input_error(path, line, "chain " + cells[0] + ", draw " + cells[1] + " is given twice");
  }
  if (line == 0) throw_input_error(path, 0, "is empty: its first line is the header " + header);
  std::vector<std::vector<int>> result;
  for (const PosteriorDraw& d : draws) {
    const auto found = states.find({d.chain, d.draw});
    if (found == states.end())
      throw_input_error(path, 0,
                        "holds no states of chain " + std::to_string(d.chain) + ", draw " +
                            std::to_string(d.draw) + " of " + drawsFile +
                            ": give the --last-states file of the fit that wrote it");
    // Copied, not moved out of the map, because the same draw may occur more than once in `draws`.
    result.push_back(found->second);
  }
  return result;
}

}  // namespace velquorn

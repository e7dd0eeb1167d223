/*
 * Reads white-space separated text files into checked values for plotting and throws an input
 * error at the first thing that does not fit. The whole text of a file becomes lines of string
 * fields, which become numbers and then pass range checks; the fields stay as text so that a
 * message can quote them. The patch and loss tables go through a shared rectangle reader, the
 * forecast and die-off files through a single-line reader. Loss and die-off values end in a shared
 * step that may turn logarithms into relative likelihoods. Nothing is kept between calls.
 */
#include "plot_tables.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "scenario.hpp"

namespace velquorn {

namespace {

// Newline is not among these, since the readers treat it as the end of a line and not as a gap
// between fields.
bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

std::string counted(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A separate helper because counted() only appends "s", which would give "patchs".
std::string patches_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " patch" : " patches");
}

std::string shown(double value) { return number_text(value, kTypedDigits); }

// The fields of every line; white space after the last field of the file is dropped, and with it
// any lines that hold nothing.
struct FieldLines {
  // A blank line above the last field is kept as an empty entry, so index k is still line k + 1 of
  // the file in the messages.
  std::vector<std::vector<std::string>> lines;
  // True when a newline stands anywhere in the dropped white space, so a last line followed by a
  // newline and then some spaces still counts as ended.
  bool endsWithNewline = false;
};

FieldLines read_field_lines(const std::string& path) {
  const std::string text = NumberReader(path).text();
  FieldLines result;
  // Moves back to just past the last field. In a file of white space alone it reaches 0, and the
  // result then has no lines.
  std::size_t last = text.size();
  while (last > 0 && (is_blank(text[last - 1]) || text[last - 1] == '\n')) --last;
  // The search starts behind the last field, so newlines between rows do not count: in "1 2\n3 4"
  // the only newline lies before that point and the result is false.
  result.endsWithNewline = text.find('\n', last) != std::string::npos;
  std::vector<std::string> line;
  for (std::size_t at = 0; at < last;) {
    if (text[at] == '\n') {
      result.lines.push_back(std::move(line));
      // A moved-from vector has no specified content, so it is cleared before the next line is
      // collected in it.
      line.clear();
      ++at;
    } else if (is_blank(text[at])) {
      ++at;
    } else {
      std::size_t end = at;
      while (end < last && text[end] != '\n' && !is_blank(text[end])) ++end;
      line.push_back(text.substr(at, end - at));
      at = end;
    }
  }
  // The last line has no newline before `last`, so the loop leaves it in `line`. The test keeps a
  // file without fields from yielding one empty line.
  if (last > 0) result.lines.push_back(std::move(line));
  return result;
}

// Takes what strtod takes, "nan" and "inf" included, so each caller has to refuse the values it
// cannot use.
double real_field(const std::string& path, long line, const std::string& field) {
  char* end = nullptr;
  // Comes before the conversion because strtod stops at a NUL byte, and a field with text behind
  // one would look fully read.
  refuse_nul_byte(path, line, field);
  const double value = std::strtod(field.c_str(), &end);
  // The first test catches a field with no number at its start, the second one with characters
  // left over, such as "0.5x".
  if (end == field.c_str() || *end != '\0')
    throw_input_error(path, line, "'" + field + "' is not a number");
  return value;
}

// The lines of a table every line of which holds the same number of values and ends with a
// newline; `check` refuses the values the writer cannot have written.
DoubleMatrix read_rectangle(const std::string& path, const char* writer, const char* perLine,
                            const std::function<void(long, const std::string&, double)>& check) {
  const FieldLines file = read_field_lines(path);
  if (file.lines.empty()) throw_input_error(path, 0, "holds no table");
  const std::size_t columns = file.lines[0].size();
  // The shape of the whole file is checked before a number is converted, so a short line is
  // reported ahead of a bad value further up. An empty first line makes `columns` 0 but is refused
  // here at k = 0.
  for (std::size_t k = 0; k < file.lines.size(); ++k) {
    const long line = static_cast<long>(k) + 1;
    const std::size_t count = file.lines[k].size();
    if (count == 0) throw_input_error(path, line, "holds no values");
    if (count != columns)
      throw_input_error(path, line,
                        "holds " + counted(count, "value") + " where line 1 holds " +
                            std::to_string(columns) + ": every line holds " + perLine);
  }
  // A cut inside the last number can leave a shorter one that still parses, such as 0.12 from
  // 0.125; the missing newline is what reveals it.
  if (!file.endsWithNewline)
    throw_input_error(path, static_cast<long>(file.lines.size()),
                      std::string("does not end with a newline: ") + writer +
                          " ends every line, the last one too, with one (is the file cut short?)");
  DoubleMatrix table(file.lines.size(), columns);
  for (std::size_t i = 0; i < table.rows(); ++i)
    for (std::size_t j = 0; j < columns; ++j) {
      const std::string& field = file.lines[i][j];
      const long line = static_cast<long>(i) + 1;
      table[i][j] = real_field(path, line, field);
      // Called row by row and from left to right, an order read_loss_table depends on when it
      // pairs the fields it collects with the table's cells.
      check(line, field, table[i][j]);
    }
  return table;
}

// The values of a file that holds one line, as the forecast and the die-off program write it.
std::vector<std::string> single_line(const std::string& path, const char* what) {
  // The result holds at least one field: a file without fields has no lines, and an empty line
  // ahead of the first field makes a second line, which is refused. A newline at the end is not
  // required here.
  FieldLines file = read_field_lines(path);
  if (file.lines.empty()) throw_input_error(path, 0, std::string("holds no ") + what);
  if (file.lines.size() > 1)
    throw_input_error(
        path, 2, std::string("holds a second line: the file holds its ") + what + " on one line");
  return std::move(file.lines[0]);
}

// The values of a scenario table with their fields and lines, for the messages.
struct ScenarioValues {
  // The three vectors run in parallel: entry k of each belongs to the same value.
  std::vector<double> values;
  // Points at strings the caller owns, which must neither move nor be destroyed while this struct
  // is in use.
  std::vector<const std::string*> fields;
  std::vector<long> lines;
};

// Checks the values as likelihoods or as their logarithms, and turns logarithms into the
// likelihoods relative to the largest.
void read_as_likelihoods(const std::string& path, ScenarioValues& read, LikelihoodScale scale) {
  // max_element on an empty range returns its end, which must not be dereferenced below.
  if (read.values.empty()) return;
  // One negative value, -inf included, makes the whole table logarithms. With kSeen, logarithms
  // that are all 0 or more are read as plain likelihoods, so a caller who knows better passes
  // kLogarithms.
  const bool logarithms =
      scale == LikelihoodScale::kLogarithms ||
      std::any_of(read.values.begin(), read.values.end(), [](double value) { return value < 0; });
  for (std::size_t k = 0; k < read.values.size(); ++k) {
    const double value = read.values[k];
    // -inf passes as a logarithm because it stands for a likelihood of 0; nan and +inf are refused
    // on either scale.
    if (logarithms ? (std::isnan(value) || value == HUGE_VAL)
                   : (!std::isfinite(value) || value < 0))
      throw_input_error(path, read.lines[k],
                        "'" + *read.fields[k] +
                            (logarithms ? "' is not a log-likelihood (a finite number or -inf)"
                                        : "' is not a likelihood (a finite number, 0 or more)"));
  }
  // The nan values are gone by now, so the comparison is well ordered. Logarithms -1000 and -1002
  // become 1 and exp(-2), about 0.135, where exp(-1000) itself would underflow to 0. Plain
  // likelihoods are left unscaled.
  const double largest = *std::max_element(read.values.begin(), read.values.end());
  // With -inf as the largest, value - largest would be nan in every cell.
  if (logarithms ? largest == -HUGE_VAL : largest == 0.0)
    throw_input_error(path, 0,
                      logarithms ? "every log-likelihood is -inf (every likelihood 0), so none can "
                                   "be drawn relative to the largest"
                                 : "every likelihood is 0, so none can be drawn relative to the "
                                   "largest");
  // exp(value - largest) is finite however small the likelihoods are.
  if (logarithms)
    for (double& value : read.values) value = std::exp(value - largest);
}

// A whole number, 0 or more, of a count file.
long count_field(const std::string& path, long line, const std::string& field, const char* what) {
  refuse_nul_byte(path, line, field);
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good field.
  errno = 0;
  char* end = nullptr;
  const long count = std::strtol(field.c_str(), &end, 10);
  // "3.0" is refused since the conversion stops at the point; a number too large for long is
  // caught by ERANGE.
  if (end == field.c_str() || *end != '\0' || errno == ERANGE || count < 0)
    throw_input_error(
        path, line, "'" + field + "' is not a number of " + what + " (a whole number, 0 or more)");
  return count;
}

std::string option_text(char option, double value) {
  return std::string("-") + option + " " + shown(value);
}

}  // namespace

DoubleMatrix read_patch_table(const std::string& path) {
  return read_rectangle(path, "VELQUORN_impute_MPI", "one value per patch",
                        [&](long line, const std::string& field, double value) {
                          // Has to come before the range test, which nan fails.
                          if (std::isnan(value)) return;  // a year no reachable state explains
                          if (!(value >= 0.0 && value <= 1.0))
                            throw_input_error(
                                path, line,
                                "'" + field +
                                    "' is not an occupancy probability (0 to 1): is this the patch "
                                    "table of VELQUORN_impute_MPI (its -q)?");
                        });
}

std::vector<std::vector<SurveyMark>> read_survey_marks(const std::string& observationFile,
                                                       const std::string& surveyFile,
                                                       std::size_t years, std::size_t patches) {
  const std::string shape = "the patch table holds " + counted(years, "year") + " of " +
                            patches_text(patches) +
                            ": give the observation and survey files of the imputation run";
  // Both files count in the order of their numbers, whatever their lines, as the programs read
  // them.
  auto numbers_of = [&](const std::string& path) {
    // Line breaks carry no meaning here: the fields are joined into one sequence, and each keeps
    // its line number for the messages.
    const FieldLines file = read_field_lines(path);
    std::vector<std::pair<long, std::string>> fields;
    for (std::size_t k = 0; k < file.lines.size(); ++k)
      for (const std::string& field : file.lines[k])
        fields.emplace_back(static_cast<long>(k) + 1, field);
    if (fields.size() != years * patches)
      throw_input_error(path, 0,
                        "holds " + counted(fields.size(), "number") + " where " +
                            std::to_string(years * patches) + " are needed, since " + shape);
    return fields;
  };
  const std::vector<std::pair<long, std::string>> detections = numbers_of(observationFile),
                                                  surveys = numbers_of(surveyFile);
  std::vector<std::vector<SurveyMark>> marks(years, std::vector<SurveyMark>(patches));
  for (std::size_t y = 0; y < years; ++y)
    for (std::size_t j = 0; j < patches; ++j) {
      // Cells run through all patches of a year before the next year: with 4 patches, year 2 and
      // patch 3 (y = 1, j = 2) are entry 6. The count check above keeps the index in range.
      const auto& [line, foundField] = detections[y * patches + j];
      const auto& [surveyLine, madeField] = surveys[y * patches + j];
      const long found = count_field(observationFile, line, foundField, "detections");
      const long made = count_field(surveyFile, surveyLine, madeField, "surveys");
      // Once this has passed, no surveys implies no detections, so kNotSurveyed below cannot hide
      // a detection.
      if (found > made)
        throw_input_error(observationFile, line,
                          "patch " + std::to_string(j + 1) + " was detected " +
                              std::to_string(found) + " times in year " + std::to_string(y + 1) +
                              ", but the survey file counts " +
                              counted(static_cast<std::size_t>(made), "survey") + " of it");
      marks[y][j] = made == 0    ? SurveyMark::kNotSurveyed
                    : found == 0 ? SurveyMark::kNotDetected
                                 : SurveyMark::kDetected;
    }
  return marks;
}

std::vector<std::string> read_site_names(const std::string& path, std::size_t patches) {
  // Uses the raw text and not the field reader, because a site name may contain spaces.
  const std::string text = NumberReader(path).text();
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last name without a newline is accepted.
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    const std::size_t first = name.find_first_not_of(" \t\r");
    const std::size_t last = name.find_last_not_of(" \t\r");
    // Trimming "\r" lets files with CRLF line ends work. A blank line is kept as "" for now so
    // that the line numbers still match.
    names.push_back(first == std::string::npos ? "" : name.substr(first, last - first + 1));
    start = end + 1;
  }
  while (!names.empty() && names.back().empty()) names.pop_back();
  // Trailing blank lines are gone, so an empty name here is a gap that would shift the names after
  // it to the wrong patches.
  for (std::size_t k = 0; k < names.size(); ++k) {
    refuse_nul_byte(path, static_cast<long>(k) + 1, names[k]);
    if (names[k].empty())
      throw_input_error(path, static_cast<long>(k) + 1,
                        "holds no site name: the file holds one name a line, in patch order");
  }
  if (names.size() != patches)
    throw_input_error(path, 0,
                      "holds " + counted(names.size(), "site name") +
                          ", but the patch table holds " + patches_text(patches) +
                          ": give the sites file of these data");
  return names;
}

std::vector<long> read_extinction_tally(const std::string& path, long replicates) {
  const std::vector<std::string> fields = single_line(path, "counts");
  std::vector<long> tally;
  for (const std::string& field : fields) {
    refuse_nul_byte(path, 1, field);
    errno = 0;
    char* end = nullptr;
    const long count = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str() || *end != '\0' || errno == ERANGE || count < 0)
      throw_input_error(path, 1,
                        "'" + field +
                            "' is not a count of replicates (a whole number, 0 or more): is this "
                            "the tally of VELQUORN_future_MPI (its -o)?");
    // Each accepted count is appended, so tally.size() + 1 is the year of the field at hand. The
    // number of years is taken as the line gives it.
    if (count > replicates)
      throw_input_error(path, 1,
                        "year " + std::to_string(tally.size() + 1) + " counts " +
                            std::to_string(count) + " extinct replicates, more than the " +
                            std::to_string(replicates) + " of -n: give -n as in the forecast run");
    tally.push_back(count);
  }
  return tally;
}

DoubleMatrix read_loss_table(const std::string& path, const ScenarioAxisOptions& rows,
                             const ScenarioAxisOptions& columns, LikelihoodScale scale) {
  // Copies, because the strings read_rectangle passes to the callback are gone once it returns.
  std::vector<std::string> fields;
  ScenarioValues read;
  DoubleMatrix table = read_rectangle(path, "VELQUORN_loss_MPI", "one value per source distance",
                                      [&](long line, const std::string& field, double) {
                                        fields.push_back(field);
                                        read.lines.push_back(line);
                                      });
  // The max turns a negative count into 0; cast directly, it would become a huge unsigned number.
  if (table.rows() != static_cast<std::size_t>(std::max(rows.count, 0)) ||
      table.columns() != static_cast<std::size_t>(std::max(columns.count, 0)))
    throw_input_error(path, 0,
                      "holds " + counted(table.rows(), "row") + " of " +
                          counted(table.columns(), "value") + ", but -" + rows.countOption + " " +
                          std::to_string(rows.count) + " and -" + columns.countOption + " " +
                          std::to_string(columns.count) + " give " + std::to_string(rows.count) +
                          " " + rows.name + " of " + std::to_string(columns.count) + " " +
                          columns.name + ": give -" + rows.countOption + " and -" +
                          columns.countOption + " as in the habitat-loss run");
  const std::size_t count = table.rows() * table.columns();
  read.values.assign(table.data(), table.data() + count);
  // Pointers are taken only after the last push_back, since a growing vector moves its strings.
  for (const std::string& field : fields) read.fields.push_back(&field);
  read_as_likelihoods(path, read, scale);
  // Written back because the values may have been turned from logarithms into relative
  // likelihoods.
  std::copy(read.values.begin(), read.values.end(), table.data());
  return table;
}

std::vector<double> read_dieoff_line(const std::string& path, const ScenarioAxisOptions& factors,
                                     LikelihoodScale scale) {
  const std::vector<std::string> fields = single_line(path, "likelihoods");
  ScenarioValues read;
  for (const std::string& field : fields) {
    read.values.push_back(real_field(path, 1, field));
    read.fields.push_back(&field);
    read.lines.push_back(1);
  }
  std::vector<double>& values = read.values;
  // Checked before the values are judged as likelihoods, so a wrong option is reported ahead of a
  // bad value.
  if (values.size() != static_cast<std::size_t>(std::max(factors.count, 0)))
    throw_input_error(path, 0,
                      "holds " + counted(values.size(), "value") + ", but -" + factors.countOption +
                          " " + std::to_string(factors.count) + " gives " +
                          std::to_string(factors.count) + " " + factors.name + ": give -" +
                          factors.countOption + " as in the die-off run");
  read_as_likelihoods(path, read, scale);
  return values;
}

std::vector<double> scenario_axis(const ScenarioAxisOptions& axis, bool logSpaced) {
  const std::string bounds =
      option_text(axis.lowOption, axis.low) + " and " + option_text(axis.highOption, axis.high);
  if (axis.count < 2)
    throw InputError(std::string("-") + axis.countOption + " " + std::to_string(axis.count) +
                     ": a plot needs at least 2 " + axis.name);
  // nan differs from itself and so passes the first test; isfinite is what refuses it. A low bound
  // above the high one is accepted.
  if (!(axis.low != axis.high) || !std::isfinite(axis.low) || !std::isfinite(axis.high))
    throw InputError(bounds + ": the " + axis.name + " need two different, finite bounds");
  if (logSpaced && !(axis.low > 0 && axis.high > 0))
    throw InputError(bounds + ": the " + axis.name +
                     " are spaced evenly in log10, so both bounds must be above 0");
  return logSpaced ? log_spaced_axis(axis.count, axis.low, axis.high)
                   : linear_axis(axis.count, axis.low, axis.high);
}

}  // namespace velquorn

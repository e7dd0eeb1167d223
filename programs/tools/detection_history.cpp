/*
 * Reads a detection-history table into a DetectionHistory and derives counts, a summary and
 * warnings from it. The text is first split into rows that keep their line numbers; the reader for
 * the chosen layout then checks the rows and passes their outcomes to a HistoryBuilder, which
 * fills in missing years and lays everything out by site, year and visit. Input that does not fit
 * is refused with the file's name and, where one is to blame, the line and column. The functions
 * at the end work from the finished history alone, in which an outcome is 1, 0, or -1 for a visit
 * not made.
 */
#include "detection_history.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "text_table.hpp"

namespace velquorn {

namespace {

// The line number counts from 1 and includes the blank lines that were skipped, so that a message
// points at the line an editor shows.
struct Row {
  long line = 0;
  std::vector<std::string> cells;
};

// The rows that hold something, in file order. read_table returns at least one, which lets the
// readers take rows.front() unchecked; they may also shorten rows in place.
struct Table {
  std::string file;
  char separator = ',';
  std::vector<Row> rows;
};

// Splits the file into rows, leaving out blank lines and lines of separators only. One separator
// serves the whole file.
Table read_table(const std::string& file) {
  const std::string text = read_text_file(file, " (CSV)");
  std::vector<std::pair<long, std::string>> lines;
  long number = 0;
  // Lines are numbered before any is skipped, so the numbers stay those of the file.
  for (std::string& line : table_lines(text)) lines.emplace_back(++number, std::move(line));
  Table table;
  table.file = file;
  for (const auto& [line, content] : lines) {
    if (trim_blanks(content).empty()) continue;
    // The separator is settled before the first row is kept. A comma wins over the others and a
    // semicolon over a tab: `site;y1.v1` is split at semicolons, and a later line with commas does
    // not change that.
    if (table.rows.empty() && content.find(',') == std::string::npos) {
      if (content.find(';') != std::string::npos)
        table.separator = ';';
      else if (content.find('\t') != std::string::npos)
        table.separator = '\t';
    }
    Row row{line, split_cells(file, line, content, table.separator, AfterClosingQuote::kAppended)};
    // A spreadsheet saves a row it once touched as separators only.
    if (std::all_of(row.cells.begin(), row.cells.end(),
                    [](const std::string& cell) { return cell.empty(); }))
      continue;
    table.rows.push_back(std::move(row));
  }
  if (table.rows.empty()) throw_input_error(file, 0, "holds no rows");
  return table;
}

// Only these spellings count as missing; `Na` or `n/a` is an error in a visit cell.
bool is_missing(const std::string& cell) { return cell.empty() || cell == "NA" || cell == "na"; }

// 1, 0, or -1 for NA and an empty cell; nullopt for anything else.
std::optional<int> outcome_of(const std::string& cell) {
  if (is_missing(cell)) return -1;
  if (cell == "1") return 1;
  if (cell == "0") return 0;
  return std::nullopt;
}

// The number that the whole cell spells, or nothing. Text after the number, values out of range,
// infinities and NaN are turned away, and so is a leading blank, which strtod alone would skip.
std::optional<double> number_of(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good cell.
  errno = 0;
  const double value = std::strtod(cell.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value) ||
      std::isspace(static_cast<unsigned char>(cell[0])))
    return std::nullopt;
  return value;
}

// A whole number with an optional minus sign: `-12` gives -12, while `-`, `+5` and `3.0` give
// nothing.
std::optional<long> whole_of(const std::string& cell) {
  // At most nine characters, so that the value fits a long even where that has 32 bits and strtol
  // cannot overflow.
  if (cell.empty() || cell.size() > 9) return std::nullopt;
  std::size_t k = cell[0] == '-' ? 1 : 0;
  if (k == cell.size()) return std::nullopt;
  for (std::size_t j = k; j < cell.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(cell[j]))) return std::nullopt;
  return std::strtol(cell.c_str(), nullptr, 10);
}

// "column 5 (y2.v1)" with the header's name when there is one.
struct Columns {
  // Empty when the table has no header; messages then give the column's number alone.
  std::vector<std::string> names;
  // Takes an index from 0 and prints a number from 1, as users count columns.
  std::string operator()(std::size_t column) const {
    std::string text = "column " + std::to_string(column + 1);
    if (column < names.size() && !names[column].empty()) text += " (" + names[column] + ")";
    return text;
  }
};

// The message quotes the cell, so `column` must be an index within the row; the readers call this
// after check_width has made sure of it.
[[noreturn]] void refuse_cell(const Table& table, const Row& row, const Columns& columns,
                              std::size_t column, const std::string& what) {
  throw_input_error(table.file, row.line,
                    columns(column) + ": '" + row.cells[column] + "' " + what);
}

// A row as long as the header; trailing empty cells that spreadsheets add are dropped.
void check_width(const Table& table, Row& row, std::size_t width) {
  while (row.cells.size() > width && row.cells.back().empty()) row.cells.pop_back();
  // A short row is refused rather than filled up. Once this has passed, the readers index the row
  // by any column of the first line.
  if (row.cells.size() != width)
    throw_input_error(table.file, row.line,
                      "has " + std::to_string(row.cells.size()) + " columns, not the " +
                          std::to_string(width) + " of the first line");
}

// A visit column's year and visit from names such as "y1.v2", "2015_3" or "Y2015V1": the first
// two runs of digits.
std::optional<std::pair<long, long>> year_and_visit(const std::string& name) {
  // The name must hold exactly two runs of digits. The loop goes on to a third only to turn such a
  // name away: `2015_3` gives year 2015 and visit 3, while `2015-06-01` gives nothing, as it could
  // be read in more than one way.
  std::vector<long> numbers;
  for (std::size_t k = 0; k < name.size() && numbers.size() < 3;) {
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    // Nine digits fit a 32-bit long; a longer run makes the whole name unreadable instead of
    // overflowing.
    if (end - k > 9) return std::nullopt;
    numbers.push_back(std::strtol(name.substr(k, end - k).c_str(), nullptr, 10));
    k = end;
  }
  if (numbers.size() != 2) return std::nullopt;
  return std::make_pair(numbers[0], numbers[1]);
}

// Coordinates of one site seen on one row; both or neither.
std::optional<Coordinates> coordinates_of(const Table& table, const Row& row,
                                          const Columns& columns, std::size_t xColumn,
                                          std::size_t yColumn) {
  const std::string& x = row.cells[xColumn];
  const std::string& y = row.cells[yColumn];
  // No coordinates at all is allowed here; the site then simply stays without them.
  if (is_missing(x) && is_missing(y)) return std::nullopt;
  // Both cells are checked before either is used, so that the message names the one at fault, x
  // first. The dereferences in the return rely on this loop.
  for (std::size_t column : {xColumn, yColumn}) {
    if (is_missing(row.cells[column]))
      throw_input_error(table.file, row.line,
                        columns(column) + ": is empty, but the other coordinate is given");
    if (!number_of(row.cells[column])) refuse_cell(table, row, columns, column, "is not a number");
  }
  return Coordinates{*number_of(x), *number_of(y)};
}

// The history from (site, year, visit) outcomes, years filled in between the first and last.
class HistoryBuilder {
 public:
  // The most lines, one a year, that the files may have. The years 1 to 10000 pass, as their
  // difference is 9999; 1 to 10001 do not.
  static constexpr long kMostYears = 10000;

  // The site's index, new sites in order of appearance.
  std::size_t site(const std::string& name) {
    // A name seen before gives back its old index. A new one gets the next index, and names_ and
    // coordinates_ grow together so that one index serves both.
    auto [it, added] = index_.emplace(name, names_.size());
    if (added) names_.push_back(name), coordinates_.emplace_back();
    return it->second;
  }
  std::size_t site_count() const { return names_.size(); }
  // The reference points into a vector that site() may enlarge, so it must not be kept across a
  // call that adds a site.
  std::optional<Coordinates>& coordinates(std::size_t site) { return coordinates_[site]; }
  // Takes outcomes 0 and 1 only by the readers' custom: they leave missing visits out. Recording
  // the visit under its year gives every site a place for it in that year. A second call for the
  // same key would replace the first, so the readers refuse duplicates beforehand.
  void add(std::size_t site, long year, long visit, int outcome) {
    cells_[{site, year, visit}] = outcome;
    visits_[year].insert(visit);
  }
  bool has(std::size_t site, long year, long visit) const {
    return cells_.count({site, year, visit}) > 0;
  }
  // The lookup alone creates an empty set for the year, so that a year with nothing but missing
  // cells still counts between the first and the last.
  void note_year(long year) { visits_[year]; }
  // Every year between the first and the last is a line of the files.
  void check_years(const std::string& file) const {
    if (visits_.empty()) return;
    // The map is ordered by year, so its two ends are the first and last year named.
    const long first = visits_.begin()->first, last = visits_.rbegin()->first;
    if (last - first >= kMostYears)
      throw_input_error(file, 0,
                        "names the years " + std::to_string(first) + " to " + std::to_string(last) +
                            ": more than " + std::to_string(kMostYears) +
                            " years (is a year or a visit column misnamed?)");
  }

  // Moves the names and coordinates out, so it can be called only on a builder that is given up,
  // as std::move(builder).build(...). check_years comes first, because the loop below makes an
  // entry for every year in the range.
  DetectionHistory build(bool hasCoordinateColumns, bool hadHeader) && {
    DetectionHistory h;
    h.sites = std::move(names_);
    h.hasCoordinateColumns = hasCoordinateColumns;
    h.coordinates = std::move(coordinates_);
    h.hadHeader = hadHeader;
    if (!visits_.empty())
      for (long year = visits_.begin()->first; year <= visits_.rbegin()->first; ++year) {
        h.years.push_back(year);
        // A plain lookup with find, as operator[] would add the missing years to the map while it
        // is being walked.
        auto it = visits_.find(year);
        h.visitLabels.emplace_back();
        // The set gives the visit labels in ascending order, whatever the order of columns or
        // rows. A year filled in between others keeps an empty list.
        if (it != visits_.end()) h.visitLabels.back().assign(it->second.begin(), it->second.end());
      }
    h.outcomes.assign(h.sites.size(), {});
    for (std::size_t s = 0; s < h.sites.size(); ++s)
      for (std::size_t t = 0; t < h.years.size(); ++t) {
        h.outcomes[s].emplace_back();
        // Each site gets one outcome for each label of the year, so outcomes[s][t][k] belongs to
        // visitLabels[t][k]. A visit that some other site had and this one did not becomes -1.
        for (long visit : h.visitLabels[t]) {
          auto it = cells_.find({s, h.years[t], visit});
          h.outcomes[s][t].push_back(it == cells_.end() ? -1 : it->second);
        }
      }
    return h;
  }

 private:
  // From a site's name to its index in names_ and coordinates_.
  std::map<std::string, std::size_t> index_;
  std::vector<std::string> names_;
  std::vector<std::optional<Coordinates>> coordinates_;
  // Outcomes keyed by site index, year and visit; a key that is absent means that the visit was
  // not made.
  std::map<std::tuple<std::size_t, long, long>, int> cells_;
  // The visits made at any site, by year. Its first and last keys fix the range of years that
  // build() writes out.
  std::map<long, std::set<long>> visits_;
};

// Tells visit columns, whose names must carry numbers, from columns that describe a site, such as
// habitat.
bool has_digit(const std::string& name) {
  return std::any_of(name.begin(), name.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
}

// A site's value on two rows: the same text, or the same number written two ways (10 and 10.0).
bool same_value(const std::string& one, const std::string& other) {
  // The text is compared first, so that values which are not numbers, NA and empty cells among
  // them, match only themselves.
  if (one == other) return true;
  const auto a = number_of(one), b = number_of(other);
  return a && b && *a == *b;
}

std::string site_name(const Table& table, const Row& row, const Columns& columns,
                      std::size_t column) {
  if (row.cells[column].empty())
    throw_input_error(table.file, row.line, columns(column) + ": the site has no name");
  return row.cells[column];
}

// The width of the header once the empty cells that a spreadsheet writes past the last column are
// dropped: those whose column is empty on every row.
std::size_t named_width(const Table& table) {
  // With the header `site,y1.v1,,` and rows such as `A,1,,` the width is 2. One filled cell in a
  // blank-headed column stops the trimming there, so that its data are not dropped unnoticed.
  const Row& first = table.rows.front();
  std::size_t width = first.cells.size();
  // Stops at 1, so the site's column is kept even when everything else is empty.
  while (width > 1 && first.cells[width - 1].empty() &&
         std::all_of(table.rows.begin() + 1, table.rows.end(), [&](const Row& row) {
           // A row too short to reach this column has nothing in it and counts as empty.
           return row.cells.size() < width || row.cells[width - 1].empty();
         }))
    --width;
  return width;
}

// The first cell after the site's that only a data row holds (0, 1, NA or empty), if any.
std::optional<std::size_t> outcome_column(const Row& row, std::size_t width) {
  // Starts at 1, as a site may itself be named 0 or 1.
  for (std::size_t k = 1; k < width; ++k)
    if (outcome_of(row.cells[k])) return k;
  return std::nullopt;
}

// The year and visit that --visits-per-year gives each visit column, checked against the header's
// names: where names give a year and a visit, they may count from elsewhere (2015, or visit 0)
// but must group and order the columns as the option does; the years and visits are then the
// names' own.
std::vector<std::pair<long, long>> slots_by_count(const Table& table, const Columns& columns,
                                                  const std::vector<std::size_t>& visitColumns,
                                                  int visitsPerYear) {
  const Row& first = table.rows.front();
  const std::size_t perYear = static_cast<std::size_t>(visitsPerYear);
  // An uneven count would leave the last year with fewer columns than J and hide a missing or
  // extra column.
  if (visitColumns.size() % perYear != 0)
    throw_input_error(table.file, first.line,
                      "has " + std::to_string(visitColumns.size()) +
                          " visit columns, not a multiple of --visits-per-year " +
                          std::to_string(perYear));
  std::vector<std::pair<long, long>> slots;
  // With J = 3 the fifth visit column has k = 4 and so falls to year 4 / 3 + 1 = 2 and visit 4 % 3
  // + 1 = 2.
  for (std::size_t k = 0; k < visitColumns.size(); ++k)
    slots.emplace_back(static_cast<long>(k / perYear + 1), static_cast<long>(k % perYear + 1));
  // Without a header there are no names to compare, and the years simply count from 1.
  if (columns.names.empty()) return slots;

  auto slot_text = [](const std::pair<long, long>& slot) {
    return "year " + std::to_string(slot.first) + ", visit " + std::to_string(slot.second);
  };
  // Comparing each named column with the one named before it finds any column that no single
  // shift of the option's years and visits would give its name.
  std::optional<std::size_t> previous;
  std::pair<long, long> previousName;
  for (std::size_t k = 0; k < visitColumns.size(); ++k) {
    const auto name = year_and_visit(columns.names[visitColumns[k]]);
    // A column whose name gives no year and visit is passed over; the next named one is compared
    // across it.
    if (!name) continue;
    if (previous) {
      const std::size_t j = *previous;
      // Differences are compared, not the values. With J = 2, the names y2015.v1, y2015.v2,
      // y2016.v1 step by (0, 1) and (1, -1), just as the slots (1, 1), (1, 2), (2, 1) do, so they
      // pass.
      if (name->first - previousName.first != slots[k].first - slots[j].first ||
          name->second - previousName.second != slots[k].second - slots[j].second)
        throw_input_error(table.file, first.line,
                          "--visits-per-year " + std::to_string(perYear) + " makes " +
                              columns(visitColumns[j]) + " " + slot_text(slots[j]) + " and " +
                              columns(visitColumns[k]) + " " + slot_text(slots[k]) +
                              ", but their names say " + slot_text(previousName) + " and " +
                              slot_text(*name) +
                              ": leave out --visits-per-year to take each visit's year and visit "
                              "from its column's name, or rename the columns");
    }
    previous = k, previousName = *name;
  }
  // The loop has shown that all named columns differ from their slots by the same shift, so the
  // last one can stand for all. If it is named 2016, visit 1 and has slot (2, 1), the shifts are
  // 2014 and 0, and year 1 becomes 2015; columns without a usable name move along.
  if (previous) {
    const long yearShift = previousName.first - slots[*previous].first;
    const long visitShift = previousName.second - slots[*previous].second;
    for (auto& slot : slots) slot.first += yearShift, slot.second += visitShift;
  }
  return slots;
}

DetectionHistory read_wide(Table& table, const HistoryOptions& options) {
  // A header names every visit column. A first line with a visit cell that is 0, 1, NA or empty
  // is data, so that a first site whose first visit is written "-" or "?" is refused with its cell
  // rather than taken for a header and lost.
  Row& first = table.rows.front();
  // Taken before the header is judged, as the blank cells past the last column would otherwise
  // look like missing visits and turn a header into data.
  const std::size_t namedWidth = named_width(table);
  const bool header = namedWidth > 1 && !outcome_column(first, namedWidth);
  Columns columns;
  // Column 0 is the site's, so 0 can mean that there is no such column.
  std::size_t xColumn = 0, yColumn = 0;
  std::vector<std::size_t> visitColumns;
  SiteColumns kept;
  if (header) {
    kept.headerLine = first.line;
    // From here on the first row's length is the width of the table, to which check_width holds
    // the other rows.
    first.cells.resize(namedWidth);
    columns.names = first.cells;
    for (std::size_t k = 1; k < columns.names.size(); ++k) {
      // Upper and lower case are the same for the names with a meaning, while the names kept for
      // the patches file and for messages stay as written.
      const std::string name = lowercase(columns.names[k]);
      if (name == "x" && xColumn == 0)
        xColumn = k;
      else if (name == "y" && yColumn == 0)
        yColumn = k;
      else if (name == "year" || name == "visit" || name == "detected")
        throw_input_error(table.file, first.line,
                          columns(k) + ": a column of the long layout (give --layout long)");
      else if (options.keepSiteColumns && !has_digit(name))
        kept.columns.push_back(k), kept.names.push_back(columns.names[k]);
      else
        visitColumns.push_back(k);
    }
    // One coordinate without the other places no site, so this is refused before any row is read.
    if ((xColumn == 0) != (yColumn == 0))
      throw_input_error(table.file, first.line,
                        std::string("has a column named ") + (xColumn ? "x" : "y") +
                            " but none named " + (xColumn ? "y" : "x"));
  } else {
    // Refused here, with the cell that made the line data, as a header was perhaps meant.
    const std::size_t mark = outcome_column(first, first.cells.size()).value_or(0);
    // Names the cell that made the line count as data. On a line with the site's cell alone `mark`
    // is 0, the loop below has nothing to check, and the test for visit columns refuses the table.
    const std::string why =
        columns(mark) +
        (first.cells[mark].empty() ? " is empty" : " holds '" + first.cells[mark] + "'");
    for (std::size_t k = 1; k < first.cells.size(); ++k) {
      if (!outcome_of(first.cells[k]))
        throw_input_error(table.file, first.line,
                          columns(k) + ": '" + first.cells[k] +
                              "' is not 0, 1, NA or empty (the first line is data, not a header, "
                              "as " +
                              why + ")");
      visitColumns.push_back(k);
    }
  }
  if (visitColumns.empty())
    throw_input_error(table.file, first.line, "has no visit columns after the site column");

  // The year and visit of each visit column.
  std::vector<std::pair<long, long>> slots;
  // The count takes precedence over the names, which then serve as a check and to say which year
  // is the first.
  if (options.visitsPerYear > 0) {
    slots = slots_by_count(table, columns, visitColumns, options.visitsPerYear);
  } else {
    if (!header)
      throw_input_error(table.file, 0,
                        "has no header line to tell each visit's year: give --visits-per-year J "
                        "or name the visit columns like y1.v1, y1.v2, y2.v1");
    // Two columns for the same year and visit would write to one outcome, the later hiding the
    // earlier, so the second is refused.
    std::map<std::pair<long, long>, std::size_t> seen;
    for (std::size_t column : visitColumns) {
      auto slot = year_and_visit(columns.names[column]);
      if (!slot)
        throw_input_error(table.file, first.line,
                          columns(column) +
                              ": cannot tell the year and visit from the name: name the visit "
                              "columns like y1.v1, y1.v2, y2.v1, or give --visits-per-year J");
      auto [it, added] = seen.emplace(*slot, column);
      if (!added)
        throw_input_error(table.file, first.line,
                          columns(column) + ": the same year and visit as " + columns(it->second));
      // Slots are added in the order of visitColumns, so slots[k] belongs to visitColumns[k] in
      // both branches.
      slots.push_back(*slot);
    }
  }

  HistoryBuilder builder;
  // The header's years count even if all their cells are missing, so that a year in which nobody
  // went out still gets its line.
  for (const auto& slot : slots) builder.note_year(slot.first);
  std::map<std::string, long> siteLines;
  const std::size_t width = first.cells.size();
  // Without a header the first row is a site like the others.
  for (std::size_t r = header ? 1 : 0; r < table.rows.size(); ++r) {
    Row& row = table.rows[r];
    check_width(table, row, width);
    const std::string name = site_name(table, row, columns, 0);
    // A wide table has one row per site, so a repeated name is refused with both lines named
    // rather than merged.
    auto [it, added] = siteLines.emplace(name, row.line);
    if (!added)
      throw_input_error(
          table.file, row.line,
          "column 1: site '" + name + "' is already on line " + std::to_string(it->second));
    const std::size_t site = builder.site(name);
    // Every row here is a new site, so lines and values grow in step with the builder's site
    // indices.
    kept.lines.push_back(row.line);
    kept.values.emplace_back();
    for (std::size_t column : kept.columns) kept.values.back().push_back(row.cells[column]);
    if (xColumn) builder.coordinates(site) = coordinates_of(table, row, columns, xColumn, yColumn);
    for (std::size_t k = 0; k < visitColumns.size(); ++k) {
      auto outcome = outcome_of(row.cells[visitColumns[k]]);
      if (!outcome) refuse_cell(table, row, columns, visitColumns[k], "is not 0, 1, NA or empty");
      // Missing cells are not added. A visit column that is missing at every site thus gets no
      // label, though its year is kept.
      if (*outcome >= 0) builder.add(site, slots[k].first, slots[k].second, *outcome);
    }
  }
  // A header with no rows under it ends here.
  if (builder.site_count() == 0) throw_input_error(table.file, 0, "holds no site rows");
  // Must come before build: a column misread as year 20150601 beside year 1 would otherwise make
  // millions of empty years.
  builder.check_years(table.file);
  kept.xColumn = xColumn, kept.yColumn = yColumn;
  DetectionHistory history = std::move(builder).build(xColumn != 0, header);
  history.siteColumns = std::move(kept);
  return history;
}

// Reads one visit per row. A site's rows may be scattered through the table, so its coordinates
// and kept columns are gathered from all of them and must agree.
DetectionHistory read_long(Table& table, bool keepSiteColumns) {
  Row& first = table.rows.front();
  // A data row has a year in the second cell, so anything that is not a whole number there, an
  // empty cell included, makes the line a header.
  const bool header = first.cells.size() > 1 && !whole_of(first.cells[1]).has_value();
  // Only a header is trimmed; without one, the first row's own length tells whether coordinates
  // are given.
  if (header) first.cells.resize(named_width(table));
  Columns columns;
  // site, year, visit, detected, x, y
  std::size_t at[6] = {0, 1, 2, 3, 4, 5};
  bool hasCoordinates = false;
  SiteColumns kept;
  // In the same order as `at`, whose entry n is the column of kNames[n].
  static const char* const kNames[6] = {"site", "year", "visit", "detected", "x", "y"};
  if (header) {
    columns.names = first.cells;
    bool found[6] = {};
    // The first column with a name is the one used. A second of the same name is no special column
    // and is left to the site columns, if those are kept.
    for (std::size_t k = 0; k < columns.names.size(); ++k)
      for (std::size_t n = 0; n < 6; ++n)
        if (lowercase(columns.names[k]) == kNames[n] && !found[n]) found[n] = true, at[n] = k;
    std::string missing;
    // Only the first four names are required; x and y are checked as a pair below.
    for (std::size_t n = 0; n < 4; ++n)
      if (!found[n]) missing += std::string(missing.empty() ? "" : ", ") + kNames[n];
    if (!missing.empty())
      throw_input_error(table.file, first.line,
                        "has no column named " + missing +
                            " (the long layout needs site, year, visit and detected)");
    if (found[4] != found[5])
      throw_input_error(table.file, first.line,
                        std::string("has a column named ") + (found[4] ? "x" : "y") +
                            " but none named " + (found[4] ? "y" : "x"));
    hasCoordinates = found[4];
    if (keepSiteColumns) {
      kept.headerLine = first.line;
      // Without coordinates at[4] and at[5] still hold their starting values 4 and 5, so the
      // search stops after four entries; otherwise real columns at those positions would be lost.
      for (std::size_t k = 0; k < columns.names.size(); ++k)
        if (std::find(at, at + (hasCoordinates ? 6 : 4), k) == at + (hasCoordinates ? 6 : 4))
          kept.columns.push_back(k), kept.names.push_back(columns.names[k]);
    }
  } else {
    if (first.cells.size() != 4 && first.cells.size() != 6)
      throw_input_error(table.file, first.line,
                        "has " + std::to_string(first.cells.size()) +
                            " columns: without a header line the long layout has site, year, "
                            "visit and detected, and optionally x and y");
    hasCoordinates = first.cells.size() == 6;
  }

  HistoryBuilder builder;
  // The line of each site, year and visit, kept for missing outcomes too: two rows for one visit
  // are refused even if one of them says NA.
  std::map<std::tuple<std::size_t, long, long>, long> visitLines;
  const std::size_t width = first.cells.size();
  for (std::size_t r = header ? 1 : 0; r < table.rows.size(); ++r) {
    Row& row = table.rows[r];
    check_width(table, row, width);
    const std::size_t site = builder.site(site_name(table, row, columns, at[0]));
    // True just for a site's first row. The third new site gets index 2 while values holds two
    // entries, and adding its own restores the balance.
    if (site == kept.values.size()) {
      kept.lines.push_back(row.line);
      kept.values.emplace_back();
      for (std::size_t column : kept.columns) kept.values.back().push_back(row.cells[column]);
    } else {
      // Later rows must repeat the value of the first, because the patches file has one line per
      // site.
      for (std::size_t k = 0; k < kept.columns.size(); ++k)
        if (!same_value(row.cells[kept.columns[k]], kept.values[site][k]))
          throw_input_error(table.file, row.line,
                            columns(kept.columns[k]) + ": site '" + row.cells[at[0]] + "' has '" +
                                row.cells[kept.columns[k]] + "' here but '" + kept.values[site][k] +
                                "' on line " + std::to_string(kept.lines[site]));
    }
    auto year = whole_of(row.cells[at[1]]);
    if (!year) refuse_cell(table, row, columns, at[1], "is not a whole number");
    auto visit = whole_of(row.cells[at[2]]);
    if (!visit) refuse_cell(table, row, columns, at[2], "is not a whole number");
    auto outcome = outcome_of(row.cells[at[3]]);
    if (!outcome) refuse_cell(table, row, columns, at[3], "is not 0, 1, NA or empty");
    auto [it, added] = visitLines.emplace(std::make_tuple(site, *year, *visit), row.line);
    if (!added)
      throw_input_error(table.file, row.line,
                        "site '" + row.cells[at[0]] + "', year " + std::to_string(*year) +
                            ", visit " + std::to_string(*visit) + " is already on line " +
                            std::to_string(it->second));
    // A row with a missing outcome still names its year, which may widen the range of years.
    builder.note_year(*year);
    if (*outcome >= 0) builder.add(site, *year, *visit, *outcome);
    if (!hasCoordinates) continue;
    // Coordinates may stand on any of a site's rows and be blank on the others. They are compared
    // as numbers, so 10 and 10.0 agree.
    auto here = coordinates_of(table, row, columns, at[4], at[5]);
    // Taken after this row's call of site(), and dropped before the next row can add a site and
    // move the vector.
    std::optional<Coordinates>& known = builder.coordinates(site);
    if (here && known && (here->x != known->x || here->y != known->y))
      throw_input_error(
          table.file, row.line,
          "site '" + row.cells[at[0]] + "' has other coordinates than on an earlier line");
    if (here) known = here;
  }
  if (builder.site_count() == 0) throw_input_error(table.file, 0, "holds no visit rows");
  builder.check_years(table.file);
  // Where there are no coordinates the last two are only the starting values; the patches file
  // uses them only when coordinates_complete holds.
  kept.siteColumn = at[0], kept.xColumn = at[4], kept.yColumn = at[5];
  DetectionHistory history = std::move(builder).build(hasCoordinates, header);
  history.siteColumns = std::move(kept);
  return history;
}

// 3 of 8 gives 0.375. A dash stands for a share of nothing, which also avoids dividing by zero.
std::string share_text(int part, int whole) {
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(part) / whole);
  return text;
}

std::string sites_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " site" : " sites");
}

std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Up to eight names are listed in full. With nine, the first eight are followed by the total,
    // so that a long table does not flood the message.
    if (k == 8) return text + ", ... (" + std::to_string(names.size()) + " in all)";
    text += (k ? ", '" : "'") + names[k] + "'";
  }
  return text;
}

// Sites seen in a year, then surveyed without a detection, then seen again: the data hold the
// turnover (or imperfect detection) that the model explains by e, c and the detection probability.
std::vector<std::string> turnover_sites(const DetectionHistory& h, const IntMatrix& detections,
                                        const IntMatrix& visits) {
  // Walks each site's years in order through the stages. Detections of 1, no visit, 0, 2 pass
  // through stages 1, 1, 2 and 3, so the site is listed.
  std::vector<std::string> sites;
  for (std::size_t s = 0; s < h.sites.size(); ++s) {
    int stage = 0;  // 0 not yet seen, 1 seen, 2 then missed while surveyed
    for (std::size_t t = 0; t < h.years.size() && stage < 3; ++t) {
      // A year without a visit says nothing about the site and leaves the stage as it was.
      if (visits[t][s] == 0) continue;
      const bool seen = detections[t][s] > 0;
      if (stage == 0 && seen)
        stage = 1;
      else if (stage == 1 && !seen)
        stage = 2;
      else if (stage == 2 && seen)
        stage = 3;
    }
    if (stage == 3) sites.push_back(h.sites[s]);
  }
  return sites;
}

}  // namespace

DetectionHistory read_detection_history(const std::string& file, const HistoryOptions& options) {
  // Not const, as the readers trim the header and the rows in place.
  Table table = read_table(file);
  return options.layout == HistoryLayout::kWide ? read_wide(table, options)
                                                : read_long(table, options.keepSiteColumns);
}

// One row per year and one column per site, the order of the files written, while outcomes has the
// site first. Outcomes 1, 0, -1 in one year count as one detection here and as two visits in
// visit_counts.
IntMatrix detection_counts(const DetectionHistory& h) {
  IntMatrix counts(h.years.size(), h.sites.size(), 0);
  for (std::size_t s = 0; s < h.sites.size(); ++s)
    for (std::size_t t = 0; t < h.years.size(); ++t)
      for (int outcome : h.outcomes[s][t]) counts[t][s] += outcome == 1 ? 1 : 0;
  return counts;
}

// Shares its shape with detection_counts, and each count here is at least the one there, since a
// detection is also a visit.
IntMatrix visit_counts(const DetectionHistory& h) {
  IntMatrix counts(h.years.size(), h.sites.size(), 0);
  for (std::size_t s = 0; s < h.sites.size(); ++s)
    for (std::size_t t = 0; t < h.years.size(); ++t)
      for (int outcome : h.outcomes[s][t]) counts[t][s] += outcome >= 0 ? 1 : 0;
  return counts;
}

// One site without coordinates is enough to make this false, even if it was never visited, as the
// coordinates file needs a line for every patch.
bool coordinates_complete(const DetectionHistory& h) {
  return h.hasCoordinateColumns &&
         std::all_of(h.coordinates.begin(), h.coordinates.end(),
                     [](const std::optional<Coordinates>& c) { return c.has_value(); });
}

// Needs at least one year for front() and back(). Both readers see to that: the wide one notes the
// year of every visit column, the long one that of every row.
std::vector<std::string> history_summary(const DetectionHistory& h) {
  const IntMatrix detections = detection_counts(h);
  const IntMatrix visits = visit_counts(h);
  std::vector<std::string> lines;
  char text[256];
  std::snprintf(text, sizeof text, "Sites: %zu; years: %zu, from %ld to %ld", h.sites.size(),
                h.years.size(), h.years.front(), h.years.back());
  lines.push_back(text);
  lines.push_back(
      "year  visits  sites surveyed  sites detected  naive occupancy  "
      "detections/visits by visit");
  // Totals over all years, limited to the site-years with a detection.
  int seenVisits = 0, seenDetections = 0;
  for (std::size_t t = 0; t < h.years.size(); ++t) {
    int made = 0, surveyed = 0, detected = 0;
    for (std::size_t s = 0; s < h.sites.size(); ++s) {
      made += visits[t][s];
      surveyed += visits[t][s] > 0 ? 1 : 0;
      detected += detections[t][s] > 0 ? 1 : 0;
      // A site-year with 1 detection in 3 visits adds 1 and 3; one with none in 3 visits adds
      // nothing, so the share is 1/3 and not 1/6.
      if (detections[t][s] > 0) seenVisits += visits[t][s], seenDetections += detections[t][s];
    }
    std::string byVisit;
    for (std::size_t k = 0; k < h.visitLabels[t].size(); ++k) {
      int visitDetections = 0, visitsMade = 0;
      for (std::size_t s = 0; s < h.sites.size(); ++s) {
        // The visits made at this label are counted site by site, as some sites may have missed
        // it: 2/5 means two detections in five visits.
        visitsMade += h.outcomes[s][t][k] >= 0 ? 1 : 0;
        visitDetections += h.outcomes[s][t][k] == 1 ? 1 : 0;
      }
      byVisit +=
          (k ? " " : "") + std::to_string(visitDetections) + "/" + std::to_string(visitsMade);
    }
    std::snprintf(text, sizeof text, "%-4ld  %6d  %14d  %14d  %15s  %s", h.years[t], made, surveyed,
                  detected, share_text(detected, surveyed).c_str(),
                  byVisit.empty() ? "-" : byVisit.c_str());
    lines.push_back(text);
  }
  lines.push_back(
      "Detections per visit in the site-years with a detection: " + std::to_string(seenDetections) +
      "/" + std::to_string(seenVisits) + " = " + share_text(seenDetections, seenVisits) +
      " (above the detection probability, as each of those had one)");
  // No figure of the detection probability from these counts alone: one that takes the
  // site-years with a detection as binomial comes out far too low where the visits stopped at the
  // first detection, which the table cannot show. The fit's likelihood does not depend on why the
  // visits stopped.
  lines.push_back(
      "Detection probability: VELQUORN_fit estimates it, with e and c, from the files written "
      "here");

  std::vector<std::string> neverDetected;
  for (std::size_t s = 0; s < h.sites.size(); ++s) {
    bool surveyed = false, detected = false;
    for (std::size_t t = 0; t < h.years.size(); ++t)
      surveyed |= visits[t][s] > 0, detected |= detections[t][s] > 0;
    // A site without any visit is left out here, as history_warnings names it instead.
    if (surveyed && !detected) neverDetected.push_back(h.sites[s]);
  }
  lines.push_back("Sites surveyed but never detected: " + std::to_string(neverDetected.size()) +
                  (neverDetected.empty() ? "" : " (" + name_list(neverDetected) + ")"));
  const std::vector<std::string> turnover = turnover_sites(h, detections, visits);
  lines.push_back("Sites seen, then not seen while surveyed, then seen again: " +
                  std::to_string(turnover.size()) +
                  (turnover.empty() ? "" : " (" + name_list(turnover) + ")"));
  return lines;
}

// Gathers the warnings without stopping the run: first those on sites, then on years in order,
// then on coordinates.
std::vector<std::string> history_warnings(const DetectionHistory& h) {
  const IntMatrix detections = detection_counts(h);
  const IntMatrix visits = visit_counts(h);
  std::vector<std::string> warnings;
  std::vector<std::string> unsurveyed, withoutCoordinates;
  for (std::size_t s = 0; s < h.sites.size(); ++s) {
    int made = 0;
    for (std::size_t t = 0; t < h.years.size(); ++t) made += visits[t][s];
    if (made == 0) unsurveyed.push_back(h.sites[s]);
    // Only visited sites are collected here; a site never visited is already named in the other
    // list.
    if (h.hasCoordinateColumns && !h.coordinates[s] && made > 0)
      withoutCoordinates.push_back(h.sites[s]);
  }
  if (!unsurveyed.empty())
    warnings.push_back(sites_text(unsurveyed.size()) + " never visited (" + name_list(unsurveyed) +
                       "): such a patch enters the model with its state never observed; keep it "
                       "only if it is habitat that the others are colonised from");
  for (std::size_t t = 0; t < h.years.size(); ++t) {
    int made = 0, detected = 0;
    for (std::size_t s = 0; s < h.sites.size(); ++s)
      made += visits[t][s], detected += detections[t][s];
    // Tested first, because a year without visits has no detections either and would otherwise get
    // the wrong message.
    if (made == 0)
      warnings.push_back("year " + std::to_string(h.years[t]) +
                         " has no visit: it enters the files as a year in which no patch was "
                         "surveyed");
    else if (detected == 0)
      warnings.push_back("year " + std::to_string(h.years[t]) +
                         " has visits but no detection: had no patch been occupied, none could "
                         "be colonised again from within the patches; check that visits not "
                         "made are NA or empty rather than 0");
  }
  // At most one of these two is given. If no visited site lacks coordinates and the set is still
  // incomplete, the gap must be at a site never visited.
  if (!withoutCoordinates.empty())
    warnings.push_back(sites_text(withoutCoordinates.size()) + " with visits but no coordinates (" +
                       name_list(withoutCoordinates) + "): no coordinates file is written");
  else if (h.hasCoordinateColumns && !coordinates_complete(h))
    warnings.push_back("a site never visited has no coordinates: no coordinates file is written");
  return warnings;
}

}  // namespace velquorn

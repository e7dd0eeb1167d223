/*
 * Turns a comma-separated table of sites into parallel per-site vectors and lines them up with a
 * separate list of site names. read_patches_file splits the text into numbered lines for
 * patches_from_lines, which checks the header, then the rows, then settles the type of the extra
 * columns. in_patch_order takes that result with the names from read_sites_file and builds a
 * reordered copy, relying on neither list repeating a name. Bad input leaves through
 * throw_input_error, and the code after such a call counts on it not returning.
 */
#include "patches_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "errors.hpp"
#include "text_table.hpp"

namespace velquorn {

namespace {

std::optional<double> finite_number(const std::string& cell) {
  // strtod skips leading whitespace by itself, so " 5" would pass without this test.
  if (cell.empty() || std::isspace(static_cast<unsigned char>(cell[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(cell.c_str(), &end);
  // The whole cell must be consumed, so "12m" fails. ERANGE catches overflow such as 1e999, and
  // isfinite catches the words "inf" and "nan", which strtod accepts.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The match is exact: "na" or "N/A" counts as a value and turns an otherwise numeric column into
// text.
bool missing_cell(const std::string& cell) { return cell.empty() || cell == "NA"; }

Patches patches_from_lines(const std::string& file, const std::vector<TableLine>& lines,
                           const std::vector<std::size_t>& columns) {
  // Line number 0 goes with complaints about the file as a whole.
  if (lines.empty()) throw_input_error(file, 0, "is empty: it needs a header line naming site");
  const TableLine& header = lines.front();
  const std::vector<std::string>& names = header.cells;
  auto column_number = [&](std::size_t k) {
    // With columns = {0, 3}, cell 1 is reported as column 4; without columns it is column 2.
    return std::to_string((columns.empty() ? k : columns[k]) + 1);
  };
  auto column_text = [&](std::size_t k) {
    return "column " + column_number(k) + " (" + names[k] + ")";
  };
  std::map<std::string, std::size_t> byName;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].empty())
      throw_input_error(file, header.line, "column " + column_number(k) + " has no name");
    // Keys are lowercased, so "Site" is found as site, and "Area" beside "area" is a duplicate. A
    // failed emplace leaves the earlier entry in place, which gives the message its column number.
    auto [it, added] = byName.emplace(lowercase(names[k]), k);
    if (!added)
      throw_input_error(file, header.line,
                        column_text(k) + ": the same name as column " + column_number(it->second));
  }
  auto column_of = [&](const char* name) -> std::optional<std::size_t> {
    auto it = byName.find(name);
    if (it == byName.end()) return std::nullopt;
    return it->second;
  };
  const auto siteColumn = column_of("site");
  if (!siteColumn) throw_input_error(file, header.line, "has no column named site");
  const auto xColumn = column_of("x"), yColumn = column_of("y"), areaColumn = column_of("area");
  if (xColumn.has_value() != yColumn.has_value())
    throw_input_error(file, header.line,
                      std::string("has a column named ") + (xColumn ? "x" : "y") +
                          " but none named " + (xColumn ? "y" : "x"));
  if (lines.size() == 1) throw_input_error(file, 0, "holds no site rows");

  Patches p;
  p.hasCoordinates = xColumn.has_value();
  p.hasAreas = areaColumn.has_value();
  std::map<std::string, long> siteLines;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const TableLine& row = lines[r];
    // Must come before any cell is read: the column indexes below come from the header and would
    // run past the end of a shorter row.
    if (row.cells.size() != names.size())
      throw_input_error(file, row.line,
                        "has " + std::to_string(row.cells.size()) +
                            (row.cells.size() == 1 ? " field" : " fields") + ", not the " +
                            std::to_string(names.size()) + " of the header");
    const std::string& site = row.cells[*siteColumn];
    if (site.empty())
      throw_input_error(file, row.line, column_text(*siteColumn) + ": the site has no name");
    // Unlike column names, site names keep their case, so "A1" and "a1" are two sites.
    auto [it, added] = siteLines.emplace(site, row.line);
    if (!added)
      throw_input_error(file, row.line,
                        "site " + site + " is already on line " + std::to_string(it->second));
    p.sites.push_back(site);
    p.lines.push_back(row.line);
    if (xColumn)
      for (std::size_t column : {*xColumn, *yColumn}) {
        const auto value = finite_number(row.cells[column]);
        if (!value)
          throw_input_error(file, row.line,
                            column_text(column) + ": '" + row.cells[column] + "' is not a number");
        (column == *xColumn ? p.x : p.y).push_back(*value);
      }
    if (areaColumn) {
      const auto value = finite_number(row.cells[*areaColumn]);
      // Testing !value first keeps an unparsed cell from being dereferenced.
      if (!value || *value <= 0.0)
        throw_input_error(file, row.line,
                          column_text(*areaColumn) + ": '" + row.cells[*areaColumn] +
                              "' is not a number above 0");
      p.areas.push_back(*value);
    }
  }

  for (std::size_t k = 0; k < names.size(); ++k) {
    // An absent optional column compares unequal to any k, so without x, y or area nothing extra
    // is skipped.
    if (k == *siteColumn || k == xColumn || k == yColumn || k == areaColumn) continue;
    Covariate c;
    c.name = names[k];
    // A column of numbers with an empty or NA cell is a number left out, not a level of text.
    bool numeric = true;
    // One cell that is neither missing nor a number makes the whole column text: 1, NA, x gives
    // the levels "1" and "x". A column with nothing but missing cells stays numeric, filled with
    // NaN.
    for (std::size_t r = 1; r < lines.size() && numeric; ++r) {
      const std::string& cell = lines[r].cells[k];
      numeric = missing_cell(cell) || finite_number(cell).has_value();
    }
    for (std::size_t r = 1; r < lines.size(); ++r)
      c.missing.push_back(missing_cell(lines[r].cells[k]) ? 1 : 0);
    if (numeric) {
      for (std::size_t r = 1; r < lines.size(); ++r)
        c.values.push_back(c.missing[r - 1] ? std::nan("") : *finite_number(lines[r].cells[k]));
    } else {
      c.kind = CovariateKind::kText;
      // Cells wet, NA, dry, wet give levels {wet, dry}, levelOfPatch {0, 0, 1, 0} and missing {0,
      // 1, 0, 0}. Index 0 can thus mean wet or no value, so missing has to be consulted first.
      std::map<std::string, std::size_t> levelIndex;
      for (std::size_t r = 1; r < lines.size(); ++r) {
        const std::string& cell = lines[r].cells[k];
        if (c.missing[r - 1]) {
          // The placeholder keeps levelOfPatch aligned with the rows.
          c.levelOfPatch.push_back(0);
          continue;
        }
        // levels.size() is the position the cell will take if it is new, so the push must follow
        // at once to keep map and vector in step.
        auto [it, added] = levelIndex.emplace(cell, c.levels.size());
        if (added) c.levels.push_back(cell);
        c.levelOfPatch.push_back(it->second);
      }
    }
    p.covariates.push_back(std::move(c));
  }
  return p;
}

Patches read_patches_file(const std::string& path) {
  const std::vector<std::string> text = table_lines(read_text_file(path));
  // Blank lines after the last row are what editors and spreadsheets leave; one between rows is
  // a row lost.
  std::size_t used = text.size();
  while (used > 0 && trim_blanks(text[used - 1]).empty()) --used;
  std::vector<TableLine> lines;
  for (std::size_t k = 0; k < used; ++k) {
    // Blank lines are refused rather than skipped, so index plus one stays the true line number.
    const long line = static_cast<long>(k + 1);
    if (trim_blanks(text[k]).empty())
      throw_input_error(
          path, line,
          k == 0 ? "is blank: the first line names the columns" : "is blank, between rows");
    lines.push_back({line, split_cells(path, line, text[k], ',', AfterClosingQuote::kRefused)});
  }
  return patches_from_lines(path, lines);
}

std::vector<std::string> read_sites_file(const std::string& path) {
  std::vector<std::string> sites = table_lines(read_text_file(path));
  while (!sites.empty() && sites.back().empty()) sites.pop_back();
  if (sites.empty()) throw_input_error(path, 0, "names no site");
  // Holds the index from 0 of each name, hence the + 1 when the message turns it into a line.
  std::map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < sites.size(); ++k) {
    const long line = static_cast<long>(k + 1);
    if (sites[k].empty()) throw_input_error(path, line, "is empty: one site name a line");
    auto [it, added] = seen.emplace(sites[k], k);
    if (!added)
      throw_input_error(
          path, line, "site " + sites[k] + " is already on line " + std::to_string(it->second + 1));
  }
  return sites;
}

Patches in_patch_order(const Patches& patches, const std::string& patchesFile,
                       const std::vector<std::string>& sites, const std::string& sitesFile) {
  // If names are unique on both sides, equal counts and a patch for each row make the match one to
  // one, so rowOf.at below finds its key.
  std::map<std::string, std::size_t> patchOf;
  for (std::size_t k = 0; k < sites.size(); ++k) patchOf.emplace(sites[k], k);
  std::map<std::string, std::size_t> rowOf;
  for (std::size_t r = 0; r < patches.sites.size(); ++r) rowOf.emplace(patches.sites[r], r);
  // With the counts equal, a row no patch takes leaves a patch that no row names.
  if (patches.sites.size() == sites.size())
    for (std::size_t r = 0; r < patches.sites.size(); ++r) {
      if (patchOf.count(patches.sites[r])) continue;
      // The search ends inside sites because the unmatched row leaves some patch without one. Rows
      // A, B, D against sites A, B, C stop at k = 2 and report D against patch 3, C.
      std::size_t k = 0;
      while (rowOf.count(sites[k])) ++k;
      throw_input_error(patchesFile, 0,
                        "line " + std::to_string(patches.lines[r]) + " names site " +
                            patches.sites[r] + ", but patch " + std::to_string(k + 1) + " of " +
                            sitesFile + " is " + sites[k]);
    }
  else
    throw_input_error(patchesFile, 0,
                      "names " + std::to_string(patches.sites.size()) + " sites, but " + sitesFile +
                          " names " + std::to_string(sites.size()) + " patches");

  Patches ordered;
  ordered.hasCoordinates = patches.hasCoordinates;
  ordered.hasAreas = patches.hasAreas;
  // The covariates are created first, without per-patch data, so the loop over sites can append to
  // them by index. Levels are copied in their old order, which keeps the indexes in levelOfPatch
  // valid.
  for (const Covariate& c : patches.covariates) {
    Covariate copy;
    copy.name = c.name, copy.kind = c.kind, copy.levels = c.levels;
    ordered.covariates.push_back(std::move(copy));
  }
  for (const std::string& site : sites) {
    const std::size_t r = rowOf.at(site);
    ordered.sites.push_back(site);
    // These remain line numbers of the patches file, so they need not ascend after reordering.
    ordered.lines.push_back(patches.lines[r]);
    if (patches.hasCoordinates)
      ordered.x.push_back(patches.x[r]), ordered.y.push_back(patches.y[r]);
    if (patches.hasAreas) ordered.areas.push_back(patches.areas[r]);
    for (std::size_t k = 0; k < patches.covariates.size(); ++k) {
      const Covariate& from = patches.covariates[k];
      Covariate& to = ordered.covariates[k];
      // Just the vector belonging to the kind is filled; the other one stays empty, as
      // patches_from_lines leaves it.
      if (from.kind == CovariateKind::kNumeric)
        to.values.push_back(from.values[r]);
      else
        to.levelOfPatch.push_back(from.levelOfPatch[r]);
      to.missing.push_back(from.missing[r]);
    }
  }
  return ordered;
}

std::string patches_cell(const std::string& value) {
  // The empty test guards front() and back(), which are undefined on an empty string.
  const bool plain = value.find_first_of(",\"") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                        value.back() != ' ' && value.back() != '\t'));
  if (plain) return value;
  std::string cell = "\"";
  // Inner quotes are doubled: a,"b is written as "a,""b".
  for (char ch : value) cell += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return cell + "\"";
}

}  // namespace velquorn

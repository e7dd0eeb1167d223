// Detection histories as ecologists keep them in a spreadsheet (one row per site and one column
// per visit, or one row per visit), read from CSV into the per-year counts the estimators read,
// with the figures and warnings that tell whether the data suit the occupancy model.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

enum class HistoryLayout {
  kWide,  // site, optional x and y, then one column per visit
  kLong,  // one row per visit: site, year, visit, detected (optional x and y)
};

struct HistoryOptions {
  HistoryLayout layout = HistoryLayout::kWide;
  // Wide layout: visit columns per year, which the header's names, where they give a year and a
  // visit, must agree with; 0 takes each visit's year from its column's name.
  int visitsPerYear = 0;
  // Keeps the columns that describe a site rather than a visit: in the wide layout those whose
  // name holds no digit (a visit's name holds its number), in the long layout those not named
  // site, year, visit, detected, x or y. Left false, such columns are read as before.
  bool keepSiteColumns = false;
};

struct Coordinates {
  double x = 0.0;
  double y = 0.0;
};

// The columns of a table that describe a site, with the lines and columns messages name: columns
// are counted from 0 in the table, lines from 1.
struct SiteColumns {
  long headerLine = 0;  // 0 without a header line
  std::size_t siteColumn = 0, xColumn = 0, yColumn = 0;
  std::vector<std::string> names;
  std::vector<std::size_t> columns;
  std::vector<long> lines;                       // each site's first row
  std::vector<std::vector<std::string>> values;  // [site][k], as written
};

// Visit outcomes: 1 detected, 0 visited without detection, -1 no visit.
struct DetectionHistory {
  std::vector<std::string> sites;  // patch order: the order in which the file names them
  bool hasCoordinateColumns = false;
  std::vector<std::optional<Coordinates>> coordinates;  // a site's, when the file gives both
  std::vector<long> years;                              // labels, consecutive, ascending
  std::vector<std::vector<long>> visitLabels;           // per year, ascending
  // outcomes[site][year][k] for the visit visitLabels[year][k]
  std::vector<std::vector<std::vector<int>>> outcomes;
  bool hadHeader = false;
  SiteColumns siteColumns;  // with HistoryOptions::keepSiteColumns
};

// Reads FILE (comma-separated, or semicolon- or tab-separated when its first line has no comma;
// cells may be quoted; a byte-order mark and "\r\n" line ends are taken as written by
// spreadsheets, and so are the empty cells they write at the end of a header). A first line is a
// header only when no cell after the first is what a data row holds (0, 1, NA or empty; wide) or
// when its second cell is not a whole number (long). Years missing between the first and the last
// enter as years without visits.
// Throws InputError naming the file, the line and the column of what cannot be read.
DetectionHistory read_detection_history(const std::string& file, const HistoryOptions& options);

// Y x N: detections per year and patch; visits made per year and patch.
IntMatrix detection_counts(const DetectionHistory& history);
IntMatrix visit_counts(const DetectionHistory& history);

// The figures of the data, one line each, for the console.
std::vector<std::string> history_summary(const DetectionHistory& history);

// What breaks the model's assumptions or leaves a file out, one sentence each.
std::vector<std::string> history_warnings(const DetectionHistory& history);

// True when every site has coordinates (and the file has coordinate columns).
bool coordinates_complete(const DetectionHistory& history);

}  // namespace velquorn

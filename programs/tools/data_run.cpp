#include "data_run.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_options.hpp"
#include "detection_history.hpp"
#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "output_file.hpp"
#include "patches_file.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

void write_counts(OutputFile* file, const IntMatrix& table) {
  for (std::size_t t = 0; t < table.rows(); ++t)
    for (std::size_t k = 0; k < table.columns(); ++k)
      std::fprintf(file->stream(), k + 1 < table.columns() ? "%d\t" : "%d\n", table[t][k]);
}

// Why the table gives no coordinates file.
std::string no_coordinates_reason(const DetectionHistory& history) {
  return history.hasCoordinateColumns ? "not every site of this table has both x and y"
                                      : "this table has no x and y columns";
}

bool same_file(const std::string& one, const std::string& other) {
  struct stat a {};
  struct stat b {};
  return stat(one.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether the file holds what this program writes as coordinates and nothing else: lines of two
// numbers with a tab between them, each line ended.
bool in_coordinates_form(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return false;
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0 && text.size() < (1u << 20))
    text.append(buffer, got);
  if (std::ferror(in.get()) || text.empty() || text.size() >= (1u << 20) || text.back() != '\n')
    return false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) return false;
    for (const std::string& number : {line.substr(0, tab), line.substr(tab + 1)}) {
      if (number.empty() || std::isspace(static_cast<unsigned char>(number[0]))) return false;
      char* rest = nullptr;
      std::strtod(number.c_str(), &rest);
      if (*rest != '\0') return false;
    }
    start = end + 1;
  }
  return true;
}

// A coordinates file at the default name, left by an earlier run on a table with coordinates,
// would be taken for this table's by the next program given --coordinates coordinates.txt, its
// lines matched to other sites. So when this table gives none, the one there is removed, with a
// note: the name is this program's output, like input.txt, overwritten by every run on a table
// with coordinates, and removing it loses nothing that the table it came from cannot give again.
// Only a plain file in the form this program writes goes; a symbolic link or a file of another
// form (one made by hand, say) is not removed but refused, and so is a file the user named with
// --coordinates, which is the user's. What no program would read as coordinates (a folder, a
// device such as --coordinates /dev/null, a link that leads nowhere) and the table and the other
// outputs of this run, whatever their names, are left alone. Returns whether the file is to be
// removed once the outputs are in place.
bool stale_coordinates(const DataOptions& o, const DetectionHistory& history) {
  const std::string& path = o.coordinatesFile;
  struct stat status {};
  struct stat target {};
  if (lstat(path.c_str(), &status) != 0 || stat(path.c_str(), &target) != 0 ||
      !S_ISREG(target.st_mode))
    return false;
  for (const std::string* other : {&o.table, &o.observationFile, &o.surveyFile, &o.sitesFile})
    if (same_file(path, *other)) return false;
  const std::string because =
      ", but " + no_coordinates_reason(history) + ", so this run writes no coordinates file, and ";
  if (o.coordinatesNamed)
    throw_input_error(path, 0,
                      "is there already" + because +
                          "the one that --coordinates names would be taken for this table's: "
                          "remove it, or leave out --coordinates");
  if (S_ISLNK(status.st_mode))
    throw_input_error(path, 0,
                      "is there, perhaps from an earlier run" + because +
                          "a symbolic link is not removed: remove it, so that it is not taken for "
                          "this table's");
  if (!in_coordinates_form(path))
    throw_input_error(path, 0,
                      "is there" + because +
                          "this file is not in the form this program writes, so it is not "
                          "removed: rename it, or remove it, so that it is not taken for this "
                          "table's");
  return true;
}

// The patches file's lines, checked as its reader will check them, against the table's own lines
// and columns so that a refusal names the cell to mend.
std::vector<TableLine> patches_lines(const DataOptions& o, const DetectionHistory& history) {
  const SiteColumns& kept = history.siteColumns;
  const bool coordinates = coordinates_complete(history);
  std::vector<TableLine> lines(1);
  std::vector<std::size_t> columns = {kept.siteColumn};
  lines[0].line = kept.headerLine;
  lines[0].cells = {"site"};
  if (coordinates) {
    lines[0].cells.insert(lines[0].cells.end(), {"x", "y"});
    columns.insert(columns.end(), {kept.xColumn, kept.yColumn});
  }
  lines[0].cells.insert(lines[0].cells.end(), kept.names.begin(), kept.names.end());
  columns.insert(columns.end(), kept.columns.begin(), kept.columns.end());
  for (std::size_t s = 0; s < history.sites.size(); ++s) {
    TableLine row;
    row.line = kept.lines.empty() ? 0 : kept.lines[s];
    row.cells = {history.sites[s]};
    if (coordinates)
      row.cells.insert(row.cells.end(), {number_text(history.coordinates[s]->x, kTypedDigits),
                                         number_text(history.coordinates[s]->y, kTypedDigits)});
    if (!kept.values.empty())
      row.cells.insert(row.cells.end(), kept.values[s].begin(), kept.values[s].end());
    lines.push_back(std::move(row));
  }
  patches_from_lines(o.table, lines, columns);
  return lines;
}

}  // namespace

int run_data(RunContext& ctx, const DataOptions& o) {
  DetectionHistory history;
  std::vector<std::string> warnings;
  RunOutputs files;
  OutputFile* observations = nullptr;
  OutputFile* surveys = nullptr;
  OutputFile* coordinates = nullptr;
  OutputFile* sites = nullptr;
  OutputFile* patches = nullptr;
  std::vector<TableLine> patchesRows;
  bool removeCoordinates = false;
  // The table is read first, as whether a coordinates file is written depends on it; every file
  // is still checked and created before any is written, and all are put in place together.
  run_setup(ctx, [&] {
    if (!ctx.is_root()) return;
    history = read_detection_history(o.table, o.history);
    warnings = history_warnings(history);
    files.add_input("the table", o.table);
    observations = &files.add_output("-i", o.observationFile);
    surveys = &files.add_output("-J", o.surveyFile);
    if (coordinates_complete(history))
      coordinates = &files.add_output("--coordinates", o.coordinatesFile);
    else
      removeCoordinates = stale_coordinates(o, history);
    if (o.coordinatesNamed && !history.hasCoordinateColumns)
      warnings.push_back("this table has no x and y columns: no coordinates file (--coordinates " +
                         o.coordinatesFile + ") is written");
    sites = &files.add_output("--sites", o.sitesFile);
    if (!o.patchesFile.empty()) {
      patchesRows = patches_lines(o, history);
      patches = &files.add_output("--patches", o.patchesFile);
    }
    files.open();
  });
  if (!ctx.is_root()) return 0;  // one writer, however it was started

  write_counts(observations, detection_counts(history));
  write_counts(surveys, visit_counts(history));
  if (coordinates)
    for (const auto& c : history.coordinates)
      std::fprintf(coordinates->stream(), "%s\t%s\n", number_text(c->x, kTypedDigits).c_str(),
                   number_text(c->y, kTypedDigits).c_str());
  for (const std::string& name : history.sites) std::fprintf(sites->stream(), "%s\n", name.c_str());
  if (patches)
    for (const TableLine& row : patchesRows)
      for (std::size_t k = 0; k < row.cells.size(); ++k)
        std::fprintf(patches->stream(), "%s%c", patches_cell(row.cells[k]).c_str(),
                     k + 1 < row.cells.size() ? ',' : '\n');
  files.commit();

  std::printf("Read %s (%s layout%s)\n", o.table.c_str(),
              o.history.layout == HistoryLayout::kWide ? "wide" : "long",
              history.hadHeader ? ", header line" : ", no header line");
  for (const std::string& line : history_summary(history)) std::printf("%s\n", line.c_str());
  std::vector<std::string> written = {o.observationFile, o.surveyFile};
  if (coordinates) written.push_back(o.coordinatesFile);
  written.push_back(o.sitesFile);
  if (patches) written.push_back(o.patchesFile);
  std::string list;
  for (std::size_t k = 0; k < written.size(); ++k)
    list += (k == 0 ? "" : k + 1 < written.size() ? ", " : " and ") + written[k];
  std::printf("Wrote %s: %zu patches, %zu years\n", list.c_str(), history.sites.size(),
              history.years.size());
  print_warnings(ctx, warnings);
  // Only once this table's files are in place, so that a run that fails leaves the folder as it
  // was.
  if (removeCoordinates) {
    std::fflush(stdout);
    if (std::remove(o.coordinatesFile.c_str()) == 0)
      std::fprintf(stderr,
                   "%s: note: removed %s, left by an earlier run: %s, so this run writes no "
                   "coordinates file\n",
                   ctx.program.c_str(), o.coordinatesFile.c_str(),
                   no_coordinates_reason(history).c_str());
    else
      print_warnings(ctx, {o.coordinatesFile + " could not be removed (" + std::strerror(errno) +
                           "): it is not this table's coordinates file, as " +
                           no_coordinates_reason(history)});
  }
  return 0;
}

}  // namespace velquorn

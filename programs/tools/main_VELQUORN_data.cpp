// VELQUORN_data: a detection-history spreadsheet (CSV) turned into the files the estimators and the
// imputation read, with a summary of the data and warnings on what the model cannot take.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detection_history.hpp"
#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"

using namespace velquorn;

namespace {

const char* const kHelp = R"(Usage: VELQUORN_data [options] FILE.csv
Converts a detection-history table, as kept in a spreadsheet and saved as CSV, into the
observation file and the survey file that VELQUORN_MPI, VELQUORNA_MPI and VELQUORN_impute_MPI read
with -i and -J, a coordinates file for --coordinates, and a sites file with the site names in
patch order. Prints a summary of the data and warns on standard error about what the model's
assumptions do not allow.

Layouts (--layout):
  wide   one row per site: the site name first, then optional columns named x and y, then one
         column per visit holding 1 (detected), 0 (visited, not detected), or NA or an empty cell
         (not visited). The visits fall into years by the header's names: the first number in
         a name is the year and the second the visit (y1.v2, 2015_3, Y2015V1); or by
         --visits-per-year J: the first J visit columns are year 1, the next J year 2, ... A
         header's names that give a year and a visit must then agree with J (the same grouping
         and order, counted from any first year and visit), or the table is refused; the years
         are then the names'.
  long   one row per visit with columns named site, year, visit and detected (detected: 1, 0, NA
         or empty), and optionally x and y, in any order; without a header line the columns are
         site, year, visit, detected and optionally x, y, in that order.
Empty cells at the end of the first line, over columns empty on every row, are the blank columns
that spreadsheets write: a header drops them. The first line is a header when none of its other
cells after the first is 0, 1, NA or empty (wide), or when its second cell is not a whole number
(long); otherwise it is the first site's data, read as every other row: a visit cell that is not
0, 1, NA or empty is refused with its line and column. Cells are separated by commas, or by
semicolons or tabs when the first line has no comma; cells may be quoted. Patches follow the
order in which the sites first appear; years run from the first to the last year named, a year
missing between them having no visit.

Options (every one takes a value):
  --layout wide|long       the table's layout                                    [wide]
  --visits-per-year J      wide layout: visit columns per year, 1 to 100000
  -i FILE                  observation file to write: detections per year and patch [input.txt]
  -J FILE                  survey file to write: visits made per year and patch  [J.txt]
  --coordinates FILE       coordinates file to write, one line "x<TAB>y" per patch, when the
                           table has x and y columns and every site has both     [coordinates.txt]
                           When it has not, a coordinates.txt that an earlier run left is
                           removed, with a note, so that it is not taken for this table's; a
                           file there named by --coordinates, a symbolic link, or a file not in
                           that form is not removed: the run is refused instead.
  --sites FILE             sites file to write, one site name per line in patch order [sites.txt]
  --help     print this text;  --version  print the version, git revision and build type

The summary gives, for each year, the visits made, the sites surveyed and detected, the naive
occupancy and the detections of each visit; the detections per visit in the site-years with a
detection (above the detection probability, which VELQUORN_fit estimates with e and c); the
sites never detected; and the sites seen, then missed while surveyed, then seen again. Warnings
name the sites never visited, the years without a detection or without a visit, and the sites
with visits but no coordinates (no coordinates file then).

The observation and survey files have one line per year and one tab-separated count per patch,
every line ending with a newline; a patch not visited in a year has 0 in both.
)";

const int kLayoutOption = 256;
const int kVisitsPerYearOption = 257;
const int kCoordinatesOption = 258;
const int kSitesOption = 259;

struct Options {
  HistoryOptions history;
  std::string table;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::string coordinatesFile = "coordinates.txt";
  bool coordinatesNamed = false;  // --coordinates given
  std::string sitesFile = "sites.txt";
};

Options parse(int argc, char** argv) {
  Options o;
  const std::vector<std::string> words = parse_options_and_words(
      argc, argv, "i:J:",
      {{"layout", kLayoutOption},
       {"visits-per-year", kVisitsPerYearOption},
       {"coordinates", kCoordinatesOption},
       {"sites", kSitesOption}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        switch (option) {
          case 'i': o.observationFile = value; break;
          case 'J': o.surveyFile = value; break;
          case kLayoutOption:
            if (std::string(value) == "wide")
              o.history.layout = HistoryLayout::kWide;
            else if (std::string(value) == "long")
              o.history.layout = HistoryLayout::kLong;
            else
              refuse_options(std::string("Option --layout needs wide or long, not `") + value +
                             "'.");
            break;
          case kVisitsPerYearOption:
            o.history.visitsPerYear =
                static_cast<int>(whole_number_option("visits-per-year", value, 1, 100000));
            break;
          case kCoordinatesOption:
            o.coordinatesFile = value;
            o.coordinatesNamed = true;
            break;
          case kSitesOption: o.sitesFile = value; break;
          default: std::abort();
        }
      },
      kHelp);
  if (words.empty())
    refuse_options("No table given: VELQUORN_data [options] FILE.csv (see --help).");
  if (words.size() > 1) refuse_options("Unexpected argument `" + words[1] + "'.");
  if (o.history.visitsPerYear > 0 && o.history.layout == HistoryLayout::kLong)
    refuse_options(
        "Option --visits-per-year is for the wide layout: the long layout names the "
        "year of every visit.");
  o.table = words[0];
  return o;
}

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
bool stale_coordinates(const Options& o, const DetectionHistory& history) {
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

int run(RunContext& ctx, int argc, char** argv) {
  Options o = parse(argc, argv);
  DetectionHistory history;
  std::vector<std::string> warnings;
  RunOutputs files;
  OutputFile* observations = nullptr;
  OutputFile* surveys = nullptr;
  OutputFile* coordinates = nullptr;
  OutputFile* sites = nullptr;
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
  files.commit();

  std::printf("Read %s (%s layout%s)\n", o.table.c_str(),
              o.history.layout == HistoryLayout::kWide ? "wide" : "long",
              history.hadHeader ? ", header line" : ", no header line");
  for (const std::string& line : history_summary(history)) std::printf("%s\n", line.c_str());
  std::vector<std::string> written = {o.observationFile, o.surveyFile};
  if (coordinates) written.push_back(o.coordinatesFile);
  written.push_back(o.sitesFile);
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

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

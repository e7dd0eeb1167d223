// VELQUORN_data: a detection-history spreadsheet (CSV) turned into the files the estimators and the
// imputation read, with a summary of the data and warnings on what the model cannot take.
#include <cstdio>
#include <cstdlib>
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
         (not visited). The visits fall into years by --visits-per-year J (the first J visit
         columns are year 1, the next J year 2, ...) or, without it, by the header's names: the
         first number in a name is the year and the second the visit (y1.v2, 2015_3, Y2015V1).
  long   one row per visit with columns named site, year, visit and detected (detected: 1, 0, NA
         or empty), and optionally x and y, in any order; without a header line the columns are
         site, year, visit, detected and optionally x, y, in that order.
A first line whose second cell is neither a number, NA nor empty (wide), or not a whole number
(long), is a header. Cells are separated by commas, or by semicolons or tabs when the first line
has no comma; cells may be quoted. Patches follow the order in which the sites first appear;
years run from the first to the last year named, a year missing between them having no visit.

Options (every one takes a value):
  --layout wide|long       the table's layout                                    [wide]
  --visits-per-year J      wide layout: visit columns per year, 1 to 100000
  -i FILE                  observation file to write: detections per year and patch [input.txt]
  -J FILE                  survey file to write: visits made per year and patch  [J.txt]
  --coordinates FILE       coordinates file to write, one line "x<TAB>y" per patch, when the
                           table has x and y columns and every site has both     [coordinates.txt]
  --sites FILE             sites file to write, one site name per line in patch order [sites.txt]
  --help     print this text;  --version  print the version, git revision and build type

The summary gives, for each year, the visits made, the sites surveyed and detected, the naive
occupancy and the detections of each visit; the detection probability estimated from the
site-years with a detection; the sites never detected; and the sites seen, then missed while
surveyed, then seen again. Warnings name the sites never visited, the years without a detection
or without a visit, and the sites with visits but no coordinates (no coordinates file then).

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
          case kCoordinatesOption: o.coordinatesFile = value; break;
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

int run(RunContext& ctx, int argc, char** argv) {
  Options o = parse(argc, argv);
  DetectionHistory history;
  std::vector<std::string> warnings;
  RunOutputs files;
  OutputFile* observations = nullptr;
  OutputFile* surveys = nullptr;
  OutputFile* coordinates = nullptr;
  OutputFile* sites = nullptr;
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

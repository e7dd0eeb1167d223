/*
 * Turns the command line into a DataOptions value, or ends the run with a message. The parser
 * hands each option to one switch, which stores its value over the defaults of DataOptions, and
 * returns the words that are not options as a list. Checks that concern two settings at once, or
 * the table's name, wait until the whole command line has been read, so the order of the options
 * does not matter to them. Some options also set a second field, on which the reading of the table
 * or the writing of the files later depends.
 */
#include "data_options.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "detection_history.hpp"
#include "options.hpp"
#include "run_frame.hpp"

namespace velquorn {

namespace {

// The limits and defaults quoted in this text are written out by hand: 1 to 100000 is repeated in
// the --visits-per-year case below and the file names in DataOptions, so a change in one place
// needs the same change in the other.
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
  --patches FILE           patches file to write, CSV with one row per site in patch order: site,
                           x and y when the coordinates file is written, and every column that
                           describes a site, text or numbers as written (wide layout: a column
                           whose name holds no digit, such as area or habitat, which is then no
                           visit column; long layout: a column not named site, year, visit,
                           detected, x or y, which must then hold one value per site). A column
                           named area must hold numbers above 0.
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

// These options have a long name only. Their values start at 256, above what an 8-bit character
// can hold, so that they share one switch with the letters 'i' and 'J' without a clash.
const int kLayoutOption = 256;
const int kVisitsPerYearOption = 257;
const int kCoordinatesOption = 258;
const int kSitesOption = 259;
const int kPatchesOption = 260;

}  // namespace

// Returns only when one table is named and the options agree with each other. A field whose option
// was not given keeps its default from DataOptions.
DataOptions parse_data_options(int argc, char** argv) {
  DataOptions o;
  const std::vector<std::string> words = parse_options_and_words(
      argc, argv, "i:J:",
      {{"layout", kLayoutOption},
       {"visits-per-year", kVisitsPerYearOption},
       {"coordinates", kCoordinatesOption},
       {"sites", kSitesOption},
       {"patches", kPatchesOption}},
      OptionErrors::kStandard,
      [&](int option, const char* value) {
        switch (option) {
          case 'i': o.observationFile = value; break;
          case 'J': o.surveyFile = value; break;
          case kLayoutOption:
            // The value is compared as whole text, so that `Wide` or `w` is refused rather than
            // guessed at.
            if (std::string(value) == "wide")
              o.history.layout = HistoryLayout::kWide;
            else if (std::string(value) == "long")
              o.history.layout = HistoryLayout::kLong;
            else
              refuse_options(std::string("Option --layout needs wide or long, not `") + value +
                             "'.");
            break;
          case kVisitsPerYearOption:
            // The lower limit of 1 leaves 0 free to mean that the option was not given, which is
            // how the check after parsing and the wide reader take it.
            o.history.visitsPerYear =
                static_cast<int>(whole_number_option("visits-per-year", value, 1, 100000));
            break;
          case kCoordinatesOption:
            o.coordinatesFile = value;
            // Set even when the name given equals the default one: the run may remove an old
            // coordinates file at the default name, but refuses to go on when the user named the
            // file.
            o.coordinatesNamed = true;
            break;
          case kSitesOption: o.sitesFile = value; break;
          case kPatchesOption:
            // An empty patchesFile means that no patches file is wanted, so an empty name taken
            // here would silently drop the output that was asked for.
            if (*value == '\0') refuse_options("Option --patches needs a file name.");
            o.patchesFile = value;
            // This changes how the table is read, not just what is written: in the wide layout a
            // column whose name holds no digit is then kept as a description of the site, where it
            // would otherwise count as a visit column.
            o.history.keepSiteColumns = true;
            break;
          // Reached only by an option that is in the list above but has no case here, which is a
          // mistake in the program and not in the command line.
          default: std::abort();
        }
      },
      kHelp);
  // Exactly one word must be left over, the table's name. With a.csv b.csv the second check names
  // b.csv, the first word too many.
  if (words.empty())
    refuse_options("No table given: VELQUORN_data [options] FILE.csv (see --help).");
  if (words.size() > 1) refuse_options("Unexpected argument `" + words[1] + "'.");
  // Tested only now because --layout long may follow --visits-per-year on the command line.
  if (o.history.visitsPerYear > 0 && o.history.layout == HistoryLayout::kLong)
    refuse_options(
        "Option --visits-per-year is for the wide layout: the long layout names the "
        "year of every visit.");
  o.table = words[0];
  return o;
}

}  // namespace velquorn

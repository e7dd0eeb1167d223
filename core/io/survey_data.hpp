// Reading the field data (field_data.hpp) from the observation file and the survey file, with the
// warnings about their layout, and the options of the programs that read and model them.
#pragma once

#include <string>
#include <vector>

#include "field_data.hpp"
#include "number_reader.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"

namespace velquorn {

// The options of the programs that read the field data and model them: -i, -J, -f, -m, -d, -p,
// --coordinates.
struct SurveyModelOptions {
  std::string observationFile = "input.txt";  // -i
  std::string surveyFile = "J.txt";           // -J
  double detection = 1.0;                     // -f: detection probability of one survey
  double alpha = 0.0025;                      // 1 / the mean dispersal distance of -m
  double spacing = 100.0;                     // -d
  float prior = 0.5f;                         // -p, kept in single precision
  PatchLayout layout;                         // --coordinates
};

// Takes one of those options, its value checked (-f and -p probabilities, -m and -d 0 or more);
// false for any other.
bool take_survey_model_option(SurveyModelOptions& o, int option, const char* value);
// Once every option is read: refuses -m 0 with -d 0, which leave the dispersal weight undefined,
// and -d with --coordinates.
void check_survey_model_options(const SurveyModelOptions& o);

// N and Y of an observation file: N is 1 plus the tabs and blanks before the first newline, Y the
// number of newlines. Throws InputError when the file cannot be opened or has no newline.
struct FileShape {
  unsigned patchCount = 0;
  unsigned yearCount = 0;
};
FileShape count_patches_and_years(const std::string& path, const std::string& text);

// 1 plus the tabs and blanks of the first line, counted up to the first newline or the end of the
// text: the patch count of the value-form observation files and the column count of tables.
unsigned count_first_line_fields(const std::string& text);

// "; the first line of PATH ends with a tab or blank, which counts as one more patch" when it
// does (spreadsheets often write such a separator), else "": a note for a file that runs short.
std::string trailing_separator_note(const std::string& path, const std::string& text);

// What the reading in order of a file of years x patches passes over in silence, once the
// reader has read the years x patches numbers: the first line whose count of values differs from
// line 1's (the values then fall into other years than their lines), a last line without a
// newline where `yearsByNewlines` (not a year: its values are not read), and numbers beyond those
// the shape needs (not read). Without `yearsByNewlines` the shape is the observation file's.
std::vector<FileWarning> layout_warnings(NumberReader& reader, const FileShape& shape,
                                         bool yearsByNewlines);

// One warning on standard error (root) for the first value that is not a probability, -1 aside
// when `unknownAllowed`; the values are used as given.
void warn_values_outside_probability(const RunContext& ctx, const std::string& path,
                                     const std::vector<double>& values, bool unknownAllowed);

// Reads both files with the root's reading messages; the root warns on standard error about each
// file's first line that holds another count of values than line 1, about a last observation line
// without a newline (not a year), about numbers beyond the years x patches, and about the first
// impossible count of each file (computed as given all the same).
SurveyData read_survey_data(const RunContext& ctx, const std::string& observationFile,
                            const std::string& surveyFile);

// "Input occupancy data:" and one "Year %d: " line of "%d/%d=%d\t" entries per year (root).
void print_survey_data(const RunContext& ctx, const SurveyData& data);

}  // namespace velquorn

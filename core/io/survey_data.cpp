#include "survey_data.hpp"

#include <cstdio>

#include "errors.hpp"
#include "number_reader.hpp"
#include "options.hpp"
#include "patch_layout.hpp"

namespace velquorn {

FileShape count_patches_and_years(const std::string& path, const std::string& text) {
  FileShape shape;
  unsigned separators = 0;
  for (char ch : text) {
    if (ch == '\n')
      ++shape.yearCount;
    else if (shape.yearCount == 0 && (ch == '\t' || ch == ' '))
      ++separators;
  }
  if (shape.yearCount == 0)
    throw_input_error(path, 0,
                      "has no complete line: every year's line, the last one too, must end with a "
                      "newline");
  shape.patchCount = separators + 1;
  return shape;
}

bool take_survey_model_option(SurveyModelOptions& o, int option, const char* value) {
  switch (option) {
    case 'i': o.observationFile = value; return true;
    case 'J': o.surveyFile = value; return true;
    case 'f': o.detection = real_option("-f", value, kProbability); return true;
    case 'p': o.prior = static_cast<float>(real_option("-p", value, kProbability)); return true;
    default: return take_landscape_option(o.alpha, o.spacing, o.layout, option, value);
  }
}

void check_survey_model_options(const SurveyModelOptions& o) {
  check_patch_layout(o.layout);
  if (o.layout.coordinatesFile.empty()) require_defined_dispersal(o.alpha, o.spacing, "-d");
}

unsigned count_first_line_fields(const std::string& text) {
  unsigned separators = 0;
  for (char ch : text) {
    if (ch == '\n') break;
    if (ch == '\t' || ch == ' ') ++separators;
  }
  return separators + 1;
}

std::string trailing_separator_note(const std::string& path, const std::string& text) {
  std::size_t end = text.find('\n');
  if (end == std::string::npos) end = text.size();
  while (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0 || (text[end - 1] != '\t' && text[end - 1] != ' ')) return "";
  return "; the first line of " + path +
         " ends with a tab or blank, which counts as one more patch";
}

void warn_values_outside_probability(const RunContext& ctx, const std::string& path,
                                     const std::vector<double>& values, bool unknownAllowed) {
  if (!ctx.is_root()) return;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double value = values[k];
    if ((value >= 0.0 && value <= 1.0) || (unknownAllowed && value == -1.0)) continue;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: warning: %s: patch %zu (numbered from 0): %g is not a probability (0 to "
                 "1%s); used as given\n",
                 ctx.program.c_str(), path.c_str(), k, value,
                 unknownAllowed ? ", or -1 for unknown" : "");
    return;
  }
}

namespace {

std::string needed_numbers(const FileShape& shape) {
  return std::to_string(shape.yearCount) + (shape.yearCount == 1 ? " year x " : " years x ") +
         std::to_string(shape.patchCount) + (shape.patchCount == 1 ? " patch" : " patches");
}

// The years x patches counts of a file, read before anything of that size is allocated: the
// shape is counted on the first line and the newlines, so a first line of many separators over
// many lines asks for far more numbers than the file can hold, and is refused as too short
// rather than allocated for.
std::vector<int> read_counts(NumberReader& reader, const FileShape& shape) {
  const std::size_t needed = static_cast<std::size_t>(shape.patchCount) * shape.yearCount;
  const std::string what = needed_numbers(shape);
  std::vector<int> values;
  while (values.size() < needed) values.push_back(reader.next_int(needed, what));
  return values;
}

void warn_impossible_counts(const RunContext& ctx, const SurveyData& data,
                            const std::string& observationFile, const std::string& surveyFile) {
  if (!ctx.is_root()) return;
  auto warn_first = [&](const std::string& file, auto&& impossible, const char* what) {
    for (unsigned t = 0; t < data.yearCount; ++t)
      for (unsigned k = 0; k < data.patchCount; ++k)
        if (impossible(t, k)) {
          std::fflush(stdout);
          std::fprintf(stderr,
                       "%s: warning: %s: year %u, patch %u (numbered from 0): %d detections in %d "
                       "surveys %s; computed as given\n",
                       ctx.program.c_str(), file.c_str(), t, k, data.detections[t][k],
                       data.surveys[t][k], what);
          return;
        }
  };
  warn_first(
      observationFile,
      [&](unsigned t, unsigned k) {
        return data.detections[t][k] < 0 || data.detections[t][k] > data.surveys[t][k];
      },
      "cannot happen (a negative count, or more detections than surveys)");
  warn_first(
      surveyFile, [&](unsigned t, unsigned k) { return data.surveys[t][k] < 0; },
      "cannot happen (a negative survey count)");
}

}  // namespace

std::vector<FileWarning> layout_warnings(NumberReader& reader, const FileShape& shape,
                                         bool yearsByNewlines) {
  std::vector<FileWarning> warnings;
  const LineValueCounts lines = count_values_per_line(reader.text());
  // An unterminated last line of the observation file is not a year, so it has no count to compare.
  LineValueCounts years = lines;
  const bool unterminated = yearsByNewlines && lines.lastLineUnterminated;
  if (unterminated) years.counts.pop_back();
  if (const long line = first_line_unlike_the_first(years))
    warnings.push_back({line, "holds " + std::to_string(years.counts[line - 1]) +
                                  " values where line 1 holds " + std::to_string(years.counts[0]) +
                                  ": the numbers are read in order, " +
                                  std::to_string(shape.patchCount) +
                                  " to a year, so from here on values may fall into other years "
                                  "than their lines"});
  const long lastLine = static_cast<long>(lines.counts.size());
  if (unterminated)
    warnings.push_back({lastLine,
                        "holds values but does not end with a newline, so it is not read as a "
                        "year (the years are the lines that end with one)"});
  if (!reader.at_end() && !(unterminated && reader.line() == lastLine))
    warnings.push_back(
        {reader.line(), "holds numbers beyond the " + needed_numbers(shape) +
                            (yearsByNewlines ? " the file gives" : " of the observation file") +
                            "; they are not read"});
  return warnings;
}

SurveyData read_survey_data(const RunContext& ctx, const std::string& observationFile,
                            const std::string& surveyFile) {
  root_print(ctx, "Reading observations from file %s... ", observationFile.c_str());
  NumberReader observations(observationFile);
  FileShape shape = count_patches_and_years(observationFile, observations.text());

  SurveyData data;
  data.patchCount = shape.patchCount;
  data.yearCount = shape.yearCount;
  const std::string note = trailing_separator_note(observationFile, observations.text());
  observations.set_shortfall_note(note);
  const std::vector<int> detections = read_counts(observations, shape);
  data.detections = IntMatrix(shape.yearCount, shape.patchCount);
  data.observed = IntMatrix(shape.yearCount, shape.patchCount);
  data.varies.assign(shape.patchCount, 0);
  for (unsigned t = 0; t < shape.yearCount; ++t)
    for (unsigned k = 0; k < shape.patchCount; ++k) {
      int value = detections[static_cast<std::size_t>(t) * shape.patchCount + k];
      data.detections[t][k] = value;
      data.varies[k] = 1;
      data.observed[t][k] = value != 0 ? 1 : 0;
    }

  root_print(ctx, "done\n");
  for (const FileWarning& warning : layout_warnings(observations, shape, true))
    warn_about_file(ctx, observationFile, warning.line, warning.what);
  root_print(ctx, "Number of habitat patches: %d\nNumber of sampled years: %d\n", data.patchCount,
             data.yearCount);
  root_print(ctx, "Reading survey number from file %s... ", surveyFile.c_str());
  NumberReader surveys(surveyFile);
  surveys.set_shortfall_note(note);
  const std::vector<int> surveyCounts = read_counts(surveys, shape);
  data.surveys = IntMatrix(shape.yearCount, shape.patchCount);
  for (unsigned t = 0; t < shape.yearCount; ++t)
    for (unsigned k = 0; k < shape.patchCount; ++k) {
      int value = surveyCounts[static_cast<std::size_t>(t) * shape.patchCount + k];
      data.surveys[t][k] = value;
      if (value == 0) {
        data.observed[t][k] = -1;
        data.varies[k] = 1;
      }
    }
  root_print(ctx, "done\n");
  for (const FileWarning& warning : layout_warnings(surveys, shape, false))
    warn_about_file(ctx, surveyFile, warning.line, warning.what);
  warn_impossible_counts(ctx, data, observationFile, surveyFile);
  return data;
}

void print_survey_data(const RunContext& ctx, const SurveyData& data) {
  if (!ctx.is_root()) return;
  std::printf("Input occupancy data:\n");
  for (unsigned t = 0; t < data.yearCount; ++t) {
    std::printf("Year %d: ", t);
    for (unsigned k = 0; k < data.patchCount; ++k)
      std::printf("%d/%d=%d\t", data.detections[t][k], data.surveys[t][k], data.observed[t][k]);
    std::printf("\n");
  }
}

}  // namespace velquorn

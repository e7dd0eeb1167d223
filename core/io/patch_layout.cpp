/*
 * Turns the options and files that place the patches into a Landscape, and refuses options that
 * contradict each other. The option takers fill a PatchLayout while the command line is read;
 * check_patch_layout then judges the combination, since options may come in either order;
 * make_landscape reads the coordinates file if one is named. Both file readers walk the lines
 * alike, through split_fields and read_number, and stop at the first fault with an error that
 * names the file.
 */
#include "patch_layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "errors.hpp"
#include "model_rules.hpp"
#include "number_reader.hpp"
#include "options.hpp"

namespace velquorn {

void require_defined_dispersal(double alpha, double distance, const char* distanceOption) {
  // Either one alone is defined: an infinite alpha at a positive distance gives weight 0, and a
  // finite alpha at distance 0 gives 1.
  if (std::isinf(alpha) && distance == 0.0)
    refuse_options(std::string("Options -m 0 and ") + distanceOption +
                   " 0 cannot go together: the dispersal weight exp(-distance / m) is undefined "
                   "for m = 0 at distance 0.");
}

std::vector<LongOption> patch_layout_options(bool withSource) {
  std::vector<LongOption> options{{"coordinates", kCoordinatesOption}};
  if (withSource) options.push_back({"source-direction", kSourceDirectionOption});
  return options;
}

namespace {

// The whole of `text` as one finite number.
bool read_number(const std::string& text, double& value) {
  // strtod consumes nothing of an empty string, and the end test below would then hold, so an
  // empty field has to be refused here.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // Comparing with the full size refuses trailing text and embedded NUL bytes alike. "1e999" fails
  // by ERANGE, "inf" and "nan" by isfinite.
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

// The fields of a line split at commas, tabs, blanks and carriage returns (a spreadsheet's line
// end, and the blank of its empty cells); a comma between blanks is one separator, two commas
// leave an empty field between them.
std::vector<std::string> split_fields(const std::string& line) {
  // "1, 2" and "1 , 2" both give 1 and 2; "1,,2" gives 1, empty, 2; ",5" gives empty, 5; "1,"
  // gives 1, empty. A line of blanks alone gives no fields, which the readers take for a blank
  // line, while "," gives two empty ones.
  std::vector<std::string> fields;
  std::string field;
  bool inField = false, afterComma = false;
  for (char ch : line) {
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      if (inField) fields.push_back(field), field.clear(), inField = false;
    } else if (ch == ',') {
      if (inField)
        fields.push_back(field), field.clear(), inField = false;
      else if (afterComma || fields.empty())
        fields.emplace_back();
      afterComma = true;
      continue;
    } else {
      field += ch;
      inField = true;
    }
    if (inField) afterComma = false;
  }
  if (inField)
    fields.push_back(field);
  else if (afterComma)
    fields.emplace_back();
  return fields;
}

}  // namespace

bool take_patch_layout_option(PatchLayout& layout, int option, const char* value) {
  if (option == kCoordinatesOption) {
    layout.coordinatesFile = value;
    return true;
  }
  if (option != kSourceDirectionOption) return false;
  const std::string text(value);
  const std::size_t comma = text.find(',');
  Point direction;
  // The tests run left to right, so the zero test sees two numbers already read. "1,2,3" is
  // refused because "2,3" is no number; "1, 2" passes because strtod skips leading blanks.
  if (comma == std::string::npos || !read_number(text.substr(0, comma), direction.x) ||
      !read_number(text.substr(comma + 1), direction.y) ||
      (direction.x == 0.0 && direction.y == 0.0))
    refuse_options("Option --source-direction needs two numbers DX,DY that are not both 0, not `" +
                   text + "'.");
  layout.direction = direction;
  layout.directionGiven = true;
  return true;
}

bool take_landscape_option(double& alpha, double& spacing, PatchLayout& layout, int option,
                           const char* value) {
  switch (option) {
    case 'm': alpha = kernel_rate(real_option("-m", value, kNotNegative)); return true;
    case 'd':
      spacing = real_option("-d", value, kNotNegative);
      // Keeps what the number cannot tell: check_patch_layout must see that -d was given even if
      // it repeats the value spacing already had.
      layout.spacingGiven = true;
      return true;
    default: return take_patch_layout_option(layout, option, value);
  }
}

void check_patch_layout(const PatchLayout& layout) {
  if (!layout.coordinatesFile.empty() && layout.spacingGiven)
    refuse_options(
        "Options -d and --coordinates cannot go together: -d places the patches on a line, the "
        "coordinates file gives their points.");
  if (layout.directionGiven && layout.coordinatesFile.empty())
    refuse_options(
        "Option --source-direction needs --coordinates: on a line the source lies beyond patch "
        "0, on the far side from patch 1.");
}

std::vector<Point> read_coordinates(const std::string& path) {
  // Used for its text alone. It drops a byte-order mark, which would otherwise make the first
  // field no number and have the first patch skipped as a header.
  const NumberReader file(path);
  std::vector<Point> points;
  long lineNumber = 0;
  long blankLine = 0;  // the first blank line after which no patch has come yet
  for (const std::string& line : text_lines(file.text())) {
    ++lineNumber;
    // Has to come before the header test, where a first line with a NUL in a field would be
    // skipped as a header.
    if (line.find('\0') != std::string::npos)
      throw_input_error(path, lineNumber, "holds a NUL byte: the file is not text");
    const std::vector<std::string> fields = split_fields(line);
    if (fields.empty()) {
      if (blankLine == 0) blankLine = lineNumber;
      continue;
    }
    if (blankLine != 0)
      throw_input_error(path, blankLine,
                        "is blank: every line up to the last patch holds one patch's x and y");
    Point point;
    const bool numbers =
        fields.size() == 2 && read_number(fields[0], point.x) && read_number(fields[1], point.y);
    if (numbers) {
      points.push_back(point);
      continue;
    }
    double ignored = 0.0;
    const bool header = std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
      return !read_number(field, ignored);
    });
    // "x,y" is skipped here; a first line "1,2,3" is all numbers, so it is no header and goes on
    // to the count message below.
    if (lineNumber == 1 && header) continue;
    if (fields.size() != 2)
      throw_input_error(path, lineNumber,
                        "holds " + std::to_string(fields.size()) +
                            " values: each line holds one patch's x and y, separated by a comma, "
                            "tabs or blanks");
    const std::string& bad = read_number(fields[0], point.x) ? fields[1] : fields[0];
    throw_input_error(path, lineNumber,
                      "`" + bad + "' is not a number: each line holds one patch's x and y");
  }
  if (points.empty())
    throw_input_error(path, 0, "holds no patch: give one line per patch, its x and y");
  return points;
}

// The count is compared after the last line, so a line that cannot be read is reported before a
// wrong number of values.
std::vector<double> read_values_by_line(const std::string& path, unsigned count,
                                        const std::string& each, const std::string& countSource) {
  const NumberReader file(path);
  std::vector<double> values;
  long lineNumber = 0;
  long blankLine = 0;
  for (const std::string& line : text_lines(file.text())) {
    ++lineNumber;
    if (line.find('\0') != std::string::npos)
      throw_input_error(path, lineNumber, "holds a NUL byte: the file is not text");
    const std::vector<std::string> fields = split_fields(line);
    if (fields.empty()) {
      if (blankLine == 0) blankLine = lineNumber;
      continue;
    }
    if (blankLine != 0)
      throw_input_error(path, blankLine,
                        "is blank: every line up to the last holds one " + each + "'s value");
    double value = 0.0;
    if (fields.size() == 1 && read_number(fields[0], value)) {
      values.push_back(value);
      continue;
    }
    // The first field alone decides: "area ha" is a header, but "1 ha" is refused below for
    // holding two values.
    if (lineNumber == 1 && !read_number(fields[0], value)) continue;  // a header
    if (fields.size() != 1)
      throw_input_error(path, lineNumber,
                        "holds " + std::to_string(fields.size()) + " values: each line holds one " +
                            each + "'s value");
    throw_input_error(
        path, lineNumber,
        "`" + fields[0] + "' is not a number: each line holds one " + each + "'s value");
  }
  auto counted = [&](std::size_t n) {
    return std::to_string(n) + " " + (n == 1 ? each : each == "patch" ? "patches" : each + "s");
  };
  if (values.size() != count)
    throw_input_error(path, 0,
                      "holds the values of " + counted(values.size()) + ", not of the " +
                          counted(count) + " of " + countSource + ": give one line per " + each +
                          ", in order");
  return values;
}

std::vector<Point> read_coordinates(const std::string& path, unsigned patchCount,
                                    const std::string& patchCountSource) {
  std::vector<Point> points = read_coordinates(path);
  if (points.size() != patchCount)
    throw_input_error(path, 0,
                      "holds the points of " + std::to_string(points.size()) +
                          " patches, not of the " + std::to_string(patchCount) + " patches of " +
                          patchCountSource + ": give one line per patch, in patch order");
  return points;
}

Landscape make_landscape(const PatchLayout& layout, double spacing, unsigned patchCount,
                         const std::string& patchCountSource) {
  // Without a coordinates file, `spacing` and the patch count make the landscape; with one,
  // `spacing` is not used. The layout's patchesFile plays no part here.
  if (layout.coordinatesFile.empty()) return Landscape::on_line(patchCount, spacing);
  return Landscape::at_points(
      read_coordinates(layout.coordinatesFile, patchCount, patchCountSource),
      layout.coordinatesFile, layout.directionGiven, layout.direction);
}

}  // namespace velquorn

/*
 * Reads a draws file written by a fit into checked records and settles which landscape a later run
 * uses with them. Reading is one pass in which a line's number decides its role: landscape,
 * optional free line, header, then draws. Bad input ends the pass with an error naming the file
 * and, where one applies, the line, so a caller gets either the complete result or nothing. The
 * landscape text kept from the first line is interpreted only later, when it is compared with, or
 * fills in, the layout and spacing of the run. The last two functions examine draws already read:
 * whether they agree on one value, and whether isolated patches meet a zero distance.
 */
#include "posterior_draws.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

const char kLandscapePrefix[] = "# landscape: ";
const char kHeader[] = "chain,draw,e,c,f,m,p,loglik";
// Must equal the number of names in kHeader and the highest index read_draw uses plus one
// (fields[7] is loglik).
constexpr std::size_t kValueCount = 8;

// `line` without the "\r" of a "\r\n" ending (a spreadsheet's, or one more it added).
std::string without_carriage_return(std::string line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Carriage returns are blanks, as in the other readers.
std::string trimmed(const std::string& text) {
  const char* const blanks = " \t\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Empty fields are kept, so a line with n commas gives n + 1 fields: "1,,3" gives "1", "" and "3".
// Quotes have no special meaning.
std::vector<std::string> comma_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // Without a further comma, npos - start is still at least the length left, so substr takes the
    // rest of the line. After a trailing comma start equals the size, which substr allows, and an
    // empty field is added.
    fields.push_back(trimmed(line.substr(start, comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

unsigned whole_from_one(const std::string& file, long line, const std::string& name,
                        const std::string& field) {
  // Checked before the conversion because strtoul also takes blanks and signs, and would wrap "-1"
  // round to a huge value.
  const bool digits = !field.empty() && field.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long value = digits ? std::strtoul(field.c_str(), nullptr, 10) : 0;
  // Both range tests are needed: where unsigned long has 64 bits, 4294967296 converts without
  // ERANGE and only the comparison stops it; where it has 32, only ERANGE shows the overflow.
  if (!digits || value == 0 || errno == ERANGE || value > 4294967295UL)
    throw_input_error(file, line,
                      name + " '" + field + "' is not a whole number from 1 (up to 4294967295)");
  return static_cast<unsigned>(value);
}

double finite_number(const std::string& file, long line, const std::string& name,
                     const std::string& field) {
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  // strtod reads "nan" and "inf" to their end, and turns "1e999" into infinity, so reaching the
  // end of the text is not enough.
  if (field.empty() || *end != '\0' || !std::isfinite(value))
    throw_input_error(file, line, name + " '" + field + "' is not a finite number");
  return value;
}

// Needs kValueCount fields; the caller has counted them, and nothing here checks again.
PosteriorDraw read_draw(const std::string& file, long line,
                        const std::vector<std::string>& fields) {
  PosteriorDraw d;
  d.chain = whole_from_one(file, line, "chain", fields[0]);
  d.draw = whole_from_one(file, line, "draw", fields[1]);
  // The names and the pointers below run in header order, so index k stands for column k + 2,
  // after chain and draw.
  const char* const names[] = {"e", "c", "f", "m", "p", "loglik"};
  double* const values[] = {&d.e, &d.c, &d.f, &d.m, &d.p, &d.logLikelihood};
  for (std::size_t k = 0; k < 6; ++k)
    *values[k] = finite_number(file, line, names[k], fields[k + 2]);
  // Indices 0, 2 and 4 are e, f and p. The loglik at index 5 has no range check beyond being
  // finite.
  for (std::size_t k : {0, 2, 4})
    if (*values[k] < 0.0 || *values[k] > 1.0)
      throw_input_error(file, line,
                        std::string(names[k]) + " = " + fields[k + 2] + " lies outside [0, 1]");
  // The fit lets c above 1 (it is a rate) and fixes m at 0 for isolated patches.
  for (std::size_t k : {1, 3})
    if (*values[k] < 0.0)
      throw_input_error(file, line, std::string(names[k]) + " = " + fields[k + 2] + " is below 0");
  return d;
}

// The blank-separated names of a free line, each one of e c f m p and none twice.
std::vector<std::string> free_parameter_names(const std::string& file, const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    start = text.find_first_not_of(" \t\r", start);
    // An empty list is a valid result: the caller's freeListed tells it from a file with no free
    // line.
    if (start == std::string::npos) return names;
    // The last name has no blank after it, so npos is cut to the text's size. For "e c" the ends
    // are 1 and then 3.
    const std::size_t end = std::min(text.find_first_of(" \t\r", start), text.size());
    const std::string name = text.substr(start, end - start);
    const bool known = name == "e" || name == "c" || name == "f" || name == "m" || name == "p";
    if (!known || std::find(names.begin(), names.end(), name) != names.end())
      throw_input_error(file, 2,
                        "the free line names '" + name +
                            "': it lists each of the parameters e c f m p that the fit left free "
                            "once");
    names.push_back(name);
    start = end;
  }
}

}  // namespace

PosteriorDraws read_posterior_draws(const std::string& file) {
  const NumberReader reader(file);  // opens the file and drops a byte-order mark
  PosteriorDraws result;
  long lineNumber = 0;
  long blankLine = 0;   // the first blank line after which no draw has come yet
  long headerLine = 2;  // 3 after a free line
  for (std::string line : text_lines(reader.text())) {
    line = without_carriage_return(std::move(line));
    ++lineNumber;
    // The number parsers stop at a NUL, so "0.5" followed by a NUL and other characters would pass
    // as 0.5.
    if (line.find('\0') != std::string::npos)
      throw_input_error(file, lineNumber, "holds a NUL byte: the file is not text");
    if (lineNumber == 1) {
      // The substr on the right runs only once the prefix has matched, so the line is long enough
      // for it.
      if (line.compare(0, sizeof kLandscapePrefix - 1, kLandscapePrefix) != 0 ||
          trimmed(line.substr(sizeof kLandscapePrefix - 1)).empty())
        throw_input_error(file, 1,
                          std::string("is not the landscape line \"") + kLandscapePrefix +
                              "-d D\" (or \"--coordinates FILE\") that starts a draws file of "
                              "VELQUORN_fit");
      result.landscape = trimmed(line.substr(sizeof kLandscapePrefix - 1));
      continue;
    }
    const std::string freePrefix = kFreeParametersPrefix;
    if (lineNumber == 2 && line.compare(0, freePrefix.size(), freePrefix) == 0) {
      result.freeListed = true;
      result.freeParameters = free_parameter_names(file, line.substr(freePrefix.size()));
      headerLine = 3;
      continue;
    }
    if (lineNumber == headerLine) {
      if (trimmed(line) != kHeader)
        throw_input_error(
            file, headerLine,
            "the header is not \"" + std::string(kHeader) + "\" but \"" + line + "\"");
      continue;
    }
    if (trimmed(line).empty()) {
      if (blankLine == 0) blankLine = lineNumber;
      continue;
    }
    if (blankLine != 0)
      throw_input_error(file, blankLine, "is blank: every line up to the last draw holds a draw");
    const std::vector<std::string> fields = comma_fields(line);
    if (fields.size() != kValueCount)
      throw_input_error(file, lineNumber,
                        "holds " + std::to_string(fields.size()) + " values where " +
                            std::to_string(kValueCount) + " are needed (" + kHeader + ")");
    result.draws.push_back(read_draw(file, lineNumber, fields));
  }
  if (lineNumber == 0)
    throw_input_error(file, 0,
                      "is empty: a draws file of VELQUORN_fit starts with its landscape line");
  // Catches a file of one line, and one of two lines whose second is the free line, since
  // headerLine is then 3.
  if (lineNumber < headerLine)
    throw_input_error(
        file, 0,
        "ends after its landscape line: the header \"" + std::string(kHeader) + "\" is missing");
  if (result.draws.empty()) throw_input_error(file, 0, "holds no draw");
  return result;
}

// Gives the form take_draws_landscape parses, without the "# landscape: " prefix. The exact digits
// let the spacing read back as the same double, which the equality test there relies on.
std::string landscape_text(const PatchLayout& layout, double spacing) {
  if (!layout.coordinatesFile.empty()) return "--coordinates " + layout.coordinatesFile;
  return "-d " + number_text(spacing, kExactDigits);
}

// Changes `layout` or `spacing` only when the run gave neither; otherwise it just checks that they
// agree with the fit.
void take_draws_landscape(const std::string& file, const PosteriorDraws& draws, PatchLayout& layout,
                          double& spacing) {
  const std::string& landscape = draws.landscape;
  const std::string spacingPrefix = "-d ", pointsPrefix = "--coordinates ";
  std::optional<double> fitSpacing;
  std::string fitPoints;
  if (landscape.compare(0, spacingPrefix.size(), spacingPrefix) == 0) {
    const std::string value = trimmed(landscape.substr(spacingPrefix.size()));
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    // A value such as "-1" or "5x" leaves fitSpacing unset, so it reaches the same error as an
    // unknown landscape.
    if (!value.empty() && *end == '\0' && std::isfinite(d) && d >= 0.0) fitSpacing = d;
  } else if (landscape.compare(0, pointsPrefix.size(), pointsPrefix) == 0) {
    fitPoints = trimmed(landscape.substr(pointsPrefix.size()));
  }
  if (!fitSpacing && fitPoints.empty())
    throw_input_error(file, 1,
                      "the landscape '" + landscape +
                          "' is neither \"-d D\" (D 0 or more) nor \"--coordinates FILE\"");

  const bool pointsGiven = !layout.coordinatesFile.empty();
  if (!layout.spacingGiven && !pointsGiven) {
    if (fitSpacing)
      spacing = *fitSpacing;
    else
      layout.coordinatesFile = fitPoints;
    return;
  }
  bool same = false;
  if (fitSpacing && layout.spacingGiven) same = spacing == *fitSpacing;
  if (!fitPoints.empty() && pointsGiven) {
    // With an error code, equivalent() returns false instead of throwing when a file cannot be
    // examined, so such paths count as different unless their texts match.
    std::error_code error;
    same = layout.coordinatesFile == fitPoints ||
           std::filesystem::equivalent(layout.coordinatesFile, fitPoints, error);
  }
  if (same) return;
  const std::string given = pointsGiven ? "--coordinates " + layout.coordinatesFile
                                        : "-d " + number_text(spacing, kTypedDigits);
  throw InputError(file + " was fitted with " + landscape + ", but " + given +
                   " was given: leave " + (pointsGiven ? "--coordinates" : "-d") +
                   " out to use the fit's own");
}

// True for an empty list, as the loop body, and with it front(), is never reached. The comparison
// is exact, with no tolerance.
bool draws_share(const std::vector<PosteriorDraw>& draws, double PosteriorDraw::*value) {
  for (const PosteriorDraw& d : draws)
    if (d.*value != draws.front().*value) return false;
  return true;
}

// Separate from read_draw, which accepts m = 0 because it knows no distances. At distance 2 the
// weight is exp(-2 / 0) = 0, which is usable; at distance 0 the quotient 0 / 0 is NaN. The first
// such draw is reported.
void refuse_isolated_draw_at_zero_distance(const std::string& file,
                                           const std::vector<PosteriorDraw>& draws,
                                           bool zeroDistance, const char* distanceOption) {
  if (!zeroDistance) return;
  for (const PosteriorDraw& d : draws)
    if (d.m == 0.0)
      throw InputError(file + ": chain " + std::to_string(d.chain) + ", draw " +
                       std::to_string(d.draw) + " has m = 0 (isolated patches), which cannot go " +
                       "with " + distanceOption +
                       " 0: the dispersal weight exp(-distance / m) is undefined for m = 0 at "
                       "distance 0");
}

}  // namespace velquorn

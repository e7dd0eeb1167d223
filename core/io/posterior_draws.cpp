#include "posterior_draws.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "errors.hpp"
#include "keyed_lines.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"
#include "version.hpp"

namespace velquorn {

namespace {

const char kLandscapePrefix[] = "# landscape: ";
// The columns of the model without further terms, the only ones of the first format.
const char kHeader[] = "chain,draw,e,c,f,m,p,loglik";
const std::vector<std::string> kPlainColumns = {"e", "c", "f", "m", "p"};
const char kYearDetectionPrefix[] = "f_";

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

std::vector<std::string> comma_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(trimmed(line.substr(start, comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

unsigned whole_from_one(const std::string& file, long line, const std::string& name,
                        const std::string& field) {
  const bool digits = !field.empty() && field.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long value = digits ? std::strtoul(field.c_str(), nullptr, 10) : 0;
  if (!digits || value == 0 || errno == ERANGE || value > 4294967295UL)
    throw_input_error(file, line,
                      name + " '" + field + "' is not a whole number from 1 (up to 4294967295)");
  return static_cast<unsigned>(value);
}

double finite_number(const std::string& file, long line, const std::string& name,
                     const std::string& field) {
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  if (field.empty() || *end != '\0' || !std::isfinite(value))
    throw_input_error(file, line, name + " '" + field + "' is not a finite number");
  return value;
}

// The header's text of these parameter columns.
std::string header_of(const std::vector<std::string>& columns) {
  std::string header = "chain,draw";
  for (const std::string& name : columns) header += "," + name;
  return header + ",loglik";
}

bool year_detection_column(const std::string& name) {
  return name.compare(0, sizeof kYearDetectionPrefix - 1, kYearDetectionPrefix) == 0;
}

// The names of the coefficients' columns of parameter `target` that a file recording `model` may
// have, in their order: each numeric column's one and a text column's one a level but the
// baseline; and those of every parameter, one after another.
std::vector<std::string> coefficient_columns(const RecordedModelTerms& model,
                                             CovariateTarget target) {
  std::vector<std::string> names;
  for (const std::string& name : model.covariates[static_cast<unsigned>(target)])
    for (const CovariateColumn& column : model.columns) {
      if (column.name != name) continue;
      const std::string prefix = std::string(coefficient_prefix(target)) + ":" + name;
      if (column.numeric) names.push_back(prefix);
      for (std::size_t l = 1; !column.numeric && l < column.levels.size(); ++l)
        names.push_back(prefix + "=" + column.levels[l]);
    }
  return names;
}

std::vector<std::string> coefficient_columns(const RecordedModelTerms& model) {
  std::vector<std::string> names;
  for (CovariateTarget target : kCovariateTargets) {
    const std::vector<std::string> own = coefficient_columns(model, target);
    names.insert(names.end(), own.begin(), own.end());
  }
  return names;
}

// The place of coefficient column `name` among `coefficients`, or -1.
long coefficient_place(const std::string& name, const std::vector<std::string>& coefficients) {
  const auto at = std::find(coefficients.begin(), coefficients.end(), name);
  return at == coefficients.end() ? -1 : static_cast<long>(at - coefficients.begin());
}

// A draw in the columns of `columns`; the parameters without one take `absent`'s values.
PosteriorDraw read_draw(const std::string& file, long line, const std::vector<std::string>& fields,
                        const std::vector<std::string>& columns, const PosteriorDraw& absent,
                        const std::vector<std::string>& coefficients, bool latent) {
  PosteriorDraw d = absent;
  d.chain = whole_from_one(file, line, "chain", fields[0]);
  d.draw = whole_from_one(file, line, "draw", fields[1]);
  std::vector<double> values;
  for (std::size_t k = 0; k < columns.size(); ++k)
    values.push_back(finite_number(file, line, columns[k], fields[k + 2]));
  // The latent fit leaves it empty where it could not be computed exactly.
  d.logLikelihood = latent && trimmed(fields.back()).empty()
                        ? std::numeric_limits<double>::quiet_NaN()
                        : finite_number(file, line, "loglik", fields.back());
  const auto probability = [](const std::string& name) {
    return name == "e" || name == "f" || name == "p" || name == "g" || year_detection_column(name);
  };
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (probability(columns[k]) && (values[k] < 0.0 || values[k] > 1.0))
      throw_input_error(file, line, columns[k] + " = " + fields[k + 2] + " lies outside [0, 1]");
  // The fit lets c above 1 (it is a rate) and fixes m at 0 for isolated patches; a coefficient
  // takes any sign.
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (!probability(columns[k]) && columns[k] != "y" && values[k] < 0.0 &&
        coefficient_place(columns[k], coefficients) < 0)
      throw_input_error(file, line, columns[k] + " = " + fields[k + 2] + " is below 0");
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (columns[k] == "y" && !(values[k] > 0.0))
      throw_input_error(file, line, "y = " + fields[k + 2] + " is not above 0");
  if (std::any_of(columns.begin(), columns.end(), year_detection_column)) d.fByYear.clear();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::string& name = columns[k];
    if (year_detection_column(name)) {
      d.fByYear.push_back(values[k]);
      continue;
    }
    if (const long place = coefficient_place(name, coefficients); place >= 0) {
      d.coefficients[static_cast<std::size_t>(place)] = values[k];
      continue;
    }
    double PosteriorDraw::*const member = name == "e"   ? &PosteriorDraw::e
                                          : name == "c" ? &PosteriorDraw::c
                                          : name == "f" ? &PosteriorDraw::f
                                          : name == "m" ? &PosteriorDraw::m
                                          : name == "p" ? &PosteriorDraw::p
                                          : name == "x" ? &PosteriorDraw::x
                                          : name == "b" ? &PosteriorDraw::b
                                          : name == "y" ? &PosteriorDraw::y
                                                        : &PosteriorDraw::g;
    d.*member = values[k];
  }
  return d;
}

// File names go on one line each, so a control character in one is written as '?'.
std::string one_line(std::string name) {
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return name;
}

// The blank-separated names of a free line, each one that `known` takes and none twice;
// `knownText` says them.
std::vector<std::string> free_parameter_names(const std::string& file, long line,
                                              const std::string& text,
                                              const std::function<bool(const std::string&)>& known,
                                              const std::string& knownText) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    start = text.find_first_not_of(" \t\r", start);
    if (start == std::string::npos) return names;
    const std::size_t end = std::min(text.find_first_of(" \t\r", start), text.size());
    const std::string name = text.substr(start, end - start);
    if (!known(name) || std::find(names.begin(), names.end(), name) != names.end())
      throw_input_error(file, line,
                        "the free line names '" + name + "': it lists each of the parameters " +
                            knownText + " that the fit left free once");
    names.push_back(name);
    start = end;
  }
}

// The parameters a fit can have besides each year's f, in the order of the columns: those of the
// model without further terms, then the further terms'.
const char* const kNamedColumns[] = {"e", "c", "f", "m", "p", "x", "b", "y", "g"};
constexpr long kNamedColumnCount = 9;

// A parameter's place among the columns of a fit of `years` years (e c f m p x b y g, then f_0 ..
// f_{Y-1}, then the recorded `coefficients`), or -1 for a name that is none of them. A file may
// record any number of years, so the names of the years' f are read, not listed.
long column_rank(const std::string& name, unsigned years,
                 const std::vector<std::string>& coefficients) {
  for (long k = 0; k < kNamedColumnCount; ++k)
    if (name == kNamedColumns[k]) return k;
  if (const long place = coefficient_place(name, coefficients); place >= 0)
    return kNamedColumnCount + static_cast<long>(years) + place;
  if (!year_detection_column(name)) return -1;
  const std::string digits = name.substr(sizeof kYearDetectionPrefix - 1);
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0'))
    return -1;
  const unsigned long long year = std::stoull(digits);
  return year < years ? kNamedColumnCount + static_cast<long>(year) : -1;
}

const char kFormatKey[] = "# format";

// The "# key = value" lines of a draws file's header, by key.
class HeaderEntries {
 public:
  using Entry = KeyedLines::Entry;

  explicit HeaderEntries(const std::string& file)
      : file_(file), lines_(file, "# ", "VELQUORN_fit writes one into every draws file") {}

  void add(long line, const std::string& text) {
    const std::string bare = trimmed(text.substr(1));
    const std::size_t equals = bare.find('=');
    if (equals == std::string::npos || trimmed(bare.substr(0, equals)).empty())
      throw_input_error(file_, line, "'" + text + "' is not a \"# key = value\" line");
    lines_.add(trimmed(bare.substr(0, equals)), trimmed(bare.substr(equals + 1)), line);
  }

  // Refuses a key that this format does not hold.
  void require_known() const {
    std::set<std::string> known = {"program",
                                   "version",
                                   "landscape",
                                   "--coordinates bytes",
                                   "--coordinates checksum",
                                   "patches",
                                   "years",
                                   "-i",
                                   "-i bytes",
                                   "-i checksum",
                                   "-J",
                                   "-J bytes",
                                   "-J checksum",
                                   "free",
                                   "m prior",
                                   "first-year prior",
                                   "method"};
    const std::set<std::string> terms = model_terms_key_names(lines_);
    known.insert(terms.begin(), terms.end());
    lines_.require_known(
        known, "is not one that format " + std::to_string(kDrawsFormat) + " of a draws file holds");
  }
  const KeyedLines& lines() const { return lines_; }

  const Entry* find(const std::string& key) const { return lines_.find(key); }
  const Entry& required(const std::string& key) const { return lines_.required(key); }

  unsigned whole(const std::string& key) const {
    const Entry& entry = required(key);
    return whole_from_one(file_, entry.line, key, entry.value);
  }

  // The bytes and checksum of the file under `option`, when both are recorded.
  std::optional<FileContent> content(const std::string& option) const {
    const Entry* bytes = find(option + " bytes");
    const Entry* checksum = find(option + " checksum");
    if (bytes == nullptr && checksum == nullptr) return std::nullopt;
    if (bytes == nullptr || checksum == nullptr)
      throw_input_error(file_, (bytes != nullptr ? bytes : checksum)->line,
                        "records " + option + (bytes != nullptr ? " bytes" : " checksum") +
                            " without " + option + (bytes != nullptr ? " checksum" : " bytes"));
    const std::string& count = bytes->value;
    const bool digits =
        !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    const unsigned long long n = digits ? std::strtoull(count.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE)
      throw_input_error(file_, bytes->line,
                        option + " bytes = '" + count + "' is not a number of bytes");
    const std::optional<std::uint64_t> sum = read_checksum(checksum->value);
    if (!sum)
      throw_input_error(file_, checksum->line,
                        option + " checksum = '" + checksum->value +
                            "' is not a checksum of sixteen hexadecimal digits");
    return FileContent{n, *sum};
  }

 private:
  std::string file_;
  KeyedLines lines_;
};

// The header VELQUORN_fit writes for the model `r` records: c but in the sigmoid form, f but with
// one f per year, x and b with areas, y in the sigmoid form, g where it is not 0 or is free, each
// year's f (the first and the last of many).
std::string written_header(const PosteriorDraws& r) {
  const ModelTerms& terms = r.model.terms;
  const auto freed = [&](const std::string& name) {
    return std::find(r.freeParameters.begin(), r.freeParameters.end(), name) !=
           r.freeParameters.end();
  };
  bool byYear = !terms.detectionByYear.empty();
  for (const std::string& name : r.freeParameters) byYear = byYear || year_detection_column(name);
  const bool sigmoid = terms.form == ColonisationForm::kSigmoid;
  std::vector<std::string> columns;
  for (const std::string name : kNamedColumns) {
    const bool has = name == "c"                  ? !sigmoid
                     : name == "f"                ? !byYear
                     : name == "x" || name == "b" ? r.model.hasAreas
                     : name == "y"                ? sigmoid
                     : name == "g"                ? terms.outside != 0.0 || freed("g")
                                                  : true;
    if (has) columns.push_back(name);
  }
  const unsigned years = r.data->years;
  const auto year = [](unsigned t) { return kYearDetectionPrefix + std::to_string(t); };
  if (byYear && years <= 3)
    for (unsigned t = 0; t < years; ++t) columns.push_back(year(t));
  else if (byYear)
    columns.insert(columns.end(), {year(0), year(1), "...", year(years - 1)});
  for (const std::string& name : coefficient_columns(r.model)) columns.push_back(name);
  return header_of(columns);
}

// The parameter columns of a format 2 header, checked against the model the file records: those
// of e c f m p x b y g f_0 .. f_{Y-1} in that order, e, m and p always; c, or in the sigmoid form
// y or c (which then holds y); f, or each year's f, or neither where the file records the years'
// f; x and b only with areas; every free parameter among them. A further term without its column
// takes its recorded value, so that a file of the fixed terms alone reads too.
std::vector<std::string> model_columns(const std::string& file, long line,
                                       const std::string& header, const PosteriorDraws& r) {
  const unsigned years = r.data->years;
  const std::vector<std::string> fields = comma_fields(header);
  const std::vector<std::string> coefficients = coefficient_columns(r.model);
  const auto refuse = [&](const std::string& what) { throw_input_error(file, line, what); };
  const std::string shape = "chain,draw, then those of e,c,f,m,p,x,b,y,g,f_0,...,f_" +
                            std::to_string(years - 1) +
                            (coefficients.empty() ? "" : ",beta_e:...") +
                            " that the model has, in that order, then "
                            "loglik";
  if (fields.size() < 3 || fields[0] != "chain" || fields[1] != "draw" || fields.back() != "loglik")
    refuse("the header is not " + shape + ", but \"" + header + "\"");
  const std::vector<std::string> columns(fields.begin() + 2, fields.end() - 1);
  long last = -1;
  for (const std::string& name : columns) {
    const long rank = column_rank(name, years, coefficients);
    if (rank <= last) refuse("the header is not " + shape + ", but \"" + header + "\"");
    last = rank;
  }
  const auto has = [&](const std::string& name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  const ModelTerms& terms = r.model.terms;
  for (const char* name : {"e", "m", "p"})
    if (!has(name)) refuse(std::string("the header has no column of ") + name);
  if (terms.form == ColonisationForm::kSigmoid) {
    if (has("c") && has("y"))
      refuse("the header has columns of both c and y, but in the sigmoid form y takes c's place");
    if (!has("c") && !has("y"))
      refuse("the header has no column of y, which the sigmoid form has in c's place");
  } else {
    if (!has("c")) refuse("the header has no column of c");
    if (has("y"))
      refuse(std::string("the header has a column of y, but the file records the ") +
             form_name(terms.form) + " form of colonisation, which has none");
  }
  for (const char* name : {"x", "b"})
    if (has(name) && !r.model.hasAreas)
      refuse(std::string("the header has a column of ") + name + ", but the file records no areas");
  const auto yearColumns = std::count_if(columns.begin(), columns.end(), year_detection_column);
  if (yearColumns != 0 && yearColumns != static_cast<long>(years))
    refuse("the header has columns of the f of " + std::to_string(yearColumns) +
           " years, not of "
           "each of its " +
           std::to_string(years));
  if (yearColumns != 0 && has("f")) refuse("the header has columns of both f and each year's f");
  if (yearColumns == 0 && !has("f") && terms.detectionByYear.empty())
    refuse("the header has no column of f, nor of each year's f");
  for (const std::string& name : r.freeParameters)
    if (!has(name)) refuse("the header has no column of " + name + ", which the free line names");
  // A parameter's free coefficients are each draw's own: every one has its column. Fixed ones
  // the file records, one for each column.
  for (CovariateTarget target : kCovariateTargets) {
    const std::optional<std::vector<double>>& fixed =
        r.model.coefficients[static_cast<unsigned>(target)];
    const std::vector<std::string> names = coefficient_columns(r.model, target);
    if (fixed && fixed->size() != names.size())
      refuse("the file records " + std::to_string(fixed->size()) + " " +
             covariate_target_word(target) + " coefficients, but its covariates have " +
             std::to_string(names.size()) + (names.size() == 1 ? " column" : " columns"));
    for (const std::string& name : names)
      if (!fixed && !has(name))
        refuse("the header has no column of " + name +
               ", whose value the file records nowhere else");
  }
  return columns;
}

// The header of a draws file of format 2 or later: every line up to the column header starts with
// '#'. Returns the index of the column header's line.
std::size_t read_keyed_header(const std::string& file, const std::vector<std::string>& lines,
                              PosteriorDraws& result) {
  const std::string& first = lines[0];
  const std::size_t equals = first.find('=');
  const std::string formatText =
      equals == std::string::npos ? "" : trimmed(first.substr(equals + 1));
  const bool digits =
      !formatText.empty() && formatText.find_first_not_of("0123456789") == std::string::npos;
  if (equals == std::string::npos || trimmed(first.substr(1, equals - 1)) != "format" || !digits ||
      formatText.size() > 9)
    throw_input_error(file, 1, "'" + first + "' is not \"# format = N\", N a whole number");
  const int format = std::stoi(formatText);
  if (format > kDrawsFormat)
    throw_input_error(file, 1,
                      "is of format " + formatText + ", newer than the " +
                          std::to_string(kDrawsFormat) +
                          " that this version reads: read it with the VELQUORN that wrote it");
  if (format < 2)
    throw_input_error(file, 1,
                      "says format " + formatText +
                          ", but the first format has no \"# format\" line: its first line is "
                          "\"# landscape: ...\"");
  result.format = format;
  HeaderEntries entries(file);
  std::size_t k = 1;
  for (; k < lines.size() && !lines[k].empty() && lines[k][0] == '#'; ++k)
    entries.add(static_cast<long>(k + 1), lines[k]);
  entries.require_known();
  const HeaderEntries::Entry& landscape = entries.required("landscape");
  if (landscape.value.empty()) throw_input_error(file, landscape.line, "the landscape is empty");
  result.landscape = landscape.value;
  result.coordinatesContent = entries.content("--coordinates");
  DataRecord data;
  data.patches = entries.whole("patches");
  data.years = entries.whole("years");
  data.observations = {entries.required("-i").value, entries.content("-i")};
  data.surveys = {entries.required("-J").value, entries.content("-J")};
  const unsigned years = data.years;
  result.data = std::move(data);
  result.model = read_model_terms_keys(entries.lines(), file);
  const std::vector<std::string> coefficients = coefficient_columns(result.model);
  const HeaderEntries::Entry& free = entries.required("free");
  result.freeListed = true;
  result.freeParameters = free_parameter_names(
      file, free.line, free.value,
      [&](const std::string& name) { return column_rank(name, years, coefficients) >= 0; },
      "e c f m p x b y g and f_0 to f_" + std::to_string(years - 1) +
          (coefficients.empty() ? "" : " and the recorded covariates' coefficients"));
  const ModelTerms& terms = result.model.terms;
  if (const HeaderEntries::Entry* detection = entries.find("detection by year"))
    if (terms.detectionByYear.size() != years)
      throw_input_error(file, detection->line,
                        "detection by year holds " + std::to_string(terms.detectionByYear.size()) +
                            " probabilities, but the file records " + std::to_string(years) +
                            " years");
  if (k == lines.size())
    throw_input_error(file, 0,
                      "ends after its \"# key = value\" lines: the header \"" +
                          written_header(result) + "\" is missing");
  if (const HeaderEntries::Entry* prior = entries.find("first-year prior")) {
    if (prior->value != "every patch")
      throw_input_error(file, prior->line,
                        "first-year prior = '" + prior->value +
                            "': the fit writes \"every patch\" there, the only form it has");
    result.everyPatchPrior = true;
  }
  if (const HeaderEntries::Entry* method = entries.find("method")) {
    if (method->value != "latent")
      throw_input_error(file, method->line,
                        "method = '" + method->value +
                            "': the fit records \"latent\" there, for its MCMC over the hidden "
                            "states");
    result.latent = true;
  }
  if (const HeaderEntries::Entry* prior = entries.find("m prior")) {
    if (prior->value != "flat" && prior->value != "log-uniform")
      throw_input_error(file, prior->line,
                        "m prior = '" + prior->value + "': the prior of m is flat or log-uniform");
    result.logUniformM = prior->value == "log-uniform";
  }
  return k;
}

// The header of an earlier fit's file: the landscape line, perhaps the free line. Returns the
// index of the column header's line.
std::size_t read_first_format_header(const std::string& file, const std::vector<std::string>& lines,
                                     PosteriorDraws& result) {
  result.landscape = trimmed(lines[0].substr(sizeof kLandscapePrefix - 1));
  if (result.landscape.empty())
    throw_input_error(file, 1,
                      std::string("is not the landscape line \"") + kLandscapePrefix +
                          "-d D\" (or \"--coordinates FILE\") of an earlier fit's draws file");
  std::size_t header = 1;
  const std::string freePrefix = "# free: ";
  if (lines.size() > 1 && lines[1].compare(0, freePrefix.size(), freePrefix) == 0) {
    result.freeListed = true;
    const auto plain = [](const std::string& name) {
      return std::find(kPlainColumns.begin(), kPlainColumns.end(), name) != kPlainColumns.end();
    };
    result.freeParameters =
        free_parameter_names(file, 2, lines[1].substr(freePrefix.size()), plain, "e c f m p");
    header = 2;
  }
  if (header >= lines.size())
    throw_input_error(
        file, 0,
        "ends after its landscape line: the header \"" + std::string(kHeader) + "\" is missing");
  return header;
}

// The draws must come as the fit writes them: chain 1 first, the chains numbered without a gap,
// each chain's draws numbered from 1 without a gap, every chain as long as the first.
class WholeChains {
 public:
  explicit WholeChains(const std::string& file) : file_(file) {}

  void add(long line, const PosteriorDraw& d) {
    if (chain_ != 0 && d.chain == chain_ && d.draw == draw_ + 1) {
      ++draw_;
      if (chain_ > 1 && draw_ > length_)
        throw_input_error(file_, line,
                          "holds draw " + std::to_string(draw_) + " of chain " +
                              std::to_string(chain_) + ", but chain 1 has " +
                              std::to_string(length_) + ": the chains of the fit are all as long");
      return;
    }
    if (d.chain == chain_ + 1 && d.draw == 1) {
      if (chain_ == 1) length_ = draw_;
      if (chain_ > 1 && draw_ != length_) refuse_short_chain(line - 1);
      chain_ = d.chain;
      draw_ = 1;
      firstLine_.push_back(line);
      return;
    }
    if (d.chain >= 1 && d.chain <= chain_ && d.draw <= drawn(d.chain))
      throw_input_error(file_, line,
                        "chain " + std::to_string(d.chain) + ", draw " + std::to_string(d.draw) +
                            " is given twice (first on line " +
                            std::to_string(firstLine_[d.chain - 1] + d.draw - 1) + ")");
    const std::string expected = chain_ == 0 ? "chain 1, draw 1"
                                             : "chain " + std::to_string(chain_) + ", draw " +
                                                   std::to_string(draw_ + 1) + " or chain " +
                                                   std::to_string(chain_ + 1) + ", draw 1";
    throw_input_error(file_, line,
                      "holds chain " + std::to_string(d.chain) + ", draw " +
                          std::to_string(d.draw) + " where " + expected +
                          " comes next: a draw is missing or out of order (the fit writes every "
                          "chain's draws in order, chain 1 first)");
  }

  // At the end of the file, given the line of the last draw.
  void finish(long lastLine) const {
    if (chain_ > 1 && draw_ != length_) refuse_short_chain(lastLine);
  }

 private:
  // The draws of `chain` read so far.
  unsigned drawn(unsigned chain) const {
    if (chain == chain_) return draw_;
    return length_;  // a chain before the current one is as long as chain 1
  }

  [[noreturn]] void refuse_short_chain(long line) const {
    throw_input_error(file_, line,
                      "chain " + std::to_string(chain_) + " ends after " + std::to_string(draw_) +
                          " draws, but chain 1 has " + std::to_string(length_) +
                          ": the chains of the fit are all as long (was the file cut short?)");
  }

  std::string file_;
  unsigned chain_ = 0, draw_ = 0;
  unsigned length_ = 0;          // of chain 1, once chain 2 has begun
  std::vector<long> firstLine_;  // of each chain's first draw
};

}  // namespace

PosteriorDraws read_posterior_draws(const std::string& file) {
  const NumberReader reader(file);  // opens the file and drops a byte-order mark
  const std::string& text = reader.text();
  std::vector<std::string> lines = text_lines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    lines[k] = without_carriage_return(std::move(lines[k]));
    if (lines[k].find('\0') != std::string::npos)
      throw_input_error(file, static_cast<long>(k + 1), "holds a NUL byte: the file is not text");
  }
  if (lines.empty())
    throw_input_error(file, 0,
                      "is empty: a draws file of VELQUORN_fit starts with its \"# format = " +
                          std::to_string(kDrawsFormat) + "\" line");
  PosteriorDraws result;
  result.path = file;
  std::size_t header;
  if (lines[0].compare(0, sizeof kFormatKey - 1, kFormatKey) == 0)
    header = read_keyed_header(file, lines, result);
  else if (lines[0].compare(0, sizeof kLandscapePrefix - 1, kLandscapePrefix) == 0)
    header = read_first_format_header(file, lines, result);
  else
    throw_input_error(file, 1,
                      "is not the \"# format = " + std::to_string(kDrawsFormat) +
                          "\" line (nor an earlier fit's \"" + kLandscapePrefix +
                          "-d D\") that starts a draws file of VELQUORN_fit");
  const long headerLine = static_cast<long>(header + 1);
  if (result.format >= 2)
    result.columns = model_columns(file, headerLine, trimmed(lines[header]), result);
  else if (trimmed(lines[header]) != kHeader)
    throw_input_error(
        file, headerLine,
        "the header is not \"" + std::string(kHeader) + "\" but \"" + lines[header] + "\"");
  const std::string expected = header_of(result.columns);
  // In the sigmoid form c holds y, as the grid's column and the recursions take it, whichever of
  // the two columns the file has.
  const bool sigmoid = result.model.terms.form == ColonisationForm::kSigmoid;
  const bool cHoldsY = sigmoid && result.has_column("c");
  // What a draw holds where the file has no column: the recorded model's fixed terms, and no
  // value at all for a parameter the model does not have.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const ModelTerms& terms = result.model.terms;
  PosteriorDraw absent{0, 0, none, none, none, none, none, none};
  absent.x = terms.extinctionExponent;
  absent.b = terms.emigrationExponent;
  absent.g = terms.outside;
  absent.fByYear = terms.detectionByYear;
  // The fixed coefficients as recorded, each free one its column's (every one has a column).
  for (CovariateTarget target : kCovariateTargets) {
    const std::optional<std::vector<double>>& fixed =
        result.model.coefficients[static_cast<unsigned>(target)];
    const std::size_t count = coefficient_columns(result.model, target).size();
    for (std::size_t j = 0; j < count; ++j)
      absent.coefficients.push_back(fixed ? (*fixed)[j] : none);
  }
  const std::vector<std::string> coefficients = coefficient_columns(result.model);
  const std::size_t valueCount = result.columns.size() + 3;
  WholeChains chains(file);
  long blankLine = 0;  // the first blank line after which no draw has come yet
  long lastDraw = 0;
  for (std::size_t k = header + 1; k < lines.size(); ++k) {
    const long lineNumber = static_cast<long>(k + 1);
    const std::string& line = lines[k];
    if (trimmed(line).empty()) {
      if (blankLine == 0) blankLine = lineNumber;
      continue;
    }
    if (blankLine != 0)
      throw_input_error(file, blankLine, "is blank: every line up to the last draw holds a draw");
    const std::vector<std::string> fields = comma_fields(line);
    if (fields.size() != valueCount)
      throw_input_error(file, lineNumber,
                        "holds " + std::to_string(fields.size()) + " values where " +
                            std::to_string(valueCount) + " are needed (" + expected + ")");
    result.draws.push_back(
        read_draw(file, lineNumber, fields, result.columns, absent, coefficients, result.latent));
    PosteriorDraw& d = result.draws.back();
    if (cHoldsY)
      d.y = d.c;
    else if (sigmoid)
      d.c = d.y;
    chains.add(lineNumber, result.draws.back());
    lastDraw = lineNumber;
  }
  if (result.draws.empty()) throw_input_error(file, 0, "holds no draw");
  // A last draw without its newline may have lost digits: 0.123 cut from 0.1234.
  if (text.back() != '\n' && lastDraw == static_cast<long>(lines.size()))
    throw_input_error(file, lastDraw,
                      "does not end with a newline: the file was cut short (the fit ends every "
                      "line with one)");
  chains.finish(lastDraw);
  return result;
}

std::string draws_file_header(const std::string& drawsFile, const PatchLayout& layout,
                              double spacing, const DataRecord& data,
                              const std::vector<std::string>& freeParameters, bool logUniformM,
                              const std::vector<std::pair<std::string, std::string>>& modelKeys) {
  std::string header;
  auto line = [&header](const std::string& key, const std::string& value) {
    header += "# " + key + " = " + value + "\n";
  };
  auto content = [&line](const std::string& option, const std::optional<FileContent>& c) {
    if (!c) return;
    line(option + " bytes", std::to_string(c->bytes));
    line(option + " checksum", checksum_text(c->checksum));
  };
  line("format", std::to_string(kDrawsFormat));
  line("program", "VELQUORN_fit");
  line("version", version());
  if (!layout.patchesFile.empty()) {
    // The patches file's own record, among the model's keys, holds its bytes.
    line("landscape", "--patches " + one_line(record_file(layout.patchesFile, drawsFile).name));
  } else if (layout.coordinatesFile.empty()) {
    line("landscape", landscape_text(layout, spacing));
  } else {
    const RecordedFile points = record_file(layout.coordinatesFile, drawsFile);
    line("landscape", "--coordinates " + one_line(points.name));
    content("--coordinates", points.content);
  }
  line("patches", std::to_string(data.patches));
  line("years", std::to_string(data.years));
  line("-i", one_line(data.observations.name));
  content("-i", data.observations.content);
  line("-J", one_line(data.surveys.name));
  content("-J", data.surveys.content);
  std::string names;
  for (const std::string& name : freeParameters) names += (names.empty() ? "" : " ") + name;
  line("free", names);
  if (std::find(freeParameters.begin(), freeParameters.end(), "m") != freeParameters.end())
    line("m prior", logUniformM ? "log-uniform" : "flat");
  line("first-year prior", "every patch");
  for (const auto& [key, value] : modelKeys) line(key, one_line(value));
  return header;
}

std::string landscape_text(const PatchLayout& layout, double spacing) {
  if (!layout.patchesFile.empty()) return "--patches " + layout.patchesFile;
  if (!layout.coordinatesFile.empty()) return "--coordinates " + layout.coordinatesFile;
  return "-d " + number_text(spacing, kExactDigits);
}

void take_draws_landscape(const std::string& file, const PosteriorDraws& draws, PatchLayout& layout,
                          double& spacing) {
  const std::string& landscape = draws.landscape;
  const std::string spacingPrefix = "-d ", pointsPrefix = "--coordinates ",
                    patchesPrefix = "--patches ";
  // At the x and y of the patches file, which the model's record names and the run takes with it.
  if (draws.format >= 2 && landscape.compare(0, patchesPrefix.size(), patchesPrefix) == 0) {
    if (!draws.model.patches)
      throw_input_error(file, 1,
                        "the landscape '" + landscape + "' names a patches file that the file " +
                            "does not record (no \"# patches file = ...\" line)");
    if (layout.spacingGiven || !layout.coordinatesFile.empty())
      throw InputError(file + " was fitted with the patches at the x and y of " + landscape +
                       ", but " + (layout.spacingGiven ? "-d" : "--coordinates") +
                       " was given: leave it out to use the fit's own");
    return;
  }
  std::optional<double> fitSpacing;
  std::string fitPoints;
  if (landscape.compare(0, spacingPrefix.size(), spacingPrefix) == 0) {
    const std::string value = trimmed(landscape.substr(spacingPrefix.size()));
    char* end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (!value.empty() && *end == '\0' && std::isfinite(d) && d >= 0.0) fitSpacing = d;
  } else if (landscape.compare(0, pointsPrefix.size(), pointsPrefix) == 0) {
    fitPoints = trimmed(landscape.substr(pointsPrefix.size()));
  }
  if (!fitSpacing && fitPoints.empty())
    throw_input_error(file, 1,
                      "the landscape '" + landscape +
                          "' is neither \"-d D\" (D 0 or more) nor \"--coordinates FILE\"");

  const bool pointsGiven = !layout.coordinatesFile.empty();
  // A file that records its coordinates file's bytes finds it from its own folder.
  if (!fitPoints.empty() && draws.format >= 2 && !layout.spacingGiven) {
    layout.coordinatesFile = agreed_coordinates(
        file, RecordedFile{fitPoints, draws.coordinatesContent}, layout.coordinatesFile);
    return;
  }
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

ModelTerms with_draw_terms(ModelTerms terms, const PosteriorDraw& d) {
  terms.extinctionExponent = d.x;
  terms.emigrationExponent = d.b;
  terms.outside = d.g;
  if (!d.fByYear.empty()) terms.detectionByYear = d.fByYear;
  if (!d.coefficients.empty()) set_all_coefficients(terms.covariates, d.coefficients);
  return terms;
}

bool draws_share(const std::vector<PosteriorDraw>& draws, double PosteriorDraw::*value) {
  for (const PosteriorDraw& d : draws)
    if (d.*value != draws.front().*value) return false;
  return true;
}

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

namespace velquorn {

bool PosteriorDraws::has_column(const std::string& name) const {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

}  // namespace velquorn

/*
 * Saves the settings of a grid run as "key = value" text beside its table, reads them back, and
 * settles them against options given later. Writing turns a GridSidecar straight into lines.
 * Reading passes the file's text through Entries, which indexes the lines by key, and
 * parse_grid_sidecar then builds a GridSidecar from them, throwing an input error that names the
 * path and, where there is one, the line. The keys are plain strings repeated in the writer and
 * the parser, so a key changed in one must be changed in the other. The agreed_ functions come
 * last: they take a parsed record and return its values, or throw when a given option contradicts
 * it.
 */
#include "grid_sidecar.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

#include "errors.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

// The shortest text that reads back as the same value: what a user would have typed. It starts
// from the digits that a double (a float below) always keeps, so that 400 does not print as 4e+02.
std::string shortest(double value) {
  // Each precision is tried by reading its text back, so 0.25 stops at the first one while the sum
  // 0.1 + 0.2 needs more digits. A NaN equals nothing, so it falls through to the last return.
  for (int precision = kTypedDigits; precision < kExactDigits; ++precision) {
    std::string text = number_text(value, precision);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  return number_text(value, kExactDigits);
}

std::string shortest_single(float value) {
  // Nine significant digits identify any float, so the fallback needs no test. The read-back uses
  // strtof because 0.1f widened to double is about 0.10000000149: "0.1" matches it as a float but
  // would not as a double.
  for (int precision = 6; precision < 9; ++precision) {
    std::string text = number_text(static_cast<double>(value), precision);
    if (std::strtof(text.c_str(), nullptr) == value) return text;
  }
  return number_text(static_cast<double>(value), 9);
}

std::string exact(double value) { return number_text(value, kExactDigits); }

// File names go on one line each, so a control character in one is written as '?'.
std::string one_line(std::string name) {
  // The cast matters where char is signed: bytes of UTF-8 names above 0x7f would be negative,
  // count as below 0x20 and turn into '?'.
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return name;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// Strips spaces and tabs at both ends; text made of nothing else gives an empty string, because
// begin stops at end.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A value and the line it stands on.
struct Entry {
  std::string value;
  // Counted from 1, for error messages.
  long line;
};

// The "key = value" lines of a sidecar, by key.
class Entries {
 public:
  // Splits the whole text at once and throws on the first malformed or repeated line. Keys are not
  // checked against a list, so an unknown one is stored and simply never asked for.
  Entries(const std::string& path, const std::string& text) : path_(path) {
    long line = 0;
    // The step is start = end + 1 inside the body. For "a = 1\nb = 2" (11 characters) start goes
    // 0, 6, 12, so a last line without a newline is still read and the loop then ends.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // Counted before blank lines and '#' lines are skipped, so that the numbers match what an
      // editor shows.
      ++line;
      std::string content = text.substr(start, end - start);
      // Accepts files with CRLF line ends; trimmed() leaves '\r' alone, and a number followed by
      // one would be refused.
      if (!content.empty() && content.back() == '\r') content.pop_back();
      start = end + 1;
      const std::string bare = trimmed(content);
      if (bare.empty() || bare[0] == '#') continue;
      // The first '=' splits the line, so a file name may hold others: "-i = a=b.txt" gives the
      // key "-i" and the value "a=b.txt".
      const std::size_t equals = bare.find('=');
      if (equals == std::string::npos)
        throw_input_error(path_, line, "'" + bare + "' is not a \"key = value\" line");
      const std::string key = trimmed(bare.substr(0, equals));
      if (key.empty()) throw_input_error(path_, line, "'" + bare + "' has no key before '='");
      // emplace leaves an existing entry as it was, so for a repeated key `at` points to the first
      // one and the message can name its line.
      const auto [at, added] = entries_.emplace(key, Entry{trimmed(bare.substr(equals + 1)), line});
      if (!added)
        throw_input_error(
            path_, line,
            key + " is given twice (first on line " + std::to_string(at->second.line) + ")");
    }
  }

  // The pointer leads into the map and is good for as long as this object lives; null means the
  // key is absent.
  const Entry* find(const std::string& key) const {
    const auto at = entries_.find(key);
    return at == entries_.end() ? nullptr : &at->second;
  }

  // A missing key has no line to blame, hence the 0 in the error.
  const Entry& required(const std::string& key) const {
    const Entry* entry = find(key);
    if (entry == nullptr)
      throw_input_error(
          path_, 0,
          "has no \"" + key + " = ...\" line: a grid estimator writes one into every sidecar");
    return *entry;
  }

  std::string text(const std::string& key) const { return required(key).value; }

  double real(const std::string& key, const Entry& entry) const {
    char* end = nullptr;
    const double value = std::strtod(entry.value.c_str(), &end);
    // An empty value needs its own test, since strtod then stops at the terminator just as after a
    // good number. isfinite refuses "nan" and "inf" as well as an overflow such as 1e999.
    if (entry.value.empty() || *end != '\0' || !std::isfinite(value))
      refuse(key, entry, "a number");
    return value;
  }
  double real(const std::string& key) const { return real(key, required(key)); }
  std::optional<double> optional_real(const std::string& key) const {
    const Entry* entry = find(key);
    return entry == nullptr ? std::nullopt : std::optional<double>(real(key, *entry));
  }

  std::optional<long> optional_integer(const std::string& key) const {
    const Entry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good value.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(entry->value.c_str(), &end, 10);
    if (entry->value.empty() || *end != '\0' || errno == ERANGE)
      refuse(key, *entry, "a whole number");
    return value;
  }

  std::optional<unsigned long long> optional_bytes(const std::string& key) const {
    return optional_count(key, "a number of bytes");
  }

  std::optional<unsigned long long> optional_count(const std::string& key,
                                                   const char* wanted) const {
    const Entry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(entry->value.c_str(), &end, 10);
    // The first character must be a digit because strtoull accepts a minus sign and wraps: "-1"
    // would come back as the largest unsigned value.
    if (entry->value.empty() || entry->value[0] < '0' || entry->value[0] > '9' || *end != '\0' ||
        errno == ERANGE)
      refuse(key, *entry, wanted);
    return value;
  }

  bool yes_or_no(const std::string& key) const {
    const Entry& entry = required(key);
    if (entry.value == "yes") return true;
    if (entry.value == "no") return false;
    refuse(key, entry, "yes or no");
  }

 private:
  // Being noreturn lets yes_or_no end on this call without a return value.
  [[noreturn]] void refuse(const std::string& key, const Entry& entry, const char* wanted) const {
    throw_input_error(path_, entry.line,
                      key + " = '" + entry.value + "': " + key + " takes " + wanted);
  }

  std::string path_;
  std::map<std::string, Entry> entries_;
};

}  // namespace

std::string grid_sidecar_path(const std::string& table) { return table + ".grid"; }

// Any failure of stat counts as no sidecar here, while read_grid_sidecar tells the causes apart.
std::optional<std::string> existing_grid_sidecar(const std::string& table) {
  const std::string path = grid_sidecar_path(table);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return path;
}

// An optional field that is unset gets no line, and the parser turns the missing line back into an
// unset field. The stream stays open for the caller.
void write_grid_sidecar(std::FILE* out, const GridSidecar& s) {
  auto line = [out](const char* key, const std::string& value) {
    std::fprintf(out, "%s = %s\n", key, value.c_str());
  };
  std::fprintf(out,
               "# The run that wrote the table beside this file (its name without \".grid\").\n"
               "# VELQUORN_summary, VELQUORN_plot and VELQUORN_impute_MPI --posterior take the\n"
               "# table's grid from here and refuse options that contradict it.\n");
  line("program", s.program);
  line("version", s.version);
  line("-l", exact(s.bounds.eLow));
  line("-u", exact(s.bounds.eHigh));
  line("-h", exact(s.bounds.cLow));
  line("-v", exact(s.bounds.cHigh));
  line("-s", exact(s.bounds.step));
  if (s.detection) line("-f", exact(*s.detection));
  if (s.meanDistance) line("-m", exact(*s.meanDistance));
  if (s.spacing) line("-d", exact(*s.spacing));
  if (s.coordinatesFile) line("--coordinates", one_line(*s.coordinatesFile));
  // The prior is written as a float's shortest text, so 0.3 held in single precision appears as
  // 0.3 and not as 0.300000012; reading it back and narrowing it gives the same float.
  if (s.prior) line("-p", shortest_single(static_cast<float>(*s.prior)));
  if (s.threshold) line("-t", exact(*s.threshold));
  if (s.stateLimit) line("-n", std::to_string(*s.stateLimit));
  line("screened", s.screened ? "yes" : "no");
  line("-i", one_line(s.observationFile));
  if (s.observationBytes) line("-i bytes", std::to_string(*s.observationBytes));
  line("-J", one_line(s.surveyFile));
  if (s.surveyBytes) line("-J bytes", std::to_string(*s.surveyBytes));
  if (s.adaptive) {
    line("adaptive", "yes");
    line("--adaptive-every", std::to_string(s.adaptive->coarseEvery));
    line("--adaptive-tolerance", shortest(s.adaptive->tolerance));
    line("computed cells", std::to_string(s.adaptive->computedCells));
  }
}

// The program, the five grid values and "screened" must be present; the other keys may be missing.
// Each bound is checked here for being a finite number, not for its order relative to the others.
GridSidecar parse_grid_sidecar(const std::string& path, const std::string& text) {
  const Entries entries(path, text);
  GridSidecar s;
  s.path = path;
  s.program = entries.text("program");
  if (const Entry* version = entries.find("version")) s.version = version->value;
  s.bounds.eLow = entries.real("-l");
  s.bounds.eHigh = entries.real("-u");
  s.bounds.cLow = entries.real("-h");
  s.bounds.cHigh = entries.real("-v");
  s.bounds.step = entries.real("-s");
  s.detection = entries.optional_real("-f");
  s.meanDistance = entries.optional_real("-m");
  s.spacing = entries.optional_real("-d");
  if (const Entry* file = entries.find("--coordinates")) s.coordinatesFile = file->value;
  s.prior = entries.optional_real("-p");
  s.threshold = entries.optional_real("-t");
  s.stateLimit = entries.optional_integer("-n");
  s.screened = entries.yes_or_no("screened");
  if (const Entry* file = entries.find("-i")) s.observationFile = file->value;
  if (const Entry* file = entries.find("-J")) s.surveyFile = file->value;
  s.observationBytes = entries.optional_bytes("-i bytes");
  s.surveyBytes = entries.optional_bytes("-J bytes");
  // The key is looked up first because yes_or_no throws when it is absent, and a run without
  // --adaptive writes no such line.
  if (entries.find("adaptive") != nullptr && entries.yes_or_no("adaptive")) {
    const long line = entries.find("adaptive")->line;
    // Unlike Entries::required, this blames the "adaptive = yes" line, since that line is what
    // makes the other keys necessary.
    const auto required = [&](const char* key) {
      if (entries.find(key) == nullptr)
        throw_input_error(path, line,
                          std::string("says adaptive = yes but has no \"") + key +
                              " = ...\" line: an estimator run with --adaptive writes one");
      return *entries.find(key);
    };
    AdaptiveRecord adaptive;
    const Entry every = required("--adaptive-every");
    // Dereferencing the optional relies on the call above having thrown if the key was missing.
    const unsigned long long k = *entries.optional_count("--adaptive-every", "a whole number");
    // Checked before narrowing: with a 32-bit unsigned, 4294967296 would otherwise become 0.
    if (k < 1 || k > UINT_MAX)
      throw_input_error(path, every.line,
                        "--adaptive-every = '" + every.value +
                            "': --adaptive-every takes a whole number of at least 1");
    adaptive.coarseEvery = static_cast<unsigned>(k);
    adaptive.tolerance = entries.real("--adaptive-tolerance", required("--adaptive-tolerance"));
    // Called for its throw alone, so that the optional on the next line holds a value.
    required("computed cells");
    adaptive.computedCells = *entries.optional_count("computed cells", "a whole number");
    s.adaptive = adaptive;
  }
  return s;
}

std::optional<GridSidecar> read_grid_sidecar(const std::string& table) {
  const std::string path = grid_sidecar_path(table);
  struct stat status;
  // Only a path that does not exist means "no sidecar". Other failures, such as a denied
  // permission, go on to the reader instead of passing for a table without a record.
  if (stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return std::nullopt;
  const NumberReader reader(path);
  return parse_grid_sidecar(path, reader.text());
}

// Returns the recorded value even when an agreeing one was given, so that small rounding in a
// typed option does not shift the table's grid.
double agreed_option(const GridSidecar& sidecar, const char* key, double recorded,
                     const char* option, std::optional<double> given, bool singlePrecision) {
  if (!given) return recorded;
  bool agree;
  std::string recordedText, givenText;
  if (singlePrecision) {
    // Both sides went through single precision, so their rounding is already the same.
    const float r = static_cast<float>(recorded), g = static_cast<float>(*given);
    agree = r == g;
    recordedText = shortest_single(r);
    givenText = shortest_single(g);
  } else {
    // Relative to the larger magnitude: against a recorded 0.01, 0.010000000001 agrees (difference
    // 1e-12, allowance 1e-11) and 0.0100001 does not. Two zeros agree, but a recorded 0 accepts
    // nothing except 0.
    const double kRelativeRounding = 1e-9;
    agree = std::fabs(*given - recorded) <=
            kRelativeRounding * std::fmax(std::fabs(*given), std::fabs(recorded));
    recordedText = shortest(recorded);
    givenText = shortest(*given);
  }
  if (agree) return recorded;
  throw InputError(sidecar.path + " says " + key + " " + recordedText + ", but " + option + " " +
                   givenText + " was given: leave " + option + " out to use the table's own");
}

// Options that were not given are taken from the record without comparison, so the defaults
// sitting in `bounds` cannot cause a conflict.
GridBounds agreed_grid(const GridSidecar& sidecar, const GridBounds& bounds,
                       const GivenOptions& given, const GridOptionNames& names) {
  const GridBounds& recorded = sidecar.bounds;
  // The letter is the sidecar's key and `option` the calling program's own name for the same
  // setting; the two may differ, and the error message shows both. The member pointer picks the
  // same field from both sets of bounds.
  auto agree = [&](char letter, const char* option, double GridBounds::*field) {
    const std::string key = std::string("-") + letter;
    const std::optional<double> value =
        given.count(letter) != 0 ? std::optional<double>(bounds.*field) : std::nullopt;
    return agreed_option(sidecar, key.c_str(), recorded.*field, option, value);
  };
  GridBounds agreed;
  agreed.eLow = agree('l', names.eLow, &GridBounds::eLow);
  agreed.eHigh = agree('u', names.eHigh, &GridBounds::eHigh);
  agreed.cLow = agree('h', names.cLow, &GridBounds::cLow);
  agreed.cHigh = agree('v', names.cHigh, &GridBounds::cHigh);
  agreed.step = agree('s', names.step, &GridBounds::step);
  return agreed;
}

std::string shortest_text(double value, bool singlePrecision) {
  return singlePrecision ? shortest_single(static_cast<float>(value)) : shortest(value);
}

// Gives a clause without a capital or a full stop, to be joined to the caller's own message.
std::string sidecar_shape_advice(const GridSidecar& sidecar) {
  return "that grid is the one " + sidecar.path +
         " records, so the table is not the one it describes (was one of the two replaced or "
         "copied without the other?)";
}

}  // namespace velquorn

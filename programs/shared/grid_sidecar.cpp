/*
 * Writes and parses the key = value text kept beside a table, and checks a reader's options
 * against what it records. Parsing has two stages: Entries first splits the whole text into lines
 * held by key, then parse_grid_sidecar asks for typed values, so a malformed value is refused with
 * the line it stood on. The writer and the parser share no list of keys: a fixed key added to
 * write_grid_sidecar must also enter the list given to require_known, or the program refuses its
 * own output. Readers then pass their options through agreed_grid or agreed_option, which give
 * back the recorded values or throw.
 */
#include "grid_sidecar.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

#include "errors.hpp"
#include "keyed_lines.hpp"
#include "number_reader.hpp"
#include "number_text.hpp"

namespace velquorn {

namespace {

// The shortest text that reads back as the same value: what a user would have typed. It starts
// from the digits that a double (a float below) always keeps, so that 400 does not print as 4e+02.
std::string shortest(double value) {
  // Precision grows one step at a time until strtod gives back an equal value, so 0.1 prints as
  // 0.1, while a computed 0.1 + 0.2 runs on to 0.30000000000000004. NaN equals nothing and falls
  // through to the last return.
  for (int precision = kTypedDigits; precision < kExactDigits; ++precision) {
    std::string text = number_text(value, precision);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  return number_text(value, kExactDigits);
}

std::string shortest_single(float value) {
  for (int precision = 6; precision < 9; ++precision) {
    std::string text = number_text(static_cast<double>(value), precision);
    if (std::strtof(text.c_str(), nullptr) == value) return text;
  }
  return number_text(static_cast<double>(value), 9);
}

// Used for the recorded bounds and settings, so that parsing the sidecar gives back the very
// doubles of the run and a reader builds the same grid nodes.
std::string exact(double value) { return number_text(value, kExactDigits); }

// File names go on one line each, so a control character in one is written as '?'.
std::string one_line(std::string name) {
  // A newline in a name would otherwise end the entry and start another line when the sidecar is
  // parsed. The cast matters where char is signed: the bytes of a UTF-8 name above 0x7f are
  // negative there and would count as below 0x20.
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return name;
}

// A carriage return is not a blank here; the Entries constructor takes one off the end of a line
// itself.
bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The second loop stops at begin, so a text of blanks alone gives an empty string, which the
// Entries constructor tests for.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

using Entry = KeyedLines::Entry;

// The "key = value" lines of a sidecar, by key, with the values each key takes.
class Entries {
 public:
  // Makes one pass over the text and keeps the values as text; a value's type is checked only when
  // a getter asks for its key. Lines are counted from 1, comments and blank lines included, so
  // that errors name the line an editor shows.
  Entries(const std::string& path, const std::string& text)
      : path_(path), lines_(path, "", "a grid estimator writes one into every sidecar") {
    long line = 0;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++line;
      std::string content = text.substr(start, end - start);
      if (!content.empty() && content.back() == '\r') content.pop_back();
      // When no newline was found, end is text.size(), so this puts start past the text and the
      // loop ends.
      start = end + 1;
      const std::string bare = trimmed(content);
      // Tested on the trimmed line, so an indented '#' starts a comment too; a '#' further along
      // belongs to the value.
      if (bare.empty() || bare[0] == '#') continue;
      // The split is at the first '=', so a value may hold more of them: "-i = a=b.txt" gives the
      // key -i and the value a=b.txt.
      const std::size_t equals = bare.find('=');
      if (equals == std::string::npos)
        throw_input_error(path_, line, "'" + bare + "' is not a \"key = value\" line");
      const std::string key = trimmed(bare.substr(0, equals));
      if (key.empty()) throw_input_error(path_, line, "'" + bare + "' has no key before '='");
      lines_.add(key, trimmed(bare.substr(equals + 1)), line);
    }
  }

  const Entry* find(const std::string& key) const { return lines_.find(key); }
  const Entry& required(const std::string& key) const { return lines_.required(key); }

  const KeyedLines& lines() const { return lines_; }

  // Refuses the first key, by line, that is not one of `known`.
  void require_known(std::set<std::string> known, int format) const {
    // The names of the model's keys are worked out from the lines, so they cannot stand in the
    // caller's fixed list; `known` is taken by value so that they can be added to it here.
    const std::set<std::string> terms = model_terms_key_names(lines_);
    known.insert(terms.begin(), terms.end());
    lines_.require_known(
        known, "is not one that format " + std::to_string(format) + " of a sidecar holds");
  }

  std::string text(const std::string& key) const { return required(key).value; }

  double real(const std::string& key, const Entry& entry) const {
    char* end = nullptr;
    const double value = std::strtod(entry.value.c_str(), &end);
    // strtod leaves end at the first character it did not use, so "0.5x" fails on *end. An empty
    // value needs its own test, as end then points at the terminator straight away. strtod also
    // accepts "inf" and "nan", and turns 1e999 into infinity; isfinite refuses all three.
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
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good number without this. Unlike optional_count, this getter
    // accepts a minus sign.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(entry->value.c_str(), &end, 10);
    if (entry->value.empty() || *end != '\0' || errno == ERANGE)
      refuse(key, *entry, "a whole number");
    return value;
  }

  std::optional<std::uint64_t> optional_checksum(const std::string& key) const {
    const Entry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    const std::optional<std::uint64_t> checksum = read_checksum(entry->value);
    // An absent key and an unreadable value are kept apart: the first gives nullopt, the second is
    // refused, so a damaged checksum does not pass for one that was not recorded.
    if (!checksum) refuse(key, *entry, "a checksum of sixteen hexadecimal digits");
    return checksum;
  }

  std::optional<unsigned> optional_whole(const std::string& key) const {
    const std::optional<unsigned long long> value = optional_count(key, "a whole number from 1");
    // Zero passes optional_count and is refused here. The UINT_MAX test must come before the cast,
    // which would turn 4294967297 into 1 where unsigned has 32 bits. A value exists only if the
    // key does, so the result of find can be dereferenced.
    if (value && (*value < 1 || *value > UINT_MAX))
      refuse(key, *find(key), "a whole number from 1");
    return value ? std::optional<unsigned>(static_cast<unsigned>(*value)) : std::nullopt;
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
    // The first character must be a digit because strtoull accepts a minus sign and wraps the
    // result: "-1" would come back as the largest unsigned long long without an error. "+5" is
    // refused by the same test.
    if (entry->value.empty() || entry->value[0] < '0' || entry->value[0] > '9' || *end != '\0' ||
        errno == ERANGE)
      refuse(key, *entry, wanted);
    return value;
  }

  // The words are matched exactly, so "Yes" is refused, and so is a missing key. No return is
  // needed at the end because refuse never returns.
  bool yes_or_no(const std::string& key) const {
    const Entry& entry = required(key);
    if (entry.value == "yes") return true;
    if (entry.value == "no") return false;
    refuse(key, entry, "yes or no");
  }

 private:
  [[noreturn]] void refuse(const std::string& key, const Entry& entry, const char* wanted) const {
    throw_input_error(path_, entry.line,
                      key + " = '" + entry.value + "': " + key + " takes " + wanted);
  }

  std::string path_;
  KeyedLines lines_;
};

}  // namespace

std::string grid_sidecar_path(const std::string& table) { return table + ".grid"; }

std::optional<std::string> existing_grid_sidecar(const std::string& table) {
  const std::string path = grid_sidecar_path(table);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return path;
}

// Writes the current format whatever s.format holds. In that format parse_grid_sidecar demands
// patches and years and refuses a size without its checksum, so a caller must set both counts, and
// for -i and -J both the size and the checksum or neither. Optional members left empty write no
// line.
void write_grid_sidecar(std::FILE* out, const GridSidecar& s) {
  auto line = [out](const char* key, const std::string& value) {
    std::fprintf(out, "%s = %s\n", key, value.c_str());
  };
  std::fprintf(out,
               "# The run that wrote the table beside this file (its name without \".grid\").\n"
               "# VELQUORN_summary, VELQUORN_plot and VELQUORN_impute_MPI --posterior take the\n"
               "# table's grid from here and refuse options that contradict it.\n");
  line("format", std::to_string(kSidecarFormat));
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
  auto content = [&line](const char* option, const std::optional<FileContent>& c) {
    if (!c) return;
    line((option + std::string(" bytes")).c_str(), std::to_string(c->bytes));
    line((option + std::string(" checksum")).c_str(), checksum_text(c->checksum));
  };
  // The content lines hang on the name: coordinatesContent without a coordinatesFile is not
  // written.
  if (s.coordinatesFile) {
    line("--coordinates", one_line(*s.coordinatesFile));
    content("--coordinates", s.coordinatesContent);
  }
  // Narrowed to float first, so that a prior of 0.1 is written as 0.1 and not as
  // 0.10000000149011612, the value of its widened float.
  if (s.prior) line("-p", shortest_single(static_cast<float>(*s.prior)));
  if (s.threshold) line("-t", exact(*s.threshold));
  if (s.stateLimit) line("-n", std::to_string(*s.stateLimit));
  line("screened", s.screened ? "yes" : "no");
  if (s.patches) line("patches", std::to_string(*s.patches));
  if (s.years) line("years", std::to_string(*s.years));
  line("-i", one_line(s.observationFile));
  if (s.observationBytes) line("-i bytes", std::to_string(*s.observationBytes));
  if (s.observationChecksum) line("-i checksum", checksum_text(*s.observationChecksum));
  line("-J", one_line(s.surveyFile));
  if (s.surveyBytes) line("-J bytes", std::to_string(*s.surveyBytes));
  if (s.surveyChecksum) line("-J checksum", checksum_text(*s.surveyChecksum));
  for (const auto& [key, value] : s.modelKeys) line(key.c_str(), one_line(value));
  // A table of every cell writes nothing here, and the missing "adaptive" line reads back as an
  // empty s.adaptive. The four lines belong together: the parser refuses adaptive = yes without
  // the other three.
  if (s.adaptive) {
    line("adaptive", "yes");
    line("--adaptive-every", std::to_string(s.adaptive->coarseEvery));
    line("--adaptive-tolerance", shortest(s.adaptive->tolerance));
    line("computed cells", std::to_string(s.adaptive->computedCells));
  }
}

GridSidecar parse_grid_sidecar(const std::string& path, const std::string& text) {
  const Entries entries(path, text);
  GridSidecar s;
  s.path = path;
  // Replaces the member's default, which is the newest format: only a "format =" line raises it,
  // so a sidecar without one skips the test for unknown keys and the entries that came with format
  // 2.
  s.format = 1;
  if (const Entry* format = entries.find("format")) {
    const unsigned long long n = *entries.optional_count("format", "a whole number");
    // Tested before require_known, so that a sidecar of a newer format is reported as such and not
    // for the first key this reader does not know.
    if (n > static_cast<unsigned long long>(kSidecarFormat))
      throw_input_error(path, format->line,
                        "is of format " + format->value + ", newer than the " +
                            std::to_string(kSidecarFormat) +
                            " that this version reads: read it with the VELQUORN that wrote it");
    if (n < 2)
      throw_input_error(path, format->line,
                        "format = " + format->value +
                            ": the first format has no \"format =\" line, and the later ones "
                            "start from 2");
    s.format = static_cast<int>(n);
    entries.require_known({"format",
                           "program",
                           "version",
                           "-l",
                           "-u",
                           "-h",
                           "-v",
                           "-s",
                           "-f",
                           "-m",
                           "-d",
                           "--coordinates",
                           "--coordinates bytes",
                           "--coordinates checksum",
                           "-p",
                           "-t",
                           "-n",
                           "screened",
                           "patches",
                           "years",
                           "-i",
                           "-i bytes",
                           "-i checksum",
                           "-J",
                           "-J bytes",
                           "-J checksum",
                           "adaptive",
                           "--adaptive-every",
                           "--adaptive-tolerance",
                           "computed cells"},
                          s.format);
  }
  // The program, the bounds and "screened" go through getters that throw when the key is missing;
  // the other keys read here leave an empty optional or the member's default.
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
  if (s.format >= 2) {
    // Only a format that records them is checked for them.
    const auto paired = [&](const char* option, std::optional<unsigned long long> bytes,
                            std::optional<std::uint64_t> checksum) -> std::optional<FileContent> {
      // Both or neither pass; exactly one is refused. The line is given as 0 because the fault is
      // an entry that is not there.
      if (bytes.has_value() != checksum.has_value())
        throw_input_error(path, 0,
                          std::string("records the ") + (bytes ? "size" : "checksum") + " of " +
                              option + " without its " + (bytes ? "checksum" : "size"));
      return bytes ? std::optional<FileContent>(FileContent{*bytes, *checksum}) : std::nullopt;
    };
    s.patches = entries.optional_whole("patches");
    s.years = entries.optional_whole("years");
    // Called only for its refusal: required is given the key that is missing, "patches" first when
    // both are.
    if (!s.patches || !s.years) entries.required(s.patches ? "years" : "patches");
    s.observationChecksum = entries.optional_checksum("-i checksum");
    s.surveyChecksum = entries.optional_checksum("-J checksum");
    // The results are dropped for -i and -J, whose sizes and checksums are already in s; only the
    // refusal of a lone one is wanted. For --coordinates the pair itself is kept.
    paired("-i", s.observationBytes, s.observationChecksum);
    paired("-J", s.surveyBytes, s.surveyChecksum);
    s.coordinatesContent = paired("--coordinates", entries.optional_bytes("--coordinates bytes"),
                                  entries.optional_checksum("--coordinates checksum"));
  }
  s.model = read_model_terms_keys(entries.lines(), path);
  // find comes first because yes_or_no refuses a missing key, which is the normal case for a table
  // of every cell. "adaptive = no" is accepted too and leaves s.adaptive empty.
  if (entries.find("adaptive") != nullptr && entries.yes_or_no("adaptive")) {
    const long line = entries.find("adaptive")->line;
    // Blames the "adaptive" line for a missing setting, as the absent key has no line of its own.
    const auto required = [&](const char* key) {
      if (entries.find(key) == nullptr)
        throw_input_error(path, line,
                          std::string("says adaptive = yes but has no \"") + key +
                              " = ...\" line: an estimator run with --adaptive writes one");
      return *entries.find(key);
    };
    AdaptiveRecord adaptive;
    const Entry every = required("--adaptive-every");
    // The optional is dereferenced without a test because required has just found the key; that
    // call must stay first.
    const unsigned long long k = *entries.optional_count("--adaptive-every", "a whole number");
    if (k < 1 || k > UINT_MAX)
      throw_input_error(path, every.line,
                        "--adaptive-every = '" + every.value +
                            "': --adaptive-every takes a whole number of at least 1");
    adaptive.coarseEvery = static_cast<unsigned>(k);
    adaptive.tolerance = entries.real("--adaptive-tolerance", required("--adaptive-tolerance"));
    // Called for its refusal alone, so that the dereference on the next line has a value.
    required("computed cells");
    adaptive.computedCells = *entries.optional_count("computed cells", "a whole number");
    s.adaptive = adaptive;
  }
  return s;
}

std::optional<GridSidecar> read_grid_sidecar(const std::string& table) {
  const std::string path = grid_sidecar_path(table);
  struct stat status;
  // Only a missing file or folder means that there is no sidecar. After another failure, such as a
  // folder that may not be searched, the path goes on to NumberReader instead of passing for a
  // table without a record. errno is looked at only when stat has failed.
  if (stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return std::nullopt;
  const NumberReader reader(path);
  return parse_grid_sidecar(path, reader.text());
}

std::optional<DataRecord> sidecar_data(const GridSidecar& s) {
  if (s.format < 2) return std::nullopt;
  const auto content = [](std::optional<unsigned long long> bytes,
                          std::optional<std::uint64_t> checksum) {
    return bytes && checksum ? std::optional<FileContent>(FileContent{*bytes, *checksum})
                             : std::nullopt;
  };
  // patches and years are dereferenced without a test because parse_grid_sidecar refuses format 2
  // without them. A GridSidecar filled in by hand starts at format 2 with both empty, so it must
  // set them before it comes here.
  return DataRecord{
      *s.patches, *s.years,
      RecordedFile{s.observationFile, content(s.observationBytes, s.observationChecksum)},
      RecordedFile{s.surveyFile, content(s.surveyBytes, s.surveyChecksum)}};
}

RecordedFile sidecar_coordinates(const GridSidecar& s) {
  return {s.coordinatesFile.value_or(""), s.coordinatesContent};
}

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
    const double kRelativeRounding = 1e-9;
    // The margin is relative to the larger value: a recorded 0.01 accepts what lies within 1e-11
    // of it. The test is <= so that two zeros agree; against a recorded 0 any other value differs
    // by its whole size and is refused.
    agree = std::fabs(*given - recorded) <=
            kRelativeRounding * std::fmax(std::fabs(*given), std::fabs(recorded));
    recordedText = shortest(recorded);
    givenText = shortest(*given);
  }
  // The recorded value is returned even when the given one agrees, so that a typed 0.3 does not
  // replace a recorded 0.30000000000000004 and shift the grid nodes.
  if (agree) return recorded;
  throw InputError(sidecar.path + " says " + key + " " + recordedText + ", but " + option + " " +
                   givenText + " was given: leave " + option + " out to use the table's own");
}

GridBounds agreed_grid(const GridSidecar& sidecar, const GridBounds& bounds,
                       const GivenOptions& given, const GridOptionNames& names) {
  const GridBounds& recorded = sidecar.bounds;
  // Ties together the names of one bound: the estimator's letter, which is looked up in `given`
  // and makes the key, the reader's own option for the message, and the member. bounds is read
  // only for a letter in `given`, since elsewhere it holds a default that must not be compared
  // with the record.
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

std::string sidecar_shape_advice(const GridSidecar& sidecar) {
  return "that grid is the one " + sidecar.path +
         " records, so the table is not the one it describes (was one of the two replaced or "
         "copied without the other?)";
}

std::string adaptive_cells_text(std::size_t computed, std::size_t total, unsigned coarseEvery,
                                double tolerance) {
  return std::to_string(computed) + " of " + std::to_string(total) +
         " cells computed (--adaptive-every " + std::to_string(coarseEvery) +
         ", --adaptive-tolerance " + shortest_text(tolerance) + "); the others hold -inf";
}

}  // namespace velquorn

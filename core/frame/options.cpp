/*
 * Parses command lines with getopt or getopt_long and turns option values into range-checked
 * numbers. The public parsing functions all end in parse_with, which passes each option to the
 * caller's callback and answers --help and --version itself. While the callback runs, a shared
 * string may hold a long option that the user seems to have meant, and a number reader called from
 * there adds it to its refusal. Refusals print one line to stderr and throw RunExit with 1; help
 * and version throw it with 0. That string and getopt's globals are shared state, so one command
 * line is parsed at a time.
 */
#include "options.hpp"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors.hpp"
#include "number_text.hpp"
#include "run_frame.hpp"
#include "version.hpp"

namespace velquorn {
namespace {

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Both codes lie above those long_option_table accepts, so they cannot collide with a program's
// own options or with a short option's character.
const int kHelpOption = 0x7001;
const int kVersionOption = 0x7002;

// While an option's value is taken: "--NAME" when the word that held it was a long option of the
// program written with one dash (-help, read as -h with the value "elp"), else empty.
std::string longOptionLookalike;

// The search compares pointers, not text: getopt leaves the value pointing into argv, so it
// belongs to a word exactly when it equals word + 2. For "-help" the value "elp" starts there, and
// "help" is then looked up among the long options. A value in a word of its own, as in "-h elp",
// matches nothing.
std::string long_option_lookalike(int argc, char** argv, const char* value,
                                  const std::vector<::option>& longOptions) {
  if (value == nullptr) return "";
  for (int k = 1; k < argc; ++k) {
    const char* word = argv[k];
    // The value written into the option's own word, right after its letter.
    if (word[0] != '-' || word[1] == '-' || word[1] == '\0' || value != word + 2) continue;
    for (const auto& candidate : longOptions)
      if (candidate.name != nullptr && std::strcmp(candidate.name, word + 1) == 0)
        return std::string("--") + candidate.name;
  }
  return "";
}

// getopt when there are no long options, so that "--x" reads as the short options it holds.
void parse_with(int argc, char** argv, const char* optstring, std::vector<::option> longOptions,
                OptionErrors errors, const std::function<void(int, const char*)>& take,
                const char* help, std::vector<std::string>* words) {
  // Adding these two makes the table non-empty, so a program with a help text is parsed by
  // getopt_long even when it has no long options of its own.
  if (help != nullptr) {
    longOptions.push_back({"help", no_argument, nullptr, kHelpOption});
    longOptions.push_back({"version", no_argument, nullptr, kVersionOption});
  }
  // getopt_long finds the end of the table by this all-zero entry, so it has to be added last.
  if (!longOptions.empty()) longOptions.push_back({nullptr, 0, nullptr, 0});
  // Silences getopt's own messages; the ones below take their place.
  opterr = 0;
  // 0, not 1: getopt then also forgets where it stood inside a word of an earlier command line.
  optind = 0;
  int option;
  auto next = [&] {
    return longOptions.empty() ? getopt(argc, argv, optstring)
                               : getopt_long(argc, argv, optstring, longOptions.data(), nullptr);
  };
  while ((option = next()) != -1) {
    if (option == kHelpOption || option == kVersionOption) {
      // Only the root process prints, but every process that gets here throws, so the text appears
      // once and the run ends on all of them.
      if (on_root_process()) {
        if (option == kHelpOption)
          std::fputs(help, stdout);
        else
          std::printf("%s %s (git %s, %s build)\n", base_name(argv[0]).c_str(), version(),
                      git_revision(), build_type());
      }
      throw RunExit{0};
    }
    if (option != '?') {
      longOptionLookalike = long_option_lookalike(argc, argv, optarg, longOptions);
      take(option, optarg);
      longOptionLookalike.clear();
      continue;
    }
    // getopt returns '?' for each kind of failure and leaves the cause in optopt: 0 for an unknown
    // long option, the option's code for a known one with a missing or unwanted argument, else the
    // short option's character.
    const ::option* longOption = nullptr;
    for (const auto& candidate : longOptions)
      if (candidate.name != nullptr && candidate.val == optopt) longOption = &candidate;
    if (!longOptions.empty() && (optopt == 0 || longOption != nullptr)) {
      // getopt_long has already stepped past the word it could not use.
      std::string word = longOption != nullptr ? longOption->name : argv[optind - 1] + 2;
      // An unknown word may carry a value: "--foo=3" is reported as "--foo".
      word = word.substr(0, word.find('='));
      if (longOption != nullptr && longOption->has_arg == no_argument)
        std::fprintf(stderr, "Option --%s takes no argument.\n", word.c_str());
      else if (errors == OptionErrors::kStandard && longOption != nullptr)
        std::fprintf(stderr, "Option --%s requires an argument.\n", word.c_str());
      else
        std::fprintf(stderr, "Unknown option `--%s'.\n", word.c_str());
      throw RunExit{1};
    }
    // A letter followed by ':' in optstring takes an argument, which tells a missing argument from
    // an unknown letter. strchr finds the terminator when asked for 0, hence the test of optopt
    // below.
    const char* known = std::strchr(optstring, optopt);
    if (errors == OptionErrors::kStandard && optopt != 0 && known != nullptr && known[1] == ':')
      std::fprintf(stderr, "Option -%c requires an argument.\n", optopt);
    else if (std::isprint(optopt))
      std::fprintf(stderr, "Unknown option `-%c'.\n", optopt);
    else
      std::fprintf(stderr, "Unknown option character `\\x%x'.\n", optopt);
    throw RunExit{1};
  }
  // getopt has moved the words that are not options to the end.
  for (int k = optind; k < argc; ++k) {
    // Callers that pass a list get the remaining words in it; for the others the first such word
    // ends the run.
    if (words != nullptr) {
      words->push_back(argv[k]);
      continue;
    }
    std::fprintf(stderr, "Unexpected argument `%s'.\n", argv[k]);
    throw RunExit{1};
  }
}

}  // namespace

void parse_options(int argc, char** argv, const char* optstring, OptionErrors errors,
                   const std::function<void(int, const char*)>& take, const char* help) {
  parse_with(argc, argv, optstring, {}, errors, take, help, nullptr);
}

std::vector<std::string> parse_options_and_words(int argc, char** argv, const char* optstring,
                                                 OptionErrors errors,
                                                 const std::function<void(int, const char*)>& take,
                                                 const char* help) {
  std::vector<std::string> words;
  parse_with(argc, argv, optstring, {}, errors, take, help, &words);
  return words;
}

namespace {

std::vector<::option> long_option_table(const std::vector<LongOption>& longOptions) {
  std::vector<::option> table;
  for (const auto& longOption : longOptions) {
    // Codes from 256 up cannot be mistaken for a short option's character, and the upper limit
    // keeps the built-in codes free. The closing entry is left to parse_with, which may still add
    // options.
    VELQUORN_BUG_CHECK(longOption.code >= 256 && longOption.code < kHelpOption);
    table.push_back({longOption.name, longOption.takesArgument ? required_argument : no_argument,
                     nullptr, longOption.code});
  }
  return table;
}

}  // namespace

void parse_options(int argc, char** argv, const char* optstring,
                   const std::vector<LongOption>& longOptions, OptionErrors errors,
                   const std::function<void(int, const char*)>& take, const char* help) {
  parse_with(argc, argv, optstring, long_option_table(longOptions), errors, take, help, nullptr);
}

std::vector<std::string> parse_options_and_words(int argc, char** argv, const char* optstring,
                                                 const std::vector<LongOption>& longOptions,
                                                 OptionErrors errors,
                                                 const std::function<void(int, const char*)>& take,
                                                 const char* help) {
  std::vector<std::string> words;
  parse_with(argc, argv, optstring, long_option_table(longOptions), errors, take, help, &words);
  return words;
}

const NumberRange kAnyNumber{};
const NumberRange kProbability{0.0, 1.0};
const NumberRange kNotNegative{0.0};
// The false excludes the lower bound itself, so 0 is refused.
const NumberRange kAboveZero{0.0, HUGE_VAL, false};

namespace {

std::string range_text(const NumberRange& range) {
  // The result continues the words "a number", so an unbounded range adds nothing. The excluded
  // bound is tested first, because kAboveZero also has an infinite upper bound and would otherwise
  // read as "or more".
  if (!range.lowestIncluded) return " above " + number_text(range.lowest);
  if (range.lowest == -HUGE_VAL) return "";
  if (range.highest == HUGE_VAL) return " of " + number_text(range.lowest) + " or more";
  return " from " + number_text(range.lowest) + " to " + number_text(range.highest);
}

[[noreturn]] void refuse_value(const std::string& option, const std::string& needs,
                               const char* value) {
  const std::string line = "Option " + option + " needs " + needs + ", not `" + value + "'";
  refuse_options(longOptionLookalike.empty()
                     ? line + "."
                     : line + "; did you mean " + longOptionLookalike + "?");
}

// Optional sign, digits with at most one decimal point (at least one digit), optional exponent.
bool is_decimal_number(const char* text) {
  // Stricter than strtod, which also takes leading blanks, hexadecimal, "inf" and "nan". "-.5",
  // "3." and "1e-3" pass; ".", "1e" and an empty text do not.
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, digits = true;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  return *p == '\0';
}

// strtoll alone would skip leading blanks and stop quietly at trailing text. Here "+7" passes,
// while "7.0", "1e3" and an empty text fail.
bool is_whole_number(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

}  // namespace

void refuse_options(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  throw RunExit{1};
}

double real_option(const std::string& option, const char* value, const NumberRange& range) {
  double number = 0.0;
  bool ok = is_decimal_number(value);
  if (ok) {
    // Beyond the double range a value is refused, not taken as infinity; a value too small for
    // it reads as the nearest double, which may be 0.
    number = std::strtod(value, nullptr) + 0.0;  // + 0.0 turns -0 into 0
    ok = std::isfinite(number) && number <= range.highest &&
         (range.lowestIncluded ? number >= range.lowest : number > range.lowest);
  }
  // refuse_value does not return, so the number handed back has passed both the syntax and the
  // range test.
  if (!ok) refuse_value(option, "a number" + range_text(range), value);
  return number;
}

long long integer_option(const std::string& option, const char* value, long long lowest,
                         long long highest) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good value. The check is needed because an overflowing value comes back as the nearest long
  // long, which may lie within the limits.
  errno = 0;
  const long long number = is_whole_number(value) ? std::strtoll(value, nullptr, 10) : 0;
  if (!is_whole_number(value) || errno == ERANGE || number < lowest || number > highest)
    refuse_value(option,
                 "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest),
                 value);
  return number;
}

// Takes the name without its dashes, which the message adds; real_option and integer_option print
// the option just as they are given it.
unsigned long long whole_number_option(const char* name, const char* value,
                                       unsigned long long lowest, unsigned long long highest) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value, &end, 10);
  // The first character must be a digit because strtoull skips blanks and accepts a sign, turning
  // "-1" into the largest value. That also refuses "+5" and an empty text, while the test of end
  // refuses "12x".
  if (*value < '0' || *value > '9' || *end != '\0' || errno == ERANGE || number < lowest ||
      number > highest) {
    std::fprintf(stderr, "Option --%s needs a whole number from %llu to %llu, not `%s'.\n", name,
                 lowest, highest, value);
    throw RunExit{1};
  }
  return number;
}

}  // namespace velquorn

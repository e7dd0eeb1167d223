// The options of a program's command line: short and long options with --help and --version,
// the words beside them, and the numeric values checked while they are read. An option error
// prints one line on standard error and ends the run (RunExit) before any work.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace velquorn {

// Option parsing. `take` receives each option letter and its argument (null for none).
enum class OptionErrors {
  kStandard,     // missing-argument and the two unknown-option messages
  kUnknownOnly,  // every option error reported with one of the unknown-option messages
};
// With `help`, "--help" prints it and "--version" the program, version, git revision and build
// type (the root only), and the run ends with status 0. A word that is neither an option nor an
// option's value ends the run with "Unexpected argument `WORD'." and status 1.
void parse_options(int argc, char** argv, const char* optstring, OptionErrors errors,
                   const std::function<void(int option, const char* argument)>& take,
                   const char* help = nullptr);

// A long option, "--name VALUE" or "--name=VALUE", or a flag "--name" when it takes no argument
// (`take` then receives a null argument). `take` receives `code` for it, which must lie above the
// option characters (256 or more).
struct LongOption {
  const char* name;
  int code;
  bool takesArgument = true;
};
// As parse_options, with long options too (getopt_long). Short options and their messages are
// unchanged; an unknown long option gives "Unknown option `--NAME'.", a long option without its
// argument "Option --NAME requires an argument.".
void parse_options(int argc, char** argv, const char* optstring,
                   const std::vector<LongOption>& longOptions, OptionErrors errors,
                   const std::function<void(int option, const char* argument)>& take,
                   const char* help = nullptr);
// As parse_options, for a program that takes words besides its options: returns them in order.
std::vector<std::string> parse_options_and_words(
    int argc, char** argv, const char* optstring, OptionErrors errors,
    const std::function<void(int option, const char* argument)>& take, const char* help = nullptr);
std::vector<std::string> parse_options_and_words(
    int argc, char** argv, const char* optstring, const std::vector<LongOption>& longOptions,
    OptionErrors errors, const std::function<void(int option, const char* argument)>& take,
    const char* help = nullptr);

// Numeric option values, checked while the options are parsed: the whole argument must be one
// finite decimal number (no blanks, no trailing text, no nan or inf, no comma for a point) within
// its range. Anything else prints one line on standard error, "Option -f needs a number from 0 to
// 1, not `1.5'.", with "; did you mean --help?" when the word was a long option written with one
// dash (-help read as -h elp), and ends the run with status 1. A negative zero reads as 0.
struct NumberRange {  // with a lowest bound, or none and no highest either
  double lowest = -HUGE_VAL;
  double highest = HUGE_VAL;
  bool lowestIncluded = true;  // false: the values above `lowest`
};
extern const NumberRange kAnyNumber;    // every finite number
extern const NumberRange kProbability;  // 0 to 1
extern const NumberRange kNotNegative;  // 0 or more
extern const NumberRange kAboveZero;    // above 0
// `option` is the option as the user writes it: "-f" or "--e-min".
double real_option(const std::string& option, const char* value,
                   const NumberRange& range = kAnyNumber);
long long integer_option(const std::string& option, const char* value, long long lowest,
                         long long highest);
// A long option's whole number from `lowest` to `highest`, checked: anything else prints "Option
// --NAME needs a whole number from LOWEST to HIGHEST, not `VALUE'." on standard error and ends the
// run with status 1.
unsigned long long whole_number_option(const char* name, const char* value,
                                       unsigned long long lowest, unsigned long long highest);
// Prints `line` on standard error as an option error and ends the run with status 1: for values
// that cannot go together, found once every option is read.
[[noreturn]] void refuse_options(const std::string& line);

}  // namespace velquorn

/*
 * Checks command line parsing and the conversion of option values through what they write to
 * standard error and the status they exit with. Two helpers do the capturing: option_error runs a
 * whole command line, value_error a single conversion, and both return an empty string when
 * nothing was refused. The expected messages are compared in full, so a change of wording in the
 * parser has to be made here as well.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "run_frame.hpp"

namespace velquorn {
namespace {

// Runs parse_options on a command line and returns what it wrote to standard error, or "" when it
// accepted the line. `take` receives the options.
std::string option_error(
    std::vector<std::string> words, const char* optstring,
    OptionErrors errors = OptionErrors::kStandard,
    const std::function<void(int, const char*)>& take = [](int, const char*) {},
    const std::vector<LongOption>& longOptions = {}) {
  // The pointers lead into the strings of words, which is this function's own copy and must not
  // grow or move while argv is in use.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  // argv ends in a null pointer, as main's does, and argc does not count it.
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  try {
    const int argc = static_cast<int>(words.size());
    // As the programs call it: with a help text, and the long options when there are any.
    if (longOptions.empty())
      parse_options(argc, argv.data(), optstring, errors, take, "help text\n");
    else
      parse_options(argc, argv.data(), optstring, longOptions, errors, take, "help text\n");
  } catch (const RunExit& exit) {
    // A refusal has to end the run with status 1; the text it wrote is left to the caller to
    // compare.
    EXPECT_EQ(exit.status, 1);
  }
  return ::testing::internal::GetCapturedStderr();
}

// What a checked conversion writes to standard error for `value`, or "" when it takes it.
template <class Convert>
std::string value_error(Convert convert) {
  ::testing::internal::CaptureStderr();
  // Only RunExit is caught: another exception type escapes and fails the test instead of passing
  // for a refusal.
  try {
    convert();
  } catch (const RunExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  return ::testing::internal::GetCapturedStderr();
}

TEST(ParseOptions, ReportsEachOptionErrorWithItsMessage) {
  const char* optstring = "m:p:f:";
  EXPECT_EQ(option_error({"prog", "-m", "3", "-f"}, optstring),
            "Option -f requires an argument.\n");
  EXPECT_EQ(option_error({"prog", "-x"}, optstring), "Unknown option `-x'.\n");
  // An unprintable character is reported by its hexadecimal code, not written raw to the terminal.
  EXPECT_EQ(option_error({"prog", "-\x01"}, optstring), "Unknown option character `\\x1'.\n");
  EXPECT_EQ(option_error({"prog", "-m", "3", "stray"}, optstring),
            "Unexpected argument `stray'.\n");
  // A stray word is refused ahead of the options as well as after them.
  EXPECT_EQ(option_error({"prog", "nosuch.txt", "-m", "3"}, optstring),
            "Unexpected argument `nosuch.txt'.\n");
  // After "--" even a known option such as -p counts as a plain word.
  EXPECT_EQ(option_error({"prog", "-m", "3", "--", "-p"}, optstring),
            "Unexpected argument `-p'.\n");
  // The imputation program reports a missing argument as an unknown option.
  EXPECT_EQ(option_error({"prog", "-f"}, optstring, OptionErrors::kUnknownOnly),
            "Unknown option `-f'.\n");
}

TEST(ParseOptions, PassesValuesAndKeepsTheLastOfARepeatedOption) {
  std::vector<std::string> words = {"prog", "-m", "2e-3", "-p", "0.25", "-m", "400"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  // p starts outside the probability range, so a callback that was never reached for -p would show
  // in the result.
  double m = 0.0, p = -1.0;
  parse_options(static_cast<int>(words.size()), argv.data(), "m:p:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  // The callback runs for both -m words and overwrites m, first with 0.002 and
                  // then with 400.
                  if (option == 'm') m = real_option("-m", value);
                  if (option == 'p') p = real_option("-p", value, kProbability);
                });
  EXPECT_EQ(m, 400.0);
  EXPECT_EQ(p, 0.25);
}

TEST(ParseOptions, ReturnsTheOtherWordsToAProgramThatTakesThem) {
  std::vector<std::string> words = {"prog", "risk", "-o", "p.png", "t.txt"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  std::string output;
  // The words come back in their order whether they stood before or after the options, without the
  // program name and without p.png, which belongs to -o.
  EXPECT_EQ(parse_options_and_words(static_cast<int>(words.size()), argv.data(),
                                    "o:", OptionErrors::kStandard,
                                    [&](int, const char* value) { output = value; }),
            (std::vector<std::string>{"risk", "t.txt"}));
  EXPECT_EQ(output, "p.png");
}

TEST(OptionValues, TakeTheWholeArgumentAsOneNumberInRange) {
  struct Case {
    const char* value;
    NumberRange range;
    double expected;      // when taken
    const char* message;  // when refused: the line after "Option -f needs "
  };
  // The two ends of the exponent range differ: 1e-400 is read as 0 and then refused only because
  // the range excludes 0, while 1e400 is refused as no number even where any number will do.
  // Hexadecimal, a decimal comma and blanks on either side are refused, though strtod alone would
  // take some of them.
  const Case cases[] = {
      {"0.6", kProbability, 0.6, nullptr},
      {"2.5e-3", kAnyNumber, 0.0025, nullptr},
      {"-.5E+1", kAnyNumber, -5.0, nullptr},
      {"+7.", kAnyNumber, 7.0, nullptr},
      {"1", kProbability, 1.0, nullptr},
      {"0", kNotNegative, 0.0, nullptr},
      {"1e-400", kAboveZero, 0.0, "a number above 0, not `1e-400'."},  // underflows to 0
      {"abc", kAnyNumber, 0, "a number, not `abc'."},
      {"0.6x", kProbability, 0, "a number from 0 to 1, not `0.6x'."},
      {"0,6", kProbability, 0, "a number from 0 to 1, not `0,6'."},
      {"nan", kAnyNumber, 0, "a number, not `nan'."},
      {"inf", kAnyNumber, 0, "a number, not `inf'."},
      {"-infinity", kAnyNumber, 0, "a number, not `-infinity'."},
      {"1e400", kAnyNumber, 0, "a number, not `1e400'."},
      {"0x10", kAnyNumber, 0, "a number, not `0x10'."},
      {" 1", kAnyNumber, 0, "a number, not ` 1'."},
      {"1 ", kAnyNumber, 0, "a number, not `1 '."},
      {"", kAnyNumber, 0, "a number, not `'."},
      {".", kAnyNumber, 0, "a number, not `.'."},
      {"1e", kAnyNumber, 0, "a number, not `1e'."},
      {"1.5", kProbability, 0, "a number from 0 to 1, not `1.5'."},
      {"-0.5", kProbability, 0, "a number from 0 to 1, not `-0.5'."},
      {"-1", kNotNegative, 0, "a number of 0 or more, not `-1'."},
      {"0", kAboveZero, 0, "a number above 0, not `0'."},
  };
  for (const Case& c : cases) {
    // No row expects -99, so a conversion that returned without setting the value would be caught.
    double taken = -99.0;
    const std::string error = value_error([&] { taken = real_option("-f", c.value, c.range); });
    // A null message marks a row whose value is taken; in the other rows the expected number is
    // not looked at.
    if (c.message == nullptr) {
      EXPECT_EQ(error, "") << c.value;
      EXPECT_EQ(taken, c.expected) << c.value;
    } else {
      EXPECT_EQ(error, std::string("Option -f needs ") + c.message + "\n") << c.value;
    }
  }
  // A negative zero is 0, so that 1 / m stays +inf.
  EXPECT_FALSE(std::signbit(real_option("-m", "-0", kNotNegative)));
}

TEST(OptionValues, TakeWholeNumbersWithinTheirRangeWithoutWrapping) {
  EXPECT_EQ(integer_option("-a", "+12", 0, INT_MAX), 12);
  // The upper bound itself is allowed.
  EXPECT_EQ(integer_option("-a", "2147483647", 0, INT_MAX), INT_MAX);
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; the last value is too large for
  // 64 bits as well. 1.0 and 1e3 are whole in value but not written as whole numbers.
  for (const char* value :
       {"4294967297", "-1", "12abc", "1.0", "1e3", "", " 3", "99999999999999999999"})
    EXPECT_EQ(
        value_error([&] { integer_option("-a", value, 0, INT_MAX); }),
        std::string("Option -a needs a whole number from 0 to 2147483647, not `") + value + "'.\n")
        << value;
}

TEST(OptionValues, AWordThatIsALongOptionWithOneDashIsPointedOut) {
  // Rebuilds the option's name from its character, so that one callback serves -h, -v and -s.
  auto number = [](int option, const char* value) {
    real_option(std::string("-") + static_cast<char>(option), value);
  };
  // As -h takes a value here, "-help" reads as -h with the value "elp"; the letter and the refused
  // value joined spell the long option.
  EXPECT_EQ(option_error({"prog", "-help"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `elp'; did you mean --help?\n");
  EXPECT_EQ(option_error({"prog", "-version"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -v needs a number, not `ersion'; did you mean --version?\n");
  // seed has to be handed over as a long option to be suggested, whereas help and version were
  // recognised with no list given.
  EXPECT_EQ(
      option_error({"prog", "-seed"}, "h:v:s:", OptionErrors::kStandard, number, {{"seed", 256}}),
      "Option -s needs a number, not `eed'; did you mean --seed?\n");
  // The same value as a word of its own, or a word that is no long option: no suggestion.
  EXPECT_EQ(option_error({"prog", "-h", "elp"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `elp'.\n");
  // Joined, the letter and value spell "hello", which is no long option.
  EXPECT_EQ(option_error({"prog", "-hello"}, "h:v:s:", OptionErrors::kStandard, number),
            "Option -h needs a number, not `ello'.\n");
  // A value attached to its letter is fine in itself: -v2 gives 2, so nothing is written.
  EXPECT_EQ(option_error({"prog", "-h", "1", "-v2"}, "h:v:s:", OptionErrors::kStandard, number),
            "");
}

}  // namespace
}  // namespace velquorn

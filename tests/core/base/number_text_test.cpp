/*
 * Checks the text of a double at several digit counts, and that the exact form reads back
 * unchanged.
 */
#include "number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace velquorn {
namespace {

TEST(NumberText, SignificantDigitsAsPrintfGivesThem) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // The same 0.1 stays short at the typed digits but shows its rounding at the exact ones;
  // infinity and negative zero keep their signs.
  const Case cases[] = {
      {0.5, kMessageDigits, "0.5"},    {400.0, kMessageDigits, "400"},
      {1e-9, kMessageDigits, "1e-09"}, {1234567.0, kMessageDigits, "1.23457e+06"},
      {0.1, kTypedDigits, "0.1"},      {0.1, kExactDigits, "0.10000000000000001"},
      {2.0 / 3.0, 3, "0.667"},         {-HUGE_VAL, kMessageDigits, "-inf"},
      {-0.0, kMessageDigits, "-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value, c.digits), c.text) << c.text;
  EXPECT_EQ(number_text(0.25), "0.25");
}

TEST(NumberText, ExactDigitsReadBackAsTheSameDouble) {
  // -5e-324 is the negative double nearest zero, so the round trip covers subnormals too.
  for (double value : {0.1, 2.0 / 3.0, 1e-300, 123456789.123456789, -5e-324})
    EXPECT_EQ(std::strtod(number_text(value, kExactDigits).c_str(), nullptr), value);
}

}  // namespace
}  // namespace velquorn

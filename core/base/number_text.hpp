// Numbers as text for messages and files: printf's %g with a chosen count of significant digits.
#pragma once

#include <string>

namespace velquorn {

// Six digits for a value quoted in a message, as printf's plain %g gives.
constexpr int kMessageDigits = 6;
// Fifteen give a value back as a user typed it (a double always keeps that many), without the
// noise of its last bits: 0.1 stays 0.1.
constexpr int kTypedDigits = 15;
// Seventeen read back as the same double, whatever it is.
constexpr int kExactDigits = 17;

// `value` with at most `digits` significant digits, in %g's fixed or exponent form.
std::string number_text(double value, int digits = kMessageDigits);

}  // namespace velquorn

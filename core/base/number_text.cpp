#include "number_text.hpp"

#include <cstdio>

namespace velquorn {

std::string number_text(double value, int digits) {
  // 17 digits, a sign, a point and an exponent of three digits take at most 25 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

}  // namespace velquorn

// Errors that end a run: input the program cannot use, and the check for what cannot happen.
#pragma once

#include <stdexcept>
#include <string>

namespace velquorn {

// Input the program cannot use. The message names the file (and the line where there is one)
// and says what is wrong; the run frame prints it once and ends every process with status 1.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE: line LINE: WHAT" (the line part left out when line is 0).
[[noreturn]] void throw_input_error(const std::string& file, long line, const std::string& what);

[[noreturn]] void bug_check_failed(const char* condition, const char* file, int line);

}  // namespace velquorn

// Always on; for states that no input can produce. A failure is a bug in VELQUORN.
#define VELQUORN_BUG_CHECK(condition) \
  ((condition) ? (void)0 : ::velquorn::bug_check_failed(#condition, __FILE__, __LINE__))

/*
 * Turns unusable input into an exception that callers can catch, but a failed internal check into
 * a line on stderr and the end of the process.
 */
#include "errors.hpp"

#include <cstdio>
#include <cstdlib>

namespace velquorn {

void throw_input_error(const std::string& file, long line, const std::string& what) {
  std::string message = file;
  if (line > 0) message += ": line " + std::to_string(line);
  message += ": " + what;
  throw InputError(message);
}

void bug_check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: bug in VELQUORN: check '%s' failed; please report it\n", file, line,
               condition);
  // Nothing unwinds here, so destructors do not run.
  std::abort();
}

}  // namespace velquorn

// The message of the InputError a call throws, for tests of what input is refused and how.
#pragma once

#include <string>

#include "errors.hpp"

namespace velquorn::testing {

// The message of the InputError that `call` throws, or "" when it throws none.
template <typename Call>
std::string input_error(Call call) {
  try {
    call();
  } catch (const InputError& error) {
    return error.what();
  }
  return "";
}

}  // namespace velquorn::testing

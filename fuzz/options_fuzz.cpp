// parse_options, the option parser every program shares (not the conversion of the values): the
// first byte of the input picks a program's option string, the rest, cut at NUL bytes, is the
// command line. The parser either hands over only options of that string, each with its value
// where it takes one, or ends the run with status 0 (--help, --version) or 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "options.hpp"
#include "run_frame.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

namespace {

const char* const kOptionStrings[] = {
    "m:p:d:i:J:o:s:l:h:u:v:f:x:b:g:", "m:p:d:i:J:o:s:l:h:u:v:f:t:n:x:b:g:",
    "m:p:d:i:J:o:q:e:c:f:",           "n:a:m:p:q:d:i:o:S:s:u:D:",
    "b:a:e:c:m:p:d:i:o:s:v:l:u:L:U:", "b:a:e:c:m:p:d:i:o:s:v:l:u:L:U:r:w:",
    "b:a:e:c:m:p:d:i:o:s:l:r:u:x:",   "b:a:e:c:m:p:d:i:o:s:l:r:u:w:",
};
const std::vector<LongOption> kLongOptions = {
    {"posterior", 256}, {"seed", 257}, {"log", 258, false}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % 16u;
  const char* optstring = kOptionStrings[pick % 8];
  const bool withLong = pick >= 8;
  std::vector<std::string> words{"VELQUORN_MPI"};
  const std::string text = input_text(data + 1, size - 1);
  for (std::size_t start = 0; words.size() < 64;) {
    const std::size_t end = text.find('\0', start);
    words.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The parser's messages and the help text would flood the fuzzer's log: stdio only (the
  // fuzzer and the sanitizers keep their own handle on the error stream).
  static MemoryFile messages("messages");
  static std::FILE* sink = std::fopen(messages.path().c_str(), "w");
  require(sink != nullptr, "the messages' file opens");
  std::FILE* const out = stdout;
  std::FILE* const err = stderr;
  stdout = stderr = sink;
  auto take = [&](int option, const char* value) {
    if (option >= 256) {
      require(withLong, "a long option only where there are long options");
      require((option == 258) == (value == nullptr), "a long option's value where it takes one");
      return;
    }
    const char* known =
        option > 0 && option < 256 && option != ':' ? std::strchr(optstring, option) : nullptr;
    require(known != nullptr, "only options of the option string");
    require(value != nullptr, "every option of these strings takes a value");
  };
  int status = -1;
  try {
    if (withLong)
      parse_options(static_cast<int>(words.size()), argv.data(), optstring, kLongOptions,
                    OptionErrors::kStandard, take, "help\n");
    else
      parse_options(static_cast<int>(words.size()), argv.data(), optstring, OptionErrors::kStandard,
                    take, "help\n");
  } catch (const RunExit& exit) {
    status = exit.status;
  }
  std::fflush(sink);
  std::rewind(sink);
  stdout = out;
  stderr = err;
  require(status == -1 || status == 0 || status == 1, "the run ends with status 0 or 1");
  return 0;
}

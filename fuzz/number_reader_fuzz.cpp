// NumberReader over any text: every number it hands out, as a whole number and as a real, with
// the line it stands on, then the refusal of one number more than the file holds.
#include <cstdint>

#include "fuzz_input.hpp"
#include "number_reader.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

namespace {

std::string describe_numbers(const std::string& path, bool whole) {
  NumberReader reader(path);
  std::string out;
  try {
    while (!reader.at_end()) {
      out += std::to_string(reader.line()) + ":";
      out += whole ? std::to_string(reader.next_int(0, "")) : exact(reader.next_real(0, ""));
      out += " ";
    }
    require(reader.line() >= 1, "line numbers start at 1");
    const std::size_t read = reader.numbersRead();
    reader.next_real(read + 1, "one more");
    require(false, "a number past the end of the file");
  } catch (const InputError& error) {
    out += error.what();
  }
  return out + " (" + std::to_string(reader.numbersRead()) + " read)";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("numbers");
  check_file(file, input_text(data, size), [](const std::string& path) {
    return describe_numbers(path, true) + " | " + describe_numbers(path, false);
  });
  return 0;
}

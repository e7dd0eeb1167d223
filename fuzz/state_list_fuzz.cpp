// read_state_list: the first byte of the input gives the patch count (1 to 16), the rest is the
// state-list file.
#include <algorithm>
#include <cstdint>

#include "fuzz_input.hpp"
#include "state_list_file.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("piall");
  if (size == 0) return 0;
  // The patch count stays in 1 to 16: byte 0 gives 1, byte 15 gives 16, and byte 16 gives 1 again.
  const unsigned patchCount = 1u + data[0] % 16u;
  const std::string text = input_text(data + 1, size - 1);
  check_file(file, text, [&](const std::string& path) {
    std::string warning;
    const IntMatrix list = read_state_list(path, patchCount, &warning);
    // Newlines are counted in the plain text for both forms, since as_spreadsheet adds "\r" but no
    // further "\n". Text after the last newline must not add a row.
    require(list.rows() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
            "one vector per newline");
    require(list.columns() == patchCount, "one value per patch");
    std::string out = std::to_string(list.rows()) + ":";
    for (std::size_t i = 0; i < list.rows() * list.columns(); ++i) {
      require(list.data()[i] == 0 || list.data()[i] == 1, "occupancy values are 0 or 1");
      out += list.data()[i] == 1 ? '1' : '0';
    }
    // The warning is part of the description, so both forms must also warn alike.
    return out + " " + warning;
  });
  return 0;
}

// The scenario programs' value-form file: the patches counted on the first line
// (open_patch_values) and one value per patch (read_patch_values).
#include <cstdint>

#include "fuzz_input.hpp"
#include "scenario.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("values");
  RunContext worker;  // prints nothing
  worker.rank = 1;
  worker.processCount = 2;

  check_file(file, input_text(data, size), [&](const std::string& path) {
    unsigned patchCount = 0;
    NumberReader reader = open_patch_values(worker, path, patchCount);
    require(patchCount >= 1, "at least one patch");
    const std::vector<double> q = read_patch_values(reader, patchCount);
    require(q.size() == patchCount, "one value per patch");
    std::string out = std::to_string(patchCount) + ":";
    for (double value : q) out += " " + exact(value);
    return out;
  });
  return 0;
}

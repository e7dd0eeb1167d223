// The forecast's posterior table: read_posterior_table returns only full rows of finite,
// non-negative weights.
#include <cmath>
#include <cstdint>

#include "forecast_inputs.hpp"
#include "fuzz_input.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("posterior");
  check_file(file, input_text(data, size), [](const std::string& path) {
    const DoubleMatrix table = read_posterior_table(path);
    require(table.rows() >= 1 && table.columns() >= 1, "at least one row and one column");
    // The shape leads the description because the values follow as one flat run: without it, a 2x3
    // and a 3x2 table of the same weights would look alike.
    std::string out = std::to_string(table.rows()) + "x" + std::to_string(table.columns()) + ":";
    for (std::size_t i = 0; i < table.rows() * table.columns(); ++i) {
      const double value = table.data()[i];
      // A weight of 0 passes, and this check does not ask for a positive total.
      require(std::isfinite(value) && value >= 0, "weights are finite and not negative");
      out += " " + exact(value);
    }
    return out;
  });
  return 0;
}

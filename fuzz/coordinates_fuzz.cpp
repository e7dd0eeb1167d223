// The coordinates file: one patch a line, x and y, an optional header (read_coordinates).
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "patch_layout.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

// An InputError from read_coordinates becomes part of the compared text, so a refusal must carry
// the same message in both forms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("coordinates");
  check_file(file, input_text(data, size), [&](const std::string& path) {
    const std::vector<Point> points = read_coordinates(path);
    require(!points.empty(), "at least one patch");
    std::string out = std::to_string(points.size()) + ":";
    for (const Point& point : points) {
      // A NaN or an infinity prints alike in both forms, so comparing the texts would not catch
      // it.
      require(std::isfinite(point.x) && std::isfinite(point.y), "finite coordinates");
      out += " " + exact(point.x) + "," + exact(point.y);
    }
    return out;
  });
  return 0;
}

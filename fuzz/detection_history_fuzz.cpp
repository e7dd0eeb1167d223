// The detection-history spreadsheet: the first byte of the input picks the layout and, for the
// wide one, the visits per year (0: from the header's names, or 1 to 3), the rest is the file.
// What is read must hold together: counts of visits made, detections among them, and one
// coordinate pair a site when the file is complete.
#include <cstdint>

#include "detection_history.hpp"
#include "fuzz_input.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("table.csv");
  if (size == 0) return 0;
  HistoryOptions options;
  options.layout = data[0] % 2u == 0 ? HistoryLayout::kWide : HistoryLayout::kLong;
  if (options.layout == HistoryLayout::kWide) options.visitsPerYear = data[0] / 2u % 4u;
  check_file(file, input_text(data + 1, size - 1), [&](const std::string& path) {
    const DetectionHistory h = read_detection_history(path, options);
    require(!h.sites.empty() && !h.years.empty(), "a site and a year at least");
    require(h.coordinates.size() == h.sites.size(), "a coordinate slot a site");
    const IntMatrix detections = detection_counts(h);
    const IntMatrix visits = visit_counts(h);
    std::string out;
    for (std::size_t i = 0; i < visits.rows() * visits.columns(); ++i) {
      require(detections.data()[i] >= 0 && detections.data()[i] <= visits.data()[i],
              "detections among the visits made");
      out += " " + std::to_string(detections.data()[i]) + "/" + std::to_string(visits.data()[i]);
    }
    for (const std::string& site : h.sites) out += " " + site;
    for (const std::string& line : history_summary(h)) out += "\n" + line;
    for (const std::string& line : history_warnings(h)) out += "\n" + line;
    return out;
  });
  return 0;
}

// The forecast's value-form file: read_last_survey keeps the last line's values.
#include <cstdint>

#include "forecast_inputs.hpp"
#include "fuzz_input.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("occupancy");
  check_file(file, input_text(data, size), [](const std::string& path) {
    const LastSurvey survey = read_last_survey(path);
    require(survey.patchCount >= 1 && survey.yearCount >= 1, "at least one patch and one line");
    // The file may hold many lines, but values covers one of them, so its length is patchCount and
    // not patchCount times yearCount.
    require(survey.values.size() == survey.patchCount, "one value per patch");
    // The line count is part of the description, so a form that gains or loses a line is caught
    // even when the last line reads the same.
    std::string out =
        std::to_string(survey.patchCount) + "x" + std::to_string(survey.yearCount) + ":";
    for (double value : survey.values) out += " " + exact(value);
    out += " unknown " + std::to_string(count_unknown_patches(survey.values));
    for (const FileWarning& warning : survey.warnings) {
      require(warning.line >= 1 && warning.line <= static_cast<long>(survey.yearCount),
              "a warning names a line of the years");
      out += " warning " + std::to_string(warning.line) + ": " + warning.what;
    }
    return out;
  });
  return 0;
}

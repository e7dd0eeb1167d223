// read_survey_data over an observation file and a survey file: the input up to its first NUL
// byte is the observation file, the rest the survey file (without a NUL, both are the input).
#include <cstdint>

#include "fuzz_input.hpp"
#include "survey_data.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

namespace {

// Checks the data read against the observation text and against itself, then writes the shape and
// each cell as detections/surveys, year by year.
std::string describe(const SurveyData& data, const std::string& observationText) {
  // The shape is counted on the plain text even when the files hold the spreadsheet form, so a
  // byte-order mark or "\r" that changed the shape would be caught.
  const FileShape shape = count_patches_and_years("", observationText);
  require(data.patchCount == shape.patchCount && data.yearCount == shape.yearCount,
          "the shape is the one counted on the observation file");
  require(data.patchCount >= 1 && data.yearCount >= 1, "at least one patch and one year");
  require(data.detections.rows() == data.yearCount && data.surveys.rows() == data.yearCount &&
              data.observed.rows() == data.yearCount && data.varies.size() == data.patchCount,
          "every matrix is years x patches");
  std::string out = std::to_string(data.patchCount) + "x" + std::to_string(data.yearCount) + ":";
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (unsigned k = 0; k < data.patchCount; ++k) {
      const int observed = data.observed[t][k];
      // The number of surveys decides first: 0 surveys give -1 whatever the detections. With 3
      // surveys, 0 detections give 0 and 2 give 1.
      require(observed == (data.surveys[t][k] == 0      ? -1
                           : data.detections[t][k] != 0 ? 1
                                                        : 0),
              "observed follows from the detections and surveys");
      out += " " + std::to_string(data.detections[t][k]) + "/" + std::to_string(data.surveys[t][k]);
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile observations("input");
  static MemoryFile surveys("J");
  RunContext worker;  // prints nothing
  worker.rank = 1;
  worker.processCount = 2;

  const std::string text = input_text(data, size);
  // The split comes before the conversion, so each file gets a byte-order mark of its own.
  const std::size_t split = text.find('\0');
  const std::string observationText = text.substr(0, split);
  // Only the first NUL separates: later ones stay in the survey text, and a NUL at the very end
  // leaves the survey file empty.
  const std::string surveyText = split == std::string::npos ? text : text.substr(split + 1);
  // Two files are read together, so both must be rewritten in the same form before the read;
  // check_file handles only one.
  check_both_forms([&](bool spreadsheet) {
    observations.assign(spreadsheet ? as_spreadsheet(observationText) : observationText);
    surveys.assign(spreadsheet ? as_spreadsheet(surveyText) : surveyText);
    return describe(read_survey_data(worker, observations.path(), surveys.path()), observationText);
  });
  return 0;
}

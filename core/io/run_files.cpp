#include "run_files.hpp"

namespace velquorn {

void declare_survey_inputs(RunOutputs& files, const std::string& observationFile,
                           const std::string* surveyFile, const PatchLayout& layout) {
  files.add_input("-i", observationFile);
  if (surveyFile != nullptr) files.add_input("-J", *surveyFile);
  if (!layout.coordinatesFile.empty()) files.add_input("--coordinates", layout.coordinatesFile);
}

void open_outputs_on_root(RunContext& ctx, RunOutputs& files) {
  run_setup(ctx, [&] {
    if (ctx.is_root()) files.open();
  });
}

}  // namespace velquorn

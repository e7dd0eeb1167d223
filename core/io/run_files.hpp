// What the runs declare alike: the inputs of the field data and the landscape, and the check of
// every output on the root before any process reads.
#pragma once

#include <string>

#include "output_file.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"

namespace velquorn {

// -i, -J where the run reads a survey file (`surveyFile` not null), and --coordinates where the
// patches lie at the points of a file.
void declare_survey_inputs(RunOutputs& files, const std::string& observationFile,
                           const std::string* surveyFile, const PatchLayout& layout);

// A set-up step of its own, before any process reads: the root refuses an output that cannot be
// written or would destroy an input, then opens them all.
void open_outputs_on_root(RunContext& ctx, RunOutputs& files);

}  // namespace velquorn

// The options of VELQUORN_simulate: the model with its further terms and the survey design to
// simulate, the patches on a line or at points, the areas read or drawn, the seed, and the files
// to write.
#pragma once

#include <optional>
#include <string>

#include "model_options.hpp"
#include "patch_layout.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

struct SimulateOptions {
  SimulationSettings settings;
  bool seeded = false;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::optional<std::string> firstYearFile;
  std::optional<std::string> occupancyFile;
  PatchLayout layout;                       // --coordinates
  bool patchesGiven = false;                // -N, which must then agree with the coordinates file
  ModelTermsOptions terms;                  // the shared options of the model's further terms
  std::optional<double> halfSaturation;     // -y, the sigmoid's y (then settings' colonisation)
  std::optional<double> areaSigma;          // --draw-areas lognormal:SIGMA
  std::optional<std::string> areasOutFile;  // --areas-out
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
SimulateOptions parse_simulate_options(int argc, char** argv);

}  // namespace velquorn

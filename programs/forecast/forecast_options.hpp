// The options of VELQUORN_future_MPI: the replicates and years, the posterior table or the fit's
// draws, the landscape and the outside source, the model's further terms, the files.
#pragma once

#include <optional>
#include <string>

#include "model_options.hpp"
#include "patch_layout.hpp"
#include "row_run.hpp"

namespace velquorn {

struct ForecastOptions {
  int replicates = 10000;  // n
  int years = 50;          // a
  double alpha = 0.0025;
  float prior = 0.5f;
  std::string posteriorFile = "posterior.txt";
  double spacing = 200.0;
  std::string observationFile = "input.txt";
  std::string outputFile = "pext_future.txt";
  double sourceStrength = 0.0;
  double sourceDistance = 200.0;
  double step = 0.01;
  double factor = 1.0;  // D
  std::optional<unsigned> seed;
  PatchLayout layout;                              // --coordinates, --source-direction
  std::optional<std::string> drawsFile;            // --posterior-draws
  std::optional<std::string> statesFile;           // --posterior-states
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance
  ModelTermsOptions terms;  // the model's further terms, as given (with the draws: as agreed)
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
ForecastOptions parse_forecast_options(int argc, char** argv);

}  // namespace velquorn

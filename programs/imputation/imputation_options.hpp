// The options of VELQUORN_impute_MPI: the model at one (e, c), or the grid of a table to average
// over, or the fit's draws; the files it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grid_sidecar.hpp"
#include "model_options.hpp"
#include "parameter_grid.hpp"
#include "row_run.hpp"
#include "survey_data.hpp"

namespace velquorn {

// What the command line asks for.
struct ImputationOptions {
  SurveyModelOptions model;  // -i -J -f -m -d -p
  std::string countsFile = "posterior.txt";
  std::string patchesFile = "posterior_patches.txt";
  double e = 0.0;
  double c = 1.0;
  std::optional<double> y;  // -y: the sigmoid form's y, in c's place
  ModelTermsOptions terms;  // -x -b -g --areas --colonisation --order --rescue --detection-by-year
  std::optional<std::string> smoothedFile, smoothedCountsFile, historyFile, drawsFile;
  unsigned drawCount = 100;
  unsigned threads = 1;  // --threads
  std::optional<std::uint64_t> seed;
  std::optional<std::string> posteriorFile;
  GridBounds grid;
  GivenOptions given;  // -f -m -d -p and the grid options given, by the estimators' letters
  std::optional<std::string> posteriorDrawsFile;
  unsigned drawsUsed = 100;  // --draws-used: the fit's draws averaged over, thinned evenly
  RowSplit split = RowSplit::kRootTakesRemainder;  // --balance: of the --posterior grid's rows

  // The colonisation parameter of the run at one cell: y in the sigmoid form, c otherwise.
  double cell_colonisation() const { return y ? *y : c; }
  bool smoothing() const { return smoothedFile || smoothedCountsFile; }
  bool histories() const { return historyFile || drawsFile; }
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
ImputationOptions parse_imputation_options(int argc, char** argv);

}  // namespace velquorn

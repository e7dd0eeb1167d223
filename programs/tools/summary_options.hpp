// The options of VELQUORN_summary: the estimator's table and the observation file of its run, the
// grid of that run as given (its sidecar fills in the rest), and the files written beside the
// console.
#pragma once

#include <optional>
#include <string>

#include "grid_sidecar.hpp"
#include "parameter_grid.hpp"

namespace velquorn {

struct SummaryOptions {
  std::string tableFile = "loglik.txt";
  std::string observationFile = "input.txt";
  GridBounds bounds;
  GivenOptions given;  // which of the grid options were given
  bool screened = false;
  std::string csvFile;
  std::string forecastFile;
  std::string jsonFile;
  std::optional<AdaptiveRecord> adaptive;  // the sidecar's, for a table of --adaptive
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
SummaryOptions parse_summary_options(int argc, char** argv);

}  // namespace velquorn

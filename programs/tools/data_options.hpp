// The options of VELQUORN_data: the spreadsheet and its layout, and the names of the files made
// from it.
#pragma once

#include <string>

#include "detection_history.hpp"

namespace velquorn {

struct DataOptions {
  HistoryOptions history;
  std::string table;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::string coordinatesFile = "coordinates.txt";
  bool coordinatesNamed = false;  // --coordinates given
  std::string sitesFile = "sites.txt";
  std::string patchesFile;  // --patches: "" writes none
};

// The options of a run; ends the run with status 1 and a message on any it cannot take (--help
// and --version end it with status 0).
DataOptions parse_data_options(int argc, char** argv);

}  // namespace velquorn

// The command line of VELQUORN_plot: the kind of plot, its input and picture, and the options of
// that kind, each checked once the kind is known.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "options.hpp"
#include "run_frame.hpp"

namespace velquorn {

enum class PlotKind {
  kPosterior,
  kMarginals,
  kOccupancy,
  kSmoothed,
  kRisk,
  kLoss,
  kDieoff,
  kTrace,
  kPairs
};

struct PlotKindInfo {
  const char* name;
  PlotKind kind;
  const char* options;  // the option letters it takes besides -o
};

// The kinds drawn from the fit's draws file rather than from a table.
bool reads_draws(PlotKind kind);

struct PlotRequest {
  const PlotKindInfo* kind = nullptr;
  std::string input;
  std::string output;
  bool logValues = false;                          // --log
  std::string observations, surveys;               // -i, -J
  std::string sites;                               // --sites
  bool wholeWindow = false;                        // --whole-window
  std::optional<std::pair<double, double>> truth;  // --true
  std::map<char, std::string> values;              // the other options, as given

  bool has(char option) const { return values.count(option) != 0; }
  // The value of an option whose meaning depends on the kind, checked once the kind is known.
  double real(char option, double fallback, const NumberRange& range = kAnyNumber) const;
  int integer(char option, int fallback, int lowest) const;
};

// The request of a run. Every process reads the command line, as it checks the input: a kind, a
// file or an option that does not fit ends the run on all of them with one message, as any
// set-up step does. An option it cannot take ends the run with status 1 (--help and --version
// with status 0).
PlotRequest parse_plot_options(RunContext& ctx, int argc, char** argv);

}  // namespace velquorn

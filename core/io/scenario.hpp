// What the scenario programs (habitat loss, die-off) share: the per-patch values of the first
// survey year, the observation weights of the occupancy vectors, the grid axes, and the options
// and checks made before any work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispersal.hpp"
#include "matrix.hpp"
#include "number_reader.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"

namespace velquorn {

// Opens a value-form observation file and counts its patches on the first line, with the root's
// "Reading observations from file %s... " before and "%d patches\n" after. The root warns when the
// first line's separators count more patches than it holds values (a separator at its end or
// start, or two in a row), since the values are then taken in order from the next line.
NumberReader open_patch_values(const RunContext& ctx, const std::string& path,
                               unsigned& patchCount);

// The first patchCount numbers of a value-form observation file (N counted on its first line).
std::vector<double> read_patch_values(NumberReader& reader, unsigned patchCount);

// w[y] = product over the patches j of (y_j q[j] + (1 - y_j)(1 - q[j])), rounded to single
// precision after every patch.
std::vector<float> observation_weights(const IntMatrix& list, const std::vector<double>& q);
// The same weights for all 2^N vectors in state-id order, without forming the list.
std::vector<float> observation_weights_by_id(unsigned patchCount, const std::vector<double>& q);

// count values from lower to upper evenly spaced in log10 (log_spaced_axis) or linearly
// (linear_axis); a one-point axis holds lower itself.
std::vector<double> log_spaced_axis(int count, double lower, double upper);
std::vector<double> linear_axis(int count, double lower, double upper);

// The options every scenario program takes the same way: the years and dynamics (-b, -a, -e, -c),
// the landscape (-m, -d), the files (-i, -o) and the log-spaced grid (-s, -l, -u); -p is read and
// not used.
struct ScenarioOptions {
  explicit ScenarioOptions(std::string defaultOutput) : outputFile(std::move(defaultOutput)) {}
  int before = 20;  // b: years of the earlier regime
  int after = 0;    // a: years from the change to the first survey year
  double e = 0.0;
  double c = 0.0;
  bool afterGiven = false, eGiven = false, cGiven = false;
  double alpha = 0.0025;  // 1 / the mean dispersal distance of -m
  double spacing = 200.0;
  PatchLayout layout;  // --coordinates, and --source-direction of the habitat-loss programs
  // The patches' points once the coordinates file is read (set-up); none: on a line at -d.
  std::optional<Landscape> landscape;
  std::string observationFile = "input.txt";
  std::string outputFile;
  int gridCount = 151;
  double gridLow = 0.1, gridHigh = 100.0;
};

// Takes one of those options, its value checked (counts and years 0 or more, -e a probability,
// -c, -m and -d 0 or more, the log-spaced bounds -l and -u above 0); false for any other letter.
bool take_scenario_option(ScenarioOptions& o, int option, const char* value);
// Once every option is read: refuses -m 0 with -d 0, which leave the dispersal weight undefined,
// and -d with --coordinates.
void check_scenario_option_values(const ScenarioOptions& o);

// Refuses, before any work, a missing -a, -e or -c ("option -a is required").
void check_scenario_options(const ScenarioOptions& o);

// The landscape of a run: the points of --coordinates (read here, as many as the N patches of
// the observation file) or the line at -d; kept in `o.landscape`.
void set_up_scenario_landscape(ScenarioOptions& o, unsigned patchCount);
// The dispersal matrix of the landscape, with the zero source row when `sourceRow`; refused first
// when this machine cannot hold it (require_dispersal_memory).
DoubleMatrix scenario_dispersal_matrix(const ScenarioOptions& o, unsigned patchCount,
                                       bool sourceRow = false);
// Row N of D: the weights of an outside source `distance` from patch 0 (on a line beyond it, at
// points along the source direction).
void write_scenario_source_row(DoubleMatrix& D, const ScenarioOptions& o, double distance);

// "option -L is required" unless `given`.
void require_option(bool given, char letter);

}  // namespace velquorn

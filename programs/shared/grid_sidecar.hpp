// The sidecar "TABLE.grid" that a grid estimator writes beside its table: a key = value text that
// records the program, its version, the grid and model options and the input files of the run,
// so that the programs reading the table take its grid from it instead of trusting the user's.
#pragma once

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model_options.hpp"
#include "parameter_grid.hpp"
#include "provenance.hpp"

namespace velquorn {

// A table of --adaptive: only some of its cells computed, the others -inf.
struct AdaptiveRecord {
  unsigned coarseEvery = 0;  // --adaptive-every
  double tolerance = 0.0;    // --adaptive-tolerance
  unsigned long long computedCells = 0;
};

// The format of the sidecars this version writes, and the newest it reads.
constexpr int kSidecarFormat = 2;

struct GridSidecar {
  std::string path;  // where it was read from
  // 1: an earlier estimator's sidecar, without "format =", recording neither the data's shape
  // nor the checksums of its files, its file names as given to the run.
  int format = kSidecarFormat;
  std::string program;
  std::string version;
  GridBounds bounds;  // -s -l -u -h -v
  // -f -m -d -p: absent in a sidecar that does not record them.
  std::optional<double> detection, meanDistance, spacing, prior;
  // --coordinates, in place of -d for patches at points (relative to the sidecar's folder), and
  // its content.
  std::optional<std::string> coordinatesFile;
  std::optional<FileContent> coordinatesContent;
  bool screened = false;
  // The screened estimator's -t and -n.
  std::optional<double> threshold;
  std::optional<long> stateLimit;
  // -i and -J (relative to the sidecar's folder), and their sizes in bytes when they could be
  // taken.
  std::string observationFile, surveyFile;
  std::optional<unsigned long long> observationBytes, surveyBytes;
  // From format 2: the data's shape and the checksums of -i and -J.
  std::optional<unsigned> patches, years;
  std::optional<std::uint64_t> observationChecksum, surveyChecksum;
  // "adaptive = yes" and its settings; absent for a table of every cell.
  std::optional<AdaptiveRecord> adaptive;
  // The model's further terms: written from `modelKeys` (model_terms_keys, only the terms not at
  // their defaults), read back into `model` (their defaults where the sidecar has no key).
  std::vector<std::pair<std::string, std::string>> modelKeys;
  RecordedModelTerms model;
};

// What the estimators print on standard error once the passes are done, and the readers of an
// adaptive table too: "COUNT of TOTAL cells computed (--adaptive-every K, --adaptive-tolerance
// TOL); the others hold -inf".
std::string adaptive_cells_text(std::size_t computed, std::size_t total, unsigned coarseEvery,
                                double tolerance);

// TABLE.grid.
std::string grid_sidecar_path(const std::string& table);
// The sidecar of `table` when there is one, for the inputs a run must not overwrite.
std::optional<std::string> existing_grid_sidecar(const std::string& table);

// The data the table was computed from, for a sidecar of format 2 or later.
std::optional<DataRecord> sidecar_data(const GridSidecar& sidecar);
// The coordinates file the table's patches lie at, as recorded.
RecordedFile sidecar_coordinates(const GridSidecar& sidecar);

// One "key = value" line per item; the options under their own letters, real values "%.17g"
// (-p as the shortest text that gives back its single-precision value).
void write_grid_sidecar(std::FILE* out, const GridSidecar& sidecar);

// Reads the text of a sidecar: blank lines and lines starting with '#' aside, every line is
// "key = value". Refuses, naming `path` and the line, a line without '=', a key given twice, a
// value that is not what its key takes, a format newer than kSidecarFormat, and a sidecar without
// the program, the grid options or "screened", or saying "adaptive = yes" without its settings.
// A sidecar without "format =" is of format 1, whose keys a reader does not know are skipped; in
// a later format such a key is refused.
GridSidecar parse_grid_sidecar(const std::string& path, const std::string& text);

// The sidecar beside `table`, when there is one.
std::optional<GridSidecar> read_grid_sidecar(const std::string& table);

// The options a reader of a table was given, by the estimators' letters ("sluhv", "fmdp").
using GivenOptions = std::set<char>;

// The value of the table's option `key` ("-s"): the sidecar's `recorded` one when `given` is
// absent; a given value that differs from it by more than rounding is refused, naming both
// (`option` is the name the reading program gives it, "--step" for instance). A single-precision
// option (-p) agrees when both values round to the same float.
double agreed_option(const GridSidecar& sidecar, const char* key, double recorded,
                     const char* option, std::optional<double> given, bool singlePrecision = false);

// The grid of a table read with `bounds` (the given values, defaults elsewhere): each of
// -s -l -u -h -v that `given` lacks is the sidecar's, and a given one must agree with it.
GridBounds agreed_grid(const GridSidecar& sidecar, const GridBounds& bounds,
                       const GivenOptions& given, const GridOptionNames& names);

// The shortest text that reads back as `value` (as a float when `singlePrecision`): how a user
// would have typed it.
std::string shortest_text(double value, bool singlePrecision = false);

// What a program that read its grid from a sidecar advises when the table's shape does not match.
std::string sidecar_shape_advice(const GridSidecar& sidecar);

}  // namespace velquorn

// The patches file: one row per site with its coordinates, its area and any habitat columns, read
// into the values a model of the patches takes, and put into the patch order of a sites file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velquorn {

enum class CovariateKind { kNumeric, kText };

// One column beyond site, x, y and area: numeric when every value but the missing ones is a finite
// number, else text. A cell that is empty or NA is a missing value in either kind (a level of
// none), which a model that names the column refuses.
struct Covariate {
  std::string name;
  CovariateKind kind = CovariateKind::kNumeric;
  std::vector<double> values;             // numeric: one per patch, NaN where missing
  std::vector<std::string> levels;        // text: in the order the file first names them
  std::vector<std::size_t> levelOfPatch;  // text: one index into levels per patch (0 where missing)
  std::vector<unsigned char> missing;     // one per patch: 1 where the cell is empty or NA
};

// Whether a cell holds no value: empty, or NA as spreadsheets and R write it.
bool missing_cell(const std::string& cell);

struct Patches {
  std::vector<std::string> sites;
  std::vector<long> lines;  // each site's line in the file, for messages
  bool hasCoordinates = false;
  std::vector<double> x, y;  // when hasCoordinates
  bool hasAreas = false;
  std::vector<double> areas;  // when hasAreas, each above 0
  std::vector<Covariate> covariates;
};

// One line of a comma-separated table: its number in the file and its cells.
struct TableLine {
  long line = 0;
  std::vector<std::string> cells;
};

// The patches of a header (lines.front()) and its rows, refused (InputError naming `file` and the
// line) for what read_patches_file refuses. VELQUORN_data checks the rows it is about to write
// with it, against the lines of its own table: `columns`, when given, holds the column (from 0)
// of the file that each cell stands in, for messages.
Patches patches_from_lines(const std::string& file, const std::vector<TableLine>& lines,
                           const std::vector<std::size_t>& columns = {});

// Reads a patches file: a header line with a column named site and any of x and y (both or
// neither), area and further columns, then one row per site, comma-separated (a cell may be
// quoted, "" standing for a quote); "\r\n" line ends, a byte-order mark and blank lines at the end
// are accepted.
Patches read_patches_file(const std::string& path);

// The site names of a sites file, one per line in patch order, as VELQUORN_data writes them.
std::vector<std::string> read_sites_file(const std::string& path);

// `patches` in the patch order of the sites file's `sites`: refused at the first row whose site
// the sites file does not name, with the first patch that no row names, or when the counts differ.
Patches in_patch_order(const Patches& patches, const std::string& patchesFile,
                       const std::vector<std::string>& sites, const std::string& sitesFile);

// One cell as the patches file writes it: quoted when it holds a comma or a quote or begins or
// ends with a blank, which the reader would otherwise split or trim.
std::string patches_cell(const std::string& value);

}  // namespace velquorn

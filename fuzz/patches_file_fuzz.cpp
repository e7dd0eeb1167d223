// The patches file: a header naming site (and x and y, area, covariate columns), one row a site
// (read_patches_file); its rows put in another patch order, and each covariate column's design.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "covariate_design.hpp"
#include "fuzz_input.hpp"
#include "patches_file.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

// Checks the table as read, then reverses its rows and builds the designs from the reversed table,
// so they are tried on rows that have moved.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("patches");
  check_file(file, input_text(data, size), [&](const std::string& path) {
    const Patches p = read_patches_file(path);
    const std::size_t n = p.sites.size();
    // The sizes are checked before the loops below index these vectors by site.
    require(n > 0 && p.lines.size() == n, "a line for every site");
    require(!p.hasCoordinates || (p.x.size() == n && p.y.size() == n), "a point for every site");
    require(!p.hasAreas || p.areas.size() == n, "an area for every site");
    std::string out = std::to_string(n) + " sites:";
    for (std::size_t i = 0; i < n; ++i) {
      out += " " + p.sites[i];
      if (p.hasCoordinates) out += " " + exact(p.x[i]) + "," + exact(p.y[i]);
      if (p.hasAreas) {
        // A NaN already fails the first comparison; isfinite is there for an infinite area.
        require(p.areas[i] > 0.0 && std::isfinite(p.areas[i]), "areas above 0");
        out += " " + exact(p.areas[i]);
      }
    }
    for (const Covariate& c : p.covariates) {
      require(c.missing.size() == n, "a missing flag for every site");
      out += "; " + c.name;
      if (c.kind == CovariateKind::kNumeric) {
        require(c.values.size() == n, "a value for every site");
        for (std::size_t i = 0; i < n; ++i) out += " " + exact(c.values[i]);
      } else {
        require(c.levelOfPatch.size() == n, "a level for every site");
        // With 2 levels, indices 0 and 1 pass; 2 passes only where the patch is flagged missing.
        for (std::size_t i = 0; i < n; ++i)
          require(c.levelOfPatch[i] < c.levels.size() || c.missing[i], "a level it names");
        for (const std::string& level : c.levels) out += " [" + level + "]";
      }
    }
    // The rows in the reverse order, as a sites file would give it, and back.
    std::vector<std::string> reversed(p.sites.rbegin(), p.sites.rend());
    // Sites a, b, c become c, b, a. Comparing the lines as well on the way back shows that they
    // moved with their sites.
    const Patches ordered = in_patch_order(p, path, reversed, "sites.txt");
    require(ordered.sites == reversed, "the sites file's order");
    const Patches back = in_patch_order(ordered, path, p.sites, "sites.txt");
    require(back.sites == p.sites && back.lines == p.lines, "the file's own order again");
    // Each column's design, or its refusal.
    for (const Covariate& c : p.covariates) {
      // Caught for each column, so one refusal joins the text and the next columns are still
      // tried; left to check_file, it would replace the whole text.
      try {
        const CovariateEffect effect = covariate_design(ordered, path, {c.name}, "--covariates");
        // A covariate may take several design columns: 3 sites and a size of 2 make 6 values.
        require(effect.design.size() == n * effect.size(), "a row of the design for every site");
        for (double u : effect.design) require(std::isfinite(u), "finite design values");
        out += "; " + covariate_column_text(effect.columns[0]);
      } catch (const InputError& error) {
        out += std::string("; refused: ") + error.what();
      }
    }
    return out;
  });
  return 0;
}

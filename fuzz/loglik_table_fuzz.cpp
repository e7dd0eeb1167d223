// The grid estimators' log-likelihood table as the summary, the plot and the imputation's
// --posterior read it (read_loglik_table), and the posterior computed from it: the first byte of
// the input gives the grid (1 to 8 rows and columns, step 0.125 from 0), the rest is the table.
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "posterior_summary.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("loglik");
  if (size == 0) return 0;
  GridBounds bounds;
  bounds.step = 0.125;
  bounds.eLow = bounds.cLow = 0.0;
  bounds.eHigh = 0.125 * (data[0] % 8u);
  bounds.cHigh = 0.125 * (data[0] / 8u % 8u);
  const ParameterGrid grid = build_parameter_grid(bounds);
  check_file(file, input_text(data + 1, size - 1), [&](const std::string& path) {
    const DoubleMatrix table = read_loglik_table(path, grid, bounds);
    require(table.rows() == grid.rowCount && table.columns() == grid.columnCount,
            "the table has the grid's shape");
    std::string out = "table:";
    for (std::size_t i = 0; i < table.rows() * table.columns(); ++i) {
      const double value = table.data()[i];
      require(!std::isnan(value) && value != INFINITY, "log-likelihoods are below +inf");
      out += " " + exact(value);
    }
    const GridPosterior posterior = compute_posterior(grid, table, 0.0, path);
    double mass = 0.0;
    for (std::size_t i = 0; i < grid.rowCount; ++i)
      for (std::size_t j = 0; j < grid.columnCount; ++j) {
        const double density = posterior.density[i][j];
        require(std::isfinite(density) && density >= 0.0, "densities are finite, 0 or more");
        mass += posterior.eWeights[i] * posterior.cWeights[j] * density;
      }
    require(std::fabs(mass - 1.0) < 1e-9, "the posterior integrates to 1");
    require(posterior.mapRow < grid.rowCount && posterior.mapColumn < grid.columnCount,
            "the best cell is a cell of the grid");
    require(posterior.e.lower <= posterior.e.upper && posterior.c.lower <= posterior.c.upper,
            "intervals are ordered");
    return out + " mean " + exact(posterior.e.mean) + " " + exact(posterior.c.mean);
  });
  return 0;
}

// The tables the plot reads: the first byte of the input picks the reader (the imputation's patch
// table, the forecast's tally, the habitat-loss table, the die-off line) and the shape it expects
// (2 to 4 rows and values), the rest is the file.
#include <cmath>
#include <cstdint>

#include "fuzz_input.hpp"
#include "plot_tables.hpp"

using namespace velquorn;
using namespace velquorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file("table");
  if (size == 0) return 0;
  // One byte picks both the reader and the shape: 23 gives reader 23 % 4 = 3, rows 2 + 5 % 3 = 4
  // and columns 2 + 1 % 3 = 3.
  const unsigned reader = data[0] % 4u;
  const int rows = 2 + data[0] / 4u % 3u, columns = 2 + data[0] / 12u % 3u;
  const ScenarioAxisOptions strengths{'s', 'l', 'u', "source strengths", rows, 0.1, 1.0};
  const ScenarioAxisOptions distances{'v', 'L', 'U', "source distances", columns, 10.0, 100.0};
  check_file(file, input_text(data + 1, size - 1), [&](const std::string& path) {
    std::string out;
    // Shared by the habitat-loss table and the die-off line: checks a run of likelihoods and
    // appends them to the description. Single zeros pass, but a run of nothing but zeros does not.
    auto likelihoods = [&](const double* begin, const double* end) {
      bool positive = false;
      for (const double* at = begin; at != end; ++at) {
        require(std::isfinite(*at) && *at >= 0.0, "likelihoods are finite, 0 or more");
        positive = positive || *at > 0.0;
        out += " " + exact(*at);
      }
      require(positive, "some likelihood is above 0");
    };
    if (reader == 0) {
      // This reader is given no expected shape, so the shape goes into the description: a 2x3 and
      // a 3x2 table of the same values must not compare equal.
      const DoubleMatrix table = read_patch_table(path);
      out = std::to_string(table.rows()) + "x" + std::to_string(table.columns()) + ":";
      for (std::size_t i = 0; i < table.rows() * table.columns(); ++i) {
        const double value = table.data()[i];
        // Comparisons with nan are false, so nan needs its own test to pass.
        require(std::isnan(value) || (value >= 0.0 && value <= 1.0), "probabilities or nan");
        out += " " + exact(value);
      }
    } else if (reader == 1) {
      // Here rows only sets the replicate limit, 20, 30 or 40; a count equal to the limit is
      // accepted.
      for (long count : read_extinction_tally(path, rows * 10)) {
        require(count >= 0 && count <= rows * 10, "counts of at most -n replicates");
        out += " " + std::to_string(count);
      }
    } else if (reader == 2) {
      const DoubleMatrix table = read_loss_table(path, strengths, distances);
      require(table.rows() == static_cast<std::size_t>(rows) &&
                  table.columns() == static_cast<std::size_t>(columns),
              "the table has the axes' shape");
      likelihoods(table.data(), table.data() + table.rows() * table.columns());
    } else {
      const std::vector<double> line = read_dieoff_line(path, strengths);
      require(line.size() == static_cast<std::size_t>(rows), "one value per factor");
      likelihoods(line.data(), line.data() + line.size());
    }
    return out;
  });
  return 0;
}

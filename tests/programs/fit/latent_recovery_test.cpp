// The latent fit recovers e, c and f on a network far beyond the exact computation: 100 patches at
// random points, simulated and fitted by the programs themselves with fixed seeds (so the same
// numbers on every machine and process count), each posterior mean within 3.3 posterior sd of
// its truth and the chains mixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::lines_of;
using testing::read_file;
using testing::run_mpi;
using testing::RunResult;
using testing::ScratchDir;

// The points of `count` patches spread uniformly over a square of side `side`, from a fixed
// 64-bit linear congruential stream, so that the landscape is the same with every standard
// library.
std::string random_points(unsigned count, double side, std::uint64_t seed) {
  std::uint64_t state = seed;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  std::ostringstream text;
  text.precision(10);
  for (unsigned i = 0; i < count; ++i) {
    const double x = side * uniform();
    text << x << ',' << side * uniform() << '\n';
  }
  return text.str();
}

TEST(LatentRecovery, ExtinctionColonisationAndDetectionComeBackOnOneHundredPatches) {
  ScratchDir dir;
  testing::write_file(dir.file("points.txt"), random_points(100, 1000.0, 17));
  const std::map<std::string, double> truth = {{"e", 0.3}, {"c", 0.15}, {"f", 0.6}};
  const RunResult data =
      run_mpi(1, "VELQUORN_simulate",
              {"-Y", "10", "-j", "3", "-e", "0.3", "-c", "0.15", "-f", "0.6", "-p", "0.5", "-m",
               "100", "--coordinates", "points.txt", "--seed", "23"},
              dir.path());
  ASSERT_EQ(data.status, 0) << data.err;

  // m at its truth: the state moves then carry the whole network's dependence, which is what
  // this checks.
  const RunResult run =
      run_mpi(4, "VELQUORN_fit",
              {"--method", "latent", "--coordinates", "points.txt", "-m", "100", "--chains", "4",
               "--warmup", "500", "--samples", "1500", "--seed", "9", "--check-draws", "0"},
              dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> lines = lines_of(read_file(dir.file("fit_summary.csv")));
  std::size_t seen = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> cells;
    std::stringstream row(lines[k]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 8u) << lines[k];
    if (cells[0].rfind("occupied_", 0) == 0) continue;
    ASSERT_EQ(truth.count(cells[0]), 1u) << lines[k];
    ++seen;
    const double mean = std::stod(cells[1]), sd = std::stod(cells[2]), rhat = std::stod(cells[7]);
    EXPECT_LT(std::fabs(mean - truth.at(cells[0])) / sd, 3.3) << lines[k];
    EXPECT_LT(rhat, 1.05) << cells[0] << ": the chains have not mixed";
  }
  EXPECT_EQ(seen, truth.size());
}

}  // namespace
}  // namespace velquorn

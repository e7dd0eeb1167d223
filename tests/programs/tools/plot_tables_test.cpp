// The scenario tables as the plots read them: likelihoods, or natural logarithms of them.
#include "plot_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace velquorn {
namespace {

using testing::ScratchDir;
using testing::write_file;

std::string logs_of(const std::vector<double>& values, double offset, const char* end) {
  std::string text;
  char field[40];
  for (double value : values) {
    std::snprintf(field, sizeof field, "%.17g\t", std::log(value) + offset);
    text += field;
  }
  return text + end;
}

TEST(ScenarioTables, LogarithmsReadAsTheLikelihoodsRelativeToTheLargest) {
  const std::vector<double> plain{1.2e-4, 1e-4, 3e-4, 2e-4, 0.0, 5e-5};
  ScratchDir dir;
  const ScenarioAxisOptions rows{'s', 'l', 'u', "source strengths", 3, 0.1, 100.0};
  const ScenarioAxisOptions columns{'v', 'L', 'U', "source distances", 2, 200.0, 4000.0};
  const ScenarioAxisOptions factors{'s', 'l', 'u', "die-off factors", 6, 0.1, 100.0};
  // The loss table holds a 0, whose logarithm -inf says what the table holds.
  std::string lossLogs;
  for (int i = 0; i < 3; ++i) lossLogs += logs_of({plain[2 * i], plain[2 * i + 1]}, 0.0, "\n");
  ASSERT_NE(lossLogs.find("-inf"), std::string::npos);
  write_file(dir.file("loss.txt"), lossLogs);
  const DoubleMatrix loss = read_loss_table(dir.file("loss.txt"), rows, columns);
  for (std::size_t k = 0; k < plain.size(); ++k)
    EXPECT_NEAR(loss.data()[k], plain[k] / 3e-4, 1e-14) << k;

  // Logarithms above 0 read as likelihoods unless the caller says they are logarithms.
  const std::vector<double> positive{0.01, 0.03, 0.02, 0.001, 0.004, 0.005};
  write_file(dir.file("dieoff.txt"), logs_of(positive, 20.0, ""));
  const std::vector<double> asLogs =
      read_dieoff_line(dir.file("dieoff.txt"), factors, LikelihoodScale::kLogarithms);
  const std::vector<double> asSeen = read_dieoff_line(dir.file("dieoff.txt"), factors);
  for (std::size_t k = 0; k < positive.size(); ++k) {
    EXPECT_NEAR(asLogs[k], positive[k] / 0.03, 1e-14) << k;
    EXPECT_NEAR(asSeen[k], std::log(positive[k]) + 20.0, 1e-12) << k;
  }

  // Far below the range of a double, still drawn.
  write_file(dir.file("small.txt"), "-1501\t-1500\t-1502.5\t-inf\t-1500\t-1600\t");
  const std::vector<double> small = read_dieoff_line(dir.file("small.txt"), factors);
  const std::vector<double> expected{std::exp(-1.0),  1.0, std::exp(-2.5), 0.0, 1.0,
                                     std::exp(-100.0)};
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(small[k], expected[k], 1e-15) << k;
}

}  // namespace
}  // namespace velquorn

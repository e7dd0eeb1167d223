// The small random cases on which the forms of the colonisation step are checked against each
// other and against the plain walk: a landscape with an outside source, the pressures of the
// programs (none, the estimators', capped, a die-off factor, a weak and a strong source), a
// vector with zeros and an empty group of source states, and a diagonal with factors of 0.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "pressure_table.hpp"

namespace velquorn {
namespace colonisation_cases {

struct Form {
  std::string name;
  ColonisationPressure pressure;
};

struct Case {
  Case(unsigned patchCount, std::mt19937& rng)
      : n(patchCount),
        S(std::size_t{1} << patchCount),
        D(landscape(patchCount, rng)),
        pressures(D, patchCount),
        source(patchCount),
        strong(patchCount) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (unsigned k = 0; k < n; ++k) {
      source[k] = 2.0 * u(rng) * D[n][k];
      strong[k] = 40.0 * D[n][k];
      const double pick = u(rng);
      factors.empty.push_back(pick < 0.2 ? 0.0 : u(rng));
      factors.occupied.push_back(pick > 0.9 ? 0.0 : u(rng));
    }
    // c near 3 caps most pressures at 1; a die-off factor scales c.
    forms = {{"no pressure", {0.0, nullptr}},  {"estimator", {0.05 + 0.3 * u(rng), nullptr}},
             {"capped", {3.0, nullptr}},       {"die-off", {0.4 * (0.5 + u(rng)), nullptr}},
             {"source", {0.2, source.data()}}, {"strong source", {0.2, strong.data()}}};
    v.resize(S);
    for (double& x : v) x = u(rng) < 0.2 ? 0.0 : u(rng);
    // A group of source states (of four, and of 32 from 64 states) with nothing in them.
    if (S >= 8) std::fill(v.begin() + 4, v.begin() + 8, 0.0);
    if (S >= 128) std::fill(v.begin() + 64, v.begin() + 96, 0.0);
  }

  // No diagonal, and the case's.
  std::vector<const PatchFactors*> diagonals() const { return {nullptr, &factors}; }

  static DoubleMatrix landscape(unsigned patchCount, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    DoubleMatrix matrix =
        build_dispersal_matrix(patchCount, 1.0 / (50.0 + 400.0 * u(rng)), 100.0, true);
    write_source_row(matrix, 0.004, 100.0, 150.0);
    return matrix;
  }

  unsigned n;
  std::size_t S;
  DoubleMatrix D;
  PressureTable pressures;
  std::vector<double> source, strong;
  PatchFactors factors;
  std::vector<Form> forms;
  std::vector<double> v;
};

// To rounding, relative to the largest expected entry: the forms that add in another order.
inline void expect_close(const std::vector<double>& actual, const std::vector<double>& expected,
                         const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size());
  double scale = 0.0;
  for (double x : expected) scale = std::max(scale, std::fabs(x));
  for (std::size_t s = 0; s < expected.size(); ++s)
    ASSERT_NEAR(actual[s], expected[s], 1e-13 * scale) << what << ", state " << s;
}

// To the bit: the forms that add in the same order.
inline void expect_same_bits(const std::vector<double>& actual, const std::vector<double>& expected,
                             const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s)
    ASSERT_EQ(std::memcmp(&actual[s], &expected[s], sizeof(double)), 0)
        << what << ", state " << s << ": " << actual[s] << " against " << expected[s];
}

}  // namespace colonisation_cases
}  // namespace velquorn

// One grid cell of the exact estimator, and one grid point of the exact habitat-loss program, by
// the structured operators and by the dense method on the same inputs, single-threaded; prints
// the ratio of their times and how the structured cost grows per added patch.
//
// The dense method per cell: the one-year matrix T = E C (one S x S x S product), then per later
// year the S x S observation matrix O, G = 10^5 T O (an S x S x S product) and F = 10^5 F G.
// Per habitat-loss point: the source colonisation matrix, (E C_s)^b by matpow and its product
// with the baseline (E C)^a, weighed by w; the structured point takes b column steps from the
// baseline vector (E C)^a w, with its colonisation table and with none.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "cell_reporter.hpp"
#include "dense_cell.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "reference/dense_factors.hpp"
#include "reference/transition_kernel.hpp"
#include "scenario.hpp"
#include "scenario_operators.hpp"
#include "state_space.hpp"
#include "transition_operators.hpp"

namespace {

using namespace velquorn;

constexpr unsigned kYears = 10;
constexpr double kDetection = 0.5;
constexpr double kExtinction = 0.3;
// One iteration computes a cell for each of these colonisation parameters (the cost of the
// structured path depends on how many pressures reach the cap); times are per cell.
constexpr double kColonisation[] = {0.05, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr int kColonisationCount = sizeof kColonisation / sizeof kColonisation[0];

using Inputs = bench::CellInputs;
using bench::DenseCell;

struct StructuredCell {
  explicit StructuredCell(const Inputs& in)
      : pressures(in.D, in.data.patchCount),
        emissions(build_patch_emissions(in.data, kDetection)),
        forward(pressures, emissions, in.weights, {}) {}
  double operator()(const Inputs&, double c) { return forward.log_likelihood(kExtinction, c); }

  PressureTable pressures;
  PatchEmissions emissions;
  StructuredForward forward;
};

// The habitat-loss point: b = 20 years with the source, a = 5 after the loss, the source at
// 1000 m; one iteration computes a point for each of these source strengths.
constexpr int kBefore = 20, kAfter = 5;
constexpr double kLossColonisation = 0.2, kSourceDistance = 1000.0;
constexpr double kStrength[] = {0.1, 0.5, 2.0, 10.0, 40.0, 100.0};
static_assert(sizeof kStrength / sizeof kStrength[0] == kColonisationCount,
              "times are per point as they are per cell");

struct LossInputs {
  explicit LossInputs(unsigned n) : N(n), D(build_dispersal_matrix(n, 0.0025, 200.0, true)) {
    write_source_row(D, 0.0025, 200.0, kSourceDistance);
    std::vector<double> q(n);
    for (unsigned k = 0; k < n; ++k) q[k] = 0.2 + 0.6 * ((k * 5) % 7) / 6.0;
    w = observation_weights_by_id(n, q);
  }
  unsigned N;
  DoubleMatrix D;
  std::vector<float> w;
};

struct DenseLossPoint {
  explicit DenseLossPoint(const LossInputs& in)
      : list(all_occupancy_vectors(in.N)),
        n(static_cast<int>(list.rows())),
        E(list.rows() * list.rows()),
        C(E.size()),
        P(E.size()),
        B(E.size()),
        Q(E.size()) {
    fill_extinction_matrix(E.data(), list, kExtinction);
    fill_colonisation_matrix(C.data(), list, in.D, kLossColonisation);
    multi_year_matrix(E.data(), C.data(), P.data(), n, kAfter, B.data());
  }
  double operator()(const LossInputs& in, double s) {
    fill_source_colonisation_matrix(C.data(), list, in.D, kLossColonisation, s);
    multi_year_matrix(E.data(), C.data(), P.data(), n, kBefore, Q.data());
    multiply_square(Q.data(), B.data(), C.data(), n);
    return weighted_total(C.data(), in.w);
  }
  IntMatrix list;
  int n;
  std::vector<double> E, C, P, B, Q;
};

// With the default table budget (up to 13 patches the point's factors are multiplied out once
// for its b steps), or with none (each step multiplies out each group's factors as it goes).
template <bool Tabulated>
struct StructuredLossPoint {
  explicit StructuredLossPoint(const LossInputs& in)
      : year(in.D, in.N, Tabulated ? ColonisationOperator::kDefaultTabulatedBytes : 0.0),
        after(in.w.begin(), in.w.end()),
        source(in.N) {
    long unscaled = 0;
    year.set_dynamics({capped_extinction(kExtinction), {kLossColonisation, nullptr}});
    backward_years(year, kAfter, 1.0, false, after, unscaled);
  }
  double operator()(const LossInputs& in, double s) {
    for (unsigned k = 0; k < in.N; ++k) source[k] = s * in.D[in.N][k];
    year.set_dynamics({capped_extinction(kExtinction), {kLossColonisation, source.data()}});
    v = after;
    long unscaled = 0;
    backward_years(year, kBefore, 1.0, false, v, unscaled);
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum;
  }
  FullSpaceYear year;
  std::vector<double> after, source, v;
};

// One method on its inputs for N = the benchmark's argument, each iteration over `values`.
template <class In, class Method, const double* Values>
void BM_Method(benchmark::State& state) {
  const In in(static_cast<unsigned>(state.range(0)));
  Method method(in);
  for (auto _ : state)
    for (int k = 0; k < kColonisationCount; ++k) benchmark::DoNotOptimize(method(in, Values[k]));
}

// The largest relative difference between the two methods over the values.
template <class In, class Dense, class Structured, const double* Values>
double largest_difference(unsigned n) {
  const In in(n);
  Dense dense(in);
  Structured structured(in);
  double largest = 0.0;
  for (int k = 0; k < kColonisationCount; ++k) {
    const double a = dense(in, Values[k]), b = structured(in, Values[k]);
    largest = std::fmax(largest, std::fabs(a - b) / std::fabs(a));
  }
  return largest;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Method, Inputs, DenseCell, kColonisation)
    ->Name("BM_DenseCell")
    ->DenseRange(8, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Method, Inputs, StructuredCell, kColonisation)
    ->Name("BM_StructuredCell")
    ->DenseRange(8, 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Method, LossInputs, DenseLossPoint, kStrength)
    ->Name("BM_DenseLossPoint")
    ->DenseRange(8, 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Method, LossInputs, StructuredLossPoint<true>, kStrength)
    ->Name("BM_StructuredLossPoint")
    ->DenseRange(8, 16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Method, LossInputs, StructuredLossPoint<false>, kStrength)
    ->Name("BM_BlockedLossPoint")
    ->DenseRange(8, 16)
    ->Unit(benchmark::kMillisecond);

namespace {

// The summary table of one pair of benchmarks.
void print_summary(std::map<std::string, std::map<unsigned, double>>& seconds,
                   const std::string& denseName, const std::string& structuredName,
                   double (*difference)(unsigned)) {
  const auto& dense = seconds[denseName];
  const auto& structured = seconds[structuredName];
  std::printf("%3s %14s %14s %12s %16s %14s\n", "N", "dense (ms)", "structured (ms)",
              "dense/struct", "growth per patch", "max rel. diff");
  for (const auto& [n, time] : structured) {
    const auto d = dense.find(n);
    const auto previous = structured.find(n - 1);
    char denseText[32] = "-", ratioText[32] = "-", growthText[32] = "-", diffText[32] = "-";
    if (d != dense.end()) {
      std::snprintf(denseText, sizeof denseText, "%.2f", d->second * 1e3);
      std::snprintf(ratioText, sizeof ratioText, "%.0f", d->second / time);
      std::snprintf(diffText, sizeof diffText, "%.1e", difference(n));
    }
    if (previous != structured.end())
      std::snprintf(growthText, sizeof growthText, "%.2f", time / previous->second);
    std::printf("%3u %14s %14.4f %12s %16s %14s\n", n, denseText, time * 1e3, ratioText, growthText,
                diffText);
  }
}

}  // namespace

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  bench::CellReporter reporter(kColonisationCount);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nOne grid cell, Y = %u, detection %.1f, e = %.1f, mean over %d values of c\n",
              kYears, kDetection, kExtinction, kColonisationCount);
  print_summary(reporter.seconds, "BM_DenseCell", "BM_StructuredCell",
                largest_difference<Inputs, DenseCell, StructuredCell, kColonisation>);
  std::printf(
      "\nOne habitat-loss grid point, b = %d, a = %d, e = %.1f, c = %.1f, source at %.0f m, "
      "mean over %d source strengths\n",
      kBefore, kAfter, kExtinction, kLossColonisation, kSourceDistance, kColonisationCount);
  print_summary(
      reporter.seconds, "BM_DenseLossPoint", "BM_StructuredLossPoint",
      largest_difference<LossInputs, DenseLossPoint, StructuredLossPoint<true>, kStrength>);
  std::printf("\nThe same point with no table\n");
  print_summary(
      reporter.seconds, "BM_DenseLossPoint", "BM_BlockedLossPoint",
      largest_difference<LossInputs, DenseLossPoint, StructuredLossPoint<false>, kStrength>);
  return 0;
}

// One grid cell of the exact estimator by the structured operators and by the dense method on the
// same inputs, single-threaded; prints the ratio of their times and how the structured cost grows
// per added patch.
//
// The dense method per cell: the one-year matrix T = E C (one S x S x S product), then per later
// year the S x S observation matrix O, G = 10^5 T O (an S x S x S product) and F = 10^5 F G.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "state_space.hpp"
#include "transition_operators.hpp"

namespace {

using namespace velquorn;

constexpr unsigned kYears = 10;
constexpr double kDetection = 0.5;
constexpr double kExtinction = 0.3;
// One iteration computes a cell for each of these colonisation parameters (the cost of the
// structured path depends on how many pressures reach the cap); times are per cell.
const double kColonisation[] = {0.05, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr int kColonisationCount = sizeof kColonisation / sizeof kColonisation[0];

struct Inputs {
  explicit Inputs(unsigned n)
      : data(bench::synthetic_data(n, kYears)),
        D(build_dispersal_matrix(n, 0.0025, 100.0)),
        weights(first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches)) {}
  SurveyData data;
  DoubleMatrix D;
  std::vector<float> weights;
};

// The dense method as the estimator was specified, ln L without the fixed offset.
struct DenseCell {
  explicit DenseCell(const Inputs& in)
      : space(build_state_space(in.data, 0.5f, FirstYearPrior::kUnsurveyedPatches)),
        S(space.stateCount),
        T(S * S), E(S * S), C(S * S), O(S * S), G(S * S), F(S), next(S) {}

  double operator()(const Inputs& in, double e, double c) {
    const int n = static_cast<int>(S);
    build_transition_matrix(T.data(), E.data(), C.data(), space.states, in.D, e, c);
    const unsigned N = in.data.patchCount;
    for (std::size_t s = 0; s < S; ++s)
      F[s] = ylik(in.data.detections, in.data.surveys, 0, N, space.states[s], kDetection) *
             100000.0 * static_cast<double>(space.firstYearWeight[s]);
    for (unsigned t = 1; t < kYears; ++t) {
      std::fill(O.begin(), O.end(), 0.0);
      for (std::size_t s = 0; s < S; ++s)
        O[s * S + s] = ylik(in.data.detections, in.data.surveys, static_cast<int>(t), N,
                            space.states[s], kDetection) *
                       100000.0;
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 100000.0, T.data(), n,
                  O.data(), n, 0.0, G.data(), n);
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, n, n, 100000.0, F.data(), n,
                  G.data(), n, 0.0, next.data(), n);
      F.swap(next);
    }
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) sum += std::exp(std::log(F[s]) + 11.512925464970229);
    return std::log(sum) - (15.0 * kYears - 5.0) * std::log(10.0);
  }

  StateSpace space;
  std::size_t S;
  std::vector<double> T, E, C, O, G, F, next;
};

struct StructuredCell {
  explicit StructuredCell(const Inputs& in)
      : pressures(in.D, in.data.patchCount),
        emissions(build_patch_emissions(in.data, kDetection)),
        forward(pressures, emissions, in.weights, {}) {}
  double operator()(double e, double c) { return forward.log_likelihood(e, c); }

  PressureTable pressures;
  PatchEmissions emissions;
  StructuredForward forward;
};

void BM_DenseCell(benchmark::State& state) {
  const Inputs in(static_cast<unsigned>(state.range(0)));
  DenseCell cell(in);
  for (auto _ : state)
    for (double c : kColonisation) benchmark::DoNotOptimize(cell(in, kExtinction, c));
}

void BM_StructuredCell(benchmark::State& state) {
  const Inputs in(static_cast<unsigned>(state.range(0)));
  StructuredCell cell(in);
  for (auto _ : state)
    for (double c : kColonisation) benchmark::DoNotOptimize(cell(kExtinction, c));
}

// Keeps the time per cell of every run, by method and N, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const unsigned n = static_cast<unsigned>(std::stoul(name.substr(slash + 1)));
      seconds[name.substr(0, slash)][n] =
          run.real_accumulated_time / static_cast<double>(run.iterations) / kColonisationCount;
    }
  }
  std::map<std::string, std::map<unsigned, double>> seconds;
};

// The largest relative difference between the two methods over the colonisation values.
double largest_difference(unsigned n) {
  const Inputs in(n);
  DenseCell dense(in);
  StructuredCell structured(in);
  double largest = 0.0;
  for (double c : kColonisation) {
    const double a = dense(in, kExtinction, c), b = structured(kExtinction, c);
    largest = std::fmax(largest, std::fabs(a - b) / std::fabs(a));
  }
  return largest;
}

}  // namespace

BENCHMARK(BM_DenseCell)->DenseRange(8, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StructuredCell)->DenseRange(8, 16)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto& dense = reporter.seconds["BM_DenseCell"];
  const auto& structured = reporter.seconds["BM_StructuredCell"];
  std::printf("\nOne grid cell, Y = %u, detection %.1f, e = %.1f, mean over %d values of c\n",
              kYears, kDetection, kExtinction, kColonisationCount);
  std::printf("%3s %14s %14s %12s %16s %14s\n", "N", "dense (ms)", "structured (ms)",
              "dense/struct", "growth per patch", "max rel. diff");
  for (const auto& [n, time] : structured) {
    const auto d = dense.find(n);
    const auto previous = structured.find(n - 1);
    char denseText[32] = "-", ratioText[32] = "-", growthText[32] = "-", diffText[32] = "-";
    if (d != dense.end()) {
      std::snprintf(denseText, sizeof denseText, "%.2f", d->second * 1e3);
      std::snprintf(ratioText, sizeof ratioText, "%.0f", d->second / time);
      std::snprintf(diffText, sizeof diffText, "%.1e", largest_difference(n));
    }
    if (previous != structured.end())
      std::snprintf(growthText, sizeof growthText, "%.2f", time / previous->second);
    std::printf("%3u %14s %14.4f %12s %16s %14s\n", n, denseText, time * 1e3, ratioText,
                growthText, diffText);
  }
  return 0;
}

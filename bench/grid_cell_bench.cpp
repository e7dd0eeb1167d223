// Cost of the grid estimators' work as the programs do it: the set-up of a run on one process
// (pressure table, per-patch detection factors, the first-year vector) and one row of the default
// grid, 101 cells of the structured forward recursion at one e, over all 2^N states
// (VELQUORN_MPI) and over the better-scoring half of them (VELQUORNA_MPI). Then one cell as the
// estimators compute it, eight rows of a column per pass, beside one cell at a time and the dense
// method; prints their ratios and how the cost grows per added patch.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "bench_data.hpp"
#include "cell_reporter.hpp"
#include "dense_cell.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "grid_estimation.hpp"
#include "hmm_factors.hpp"
#include "state_space.hpp"
#include "transition_operators.hpp"

namespace {

using namespace velquorn;

using bench::synthetic_data;

constexpr double kDetection = 0.5;
constexpr double kE = 0.3;
constexpr unsigned kYears = 10;

// What a run reads and derives before its rows: the data, the landscape of the defaults
// (-m 400, -d 100) and the first-year weights under the estimator's prior (-p 0.5).
struct Run {
  Run(unsigned n, FirstYearPrior prior)
      : data(synthetic_data(n, kYears)),
        D(build_dispersal_matrix(n, 1.0 / 400.0, 100.0)),
        weights(first_year_weights_by_id(data, 0.5f, prior)) {}
  SurveyData data;
  DoubleMatrix D;
  std::vector<float> weights;
};

// The screening of VELQUORNA_MPI at the threshold that keeps the better half of the states: a
// state's score is its detection likelihood summed over the years.
std::vector<unsigned char> screened_half(const SurveyData& data) {
  const unsigned n = data.patchCount;
  std::vector<double> scores(full_state_count(n));
  std::vector<int> vector(n);
  for (std::size_t id = 0; id < scores.size(); ++id) {
    for (unsigned k = 0; k < n; ++k) vector[k] = static_cast<int>((id >> (n - 1 - k)) & 1u);
    for (unsigned t = 0; t < data.yearCount; ++t)
      scores[id] +=
          ylik(data.detections, data.surveys, static_cast<int>(t), n, vector.data(), kDetection);
  }
  std::nth_element(scores.begin(), scores.begin() + scores.size() / 2, scores.end());
  return screen_state_mask(data, kDetection, scores[scores.size() / 2], 0).kept;
}

void BM_RunSetUp(benchmark::State& state) {
  const Run run(static_cast<unsigned>(state.range(0)), FirstYearPrior::kUnsurveyedPatches);
  for (auto _ : state) {
    const PressureTable pressures(run.D, run.data.patchCount);
    const PatchEmissions emissions = build_patch_emissions(run.data, kDetection);
    StructuredForward forward(pressures, emissions, run.weights, {});
    benchmark::DoNotOptimize(&forward);
  }
}

// One row of the default 101 x 101 grid: c = 0, 0.01, ..., 1 at e = 0.3.
void grid_row(benchmark::State& state, bool screened) {
  const Run run(static_cast<unsigned>(state.range(0)),
                screened ? FirstYearPrior::kEveryPatch : FirstYearPrior::kUnsurveyedPatches);
  const PressureTable pressures(run.D, run.data.patchCount);
  const PatchEmissions emissions = build_patch_emissions(run.data, kDetection);
  StructuredForward forward(pressures, emissions, run.weights,
                            screened ? screened_half(run.data) : std::vector<unsigned char>());
  const std::vector<double> c = build_parameter_grid(GridBounds{}).cValues;
  for (auto _ : state)
    for (double value : c) benchmark::DoNotOptimize(forward.log_likelihood(kE, value));
}

void BM_GridRow(benchmark::State& state) { grid_row(state, false); }
void BM_ScreenedGridRow(benchmark::State& state) { grid_row(state, true); }

// One cell at e = 0.3 for each of these c, one iteration over all of them; the batched cells are
// those of the rows e = 0.26, 0.27, ..., 0.33 at the same c.
constexpr double kColonisation[] = {0.05, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr unsigned kBatchRows = BatchedForward::kMaxLanes;

void BM_DenseCell(benchmark::State& state) {
  const bench::CellInputs in(static_cast<unsigned>(state.range(0)), kYears);
  bench::DenseCell dense(in, kE, kDetection);
  for (auto _ : state)
    for (double c : kColonisation) benchmark::DoNotOptimize(dense(in, c));
  state.counters["cells"] = std::size(kColonisation);
}

void BM_OneAtATimeCell(benchmark::State& state) {
  const bench::CellInputs in(static_cast<unsigned>(state.range(0)), kYears);
  const PressureTable pressures(in.D, in.data.patchCount);
  const PatchEmissions emissions = build_patch_emissions(in.data, kDetection);
  StructuredForward forward(pressures, emissions, in.weights, {});
  for (auto _ : state)
    for (double c : kColonisation) benchmark::DoNotOptimize(forward.log_likelihood(kE, c));
  state.counters["cells"] = std::size(kColonisation);
}

template <LaneArithmetic Arithmetic>
void BM_BatchedCell(benchmark::State& state) {
  if (!lane_arithmetic_available(Arithmetic)) {
    state.SkipWithError("not on this machine");
    return;
  }
  const bench::CellInputs in(static_cast<unsigned>(state.range(0)), kYears);
  const PressureTable pressures(in.D, in.data.patchCount);
  const PatchEmissions emissions = build_patch_emissions(in.data, kDetection);
  const StructuredForward single(pressures, emissions, in.weights, {});
  BatchedForward forward(single, Arithmetic);
  double e[kBatchRows], values[kBatchRows];
  for (unsigned r = 0; r < kBatchRows; ++r) e[r] = 0.26 + 0.01 * r;
  for (auto _ : state)
    for (double c : kColonisation) {
      forward.log_likelihoods(e, kBatchRows, c, values);
      benchmark::DoNotOptimize(values);
    }
  state.counters["cells"] = static_cast<double>(std::size(kColonisation) * kBatchRows);
}

// The summary by wall time or by time on a core.
void print_cell_summary(std::map<std::string, std::map<unsigned, double>>& seconds,
                        const char* clock) {
  const auto& dense = seconds["BM_DenseCell"];
  const auto& single = seconds["BM_OneAtATimeCell"];
  const auto& batched = seconds["BM_BatchedCell<LaneArithmetic::kBest>"];
  const auto& portable = seconds["BM_BatchedCell<LaneArithmetic::kPortable>"];
  const auto& fused = seconds["BM_BatchedCell<LaneArithmetic::kFused>"];
  std::printf(
      "\nOne cell by %s, Y = %u, detection %.1f, mean over %zu values of c (batched: %u rows)\n",
      clock, kYears, kDetection, std::size(kColonisation), kBatchRows);
  std::printf("%3s %11s %13s %12s %10s %10s %7s %14s %11s\n", "N", "dense (ms)", "one cell (ms)",
              "batched (ms)", "one / b.", "dense / b.", "growth", "portable / b.", "fused / b.");
  auto ratio = [](const std::map<unsigned, double>& to, unsigned n, double time, char* text,
                  std::size_t size, const char* format) {
    if (const auto found = to.find(n); found != to.end())
      std::snprintf(text, size, format, found->second / time);
  };
  for (const auto& [n, time] : batched) {
    char denseText[32] = "-", singleText[32] = "-", singleRatio[32] = "-", denseRatio[32] = "-",
         growth[32] = "-", portableRatio[32] = "-", fusedRatio[32] = "-";
    if (const auto d = dense.find(n); d != dense.end())
      std::snprintf(denseText, sizeof denseText, "%.1f", d->second * 1e3);
    if (const auto o = single.find(n); o != single.end())
      std::snprintf(singleText, sizeof singleText, "%.4f", o->second * 1e3);
    ratio(dense, n, time, denseRatio, sizeof denseRatio, "%.0f");
    ratio(single, n, time, singleRatio, sizeof singleRatio, "%.2f");
    ratio(portable, n, time, portableRatio, sizeof portableRatio, "%.2f");
    ratio(fused, n, time, fusedRatio, sizeof fusedRatio, "%.2f");
    if (const auto p = batched.find(n - 1); p != batched.end())
      std::snprintf(growth, sizeof growth, "%.2f", time / p->second);
    std::printf("%3u %11s %13s %12.4f %10s %10s %7s %14s %11s\n", n, denseText, singleText,
                time * 1e3, singleRatio, denseRatio, growth, portableRatio, fusedRatio);
  }
  if (batched.size() > 1) {
    const auto first = batched.begin(), last = std::prev(batched.end());
    std::printf("growth per patch from %u to %u, geometric mean: %.2f\n", first->first, last->first,
                std::pow(last->second / first->second, 1.0 / (last->first - first->first)));
  }
}

}  // namespace

BENCHMARK(BM_DenseCell)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneAtATimeCell)->DenseRange(10, 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BatchedCell, LaneArithmetic::kBest)
    ->DenseRange(10, 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BatchedCell, LaneArithmetic::kPortable)
    ->DenseRange(10, 16, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BatchedCell, LaneArithmetic::kFused)
    ->DenseRange(10, 16, 2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RunSetUp)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRow)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenedGridRow)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  bench::CellReporter reporter(1.0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_cell_summary(reporter.seconds, "wall time");
  print_cell_summary(reporter.cpuSeconds, "time on a core");
  return 0;
}

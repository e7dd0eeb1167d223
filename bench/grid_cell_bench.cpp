// Cost of the grid estimators' work as the programs do it: the set-up of a run on one process
// (pressure table, per-patch detection factors, the first-year vector) and one row of the default
// grid, 101 cells of the structured forward recursion at one e, over all 2^N states
// (VELQUORN_MPI) and over the better-scoring half of them (VELQUORNA_MPI).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <vector>

#include "bench_data.hpp"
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

}  // namespace

BENCHMARK(BM_RunSetUp)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRow)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenedGridRow)->DenseRange(8, 16, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// A landscape of isolated patches (m = 0) by its groups, 2 states each a year instead of 2^N:
// what is built once (the groups, each group's data, pressures, detection factors and first-year
// weights), one log-likelihood, and a grid row as the estimators compute it, on the synthetic data
// of bench_data.hpp.
#include <benchmark/benchmark.h>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "grid_estimation.hpp"
#include "isolated_groups.hpp"
#include "lone_patches.hpp"
#include "model_terms.hpp"
#include "parameter_grid.hpp"

namespace {

using namespace velquorn;

constexpr double kDetection = 0.5;
constexpr float kPrior = 0.5f;

// N patches with m = 0 over Y years, in the order `order`: 0 sequential, 1 simultaneous, 2
// simultaneous with rescue.
struct IsolatedPatches {
  IsolatedPatches(unsigned patches, unsigned years, long order)
      : data(bench::synthetic_data(patches, years)),
        D(build_dispersal_matrix(patches, kernel_rate(0.0), 100.0)) {
    if (order > 0) terms.order = EventOrder::kSimultaneous;
    terms.rescue = order == 2;
  }
  SurveyData data;
  DoubleMatrix D;
  ModelTerms terms;
};

void BM_IsolatedSetUp(benchmark::State& state) {
  const IsolatedPatches landscape(static_cast<unsigned>(state.range(0)),
                                  static_cast<unsigned>(state.range(1)),
                                  static_cast<long>(state.range(2)));
  for (auto _ : state) {
    const IsolatedGroups groups = find_isolated_groups(landscape.D, landscape.data.patchCount);
    GroupedForward forward(groups, landscape.data, landscape.D, landscape.terms, kDetection, kPrior,
                           FirstYearPrior::kUnsurveyedPatches);
    benchmark::DoNotOptimize(forward.group_count());
  }
}
BENCHMARK(BM_IsolatedSetUp)
    ->Args({267, 9, 0})
    ->Args({267, 9, 1})
    ->Args({267, 9, 2})
    ->Unit(benchmark::kMicrosecond);

void BM_IsolatedLogLikelihood(benchmark::State& state) {
  const IsolatedPatches landscape(static_cast<unsigned>(state.range(0)),
                                  static_cast<unsigned>(state.range(1)),
                                  static_cast<long>(state.range(2)));
  const IsolatedGroups groups = find_isolated_groups(landscape.D, landscape.data.patchCount);
  GroupedForward forward(groups, landscape.data, landscape.D, landscape.terms, kDetection, kPrior,
                         FirstYearPrior::kUnsurveyedPatches);
  for (auto _ : state) benchmark::DoNotOptimize(forward.log_likelihood(0.3, 0.2));
}
BENCHMARK(BM_IsolatedLogLikelihood)
    ->Args({267, 9, 0})
    ->Args({267, 9, 1})
    ->Args({267, 9, 2})
    ->Unit(benchmark::kMicrosecond);

// A row of the default 101 x 101 grid, the cells c = 0, 0.01, ..., 1, as the estimators' kernel
// computes it through GridCellModel (programs/grid/grid_estimation.hpp): one cell at a time at
// e = 0.3 (the second argument 0), or the batched pass of each group, 8 rows e = 0.3, 0.31, ...,
// 0.37 of every column together (1: the time of a row is then the iteration's over its 8 rows).
void BM_IsolatedGridRow(benchmark::State& state) {
  const IsolatedPatches landscape(267, 9, static_cast<long>(state.range(0)));
  const bool batched = state.range(1) == 1;
  const IsolatedGroups groups =
      connectivity_groups(landscape.D, landscape.terms, landscape.data.patchCount);
  GridCellModel model(landscape.data, landscape.D, kDetection, landscape.terms, groups, kPrior,
                      FirstYearPrior::kUnsurveyedPatches, {});
  const ParameterGrid grid = build_parameter_grid({0.01, 0.0, 1.0, 0.0, 1.0});
  constexpr unsigned kRows = BatchedForward::kMaxLanes;
  if (!batched) {
    for (auto _ : state)
      for (double c : grid.cValues) benchmark::DoNotOptimize(grid_cell_value(model, 0.0, 0.3, c));
    state.counters["rows"] = 1;
    return;
  }
  if (!model.takes_lanes()) {
    state.SkipWithError("the terms take no lanes");
    return;
  }
  GridCellLanes lanes(model);
  double e[kRows];
  for (unsigned r = 0; r < kRows; ++r) e[r] = 0.3 + 0.01 * r;
  DoubleMatrix values(kRows, grid.columnCount);
  for (auto _ : state) {
    grid_rows_values(lanes, 0.0, e, kRows, grid.cValues, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_IsolatedGridRow)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

// BM_IsolatedLogLikelihood by the lone patches' two-state recursion, with what a fit's call that
// moves f and p also does: the detection factors and first-year weights set again.
void BM_LonePatchesLogLikelihood(benchmark::State& state) {
  const IsolatedPatches landscape(static_cast<unsigned>(state.range(0)),
                                  static_cast<unsigned>(state.range(1)),
                                  static_cast<long>(state.range(2)));
  LonePatches lone(landscape.data, landscape.terms);
  for (auto _ : state) {
    lone.set_detection(kDetection, {});
    lone.set_first_year(kPrior, FirstYearPrior::kUnsurveyedPatches);
    benchmark::DoNotOptimize(lone.log_likelihood(0.3, 0.2));
  }
}
BENCHMARK(BM_LonePatchesLogLikelihood)
    ->Args({267, 9, 0})
    ->Args({267, 9, 1})
    ->Args({267, 9, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

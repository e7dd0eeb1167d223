// A landscape of isolated patches (m = 0) by its groups, 2 states each a year instead of 2^N:
// what is built once (the groups, each group's data, pressures, detection factors and first-year
// weights) and one log-likelihood, on the synthetic data of bench_data.hpp.
#include <benchmark/benchmark.h>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "isolated_groups.hpp"
#include "model_terms.hpp"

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

}  // namespace

BENCHMARK_MAIN();

// Cost of one grid cell of the exact estimator: building the one-year transition matrix (the
// factor matrices and one dense product) and the forward recursion over the years.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "hmm_factors.hpp"
#include "state_space.hpp"

namespace {

using namespace velquorn;

using bench::synthetic_data;

void BM_TransitionMatrix(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const SurveyData data = synthetic_data(n, 10);
  const StateSpace space = build_state_space(data, 0.5f, FirstYearPrior::kUnsurveyedPatches);
  const DoubleMatrix D = build_dispersal_matrix(n, 0.0025, 100.0);
  const std::size_t S = space.stateCount;
  std::vector<double> T(S * S), E(S * S), C(S * S);
  for (auto _ : state) {
    build_transition_matrix(T.data(), E.data(), C.data(), space.states, D, 0.3, 0.2);
    benchmark::DoNotOptimize(T.data());
  }
}

void BM_ForwardTenYears(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const SurveyData data = synthetic_data(n, 10);
  const StateSpace space = build_state_space(data, 0.5f, FirstYearPrior::kUnsurveyedPatches);
  const DoubleMatrix D = build_dispersal_matrix(n, 0.0025, 100.0);
  const std::size_t S = space.stateCount;
  std::vector<double> T(S * S), E(S * S), C(S * S), work;
  build_transition_matrix(T.data(), E.data(), C.data(), space.states, D, 0.3, 0.2);
  const EmissionTable emissions = build_emission_table(data, space.states, 0.6);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        forward_log_likelihood(T.data(), emissions, space.firstYearWeight, work));
}

}  // namespace

BENCHMARK(BM_TransitionMatrix)->DenseRange(6, 11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardTenYears)->DenseRange(6, 11)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

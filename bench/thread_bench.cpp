// One process's work shared among T threads (--threads): the steps of one cell over all 2^N
// states and the programs' kernels built from them, on the synthetic data of bench_data.hpp
// (10 years, detection 0.5, e = 0.3, c = 0.2, the default landscape). Times are wall-clock;
// the per-thread speedup is the T = 1 time over the T time in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "forward.hpp"
#include "occupancy_filter.hpp"
#include "state_space.hpp"
#include "threads.hpp"
#include "transition_operators.hpp"

namespace {

using namespace velquorn;

constexpr unsigned kYears = 10;
constexpr double kDetection = 0.5;
constexpr double kExtinction = 0.3;
constexpr double kColonisation = 0.2;

struct Inputs {
  explicit Inputs(unsigned n)
      : data(bench::synthetic_data(n, kYears)),
        pressures(build_dispersal_matrix(n, 0.0025, 100.0), n),
        weights(first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches)) {}
  SurveyData data;
  PressureTable pressures;
  std::vector<float> weights;
};

// A filtered vector of the imputation: every state, a fifth of them ruled out.
std::vector<double> state_vector(unsigned n) {
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(full_state_count(n));
  for (double& x : v) x = u(rng) < 0.2 ? 0.0 : u(rng);
  return v;
}

unsigned patches(const benchmark::State& state) { return static_cast<unsigned>(state.range(0)); }

void use_threads(benchmark::State& state) {
  set_thread_count(static_cast<unsigned>(state.range(1)));
}

// One year of the imputation's filter: extinction, then colonisation without a diagonal.
void BM_FilterStep(benchmark::State& state) {
  const unsigned n = patches(state);
  const Inputs in(n);
  ColonisationOperator colonisation(
      in.pressures, choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kAny));
  const std::vector<double> v = state_vector(n);
  std::vector<double> work(v.size()), out(v.size());
  use_threads(state);
  for (auto _ : state) {
    work = v;
    extinction_forward(work.data(), n, kExtinction);
    colonisation.forward(work.data(), out.data(), {kColonisation, nullptr});
    benchmark::DoNotOptimize(out.data());
  }
  set_thread_count(1);
}

// One year of the smoother going back: colonisation then extinction, as column steps.
void BM_SmootherStep(benchmark::State& state) {
  const unsigned n = patches(state);
  const Inputs in(n);
  ColonisationOperator colonisation(
      in.pressures, choose_colonisation(n, kNoColonisationTable, ColonisationOrder::kAny));
  const std::vector<double> v = state_vector(n);
  std::vector<double> out(v.size());
  use_threads(state);
  for (auto _ : state) {
    colonisation.backward(v.data(), out.data(), {kColonisation, nullptr});
    extinction_backward(out.data(), n, kExtinction);
    benchmark::DoNotOptimize(out.data());
  }
  set_thread_count(1);
}

// One cell of the estimators and the fit: ln L over the 10 years, the detections folded in.
void BM_Cell(benchmark::State& state) {
  const unsigned n = patches(state);
  const Inputs in(n);
  const PatchEmissions emissions = build_patch_emissions(in.data, kDetection);
  StructuredForward forward(in.pressures, emissions, in.weights, {});
  use_threads(state);
  for (auto _ : state) benchmark::DoNotOptimize(forward.log_likelihood(kExtinction, kColonisation));
  set_thread_count(1);
}

// The imputation's filtered tables at one (e, c), all 10 years.
void BM_FilteredTables(benchmark::State& state) {
  const unsigned n = patches(state);
  const Inputs in(n);
  use_threads(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(forward_occupancy_sums(in.data, in.weights, in.pressures, kExtinction,
                                                    kColonisation, kDetection));
  set_thread_count(1);
}

void thread_counts(benchmark::internal::Benchmark* b, std::initializer_list<int> sizes) {
  for (int n : sizes)
    for (int threads : {1, 2, 4, 8}) b->Args({n, threads});
  b->ArgNames({"N", "T"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FilterStep)->Apply([](auto* b) { thread_counts(b, {12, 14, 16, 18, 20}); });
BENCHMARK(BM_SmootherStep)->Apply([](auto* b) { thread_counts(b, {12, 14, 16, 18}); });
BENCHMARK(BM_Cell)->Apply([](auto* b) { thread_counts(b, {12, 14, 16, 18}); });
BENCHMARK(BM_FilteredTables)->Apply([](auto* b) { thread_counts(b, {16, 18}); });

}  // namespace

BENCHMARK_MAIN();

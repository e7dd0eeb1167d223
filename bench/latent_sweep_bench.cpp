// The cost of one sweep of the latent sampler (VELQUORN_fit --method latent) as N grows: every
// patch's history by forward filtering and backward sampling with the lock moves, then the
// parameters' draws and walks, on the synthetic data of bench_data.hpp (10 years, J = 3), e, c
// and f free, m = 400 on a line at -d 100, in either order.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "latent_sampler.hpp"
#include "mcmc.hpp"

namespace {

using namespace velquorn;

SampledParameter sampled(const char* name, bool free, double value) {
  SampledParameter s;
  s.name = name;
  s.free = free;
  s.value = value;
  return s;
}

// N patches over 10 years; `simultaneous` 1 for that order.
LatentProblem problem_of(unsigned patches, bool simultaneous) {
  ModelTerms terms;
  if (simultaneous) terms.order = EventOrder::kSimultaneous;
  LatentProblem problem{bench::synthetic_data(patches, 10),
                        Landscape::on_line(patches, 100.0),
                        terms,
                        {},
                        {},
                        FitParameters{}};
  problem.sampled = {sampled("e", true, 0), sampled("c", true, 0), sampled("f", true, 0),
                     sampled("m", false, 400.0), sampled("p", false, 0.5)};
  problem.indices = {0, 1, 2, 3, 4};
  return problem;
}

// A chain past a short warm-up, so that its states and walks are those of a running chain.
void run_sweeps(benchmark::State& state, bool statesOnly) {
  const LatentProblem problem =
      problem_of(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
  LatentSettings settings;
  settings.warmup = 50;
  LatentChain chain(problem, settings, 0);
  for (int sweep = 0; sweep < 50; ++sweep) chain.sweep(true);
  for (auto _ : state) {
    if (statesOnly)
      chain.move_states();
    else
      chain.sweep(false);
    benchmark::DoNotOptimize(chain.values().data());
  }
}

void BM_LatentSweep(benchmark::State& state) { run_sweeps(state, false); }
void BM_LatentStateMoves(benchmark::State& state) { run_sweeps(state, true); }

BENCHMARK(BM_LatentSweep)
    ->ArgsProduct({{50, 100, 200, 400}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatentStateMoves)
    ->ArgsProduct({{50, 100, 200, 400}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

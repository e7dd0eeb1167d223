// Cost of one grid cell under each of the model's further terms at one N, as the estimators build
// their cells (GridCellModel): the default model one cell at a time and by the batched pass, then
// each term alone, by the batched pass where the terms take it; prints each cell's time and its
// multiple of the default model's one-cell time.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "batched_forward.hpp"
#include "bench_data.hpp"
#include "dispersal.hpp"
#include "grid_estimation.hpp"
#include "model_terms.hpp"
#include "state_space.hpp"

namespace {

using namespace velquorn;

constexpr double kDetection = 0.5;
constexpr double kE = 0.3;
constexpr double kColonisation = 0.4;  // y in the sigmoid form
constexpr unsigned kYears = 10;

struct Term {
  const char* name;
  bool batched;  // by the batched pass, 8 rows of one column
  ModelTerms (*terms)(unsigned patchCount);
};

// Areas from 0.5 to 2 along the line, so that the exponents change every patch's rates.
std::vector<double> spread_areas(unsigned n) {
  std::vector<double> areas(n);
  for (unsigned k = 0; k < n; ++k) areas[k] = 0.5 + 1.5 * k / (n - 1);
  return areas;
}

ModelTerms plain(unsigned) { return {}; }
ModelTerms areas_on_extinction(unsigned n) {
  ModelTerms t;
  set_relative_areas(t, spread_areas(n));
  t.extinctionExponent = 0.5;
  return t;
}
ModelTerms areas_on_emigration(unsigned n) {
  ModelTerms t;
  set_relative_areas(t, spread_areas(n));
  t.emigrationExponent = 0.5;
  return t;
}
ModelTerms form(ColonisationForm f) {
  ModelTerms t;
  t.form = f;
  return t;
}
ModelTerms exponential(unsigned) { return form(ColonisationForm::kExponential); }
ModelTerms sigmoid(unsigned) { return form(ColonisationForm::kSigmoid); }
ModelTerms outside(unsigned) {
  ModelTerms t;
  t.outside = 0.05;
  return t;
}
ModelTerms by_year(unsigned) {
  ModelTerms t;
  for (unsigned y = 0; y < kYears; ++y) t.detectionByYear.push_back(0.4 + 0.02 * y);
  return t;
}
ModelTerms simultaneous(unsigned) {
  ModelTerms t;
  t.order = EventOrder::kSimultaneous;
  return t;
}
ModelTerms rescue(unsigned) {
  ModelTerms t = simultaneous(0);
  t.rescue = true;
  return t;
}

const Term kTerms[] = {
    {"default, one cell", false, plain},
    {"default, batched", true, plain},
    {"areas on extinction (-x 0.5)", false, areas_on_extinction},
    {"areas on extinction, batched", true, areas_on_extinction},
    {"areas on emigration (-b 0.5), batched", true, areas_on_emigration},
    {"linear form, batched", true, plain},
    {"exponential form", false, exponential},
    {"exponential form, batched", true, exponential},
    {"sigmoid form", false, sigmoid},
    {"sigmoid form, batched", true, sigmoid},
    {"outside colonisation (-g 0.05)", false, outside},
    {"outside colonisation, batched", true, outside},
    {"detection by year, batched", true, by_year},
    {"simultaneous order", false, simultaneous},
    {"simultaneous order with rescue", false, rescue},
};

void BM_TermCell(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const Term& term = kTerms[state.range(1)];
  const SurveyData data = bench::synthetic_data(n, kYears);
  const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / 400.0, 100.0);
  const ModelTerms terms = term.terms(n);
  GridCellModel model(data, D, kDetection, terms,
                      first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches), {});
  state.SetLabel(term.name);
  if (!term.batched) {
    for (auto _ : state)
      benchmark::DoNotOptimize(grid_cell_value(model.forward(), 0.0, kE, kColonisation));
    return;
  }
  if (!model.forward().takes_lanes()) {
    state.SkipWithError("the terms take no lanes");
    return;
  }
  BatchedForward batched(model.forward());
  constexpr unsigned kRows = BatchedForward::kMaxLanes;
  double e[kRows], values[kRows];
  for (unsigned r = 0; r < kRows; ++r) e[r] = 0.26 + 0.01 * r;
  for (auto _ : state) {
    grid_column_values(batched, 0.0, e, kRows, kColonisation, values);
    benchmark::DoNotOptimize(values);
  }
  state.counters["cells"] = kRows;
}

}  // namespace

BENCHMARK(BM_TermCell)
    ->ArgsProduct({{14}, benchmark::CreateDenseRange(0, std::size(kTerms) - 1, 1)})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  // CellReporter keys a run by its first argument, N: the terms are told apart here instead.
  struct Reporter : benchmark::ConsoleReporter {
    std::vector<std::pair<std::string, double>> cells;  // name, seconds on a core per cell
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
        const auto counter = run.counters.find("cells");
        const double per = static_cast<double>(run.iterations) *
                           (counter == run.counters.end() ? 1.0 : counter->second.value);
        cells.emplace_back(run.report_label, run.cpu_accumulated_time / per);
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.cells.empty()) return 0;
  const double reference = reporter.cells.front().second;
  std::printf("\nOne cell at N = 14, Y = %u, e = %.1f, c (or y) = %.1f, time on a core\n", kYears,
              kE, kColonisation);
  std::printf("%-40s %10s %12s\n", "terms", "cell (ms)", "x default");
  for (const auto& [name, seconds] : reporter.cells)
    std::printf("%-40s %10.3f %12.2f\n", name.c_str(), seconds * 1e3, seconds / reference);
  return 0;
}

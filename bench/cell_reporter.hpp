// The console report of Google Benchmark that also keeps, by benchmark and N (its argument), the
// time of one cell: the median of the repetitions when repeated, else the run itself.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velquorn::bench {

class CellReporter : public benchmark::ConsoleReporter {
 public:
  // A run without a "cells" counter computes `cellsPerIteration` cells per iteration.
  explicit CellReporter(double cellsPerIteration) : cellsPerIteration_(cellsPerIteration) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      const auto counter = run.counters.find("cells");
      const double cells =
          counter == run.counters.end() ? cellsPerIteration_ : counter->second.value;
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const unsigned n = static_cast<unsigned>(std::stoul(name.substr(slash + 1)));
      const double per = static_cast<double>(run.iterations) * cells;
      seconds[name.substr(0, slash)][n] = run.real_accumulated_time / per;
      cpuSeconds[name.substr(0, slash)][n] = run.cpu_accumulated_time / per;
    }
  }
  // Wall time, and the time the process spent on a core (what a loaded machine leaves of it).
  std::map<std::string, std::map<unsigned, double>> seconds, cpuSeconds;

 private:
  double cellsPerIteration_;
};

}  // namespace velquorn::bench

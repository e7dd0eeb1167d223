// The latent sampler's effective draws per second: the chains of VELQUORN_fit --method latent on
// the data of two files, e, c and f free on [0, 1], m and p fixed, under each variant of its moves,
// with the bulk ESS of every free parameter and the time the chains took.
//   latent_mixing_bench OBSERVATIONS SURVEYS [SPACING [WARMUP SAMPLES [CHAINS [simultaneous]]]]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dispersal.hpp"
#include "latent_sampler.hpp"
#include "mcmc.hpp"
#include "survey_fixture.hpp"

namespace {

using namespace velquorn;

// Two files of whole numbers become one data set, on which the sampler runs once for each variant
// of its moves, giving one line of the table per variant. The problem is built once and shared;
// only the three move settings change between runs. The clock covers the sampling alone, and the
// summaries are computed after it has stopped. A file that cannot be opened ends the process here
// with status 1.
std::vector<std::vector<int>> read_rows(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "latent_mixing_bench: cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<std::vector<int>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<int> row;
    for (int v; words >> v;) row.push_back(v);
    // A line that is blank or starts with a word yields no numbers and adds no row.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The calls below give a value that matters only to the fixed parameters, m at 400 and p at 0.5;
// the free ones pass 0.
SampledParameter sampled(const char* name, bool free, double value) {
  SampledParameter s;
  s.name = name;
  s.free = free;
  s.value = value;
  return s;
}

// The three settings are copied into LatentSettings for each run. Where carried is true, a
// carriedSteps of 0 leaves the number to the sampler's default, as that variant's label says.
struct Variant {
  const char* name;
  bool carried;
  unsigned walkSteps, carriedSteps;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: latent_mixing_bench OBSERVATIONS SURVEYS [SPACING [WARMUP SAMPLES "
                 "[CHAINS]]]\n");
    return 1;
  }
  const double spacing = argc > 3 ? std::atof(argv[3]) : 100.0;
  // WARMUP and SAMPLES are taken only as a pair: with WARMUP alone, both keep their defaults of
  // 1000 and 2000.
  const std::size_t warmup = argc > 5 ? std::strtoul(argv[4], nullptr, 10) : 1000;
  const std::size_t samples = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 2000;
  const std::size_t chains = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 4;
  ModelTerms terms;
  if (argc > 7) terms.order = EventOrder::kSimultaneous;
  const SurveyData data = make_data(read_rows(argv[1]), read_rows(argv[2]));
  LatentProblem problem{data,           Landscape::on_line(data.patchCount, spacing), terms, {}, {},
                        FitParameters{}};
  // The table reads the summaries by position, 0, 1 and 2 for e, c and f, so these three must stay
  // first and in this order.
  problem.sampled = {sampled("e", true, 0), sampled("c", true, 0), sampled("f", true, 0),
                     sampled("m", false, 400.0), sampled("p", false, 0.5)};
  problem.indices = {0, 1, 2, 3, 4};
  const Variant variants[] = {
      {"Beta draws, 1 walk proposal, states held", false, 1, 0},
      {"10 walk proposals a sweep", false, 10, 0},
      {"and 1 carrying the survivals", true, 10, 1},
      {"and 10 carrying the survivals", true, 10, 10},
      {"the default: N / 2 (10 to 100) carrying", true, 10, 0},
      {"and 100 carrying the survivals", true, 10, 100},
  };

  std::printf("N = %u, Y = %u: %zu chains of %zu + %zu sweeps\n", data.patchCount, data.yearCount,
              chains, warmup, samples);
  std::printf("%-42s %9s %8s %8s %8s %10s\n", "moves", "seconds", "ESS e", "ESS c", "ESS f",
              "min ESS/s");
  for (const Variant& v : variants) {
    LatentSettings settings;
    settings.warmup = warmup;
    settings.samples = samples;
    // The same seed for every variant, so that the seed is not one more difference between the
    // lines.
    settings.seed = 1;
    settings.carriedStates = v.carried;
    settings.walkSteps = v.walkSteps;
    settings.carriedSteps = v.carriedSteps;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Chain> run;
    for (LatentChainRun& chain : run_latent_chains(problem, settings, 0, chains))
      run.push_back(std::move(chain.chain));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Cuts each draw to one value per entry of problem.sampled, so that the columns match the
    // parameters handed to summarise_chains.
    for (Chain& chain : run)
      for (std::vector<double>& row : chain.draws) row.resize(problem.sampled.size());
    const std::vector<ParameterSummary> summaries = summarise_chains(problem.sampled, run);
    double least = HUGE_VAL;
    // The slowest-mixing parameter sets the rate: bulk ESS of 1200, 900 and 1500 in 3 seconds give
    // 300.0 per second.
    for (const ParameterSummary& s : summaries) least = std::min(least, s.essBulk);
    std::printf("%-42s %9.2f %8.0f %8.0f %8.0f %10.1f\n", v.name, seconds, summaries[0].essBulk,
                summaries[1].essBulk, summaries[2].essBulk, least / seconds);
  }
  return 0;
}

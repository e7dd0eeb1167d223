// VELQUORN_dieoff_MPI: likelihood of the first survey year's per-patch values under a die-off a
// years before the survey (before it, b years with extinction e / r and colonisation pressure
// times r), over a grid of die-off factors r, by exact transition matrices over all 2^N
// occupancy vectors or over a state list read from a file. Factors are shared out among the
// processes.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "number_reader.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"
#include "scenario.hpp"
#include "state_list_file.hpp"
#include "transition_kernel.hpp"

using namespace velquorn;

namespace {

struct Options {
  ScenarioOptions scenario{"lh_dieoff.txt"};  // -s, -l, -u: the die-off factors
  std::optional<std::string> stateListFile;   // read mode when set
};

Options parse(int argc, char** argv) {
  Options o;
  parse_options(argc, argv, "b:a:e:c:m:p:d:i:o:s:l:r:u:x:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  if (take_scenario_option(o.scenario, option, value)) return;
                  switch (option) {
                    case 'r':
                      o.stateListFile = value;
                      break;
                    case 'x':
                      // Declared, but it selects nothing: treated as any unknown option.
                      std::fprintf(stderr, "Unknown option `-%c'.\n", option);
                      throw RunExit{1};
                    default:
                      std::abort();
                  }
                });
  return o;
}

struct Workspace {
  explicit Workspace(std::size_t n) : E(n * n), C(n * n), P(n * n), A(n * n), B(n * n) {}
  std::vector<double> E, C, P, A, B;
};

int run(RunContext& ctx, int argc, char** argv) {
  const Options options = parse(argc, argv);
  const ScenarioOptions& o = options.scenario;

  IntMatrix list;
  std::vector<float> w;
  DoubleMatrix D;
  std::vector<double> factors;
  std::optional<OutputFile> output;
  run_setup(ctx, [&] {
    check_scenario_options(o);

    root_print(ctx, "%d years before increased die-off, %d years after increased die-off\n",
               o.before, o.after);
    unsigned N = 0;
    NumberReader reader = open_patch_values(ctx, o.observationFile, N);
    const std::vector<double> q = read_patch_values(reader, N);
    for (double value : q) root_print(ctx, "%lf\t", value);
    root_print(ctx, "\n");

    factors = log_spaced_axis(o.gridCount, o.gridLow, o.gridHigh);
    D = build_dispersal_matrix(N, o.alpha, o.spacing);
    print_dispersal_matrix(ctx, "Migration matrix:", D);

    if (options.stateListFile) {
      std::printf("Reading observations from file %s... ", options.stateListFile->c_str());
      list = read_state_list(*options.stateListFile, N);
      std::printf("nstates=%d\n", static_cast<int>(list.rows()));
      write_state_list(stdout, list);
      require_list_matrices(*options.stateListFile, "the state list", list.rows(), 6);
    } else {
      require_dense_state_matrices(o.observationFile, N, 6);
      list = all_occupancy_vectors(N);
    }
    std::printf("Start computing proba of observation in first year\n");
    w = observation_weights(list, q);
    if (ctx.is_root()) output.emplace(o.outputFile);
  });

  DoubleMatrix likelihoods(factors.size(), 1, 0.0);
  ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);
  const RowBlock block =
      row_block(ctx.rank, ctx.processCount, static_cast<unsigned>(factors.size()));
  {
    const int n = static_cast<int>(list.rows());
    Workspace m(list.rows());
    // The a years after the die-off, the same for every factor.
    fill_extinction_matrix(m.E.data(), list, o.e, 1.0);
    fill_colonisation_matrix(m.C.data(), list, D, o.c, 1.0);
    multi_year_matrix(m.E.data(), m.C.data(), m.P.data(), n, o.after, m.A.data());

    for (unsigned g = block.firstRow; g < block.endRow; ++g) {
      fill_extinction_matrix(m.E.data(), list, o.e, factors[g]);
      fill_colonisation_matrix(m.C.data(), list, D, o.c, factors[g]);
      multi_year_matrix(m.E.data(), m.C.data(), m.P.data(), n, o.before, m.B.data());
      multiply_square(m.B.data(), m.A.data(), m.C.data(), n);  // the years before the die-off first
      likelihoods[g][0] = weighted_total(m.C.data(), w);
    }
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  gather_rows(ctx, likelihoods, block, GatherMarks::kProcDone);
  if (!ctx.is_root()) return 0;

  std::printf("Writing on file %s... ", o.outputFile.c_str());
  // One line of tab-ended values and no newline at all.
  for (std::size_t g = 0; g < likelihoods.rows(); ++g)
    std::fprintf(output->stream(), "%.20lf\t", likelihoods[g][0]);
  output->commit();
  std::printf("done\n");
  std::printf("Finished. It took  %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

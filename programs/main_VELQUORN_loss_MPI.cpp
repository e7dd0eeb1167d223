// VELQUORN_loss_MPI: likelihood of the first survey year's per-patch values under the loss of an
// outside source of colonists (strength s, distance L) b years of source and a years without it
// before the survey, over an (s, L) grid, by exact transition matrices over all 2^N occupancy
// vectors. Rows (source strengths) are shared out among the processes.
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
#include "transition_kernel.hpp"

using namespace velquorn;

namespace {

struct Options {
  ScenarioOptions scenario{"lh_loss.txt"};  // -s, -l, -u: the source strengths
  int distanceCount = 20;
  double distanceLow = 200.0, distanceHigh = 4000.0;
};

Options parse(int argc, char** argv) {
  Options o;
  parse_options(argc, argv, "b:a:e:c:m:p:d:i:o:s:v:l:u:L:U:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  if (take_scenario_option(o.scenario, option, value)) return;
                  switch (option) {
                    case 'v':
                      o.distanceCount = static_cast<int>(integer_option(value));
                      break;
                    case 'L':
                      o.distanceLow = real_option(value);
                      break;
                    case 'U':
                      o.distanceHigh = real_option(value);
                      break;
                    default:
                      std::abort();
                  }
                });
  return o;
}

// The n x n matrices of one process: the baseline and the per-point products share them.
struct Workspace {
  explicit Workspace(std::size_t n) : E(n * n), C(n * n), P(n * n), B(n * n), Q(n * n) {}
  std::vector<double> E, C, P, B, Q;
};

int run(RunContext& ctx, int argc, char** argv) {
  const Options options = parse(argc, argv);
  const ScenarioOptions& o = options.scenario;

  IntMatrix list;
  std::vector<float> w;
  DoubleMatrix D;
  std::vector<double> strengths, distances;
  DoubleMatrix table;
  std::optional<OutputFile> output;
  run_setup(ctx, [&] {
    check_scenario_options(o);
    require_count(options.distanceCount, 'v');

    root_print(ctx, "%d years before habitat loss, %d years after the loss\n", o.before, o.after);
    unsigned N = 0;
    NumberReader reader = open_patch_values(ctx, o.observationFile, N);
    root_print(ctx, "Reading observations from file %s... ", o.observationFile.c_str());
    const std::vector<double> q = read_patch_values(reader, N);
    root_print(ctx, "done\n");

    require_dense_state_matrices(o.observationFile, N, 6);
    list = all_occupancy_vectors(N);
    std::printf("Start computing proba of observation in first year\n");
    w = observation_weights(list, q);

    D = build_dispersal_matrix(N, o.alpha, o.spacing, true);
    print_dispersal_matrix(ctx, "Migration matrix:", D);
    strengths = log_spaced_axis(o.gridCount, o.gridLow, o.gridHigh);
    distances = linear_axis(options.distanceCount, options.distanceLow, options.distanceHigh);
    table = DoubleMatrix(strengths.size(), distances.size(), 0.0);
    if (ctx.is_root()) output.emplace(o.outputFile);
  });

  ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);
  const RowBlock block = row_block(ctx.rank, ctx.processCount, static_cast<unsigned>(table.rows()));
  {
    const int n = static_cast<int>(list.rows());
    Workspace m(list.rows());
    // Baseline: the a years after the loss, the same for every grid point.
    fill_extinction_matrix(m.E.data(), list, o.e);
    fill_colonisation_matrix(m.C.data(), list, D, o.c);
    multi_year_matrix(m.E.data(), m.C.data(), m.P.data(), n, o.after, m.B.data());

    for (unsigned i = block.firstRow; i < block.endRow; ++i)
      for (std::size_t j = 0; j < distances.size(); ++j) {
        write_source_row(D, o.alpha, o.spacing, distances[j]);
        fill_source_colonisation_matrix(m.C.data(), list, D, o.c, strengths[i]);
        multi_year_matrix(m.E.data(), m.C.data(), m.P.data(), n, o.before, m.Q.data());
        multiply_square(m.Q.data(), m.B.data(), m.C.data(), n);  // the source years first
        table[i][j] = weighted_total(m.C.data(), w);
      }
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  gather_rows(ctx, table, block, GatherMarks::kDonePerMessage);
  if (!ctx.is_root()) return 0;

  std::printf("Writing on file %s... ", o.outputFile.c_str());
  write_rows(output->stream(), table);
  output->commit();
  std::printf("done\n");
  std::printf("Finished. It took  %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

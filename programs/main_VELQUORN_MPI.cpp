// VELQUORN_MPI: log-likelihood of the field data over an (e, c) grid, by the exact forward
// recursion over all occupancy states; rows of the grid are shared out among the processes.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "forward.hpp"
#include "grid_estimation.hpp"
#include "hmm_factors.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"

using namespace velquorn;

namespace {

struct Options {
  double alpha = 0.0025;
  float prior = 0.5f;
  double spacing = 100.0;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::string outputFile = "loglik.txt";
  double step = 0.01;
  double eLow = 0.0, eHigh = 1.0;
  double cLow = 0.0, cHigh = 1.0;
  double detection = 1.0;
};

Options parse(int argc, char** argv) {
  Options o;
  parse_options(argc, argv, "m:p:d:i:J:o:s:l:h:u:v:f:", OptionErrors::kStandard,
                [&](int option, const char* value) {
                  switch (option) {
                    case 'm': o.alpha = 1.0 / real_option(value); break;
                    case 'p': o.prior = static_cast<float>(real_option(value)); break;
                    case 'd': o.spacing = real_option(value); break;
                    case 'i': o.observationFile = value; break;
                    case 'J': o.surveyFile = value; break;
                    case 'o': o.outputFile = value; break;
                    case 's': o.step = real_option(value); break;
                    case 'l': o.eLow = real_option(value); break;
                    case 'u': o.eHigh = real_option(value); break;
                    case 'h': o.cLow = real_option(value); break;
                    case 'v': o.cHigh = real_option(value); break;
                    case 'f': o.detection = real_option(value); break;
                    default: std::abort();
                  }
                });
  return o;
}

int run(RunContext& ctx, int argc, char** argv) {
  const Options o = parse(argc, argv);

  ParameterGrid grid;
  SurveyData data;
  DoubleMatrix D;
  StateSpace space;
  std::optional<OutputFile> output;
  run_setup(ctx, [&] {
    grid = build_parameter_grid(o.step, o.eLow, o.eHigh, o.cLow, o.cHigh);
    root_print(ctx,
               "Parameters for numerical approximation of the posterior density:\n\tWindow "
               "size=%lf, number of steps=%dx%d\n",
               grid.step, grid.rowCount, grid.columnCount);
    data = read_survey_data(ctx, o.observationFile, o.surveyFile);
    D = build_dispersal_matrix(data.patchCount, o.alpha, o.spacing);
    print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    require_dense_state_matrices(o.observationFile, data.patchCount, 3);
    space = build_state_space(data, o.prior, FirstYearPrior::kUnsurveyedPatches);
    print_survey_data(ctx, data);
    print_state_counts(ctx, data, space.stateCount);
    // Found out now rather than after the whole grid: an output file that cannot be created.
    if (ctx.is_root()) output.emplace(o.outputFile);
  });

  DoubleMatrix table(grid.rowCount, grid.columnCount, 0.0);
  std::setbuf(stdout, nullptr);
  ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);

  const RowBlock block = row_block(ctx.rank, ctx.processCount, grid.rowCount);
  {
    const std::size_t S = space.stateCount;
    std::vector<double> T(S * S), extinction(S * S), colonisation(S * S), work;
    const EmissionTable emissions = build_emission_table(data, space.states, o.detection);
    // The stored values are ln L + (15 Y - 5) ln 10, the scale the tables have always carried.
    const double offset = (15.0 * data.yearCount - 5.0) * std::log(10.0);
    for (unsigned i = block.firstRow; i < block.endRow; ++i) {
      for (unsigned j = 0; j < grid.columnCount; ++j) {
        if (data.yearCount > 1)
          build_transition_matrix(T.data(), extinction.data(), colonisation.data(), space.states, D,
                                  grid.eValues[i], grid.cValues[j]);
        table[i][j] = forward_log_likelihood(T.data(), emissions, space.firstYearWeight, work) + offset;
      }
      if (ctx.is_root()) {
        float done = static_cast<float>(i + 1 - block.firstRow);
        std::printf("%.2f%% done\n",
                    static_cast<double>(done) * 100.0 / (block.endRow - block.firstRow));
      }
    }
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  gather_rows(ctx, table, block, GatherMarks::kDoneOnce);
  if (!ctx.is_root()) return 0;

  std::printf("Total log-likelihood=%.5lf\n", trapezoid_log_total(table, grid.step));
  std::printf("Writing output in file %s... ", o.outputFile.c_str());
  write_rows(output->stream(), table);
  output->commit();
  std::printf("done\n Total running time: %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

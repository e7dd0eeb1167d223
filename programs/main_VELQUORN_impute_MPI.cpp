// VELQUORN_impute_MPI: for one (e, c), the probability that each patch was occupied in each survey
// year and the distribution of the number of occupied patches, by the forward filter over all
// occupancy states. Every process computes the whole result; only the root writes it.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dispersal.hpp"
#include "occupancy_filter.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "transition_operators.hpp"

using namespace velquorn;

namespace {

const char* const kHelp = R"(Usage: VELQUORN_impute_MPI [options]
For one (e, c): in every survey year, given that year's and the earlier surveys, the
distribution of the number of occupied patches and each patch's occupancy probability. Every
process computes the whole result and the root writes it: one process is enough.

Options (every one takes a value):
  -i FILE   observation file: detections per year (line) and patch (column); values on the
            first line separated by exactly one tab or blank, every line ending with a newline
                                                                            [input.txt]
  -J FILE   survey file: surveys made per year and patch, same order; 0 = not surveyed [J.txt]
  -o FILE   occupied-count table: per year N + 1 probabilities, of 0 .. N occupied patches
                                                                            [posterior.txt]
  -q FILE   patch occupancy table: per year N probabilities, one per patch
                                                                            [posterior_patches.txt]
  -e REAL   extinction probability                                          [0]
  -c REAL   colonisation parameter                                          [1]
  -f REAL   detection probability of one survey                             [1]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches                           [100]
  -p REAL   first-year occupancy prior of patches not surveyed in year 0    [0.5]
  --help    print this text;  --version  print the version, git revision and build type

Both tables hold "%.5lf" values separated by single tabs, one line per survey year. A year that
no reachable state explains gives nan from that year on (with a warning). The patch table is the
value form the scenario programs (first line) and VELQUORN_future_MPI (last line) read.
)";

struct Options {
  double alpha = 0.0025;
  float prior = 0.5f;
  double spacing = 100.0;
  std::string observationFile = "input.txt";
  std::string surveyFile = "J.txt";
  std::string countsFile = "posterior.txt";
  std::string patchesFile = "posterior_patches.txt";
  double e = 0.0;
  double c = 1.0;
  double detection = 1.0;
};

Options parse(int argc, char** argv) {
  Options o;
  parse_options(argc, argv, "m:p:d:i:J:o:q:e:c:f:", OptionErrors::kUnknownOnly,
                [&](int option, const char* value) {
                  switch (option) {
                    case 'm': o.alpha = 1.0 / real_option(value); break;
                    case 'p': o.prior = static_cast<float>(real_option(value)); break;
                    case 'd': o.spacing = real_option(value); break;
                    case 'i': o.observationFile = value; break;
                    case 'J': o.surveyFile = value; break;
                    case 'o': o.countsFile = value; break;
                    case 'q': o.patchesFile = value; break;
                    case 'e': o.e = real_option(value); break;
                    case 'c': o.c = real_option(value); break;
                    case 'f': o.detection = real_option(value); break;
                    default: std::abort();
                  }
                },
                kHelp);
  return o;
}

// "%.5lf" values with a single tab between them and none after the last, one line per year.
void write_probability_rows(std::FILE* out, const DoubleMatrix& table) {
  for (std::size_t row = 0; row < table.rows(); ++row) {
    for (std::size_t column = 0; column < table.columns(); ++column)
      std::fprintf(out, column == 0 ? "%.5lf" : "\t%.5lf", table[row][column]);
    std::fprintf(out, "\n");
  }
}

int run(RunContext& ctx, int argc, char** argv) {
  const Options o = parse(argc, argv);

  SurveyData data;
  DoubleMatrix D;
  std::vector<float> firstYearWeight;
  std::optional<OutputFile> countsOut, patchesOut;
  run_setup(ctx, [&] {
    data = read_survey_data(ctx, o.observationFile, o.surveyFile);
    D = build_dispersal_matrix(data.patchCount, o.alpha, o.spacing);
    print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    // The pressure table, the two forward vectors and the first-year weights.
    require_operator_memory(o.observationFile, data.patchCount, 3);
    firstYearWeight =
        first_year_weights_by_id(data, o.prior, FirstYearPrior::kUnsurveyedPatches);
    print_survey_data(ctx, data);
    print_state_counts(ctx, data, static_cast<unsigned>(full_state_count(data.patchCount)));
    // Both tables are created now, so that a path that cannot be written is found before the work.
    if (ctx.is_root()) {
      countsOut.emplace(o.countsFile);
      patchesOut.emplace(o.patchesFile);
    }
  });

  std::setbuf(stdout, nullptr);
  ctx.startTime = std::time(nullptr);
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);
  OccupancyTables tables;
  {
    const PressureTable pressures(D, data.patchCount);
    tables = forward_occupancy_sums(data, firstYearWeight, pressures, o.e, o.c, o.detection);
  }
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  // Nothing is exchanged from here on, so no process waits for another.
  ctx.peersDone = true;
  if (!ctx.is_root()) return 0;

  normalise_occupancy_tables(tables);
  // The tables keep NaN for years without a defined value; say so, so that it is not missed.
  const int nanYear = first_nan_year(tables);
  if (nanYear >= 0 && nanYear == tables.firstUnexplainedYear)
    std::fprintf(stderr,
                 "%s: warning: no occupancy state explains the observations of year %d (numbered "
                 "from 0) under e=%g, c=%g, f=%g; both tables hold nan from that year on\n",
                 ctx.program.c_str(), nanYear, o.e, o.c, o.detection);
  else if (nanYear >= 0)
    std::fprintf(stderr,
                 "%s: warning: e=%g, c=%g, f=%g, p=%g give negative or undefined probabilities; "
                 "both tables hold nan from year %d (numbered from 0) on\n",
                 ctx.program.c_str(), o.e, o.c, o.detection, static_cast<double>(o.prior), nanYear);

  std::printf("Writing output in file %s... ", o.countsFile.c_str());
  write_probability_rows(countsOut->stream(), tables.occupiedCounts);
  countsOut->finish();
  std::printf("Writing output in file %s... ", o.patchesFile.c_str());
  write_probability_rows(patchesOut->stream(), tables.patchOccupancy);
  patchesOut->finish();
  // Renamed only once both are complete, so a failed write replaces neither table.
  countsOut->commit();
  patchesOut->commit();
  std::printf("done\n Total running time: %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

// VELQUORN_future_MPI: how likely the metapopulation is to have no occupied patch in each of the
// years after the last survey, from replicates that draw (e, c) from a posterior table and the
// present occupancy from the last survey; the replicates are shared out among the processes.
#include <mpi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "forecast_inputs.hpp"
#include "forecast_replicate.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"
#include "survey_data.hpp"

using namespace velquorn;

namespace {

// One above the largest 8-bit character code, so the long option cannot collide with a short
// option letter in the switch of parse.
const int kSeedOption = 256;
// The send and the receive in gather_tally must name the same tag, or the root would wait for a
// message that never matches.
const int kGatherTag = 2002;

// The defaults in square brackets are typed by hand and repeat the initialisers of Options. The -m
// default of 400 appears there as its reciprocal, alpha = 0.0025.
const char* const kHelp = R"(Usage: mpirun -np P VELQUORN_future_MPI [options]
Extinction risk in the years after the last survey: n replicates, shared out among the
processes, each draw (e, c) from the posterior table and the present occupancy from the last
survey, then simulate the metapopulation a years forward.

Options (every one takes a value):
  -i FILE   observation file, value form: per-patch occupancy probabilities, the last line is
            used; -1 marks a patch whose state is unknown; every line ends with a newline
                                                                            [input.txt]
  -q FILE   posterior table: non-negative weights, row i for e = i u, column j for c = j u,
            values separated by tabs or blanks; for the draw to reach every cell their
            trapezoid sum is (rows - 1)(columns - 1) (VELQUORN_summary --forecast-table writes
            it from an estimator's table)                                   [posterior.txt]
  -u REAL   grid step u of the posterior table                              [0.01]
  -o FILE   extinction tally                                                [pext_future.txt]
  -n INT    number of replicates                                            [10000]
  -a INT    number of years to forecast                                     [50]
  -m REAL   mean dispersal distance (kernel exp(-distance / m))             [400]
  -d REAL   distance between neighbouring patches                           [200]
  -S REAL   strength of an outside source of colonists                      [0]
  -s REAL   distance of that source from patch 0                            [200]
  -D REAL   factor dividing e and multiplying the colonisation pressure     [1]
  -p REAL   occupancy prior of unknown patches, for the printed listing     [0.5]
  --seed N  run seed (0 .. 4294967295); without it one is taken from the clock and printed on
            standard error; the same seed on the same number of processes repeats a run
  --help    print this text;  --version  print the version, git revision and build type

Writes one line of a counts, each followed by a tab and no final newline: count t is the number
of replicates with no occupied patch at the end of year t + 1. Divide by n for probabilities.
)";

// An option missing from the command line keeps the initialiser given here, since parse overwrites
// only the fields whose options it is handed.
struct Options {
  int replicates = 10000;  // n
  int years = 50;          // a
  double alpha = 0.0025;
  float prior = 0.5f;
  std::string posteriorFile = "posterior.txt";
  double spacing = 200.0;
  std::string observationFile = "input.txt";
  std::string outputFile = "pext_future.txt";
  double sourceStrength = 0.0;
  double sourceDistance = 200.0;
  double step = 0.01;
  double factor = 1.0;  // D
  // Empty means no --seed was given, which keeps an explicit --seed 0 apart from a seed taken from
  // the clock.
  std::optional<unsigned> seed;
};

// Each letter in the option string needs a case in the switch, because one without a case ends in
// abort. Range checks on the counts are left to run, which makes them inside run_setup.
Options parse(int argc, char** argv) {
  Options o;
  parse_options(argc, argv, "n:a:m:p:q:d:i:o:S:s:u:D:", {{"seed", kSeedOption}},
                OptionErrors::kStandard, [&](int option, const char* value) {
                  switch (option) {
                    case 'n': o.replicates = static_cast<int>(integer_option(value)); break;
                    case 'a': o.years = static_cast<int>(integer_option(value)); break;
                    // Stored as the reciprocal, so that the kernel is exp(-alpha * distance): -m
                    // 400 gives 0.0025.
                    case 'm': o.alpha = 1.0 / real_option(value); break;
                    case 'p': o.prior = static_cast<float>(real_option(value)); break;
                    case 'q': o.posteriorFile = value; break;
                    case 'd': o.spacing = real_option(value); break;
                    case 'i': o.observationFile = value; break;
                    case 'o': o.outputFile = value; break;
                    case 'S': o.sourceStrength = real_option(value); break;
                    case 's': o.sourceDistance = real_option(value); break;
                    case 'u': o.step = real_option(value); break;
                    case 'D': o.factor = real_option(value); break;
                    case kSeedOption:
                      // The bounds passed are those of unsigned int, so the cast loses nothing for
                      // a value within them.
                      o.seed = static_cast<unsigned>(whole_number_option("seed", value, 0, UINT_MAX));
                      break;
                    default: std::abort();
                  }
                },
                kHelp);
  return o;
}

// Zero passes. The check matters for -n because the count is later cast to unsigned, where -1
// would turn into 4294967295 replicates.
void require_not_negative(const char* option, const char* what, int value) {
  if (value < 0)
    throw InputError("option " + std::string(option) + " gives " + std::to_string(value) + " " +
                     what + ", which cannot be negative");
}

// The root adds up the tallies of the workers, which send theirs without a header.
void gather_tally(RunContext& ctx, std::vector<int>& tally) {
  const int count = static_cast<int>(tally.size());
  // The extra element only keeps the buffer from being empty; count leaves it out, so it is never
  // sent.
  std::vector<double> message(tally.size() + 1, 0.0);  // never empty, even for a = 0
  if (!ctx.is_root()) {
    std::printf("Sending data (proc %d)... ", ctx.rank);
    for (std::size_t t = 0; t < tally.size(); ++t) message[t] = tally[t];
    MPI_Send(message.data(), count, MPI_DOUBLE, 0, kGatherTag, MPI_COMM_WORLD);
    std::printf("done\n");
    return;
  }
  std::printf("Gathering data from %d proc... ", ctx.processCount - 1);
  // Messages are taken in order of arrival, which is harmless because they are only added up. The
  // root's tally already holds its own counts, so it expects one message from each of the other
  // processes.
  for (int received = 1; received < ctx.processCount; ++received) {
    MPI_Recv(message.data(), count, MPI_DOUBLE, MPI_ANY_SOURCE, kGatherTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    // Counts travel as doubles, which hold every 32-bit integer exactly, so casting the sum back
    // drops no fraction: 12 here and 30 received give 42.
    for (std::size_t t = 0; t < tally.size(); ++t)
      tally[t] = static_cast<int>(tally[t] + message[t]);
    std::printf("done\n");
  }
  // Set only after the last receive, when no worker can still be waiting for the root to take its
  // tally.
  ctx.peersDone = true;
}

int run(RunContext& ctx, int argc, char** argv) {
  root_print(ctx, "------VELQUORN, beta MPI version -------\n-> the VELQUORN developers  <-\n");
  const Options o = parse(argc, argv);

  // Both are filled inside a run_setup callback but used after it, so they start empty and must
  // not be dereferenced before that step has run.
  std::optional<ForecastModel> model;
  std::optional<ReplicateState> state;
  RunOutputs files;
  files.add_input("-i", o.observationFile);
  files.add_input("-q", o.posteriorFile);
  OutputFile& output = files.add_output("-o", o.outputFile);
  // Checked before the files are opened, so a negative count is refused before the output is
  // touched.
  run_setup(ctx, [&] {
    require_not_negative("-n", "replicates", o.replicates);
    require_not_negative("-a", "years to forecast", o.years);
  });
  // Before any process reads: an output that cannot be written or would destroy an input.
  run_setup(ctx, [&] {
    if (ctx.is_root()) files.open();
  });
  run_setup(ctx, [&] {
    root_print(ctx, "%d years in the future\n", o.years);
    root_print(ctx, "Reading observations from file %s... ", o.observationFile.c_str());
    LastSurvey survey = read_last_survey(o.observationFile);
    warn_values_outside_probability(ctx, o.observationFile, survey.values, true);
    std::printf("tmax = %d\n", survey.yearCount);
    root_print(ctx, "Last occupancy survey:\n");
    for (double value : survey.values) root_print(ctx, "%lf ", value);
    root_print(ctx, "\n");
    root_print(ctx, "\n done\n");
    root_print(ctx, "Number of habitat patches: %d\nNumber of sampled years: %d\n",
               survey.patchCount, survey.yearCount);

    root_print(ctx, "Reading posterior distribution from file %s... ", o.posteriorFile.c_str());
    DoubleMatrix posterior = read_posterior_table(o.posteriorFile);
    root_print(ctx, "%dX%d posterior distribution\n", static_cast<int>(posterior.rows()),
               static_cast<int>(posterior.columns()));

    DoubleMatrix W = build_dispersal_matrix(survey.patchCount, o.alpha, o.spacing, true);
    write_source_row(W, o.alpha, o.spacing, o.sourceDistance);
    print_dispersal_matrix(ctx, "Migration matrix:", W, true);

    // The listing grows as 2 to the number of unknown patches: 30 of them already give 1073741824
    // occupancies. The check therefore has to come before the listing is printed.
    const unsigned unknown = count_unknown_patches(survey.values);
    if (unknown > 30)
      throw_input_error(o.observationFile, survey.yearCount,
                        std::to_string(unknown) +
                            " patches have the unknown state -1: their 2^" +
                            std::to_string(unknown) + " occupancies are too many to list (at most "
                                                      "30 unknown patches)");
    print_unknown_patch_listing(ctx, survey.values, o.prior);

    // The survey values and W are moved into the model, so whatever reads them, such as the
    // listing and the matrix print above, must come first.
    model.emplace(ForecastModel{ParameterDraw(posterior, o.step), std::move(survey.values),
                                std::move(W), o.factor, o.sourceStrength});
    // Built from the finished model, so it must follow the emplace. Its tally has to be the same
    // length on every rank for the gathering to add up year by year.
    state = start_replicates(*model, o.years);
  });

  ctx.startTime = std::time(nullptr);
  // Every rank draws its own stream from one run seed, so that no two repeat each other's
  // replicates and the run seed alone repeats the run.
  unsigned runSeed = o.seed ? *o.seed : static_cast<unsigned>(ctx.startTime);
  // Clocks can differ between processes, so the root's value replaces the others. With --seed each
  // process has already parsed the number and no broadcast is needed.
  if (!o.seed && ctx.processCount > 1)
    MPI_Bcast(&runSeed, 1, MPI_UNSIGNED, 0, MPI_COMM_WORLD);
  if (ctx.is_root()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: run seed %u (--seed %u on %d process%s repeats this run)\n",
                 ctx.program.c_str(), runSeed, runSeed, ctx.processCount,
                 ctx.processCount == 1 ? "" : "es");
  }
  // Has to precede the first replicate. The process count belongs to the repeat recipe printed
  // above because the rank decides both the seed and the share of replicates.
  std::srand(rank_seed(runSeed, ctx.rank));
  std::printf("Starting parallel likelihood computation process %i/%i\n", ctx.rank + 1,
              ctx.processCount);

  const RowBlock block =
      row_block(ctx.rank, ctx.processCount, static_cast<unsigned>(o.replicates));
  // The block is half-open, endRow excluded. The index only counts: replicates differ through the
  // random numbers, not through their number.
  for (unsigned replicate = block.firstRow; replicate < block.endRow; ++replicate)
    run_replicate(*model, *state, stdout);
  std::printf("end likelihood computation process %i/%i\n", ctx.rank + 1, ctx.processCount);

  // The workers leave after sending; from here on only the root's tally is the sum over all
  // processes.
  gather_tally(ctx, state->tally);
  if (!ctx.is_root()) return 0;

  std::printf("Writing on file %s... ", o.outputFile.c_str());
  for (int extinct : state->tally) std::fprintf(output.stream(), "%d\t", extinct);
  // Committed only after the last count is written, and on the root alone, the one process that
  // opened the files.
  files.commit();
  std::printf("done\n");
  std::printf("Finished. It took  %.2lf min\n", elapsed_minutes(ctx));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_program(argc, argv, [&](RunContext& ctx) { return run(ctx, argc, argv); });
}

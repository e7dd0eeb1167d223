#include "simulate_run.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "output_file.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"
#include "simulate_options.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

namespace {

void write_table(OutputFile* file, const IntMatrix& table, std::size_t rows) {
  for (std::size_t t = 0; t < rows; ++t)
    for (std::size_t k = 0; k < table.columns(); ++k)
      std::fprintf(file->stream(), k + 1 < table.columns() ? "%d\t" : "%d\n", table[t][k]);
}

}  // namespace

int run_simulate(RunContext& ctx, SimulateOptions o) {
  if (!o.seeded) {
    o.settings.seed = static_cast<std::uint64_t>(std::time(nullptr));
    std::fprintf(stderr, "%s: seed %llu (--seed %llu repeats these files)\n", ctx.program.c_str(),
                 static_cast<unsigned long long>(o.settings.seed),
                 static_cast<unsigned long long>(o.settings.seed));
  }
  // Every file is checked and created before any is written, and all are put in place together,
  // so a bad path leaves none behind.
  RunOutputs files;
  if (!o.layout.coordinatesFile.empty()) files.add_input("--coordinates", o.layout.coordinatesFile);
  OutputFile* observations = &files.add_output("-i", o.observationFile);
  OutputFile* surveys = &files.add_output("-J", o.surveyFile);
  OutputFile* firstYear =
      o.firstYearFile ? &files.add_output("--first-year", *o.firstYearFile) : nullptr;
  OutputFile* occupancy =
      o.occupancyFile ? &files.add_output("--occupancy", *o.occupancyFile) : nullptr;
  run_setup(ctx, [&] {
    if (ctx.is_root()) files.open();
    if (o.layout.coordinatesFile.empty()) return;
    // Without -N the coordinates file gives the number of patches.
    SimulationSettings& s = o.settings;
    s.points = o.patchesGiven ? read_coordinates(o.layout.coordinatesFile, s.patchCount, "-N")
                              : read_coordinates(o.layout.coordinatesFile);
    s.patchCount = static_cast<unsigned>(s.points.size());
  });
  if (!ctx.is_root()) return 0;  // one writer, however it was started

  const SimulatedSurveys data = simulate_surveys(o.settings);
  write_table(observations, data.detections, data.detections.rows());
  write_table(surveys, data.surveys, data.surveys.rows());
  if (firstYear) write_table(firstYear, data.occupancy, 1);
  if (occupancy) write_table(occupancy, data.occupancy, data.occupancy.rows());
  files.commit();
  std::printf("Wrote %s and %s: %u patches, %u years, %d surveys per patch and year\n",
              o.observationFile.c_str(), o.surveyFile.c_str(), o.settings.patchCount,
              o.settings.yearCount, o.settings.surveysPerYear);
  return 0;
}

}  // namespace velquorn

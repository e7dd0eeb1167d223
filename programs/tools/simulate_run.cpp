/*
 * Carries one simulation from its parsed options to the files on disk. The setup settles the
 * number of patches and their points first, because the areas, the detection list and the
 * dispersal matrix are all sized by them or by the years. It leaves its results in variables
 * declared before it, which the root alone then uses to simulate and write. The output files are
 * declared first, opened within the setup and committed last, after the final table is written.
 */
#include "simulate_run.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "errors.hpp"
#include "model_options.hpp"
#include "number_text.hpp"
#include "output_file.hpp"
#include "patch_layout.hpp"
#include "run_frame.hpp"
#include "simulate_options.hpp"
#include "survey_simulation.hpp"

namespace velquorn {

namespace {

// Values are parted by tabs and the last of a row is followed by a newline, so a row of three
// reads 1, tab, 0, tab, 1, newline. `rows` may be less than the table holds: 1 writes the first
// year alone.
void write_table(OutputFile* file, const IntMatrix& table, std::size_t rows) {
  for (std::size_t t = 0; t < rows; ++t)
    for (std::size_t k = 0; k < table.columns(); ++k)
      std::fprintf(file->stream(), k + 1 < table.columns() ? "%d\t" : "%d\n", table[t][k]);
}

}  // namespace

// Takes the options by value because it completes them: the seed, the number of patches and the
// points are filled in here and then read by the simulation.
int run_simulate(RunContext& ctx, SimulateOptions o) {
  if (!o.seeded) {
    // Stored in the settings before anything is drawn, so the number printed is the one that both
    // the areas and the surveys use.
    o.settings.seed = static_cast<std::uint64_t>(std::time(nullptr));
    std::fprintf(stderr, "%s: seed %llu (--seed %llu repeats these files)\n", ctx.program.c_str(),
                 static_cast<unsigned long long>(o.settings.seed),
                 static_cast<unsigned long long>(o.settings.seed));
  }
  // Every file is checked and created before any is written, and all are put in place together,
  // so a bad path leaves none behind.
  RunOutputs files;
  if (!o.layout.coordinatesFile.empty()) files.add_input("--coordinates", o.layout.coordinatesFile);
  // These pointers are used long after further files have been added, so RunOutputs must keep its
  // entries where they are. The pointers of outputs not asked for stay null and are tested before
  // writing.
  OutputFile* observations = &files.add_output("-i", o.observationFile);
  OutputFile* surveys = &files.add_output("-J", o.surveyFile);
  OutputFile* firstYear =
      o.firstYearFile ? &files.add_output("--first-year", *o.firstYearFile) : nullptr;
  OutputFile* occupancy =
      o.occupancyFile ? &files.add_output("--occupancy", *o.occupancyFile) : nullptr;
  if (!o.terms.areasFile.empty()) files.add_input("--areas", o.terms.areasFile);
  declare_patches_inputs(files, o.terms);
  OutputFile* areasOut =
      o.areasOutFile ? &files.add_output("--areas-out", *o.areasOutFile) : nullptr;
  ModelTerms terms;
  std::vector<double> drawnAreas;
  DoubleMatrix D;
  run_setup(ctx, [&] {
    // The other processes go through the same setup but create no files.
    if (ctx.is_root()) files.open();
    SimulationSettings& s = o.settings;
    if (!o.layout.coordinatesFile.empty()) {
      // Without -N the coordinates file gives the number of patches.
      s.points = o.patchesGiven ? read_coordinates(o.layout.coordinatesFile, s.patchCount, "-N")
                                : read_coordinates(o.layout.coordinatesFile);
      // From here on the count is that of the points read, whether or not -N was given.
      s.patchCount = static_cast<unsigned>(s.points.size());
      s.pointsFile = o.layout.coordinatesFile;
    }
    if (!o.terms.patchesFile.empty()) {
      // Without -N the patches file (or its sites file) gives the number of patches, and its x
      // and y their points.
      const unsigned rows = static_cast<unsigned>(
          o.terms.sitesFile.empty() ? read_patches_file(o.terms.patchesFile).sites.size()
                                    : read_sites_file(o.terms.sitesFile).size());
      const std::string source =
          o.terms.sitesFile.empty() ? o.terms.patchesFile : o.terms.sitesFile;
      // A patches file of 10 rows with -N 8 is refused; without -N the 10 simply replaces the
      // default.
      if (o.patchesGiven && rows != s.patchCount)
        throw InputError(source + " names " + std::to_string(rows) + " sites, but -N " +
                         std::to_string(s.patchCount) + " was given: leave -N out, or give " +
                         std::to_string(rows));
      s.patchCount = rows;
      const Patches patches = ordered_patches(o.terms, rows, source);
      if (patches.hasCoordinates) {
        // Can be tested only now, because whether the file has columns x and y is known once it is
        // read.
        if (!o.layout.coordinatesFile.empty())
          throw InputError("Options --coordinates and --patches cannot go together here: " +
                           o.terms.patchesFile +
                           " has columns x and y, which place the patches; give one of the two");
        s.points.clear();
        for (std::size_t i = 0; i < patches.x.size(); ++i)
          s.points.push_back({patches.x[i], patches.y[i]});
        s.pointsFile = o.terms.patchesFile;
      }
      // Repeats the test of check_simulate_terms on the columns as they were read here.
      if (patches.hasAreas && o.areaSigma)
        throw InputError("Options --draw-areas and --patches cannot go together here: " +
                         o.terms.patchesFile + " has a column area, which gives the areas");
    }
    // Names where the number of patches came from, for the message about an areas file of another
    // length. A coordinates file is named only without -N; with both, -N is.
    const std::string patchSource = !o.terms.patchesFile.empty() ? o.terms.patchesFile
                                    : o.patchesGiven || o.layout.coordinatesFile.empty()
                                        ? (o.patchesGiven ? "-N" : "the default -N")
                                        : o.layout.coordinatesFile;
    // The areas' count is the patches', the detection list's the years'.
    ModelTermsOptions withoutAreas = o.terms;
    // resolve_model_terms takes one name for the source of a count, so it is called twice: here
    // with "-Y" for the detection list, and below for the areas with patchSource.
    withoutAreas.areasFile.clear();
    terms = resolve_model_terms(withoutAreas, s.patchCount, s.yearCount, "-Y");
    // The areas file was cleared from these terms, so areas found in them must come from the
    // patches file.
    if (!o.terms.patchesFile.empty() && !o.terms.areasFile.empty() && terms.has_areas())
      throw InputError("Options --areas and --patches cannot go together here: " +
                       o.terms.patchesFile + " has a column area, which gives the areas");
    if (!o.terms.areasFile.empty()) {
      ModelTermsOptions areasOnly;
      areasOnly.areasFile = o.terms.areasFile;
      // Of this second result only the two area fields are copied; its other terms are the
      // defaults and would overwrite those resolved above.
      const ModelTerms read =
          resolve_model_terms(areasOnly, s.patchCount, s.yearCount, patchSource);
      terms.relativeAreas = read.relativeAreas;
      terms.areaGeometricMean = read.areaGeometricMean;
    }
    if (o.areaSigma) {
      // Needs the final number of patches, so it follows both files that can change it. The areas
      // are kept as drawn for --areas-out, while the terms hold them in relative form.
      drawnAreas = lognormal_areas(s.patchCount, *o.areaSigma, s.seed);
      set_relative_areas(terms, drawnAreas);
    }
    // Last in the setup, since it reads the settled points or spacing, the rate and the terms with
    // their areas.
    D = simulation_dispersal(s, terms);
  });
  if (!ctx.is_root()) return 0;  // one writer, however it was started

  print_model_terms(ctx, terms);
  const SimulatedSurveys data = simulate_surveys(o.settings, D, terms);
  if (areasOut)
    for (double area : drawnAreas)
      std::fprintf(areasOut->stream(), "%s\n", number_text(area, kExactDigits).c_str());
  write_table(observations, data.detections, data.detections.rows());
  write_table(surveys, data.surveys, data.surveys.rows());
  if (firstYear) write_table(firstYear, data.occupancy, 1);
  if (occupancy) write_table(occupancy, data.occupancy, data.occupancy.rows());
  // Comes before the message below, so that the message speaks of files already in place.
  files.commit();
  std::printf("Wrote %s and %s: %u patches, %u years, %d surveys per patch and year\n",
              o.observationFile.c_str(), o.surveyFile.c_str(), o.settings.patchCount,
              o.settings.yearCount, o.settings.surveysPerYear);
  return 0;
}

}  // namespace velquorn

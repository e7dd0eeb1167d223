#include "imputation_setup.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "dispersal.hpp"
#include "errors.hpp"
#include "grid_sidecar.hpp"
#include "imputation_run.hpp"
#include "isolated_groups.hpp"
#include "memory.hpp"
#include "model_console.hpp"
#include "model_memory.hpp"
#include "model_options.hpp"
#include "model_rules.hpp"
#include "occupancy_groups.hpp"
#include "occupancy_smoother.hpp"
#include "options.hpp"
#include "patch_layout.hpp"
#include "posterior_draws.hpp"
#include "posterior_summary.hpp"
#include "row_run.hpp"
#include "run_frame.hpp"
#include "simultaneous_step.hpp"
#include "state_space.hpp"
#include "survey_data.hpp"
#include "thread_option.hpp"
#include "transition_operators.hpp"

namespace velquorn {

namespace {

// Histories are made at one (e, c).
void require_one_cell(const ImputationOptions& o) {
  if (o.posteriorFile)
    throw InputError(
        "--history and --draws are made at one (e, c), given by -e and -c: they cannot be "
        "combined with --posterior");
}

// The grid options as this program names them, checked before the grid is built.
const GridOptionNames kGridNames{
    "--step",
    "--e-min",
    "--e-max",
    "--c-min",
    "--c-max",
    "give --e-min --e-max --c-min --c-max --step the -l -u -h -v -s of the run that wrote the "
    "table"};

// The patches of the table's run: on a line at the -d it records, or at the points of the
// coordinates file it records, taken when neither -d nor --coordinates is given. The other way of
// placing them than the table's is refused.
void take_table_layout(ImputationOptions& o, const GridSidecar& sidecar, std::string& taken) {
  PatchLayout& layout = o.model.layout;
  const bool given = layout.spacingGiven || !layout.coordinatesFile.empty();
  if (sidecar.coordinatesFile && layout.spacingGiven)
    throw InputError(sidecar.path + " says --coordinates = " + *sidecar.coordinatesFile +
                     ": the table's patches lie at the points of that file, so -d cannot be "
                     "given; give --coordinates or nothing");
  if (!sidecar.coordinatesFile && !layout.coordinatesFile.empty())
    throw InputError(sidecar.path +
                     " records no --coordinates: the table's patches lie on a line at its -d, so "
                     "--coordinates cannot be given");
  if (!sidecar.coordinatesFile) return;
  // A sidecar that records the file's bytes finds it from its own folder, and a --coordinates
  // given must be that file or a copy of it.
  if (sidecar.format >= 2) {
    const std::string points =
        agreed_coordinates(sidecar.path, sidecar_coordinates(sidecar), layout.coordinatesFile);
    if (layout.coordinatesFile.empty())
      taken += std::string(taken.empty() ? "" : " ") + "--coordinates " + points;
    layout.coordinatesFile = points;
    return;
  }
  if (given) return;
  layout.coordinatesFile = *sidecar.coordinatesFile;
  taken += std::string(taken.empty() ? "" : " ") + "--coordinates " + layout.coordinatesFile;
}

// With a sidecar beside the --posterior table, the grid options and -f -m -d -p not given are
// the table's own, and those given must agree with it. Returns what was taken, for a note.
std::string take_table_options(ImputationOptions& o, const GridSidecar& sidecar) {
  if (sidecar.screened)
    throw InputError(sidecar.path + " says screened = yes (a table of " + sidecar.program +
                     "): --posterior takes a table of VELQUORN_MPI, whose states and first-year "
                     "prior are this program's");
  std::string taken;
  // The sidecar's value of the option with the estimators' `letter` when it was not given.
  auto take = [&](char letter, const char* option, std::optional<double> recorded, double value,
                  bool singlePrecision = false) -> std::optional<double> {
    if (!recorded) return std::nullopt;
    const bool given = o.given.count(letter) != 0;
    const std::string key = std::string("-") + letter;
    const double agreed =
        agreed_option(sidecar, key.c_str(), *recorded, option,
                      given ? std::optional<double>(value) : std::nullopt, singlePrecision);
    if (given) return std::nullopt;
    taken += std::string(taken.empty() ? "" : " ") + option + " " +
             shortest_text(agreed, singlePrecision);
    return agreed;
  };
  const GridBounds& b = sidecar.bounds;
  if (auto v = take('l', kGridNames.eLow, b.eLow, o.grid.eLow)) o.grid.eLow = *v;
  if (auto v = take('u', kGridNames.eHigh, b.eHigh, o.grid.eHigh)) o.grid.eHigh = *v;
  if (auto v = take('h', kGridNames.cLow, b.cLow, o.grid.cLow)) o.grid.cLow = *v;
  if (auto v = take('v', kGridNames.cHigh, b.cHigh, o.grid.cHigh)) o.grid.cHigh = *v;
  if (auto v = take('s', kGridNames.step, b.step, o.grid.step)) o.grid.step = *v;
  if (auto v = take('f', "-f", sidecar.detection, o.model.detection)) o.model.detection = *v;
  if (auto v = take('m', "-m", sidecar.meanDistance, mean_distance(o.model.alpha)))
    o.model.alpha = kernel_rate(*v);
  if (auto v = take('d', "-d", sidecar.spacing, o.model.spacing)) o.model.spacing = *v;
  take_table_layout(o, sidecar, taken);
  if (auto v = take('p', "-p", sidecar.prior, static_cast<double>(o.model.prior), true))
    o.model.prior = static_cast<float>(*v);
  return taken;
}

// The draws the tables are averaged over, thinned, with the patches placed as in the fit; says on
// standard error what was taken. `record` is what the draws file records of its data.
std::vector<PosteriorDraw> read_fit_draws(const RunContext& ctx, ImputationOptions& o,
                                          FirstYearPrior& prior, std::optional<DataRecord>& record,
                                          bool& latent) {
  const std::string& path = *o.posteriorDrawsFile;
  const PosteriorDraws read = read_posterior_draws(path);
  latent = read.latent;
  take_draws_landscape(path, read, o.model.layout, o.model.spacing);
  o.terms = agreed_model_terms(path, read.model, o.terms);
  record = read.data;
  prior = fitted_first_year_prior(read);
  refuse_isolated_draw_at_zero_distance(
      path, read.draws, o.model.layout.coordinatesFile.empty() && o.model.spacing == 0.0, "-d");
  std::vector<PosteriorDraw> used = thinned_draws(read.draws, o.drawsUsed);
  const std::string landscape = o.model.layout.coordinatesFile.empty()
                                    ? read.landscape
                                    : "--coordinates " + o.model.layout.coordinatesFile;
  const char* const priorText =
      read.everyPatchPrior ? "every patch's first-year prior is its draw's p, as in the fit"
      : prior == FirstYearPrior::kEveryPatch
          ? "p was free in the fit: every patch's first-year prior is its draw's p"
          : "p was fixed in the fit: it weighs the patches not surveyed in year 0";
  if (ctx.is_root())
    std::fprintf(stderr,
                 "%s: averaged over %zu of the %zu posterior draws of %s, the patches as in the "
                 "fit: %s; %s\n",
                 ctx.program.c_str(), used.size(), read.draws.size(), path.c_str(),
                 landscape.c_str(), priorText);
  return used;
}

// The groups of the connectivity the run uses. The draws' m may differ: a larger m makes no
// weight smaller, so the largest m's groups are the coarsest any draw has, and they are checked.
IsolatedGroups connectivity_groups(const ImputationOptions& o, const Landscape& landscape,
                                   const DoubleMatrix& D, const std::vector<PosteriorDraw>& draws,
                                   const ModelTerms& terms, unsigned N) {
  if (!o.posteriorDrawsFile || draws_share(draws, &PosteriorDraw::m))
    return find_isolated_groups(emigration_weighted(D, terms, N), N);
  double largest = draws.front().m;
  for (const PosteriorDraw& draw : draws) largest = std::max(largest, draw.m);
  require_dispersal_memory(N);
  return find_isolated_groups(
      emigration_weighted(landscape.dispersal_matrix(kernel_rate(largest)), terms, N), N);
}

// A run over isolated groups holds every group's pressure table and first-year weights, and
// `vectors` vectors over the largest group's states, or over every group's when the drawn
// histories keep them all; the most probable history takes its work over the largest group.
void require_grouped_memory(const std::string& file, const IsolatedGroups& groups, unsigned vectors,
                            bool everyGroupAtOnce, bool history, unsigned years,
                            const ModelTerms& terms) {
  const unsigned largest = groups.largest_size();
  refuse_oversized_group(file, groups);
  double bytes = grouped_imputation_bytes(groups, vectors, everyGroupAtOnce, terms);
  if (history) bytes += history_memory_bytes(largest, years, terms);
  require_memory(
      bytes,
      file + ": " + isolated_groups_text(groups) + ", each group's pressure table and " +
          std::to_string(vectors) + " vectors over the states of " +
          (everyGroupAtOnce ? "every group" : "its largest group") +
          (terms.order == EventOrder::kSimultaneous ? " with the work of the simultaneous order"
                                                    : "") +
          (history ? ", and the most probable history over its largest group" : ""));
}

}  // namespace

int run_imputation(RunContext& ctx, ImputationOptions o) {
  start_threads(ctx, o.threads);

  SurveyData data;
  DoubleMatrix D;
  std::optional<Landscape> landscape;
  std::vector<PosteriorDraw> draws;
  FirstYearPrior drawsPrior = FirstYearPrior::kUnsurveyedPatches;
  std::vector<float> firstYearWeight;
  std::optional<GridPosterior> posterior;
  std::optional<GridSidecar> sidecar;
  std::optional<DataRecord> record;  // of the sidecar or the draws file
  std::optional<ImputationFiles> files;
  ModelTerms terms;
  IsolatedGroups groups;
  bool latentDraws = false;  // of VELQUORN_fit --method latent
  // The sidecar and the draws file name files that the run reads too, so they are read first;
  // then, before any process reads the data, an output that cannot be written or would destroy
  // an input is refused.
  run_setup(ctx, [&] {
    if (o.histories()) require_one_cell(o);
    if (o.posteriorFile) {
      sidecar = read_grid_sidecar(*o.posteriorFile);
      if (sidecar) {
        o.terms = agreed_model_terms(sidecar->path, sidecar->model, o.terms);
        const std::string taken = take_table_options(o, *sidecar);
        if (ctx.is_root() && !taken.empty())
          std::fprintf(stderr, "%s: from %s: %s\n", ctx.program.c_str(), sidecar->path.c_str(),
                       taken.c_str());
        record = sidecar_data(*sidecar);
      }
    }
    if (o.posteriorDrawsFile) draws = read_fit_draws(ctx, o, drawsPrior, record, latentDraws);
    files.emplace(o);
    if (ctx.is_root()) files->all.open();
  });
  run_setup(ctx, [&] {
    std::optional<ParameterGrid> grid;
    if (o.posteriorFile) grid = build_parameter_grid(o.grid, kGridNames);
    data = read_survey_data(ctx, o.model.observationFile, o.model.surveyFile);
    const std::string recording = o.posteriorDrawsFile ? *o.posteriorDrawsFile
                                  : sidecar            ? sidecar->path
                                                       : "";
    if (!recording.empty()) {
      const std::string warning = checked_data_warning(
          recording, record, o.model.observationFile, data.patchCount, data.yearCount,
          {{"-i", o.model.observationFile, &DataRecord::observations},
           {"-J", o.model.surveyFile, &DataRecord::surveys}});
      if (ctx.is_root() && !warning.empty()) {
        std::fflush(stdout);
        print_warnings(ctx, {warning});
      }
    }
    terms = resolve_model_terms(o.terms, data.patchCount, data.yearCount, o.model.observationFile);
    landscape = model_landscape(o.model.layout, o.model.spacing, o.terms, data.patchCount,
                                o.model.observationFile);
    if (!o.posteriorDrawsFile || draws_share(draws, &PosteriorDraw::m)) {
      require_dispersal_memory(data.patchCount);
      D = landscape->dispersal_matrix(o.posteriorDrawsFile ? kernel_rate(draws.front().m)
                                                           : o.model.alpha);
      print_dispersal_matrix(ctx, "Dispersal matrix:", D);
    } else if (ctx.is_root()) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "%s: the draws' m differ, so each draw has the dispersal matrix of its m\n",
                   ctx.program.c_str());
    }
    groups = connectivity_groups(o, *landscape, D, draws, terms, data.patchCount);
    // The pressure table, the two forward vectors and the first-year weights; the root keeps
    // every year's filtered weights, and three more vectors, for what goes back over the years.
    const bool keepStates = o.smoothing() || (o.drawsFile && !o.posteriorFile);
    const unsigned vectors = 3 + (keepStates ? data.yearCount + 3 : 0);
    const bool simultaneous = terms.order == EventOrder::kSimultaneous;
    // A latent fit of more patches than the exact computation takes has its own table of them.
    if (latentDraws && groups.largest_size() > kMaxOperatorPatches)
      throw_input_error(*o.posteriorDrawsFile, 0,
                        "the draws of VELQUORN_fit --method latent on " +
                            std::to_string(data.patchCount) + " patches (" +
                            isolated_groups_text(groups) +
                            ") are beyond the imputation, whose exact computation takes at "
                            "most " +
                            std::to_string(kMaxOperatorPatches) +
                            " patches in a group: the fit's --occupancy table holds the "
                            "posterior occupancy of every patch and year");
    // A latent fit's draws that this machine cannot hold point to the fit's own table.
    try {
      if (groups.splits()) {
        require_grouped_memory(o.model.observationFile, groups, vectors, o.drawsFile.has_value(),
                               o.historyFile.has_value(), data.yearCount, terms);
      } else {
        require_operator_memory(o.model.observationFile, data.patchCount, vectors);
        const double stepBytes =
            simultaneous ? SimultaneousStep::work_bytes(data.patchCount, terms.rescue) : 0.0;
        if (simultaneous)
          require_memory(operator_memory_bytes(data.patchCount, vectors) + stepBytes,
                         o.model.observationFile + ": " + std::to_string(data.patchCount) +
                             " patches, the pressure table, " + std::to_string(vectors) +
                             " vectors and the simultaneous order's step");
        if (o.historyFile)
          require_memory(operator_memory_bytes(data.patchCount, vectors) + stepBytes +
                             history_memory_bytes(data.patchCount, data.yearCount, terms),
                         o.model.observationFile + ": " + std::to_string(data.patchCount) +
                             " patches, the most probable history over " +
                             (simultaneous && terms.rescue ? "2^" : "3^") +
                             std::to_string(data.patchCount) +
                             (simultaneous && terms.rescue ? " states" : " patterns of states"));
      }
    } catch (const InputError& error) {
      if (!latentDraws) throw;
      throw InputError(std::string(error.what()) +
                       "; the draws are of VELQUORN_fit --method latent, whose --occupancy table "
                       "holds the posterior occupancy of every patch and year");
    }
    // Each draw has first-year weights of its own, and each group.
    if (!o.posteriorDrawsFile && !groups.splits())
      firstYearWeight =
          first_year_weights_by_id(data, first_year_priors(terms, o.model.prior, data.patchCount),
                                   FirstYearPrior::kUnsurveyedPatches);
    print_model_terms(ctx, terms);
    if (ctx.is_root()) {
      if (groups.splits()) {
        std::fflush(stdout);
        const bool eachDrawsOwn = o.posteriorDrawsFile && !draws_share(draws, &PosteriorDraw::m);
        std::fprintf(
            stderr, "%s: %s%s\n", ctx.program.c_str(), isolated_groups_text(groups).c_str(),
            eachDrawsOwn ? " at the largest m of the draws; a smaller m splits them at least as far"
                         : "");
      }
    }
    print_survey_data(ctx, data);
    print_every_state_count(ctx, data);
    if (o.posteriorFile) {
      GridOptionNames names = kGridNames;
      const std::string advice = sidecar ? sidecar_shape_advice(*sidecar) : "";
      if (sidecar) names.advice = advice.c_str();
      const DoubleMatrix table = read_loglik_table(*o.posteriorFile, *grid, o.grid, names);
      posterior =
          compute_posterior(*grid, table, table_offset(false, data.yearCount), *o.posteriorFile);
    }
  });

  if (o.posteriorDrawsFile)
    return run_posterior_draws(ctx, o, data, *landscape, draws, drawsPrior, terms, *files);
  if (posterior)
    return run_posterior(ctx, o, data, firstYearWeight, D, terms, groups, *posterior, *files);
  return run_single(ctx, o, data, firstYearWeight, D, terms, groups, *files);
}

}  // namespace velquorn

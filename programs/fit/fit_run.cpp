#include "fit_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "covariate_design.hpp"
#include "dispersal.hpp"
#include "errors.hpp"
#include "fit_progress.hpp"
#include "isolated_groups.hpp"
#include "latent_run.hpp"
#include "maximum_likelihood.hpp"
#include "mcmc.hpp"
#include "memory.hpp"
#include "model_comparison.hpp"
#include "model_memory.hpp"
#include "model_options.hpp"
#include "number_text.hpp"
#include "output_file.hpp"
#include "posterior_draws.hpp"
#include "predictive_check.hpp"
#include "row_run.hpp"
#include "run_files.hpp"
#include "run_frame.hpp"
#include "simultaneous_step.hpp"
#include "survey_data.hpp"
#include "thread_option.hpp"
#include "transition_operators.hpp"

namespace velquorn {

namespace {

// The estimate lies on a bound when it is within a millionth of the span of it.
bool on_bound(double value, double bound, const FreeParameter& q) {
  return std::fabs(value - bound) <= 1e-6 * (q.high - q.low);
}

}  // namespace

// The predictive check: the root gives the parameters of every replicate (the named values of
// each, one replicate after another), each process simulates a block of the replicates, and the
// root compares their counts with the data's. Returns the check's lines on the root.
std::vector<CheckLine> predictive_check(RunContext& ctx, const FitModel& model,
                                        std::vector<double> replicateValues, unsigned seed) {
  broadcast_from_root(ctx, replicateValues);
  const SurveyData& data = model.data();
  // Each replicate's parameters, one f per year after them where the model has them, then the
  // covariates' coefficients.
  FitParameters x;
  x.fByYear.resize(model.terms().detectionByYear.empty() ? 0 : data.yearCount);
  x.coefficients.resize(model.terms().covariates.coefficient_count());
  const std::size_t width = parameter_values(x).size();
  const unsigned replicates = static_cast<unsigned>(replicateValues.size() / width);
  const RowBlock block = row_block(ctx.rank, ctx.processCount, replicates);
  std::vector<double> mine;
  for (unsigned r = block.firstRow; r < block.endRow; ++r) {
    set_parameter_values(x, &replicateValues[r * width]);
    mine.push_back(r);
    const std::vector<double> counts =
        pack_counts(replicate_counts(data, model.landscape(), model.terms(), x, seed, r));
    mine.insert(mine.end(), counts.begin(), counts.end());
  }
  const std::vector<std::vector<double>> blocks =
      gather_blocks(ctx, mine, GatherMarks::kDoneOnce, nullptr);
  if (!ctx.is_root()) return {};
  const std::size_t countsWidth = 1 + 3 * std::size_t{data.yearCount};
  std::vector<CheckCounts> counts(replicates);
  for (const std::vector<double>& from : blocks)
    for (std::size_t at = 0; at + countsWidth <= from.size(); at += countsWidth)
      counts[static_cast<std::size_t>(from[at])] = unpack_counts(&from[at + 1], data.yearCount);
  return summarise_check(check_counts(data.detections, data.surveys), counts);
}

// The fit's parameters at the natural values of the parameters `indices`, the others as `space`
// fixes them.
FitParameters parameters_at(const FitSpace& space, const std::vector<unsigned>& indices,
                            const std::vector<double>& natural) {
  FitParameters x = space.values;
  for (std::size_t j = 0; j < indices.size(); ++j) parameter(x, indices[j]) = natural[j];
  return x;
}

std::vector<double> replicate_values(const FitOptions& o, const FitSpace& space,
                                     const std::vector<unsigned>& indices,
                                     const std::vector<Chain>& chains) {
  std::vector<double> replicateValues;
  const std::size_t total = chains.size() * o.samples;
  for (unsigned r = 0; r < o.checkDraws; ++r) {
    const std::size_t at = replicate_draw(r, o.checkDraws, total);
    // Every named value, the covariates' coefficients among them.
    const std::vector<double> values = parameter_values(
        parameters_at(space, indices, chains[at / o.samples].draws[at % o.samples]));
    replicateValues.insert(replicateValues.end(), values.begin(), values.end());
  }
  return replicateValues;
}

std::vector<std::vector<double>> gather_chain_blocks(
    RunContext& ctx, const FitOptions& o, const std::function<std::vector<double>()>& runChains) {
  // The chains run outside a set-up step: a process may have none, and the likelihood's memory
  // checks would then be agreements that only some processes reach. The processes agree on the
  // outcome once every chain has ended.
  std::vector<double> mine;
  std::string failure;
  try {
    mine = runChains();
  } catch (const std::bad_alloc&) {
    failure = "out of memory while running the chains";
  } catch (const std::runtime_error& error) {
    failure = dynamic_cast<const InputError*>(&error) != nullptr
                  ? error.what()
                  : o.model.observationFile + ": " + error.what();
  }
  run_setup(ctx, [&] {
    if (!failure.empty()) throw InputError(failure);
  });
  return gather_blocks(ctx, mine, GatherMarks::kDoneOnce, nullptr);
}

// The fixed parameters of the model, one a line after the free ones.
void print_fixed(const FitOptions& o, const FitSpace& space, unsigned years) {
  for (unsigned k : model_parameters(o, years)) {
    bool free = false;
    for (const FreeParameter& q : space.free) free = free || q.index == k;
    if (!free)
      std::printf("%s\t%s\t(fixed)\n", parameter_name(k, space.coefficientNames).c_str(),
                  number_text(parameter(space.values, k)).c_str());
  }
}

bool runs_check(const FitOptions& o) { return o.checkDraws > 0; }

// The check's table on standard output, its warnings on standard error.
void print_check(const RunContext& ctx, const std::vector<CheckLine>& lines,
                 const std::string& heading) {
  std::printf("\n%s\n%s", heading.c_str(), check_table(lines).c_str());
  std::fflush(stdout);
  for (const std::string& warning : check_warnings(lines))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
}

// A bound of a free parameter that the model itself does not impose (the upper bound of c, m, x,
// b or y, y's lower bound, a bound of a probability inside [0, 1]) cuts the posterior when more
// than 1 % of the draws lie in the outer 1 % of the range next to it, measured on the prior's
// scale.
std::vector<std::string> cut_posterior_warnings(const std::vector<SampledParameter>& sampled,
                                                const std::vector<unsigned>& indices,
                                                const std::vector<Chain>& chains) {
  const double kOuterShare = 0.01, kDrawShare = 0.01;
  std::vector<std::string> warnings;
  for (std::size_t k = 0; k < sampled.size(); ++k) {
    const SampledParameter& q = sampled[k];
    if (!q.free) continue;
    const bool logScale = q.prior == Prior::kLogUniform;
    const auto scale = [logScale](double v) { return logScale ? std::log(v) : v; };
    const double low = scale(q.lower), high = scale(q.upper), span = high - low;
    const bool probability = probability_parameter(indices[k]);
    const bool lowerIsLimit = q.lower == 0.0;
    const bool upperIsLimit = probability && q.upper == 1.0;
    std::size_t total = 0, nearLower = 0, nearUpper = 0;
    for (const Chain& chain : chains)
      for (const std::vector<double>& draw : chain.draws) {
        const double v = scale(draw[k]);
        ++total;
        nearLower += v <= low + kOuterShare * span;
        nearUpper += v >= high - kOuterShare * span;
      }
    const auto warn = [&](std::size_t near, bool upper) {
      const double share = static_cast<double>(near) / static_cast<double>(total);
      if (total == 0 || share <= kDrawShare) return;
      char text[512];
      std::snprintf(text, sizeof text,
                    "%.1f %% of the draws of %s lie in the %s 1 %% of its range [%s, %s]: the "
                    "bound %s cuts the posterior; give a wider --%s-range",
                    100.0 * share, q.name.c_str(), upper ? "top" : "bottom",
                    number_text(q.lower).c_str(), number_text(q.upper).c_str(),
                    number_text(upper ? q.upper : q.lower).c_str(),
                    is_coefficient(indices[k])          ? "coefficient"
                    : indices[k] >= kYearDetectionIndex ? "f"
                                                        : q.name.c_str());
      warnings.push_back(text);
    };
    if (!lowerIsLimit) warn(nearLower, false);
    if (!upperIsLimit) warn(nearUpper, true);
  }
  return warnings;
}

namespace {

// The model comparison of a run: its terms, and the file of them (null: none). Off where the
// options turn it off or the machine could not hold it.
struct RunComparison {
  bool on = false;
  ComparisonTerms terms;
  OutputFile* pointwise = nullptr;
};

// Every kept draw's terms into a matrix, chains in index order, and each row's chain and draw.
DoubleMatrix pointwise_matrix(const std::vector<Chain>& chains, std::size_t termCount,
                              std::vector<std::size_t>& chainOf, std::vector<std::size_t>& drawOf) {
  std::size_t rows = 0;
  for (const Chain& chain : chains) rows += chain.pointwise.size();
  DoubleMatrix matrix(rows, termCount);
  std::size_t row = 0;
  for (const Chain& chain : chains)
    for (std::size_t t = 0; t < chain.pointwise.size(); ++t, ++row) {
      VELQUORN_BUG_CHECK(chain.pointwise[t].size() == termCount);
      std::copy(chain.pointwise[t].begin(), chain.pointwise[t].end(), matrix[row]);
      chainOf.push_back(chain.index);
      drawOf.push_back(t);
    }
  return matrix;
}

// The chains of this process, gathered on the root, which summarises and writes them.
int run_mcmc(RunContext& ctx, const FitOptions& o, const FitSpace& space, unsigned seed,
             FitModel& model, RunOutputs& files, OutputFile& draws, OutputFile& summary,
             OutputFile* checkFile, const RunComparison& comparison) {
  const unsigned years = model.data().yearCount;
  const std::vector<SampledParameter> sampled = sampled_parameters(o, space, years);
  const std::vector<unsigned> indices = model_parameters(o, years);
  root_print(ctx, "MCMC of %s: %u chains of %zu warm-up and %zu kept draws, seed %u\n",
             free_names(space).c_str(), o.chains, o.warmup, o.samples, seed);
  const LogLikelihood logLikelihood = [&](const std::vector<double>& natural) {
    return model.log_likelihood(parameters_at(space, indices, natural));
  };
  SamplerSettings settings;
  settings.warmup = o.warmup;
  settings.samples = o.samples;
  settings.seed = seed;
  // Each kept draw's terms on the process that runs its chain, from what the likelihood's call
  // at an accepted proposal left, or computed at the draw.
  PointwiseTerms pointwise;
  if (comparison.on && comparison.terms.byGroup)
    pointwise = [&](const std::vector<double>& natural, bool lastEvaluated) {
      if (!lastEvaluated) model.log_likelihood(parameters_at(space, indices, natural));
      return group_terms(model, comparison.terms);
    };
  else if (comparison.on)
    pointwise = [&](const std::vector<double>& natural, bool lastEvaluated) {
      return model.year_terms(parameters_at(space, indices, natural), lastEvaluated);
    };
  if (comparison.on && !comparison.terms.byGroup && ctx.is_root())
    std::fprintf(stderr,
                 "%s: the model comparison's terms are the %zu years' ln p(year t's data | the "
                 "other years' data), by a forward and a backward pass at each kept draw that a "
                 "proposal moved; they do not sum to ln L\n",
                 ctx.program.c_str(), comparison.terms.names.size());
  const RowBlock block = row_block(ctx.rank, ctx.processCount, o.chains, o.split);
  FitProgress progress(ctx, "chains: iterations",
                       std::size_t{block.endRow - block.firstRow} * (o.warmup + o.samples));
  const std::vector<std::vector<double>> blocks = gather_chain_blocks(ctx, o, [&] {
    const std::vector<Chain> ran = run_chains(
        sampled, logLikelihood, settings, block.firstRow, block.endRow,
        [&progress](std::size_t done) { progress.update(done); }, pointwise);
    std::vector<double> mine = pack_chains(ran);
    if (comparison.on) {
      // The chains' block's length, the block, then their terms' block.
      const std::vector<double> terms = pack_pointwise(ran);
      mine.insert(mine.begin(), static_cast<double>(mine.size()));
      mine.insert(mine.end(), terms.begin(), terms.end());
    }
    return mine;
  });

  std::vector<Chain> chains;
  std::vector<double> termBlocks;
  for (const std::vector<double>& from : blocks) {
    if (!comparison.on) {
      for (Chain& chain : unpack_chains(from, sampled.size())) chains.push_back(std::move(chain));
      continue;
    }
    const std::size_t length = from.empty() ? 0 : static_cast<std::size_t>(from[0]);
    VELQUORN_BUG_CHECK(!from.empty() && length < from.size());
    const auto chainsEnd = from.begin() + 1 + static_cast<std::ptrdiff_t>(length);
    for (Chain& chain :
         unpack_chains(std::vector<double>(from.begin() + 1, chainsEnd), sampled.size()))
      chains.push_back(std::move(chain));
    termBlocks.insert(termBlocks.end(), chainsEnd, from.end());
  }
  if (comparison.on) unpack_pointwise(termBlocks, chains);
  std::sort(chains.begin(), chains.end(),
            [](const Chain& a, const Chain& b) { return a.index < b.index; });
  // Then the predictive check, from draws evenly spaced over the chains taken one after another.
  std::vector<CheckLine> check;
  if (runs_check(o)) {
    std::vector<double> replicateValues;
    if (ctx.is_root()) replicateValues = replicate_values(o, space, indices, chains);
    check = predictive_check(ctx, model, replicateValues, seed);
  }
  if (!ctx.is_root()) return 0;

  const std::vector<ParameterSummary> summaries = summarise_chains(sampled, chains);
  const SurveyData& data = model.data();
  const std::string header =
      draws_file_header(o.drawsFile, o.model.layout, o.model.spacing,
                        record_data(o.drawsFile, data.patchCount, data.yearCount,
                                    o.model.observationFile, o.model.surveyFile),
                        free_parameter_names(sampled), o.logUniformM,
                        fixed_model_keys(o, space, model.terms(), o.drawsFile));
  write_draws_csv(draws.stream(), sampled, chains, header);
  write_summary_csv(summary.stream(), summaries);
  std::optional<ModelComparison> compared;
  if (comparison.on) {
    std::vector<std::size_t> chainOf, drawOf;
    const DoubleMatrix terms =
        pointwise_matrix(chains, comparison.terms.names.size(), chainOf, drawOf);
    compared = compare_models(terms);
    write_comparison_rows(summary.stream(), *compared);
    if (comparison.pointwise != nullptr)
      write_pointwise_csv(comparison.pointwise->stream(), terms, chainOf, drawOf, comparison.terms);
  }
  if (checkFile != nullptr) write_check_csv(checkFile->stream(), check);
  // The console first: a disk that fills as the files are put in place loses no result.
  std::fputs(summary_table(summaries).c_str(), stdout);
  print_fixed(o, space, years);
  if (compared) std::printf("\n%s", comparison_table(*compared, comparison.terms).c_str());
  std::fflush(stdout);
  for (const std::string& warning : diagnostic_warnings(summaries))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
  for (const std::string& warning : cut_posterior_warnings(sampled, indices, chains))
    std::fprintf(stderr, "%s: warning: %s\n", ctx.program.c_str(), warning.c_str());
  if (compared)
    if (const std::string warning = pareto_k_warning(*compared, comparison.terms); !warning.empty())
      std::fprintf(stderr, "%s: warning: %s\n", ctx.program.c_str(), warning.c_str());
  if (runs_check(o))
    print_check(ctx, check,
                "Posterior predictive check: " + std::to_string(o.checkDraws) +
                    " replicates of the data on its survey design, from draws of the posterior");
  files.commit();
  return 0;
}

// Runs `step`, this process's share of the work, and then agrees with every process, as run_setup
// does, on whether all succeeded. The step itself runs outside any agreement: the likelihood
// builds its parts as it meets new values of m or f, and the memory check of a part built inside a
// set-up step agrees with the other processes, which a process with fewer starts or ends, or none,
// would not join.
void run_share_then_agree(RunContext& ctx, const std::function<void()>& step) {
  std::string failure;
  try {
    step();
  } catch (const InputError& error) {
    failure = error.what();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  run_setup(ctx, [&] {
    if (!failure.empty()) throw InputError(failure);
  });
}

// The ends of every free parameter's interval, end t = 2 k + (0 lower, 1 upper) on process
// t mod P, each from `best` alone, so that none depends on the number of processes; every
// process receives every end.
std::vector<ProfileEnd> profile_ends(RunContext& ctx, const FitSpace& space, FitModel& model,
                                     const FitPoint& best) {
  const std::size_t n = space.free.size();
  const unsigned endCount = static_cast<unsigned>(2 * n);
  const unsigned processes = static_cast<unsigned>(ctx.processCount);
  const unsigned first = static_cast<unsigned>(ctx.rank);
  // Each end as its number, value, log-likelihood, whether it is a bound and confirmed, the
  // lowest point between the estimate and it and where, and the highest point of its walk.
  const std::size_t width = 8 + n;
  std::vector<double> mine;
  run_share_then_agree(ctx, [&] {
    FitProgress progress(ctx, "profile interval ends",
                         first < endCount ? (endCount - first + processes - 1) / processes : 0);
    std::size_t done = 0;
    for (unsigned t = first; t < endCount; t += processes) {
      const ProfileEnd end = profile_end(model, space, best, t / 2, t % 2 == 1);
      mine.insert(mine.end(), {static_cast<double>(t), end.value, end.logLikelihood,
                               end.atBound ? 1.0 : 0.0, end.confirmed ? 1.0 : 0.0,
                               end.lowestBetween, end.lowestAt, end.highest.logLikelihood});
      mine.insert(mine.end(), end.highest.freeValues.begin(), end.highest.freeValues.end());
      progress.update(++done);
    }
  });
  const std::vector<double> all = gather_to_all(ctx, mine);
  std::vector<ProfileEnd> ends(endCount);
  for (std::size_t at = 0; at + width <= all.size(); at += width) {
    ProfileEnd& end = ends[static_cast<std::size_t>(all[at])];
    end.value = all[at + 1];
    end.logLikelihood = all[at + 2];
    end.atBound = all[at + 3] != 0.0;
    end.confirmed = all[at + 4] != 0.0;
    end.lowestBetween = all[at + 5];
    end.lowestAt = all[at + 6];
    end.highest.logLikelihood = all[at + 7];
    end.highest.freeValues.assign(all.begin() + static_cast<long>(at + 8),
                                  all.begin() + static_cast<long>(at + width));
  }
  return ends;
}

// One end of the table of intervals, marked where it is the bound or could not be confirmed.
std::string end_text(const ProfileEnd& end) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f%s%s", end.value, end.atBound ? " (bound)" : "",
                end.confirmed ? "" : " (unconfirmed)");
  return text;
}

// Why an end could not be confirmed, for standard error.
std::string doubt_text(const ProfileEnd& end, double best, bool settled) {
  const double drop = best - end.logLikelihood;
  if (!settled) return "the maximum moved after it was found";
  if (end.lowestBetween < best - kProfileDrop - kProfileEndTolerance)
    return "the profile log-likelihood at " + number_text(end.lowestAt) +
           ", between the estimate and this end, lies " + number_text(best - end.lowestBetween) +
           " below the maximum, more than 1.92";
  if (end.highest.logLikelihood > best + kHigherPointMargin)
    return "a profile point lies above the maximum";
  return "the profile log-likelihood there lies " + number_text(drop) +
         " below the maximum, not 1.92 within " + number_text(kProfileEndTolerance);
}

// Rounds of the intervals found again after a profile passed a point above the estimate.
constexpr unsigned kProfileRounds = 4;
// Starts that end within this of the maximum found it too.
constexpr double kStartAgreement = 0.01;

// The best of the starts, each process running a block of them and every process receiving them
// all; then the interval ends (profile_ends). A profile that passes a point above the best start's
// maximum starts the maximisation again from there, and the intervals are found again from the
// new maximum. Every process makes the same choices from the same values, so a seed gives the
// same answer on any number of processes.
int run_maximum_likelihood(RunContext& ctx, const FitOptions& o, const FitSpace& space,
                           unsigned seed, FitModel& model, RunOutputs& files,
                           OutputFile* checkFile) {
  root_print(ctx, "Maximum likelihood of %s from %u starts, seed %u%s\n", free_names(space).c_str(),
             o.starts, seed, o.profileIntervals ? "" : ", no intervals");
  // This process's starts, each recorded as its number, its log-likelihood and its free values.
  const RowBlock block = row_block(ctx.rank, ctx.processCount, o.starts, o.split);
  const std::size_t n = space.free.size();
  std::vector<double> mine;
  run_share_then_agree(ctx, [&] {
    FitProgress progress(ctx, "starts of the optimiser", block.endRow - block.firstRow);
    for (unsigned k = block.firstRow; k < block.endRow; ++k) {
      const FitPoint point = maximise(model, space, draw_start(space, seed, k));
      mine.push_back(k);
      mine.push_back(point.logLikelihood);
      mine.insert(mine.end(), point.freeValues.begin(), point.freeValues.end());
      progress.update(k + 1 - block.firstRow);
    }
  });
  const std::vector<double> starts = gather_to_all(ctx, mine);

  // The best start; among equal values the lowest-numbered, so that the split cannot matter.
  FitPoint best;
  best.logLikelihood = -HUGE_VAL;
  double bestStart = HUGE_VAL;
  std::vector<double> startValues;
  for (std::size_t at = 0; at + 2 + n <= starts.size(); at += 2 + n) {
    const double k = starts[at], value = starts[at + 1];
    startValues.push_back(value);
    if (best.freeValues.empty() || value > best.logLikelihood ||
        (value == best.logLikelihood && k < bestStart)) {
      bestStart = k;
      best.logLikelihood = value;
      best.freeValues.assign(starts.begin() + static_cast<long>(at) + 2,
                             starts.begin() + static_cast<long>(at + 2 + n));
    }
  }
  run_setup(ctx, [&] {
    if (!std::isfinite(best.logLikelihood))
      throw InputError(o.model.observationFile +
                       ": the data are impossible at every point the optimiser tried within the "
                       "bounds");
  });

  std::vector<ProfileEnd> ends;
  unsigned restarts = 0;
  bool settled = true;
  for (unsigned round = 0; o.profileIntervals; ++round) {
    ends = profile_ends(ctx, space, model, best);
    const ProfileEnd* highest = nullptr;
    for (const ProfileEnd& end : ends)
      if (end.highest.logLikelihood > best.logLikelihood + kHigherPointMargin &&
          (highest == nullptr || end.highest.logLikelihood > highest->highest.logLikelihood))
        highest = &end;
    if (highest == nullptr) break;
    run_share_then_agree(ctx, [&] { best = maximise_from(model, space, highest->highest); });
    ++restarts;
    if (round + 1 == kProfileRounds) {
      // The ends belong to an earlier maximum.
      settled = false;
      for (ProfileEnd& end : ends) end.confirmed = false;
      break;
    }
  }

  std::vector<CheckLine> check;
  if (runs_check(o)) {
    // Every replicate at the estimate.
    const std::vector<double> estimate = parameter_values(space.at(best.freeValues));
    std::vector<double> replicateValues;
    for (unsigned r = 0; ctx.is_root() && r < o.checkDraws; ++r)
      replicateValues.insert(replicateValues.end(), estimate.begin(), estimate.end());
    check = predictive_check(ctx, model, replicateValues, seed);
  }
  if (!ctx.is_root()) return 0;
  if (checkFile != nullptr) {
    write_check_csv(checkFile->stream(), check);
    files.commit();
  }

  std::printf("Maximised log-likelihood=%.6f\n", best.logLikelihood);
  std::printf("AIC=%.6f (%zu free parameters)\n",
              2.0 * static_cast<double>(n) - 2.0 * best.logLikelihood, n);
  if (o.profileIntervals)
    std::printf("parameter\testimate\t2.5%%\t97.5%%\t(95%% profile-likelihood interval)\n");
  else
    std::printf("parameter\testimate\t(no intervals: --intervals none)\n");
  for (unsigned k = 0; k < n; ++k) {
    const FreeParameter& q = space.free[k];
    const double value = best.freeValues[k];
    if (o.profileIntervals)
      std::printf("%s\t%.6f\t%s\t%s\n", parameter_name(q.index, space.coefficientNames).c_str(),
                  value, end_text(ends[2 * k]).c_str(), end_text(ends[2 * k + 1]).c_str());
    else
      std::printf("%s\t%.6f\n", parameter_name(q.index, space.coefficientNames).c_str(), value);
  }
  print_fixed(o, space, model.data().yearCount);
  std::fflush(stdout);

  const std::size_t agreeing = static_cast<std::size_t>(
      std::count_if(startValues.begin(), startValues.end(),
                    [&](double value) { return value >= best.logLikelihood - kStartAgreement; }));
  if (restarts > 0)
    std::fprintf(stderr,
                 "Warning: a profile passed a point above the best start's maximum; the "
                 "maximisation started again from it (%u time%s) and the intervals were found "
                 "again\n",
                 restarts, restarts == 1 ? "" : "s");
  if (!settled)
    std::fprintf(stderr,
                 "Warning: the profiles still passed points above the maximum after %u rounds: "
                 "the intervals are not confirmed\n",
                 kProfileRounds);
  if (agreeing < 2)
    std::fprintf(
        stderr,
        "Warning: %s of the %u starts ended within %s of the maximised log-likelihood: "
        "a higher maximum may lie elsewhere within the bounds (more --starts would tell)\n",
        agreeing == 0 ? "none" : "only 1", o.starts, number_text(kStartAgreement).c_str());
  for (unsigned k = 0; k < n; ++k) {
    const FreeParameter& q = space.free[k];
    const double value = best.freeValues[k];
    if (on_bound(value, q.low, q) || on_bound(value, q.high, q))
      std::fprintf(stderr,
                   "Warning: the estimate of %s, %s, lies on its bound: the maximum may lie "
                   "beyond it, and the interval is not the usual one\n",
                   parameter_name(q.index, space.coefficientNames).c_str(),
                   number_text(value).c_str());
    for (unsigned side = 0; o.profileIntervals && side < 2; ++side) {
      const ProfileEnd& end = ends[2 * k + side];
      if (!end.confirmed)
        std::fprintf(
            stderr, "Warning: the %s end of the interval of %s, %s, is not confirmed: %s\n",
            side == 0 ? "lower" : "upper", parameter_name(q.index, space.coefficientNames).c_str(),
            number_text(end.value).c_str(), doubt_text(end, best.logLikelihood, settled).c_str());
    }
  }
  if (runs_check(o))
    print_check(ctx, check,
                "Predictive check: " + std::to_string(o.checkDraws) +
                    " replicates of the data on its survey design at the estimate");
  return 0;
}

// The simultaneous order's step beside the pressure table and the 4 vectors of all N patches.
void require_simultaneous_memory(const std::string& file, unsigned patchCount,
                                 const ModelTerms& terms) {
  require_memory(
      operator_memory_bytes(patchCount, 4) + SimultaneousStep::work_bytes(patchCount, terms.rescue),
      file + ": " + std::to_string(patchCount) + " patches, the pressure table, 4 vectors over " +
          std::to_string(full_state_count(patchCount)) +
          " states and the simultaneous order's yearly step");
}

// The value of parameter `index` that links the patches the most: its upper bound when free.
double most_linking(const FitSpace& space, unsigned index) {
  for (const FreeParameter& q : space.free)
    if (q.index == index) return q.high;
  return parameter(space.values, index);
}

// The groups of the connectivity at the largest m of the run, where the kernel reaches farthest,
// and at its b if b is fixed (a_j^b is above 0 at every b but where it underflows): every m and b
// of the run split the patches as these groups do, or more finely.
IsolatedGroups widest_groups(const FitSpace& space, const Landscape& landscape, ModelTerms terms,
                             unsigned patchCount) {
  bool bFree = false;
  for (const FreeParameter& q : space.free) bFree = bFree || q.index == 6;
  terms.emigrationExponent = bFree ? 0.0 : space.values.b;
  require_dispersal_memory(patchCount);
  return find_isolated_groups(
      emigration_weighted(landscape.dispersal_matrix(kernel_rate(most_linking(space, 3))), terms,
                          patchCount),
      patchCount);
}

// How the patches split, for standard error: with m free, at its upper bound, below which they
// may split further.
std::string split_text(const FitSpace& space, const IsolatedGroups& groups) {
  for (const FreeParameter& q : space.free)
    if (q.index == 3)
      return isolated_groups_text(groups) + " at the upper bound of m, " + number_text(q.high) +
             " (a smaller m may split them further)";
  return isolated_groups_text(groups);
}

// The bytes the likelihood holds: each group's recursion where the patches split (the groups of
// one next to nothing), else the recursion over all 2^N states.
double fit_bytes(const IsolatedGroups& groups, const ModelTerms& terms, unsigned patchCount) {
  double bytes = 0.0;
  if (groups.splits()) {
    for (const std::vector<unsigned>& group : groups.members)
      if (group.size() > 1)
        bytes += isolated_group_bytes(static_cast<unsigned>(group.size()), 4, terms);
    return bytes;
  }
  bytes = operator_memory_bytes(patchCount, 4);
  if (terms.order == EventOrder::kSimultaneous)
    bytes += SimultaneousStep::work_bytes(patchCount, terms.rescue);
  return bytes;
}

// What the model comparison holds on this process beside the likelihood: the years' vectors where
// the terms are the years', and the terms of every kept draw: of its chains twice over (theirs
// and their block); on the root every chain's four times over (the gathered blocks, the terms'
// block, the chains' and the matrix).
double comparison_bytes(const FitOptions& o, const ComparisonTerms& terms, int rank,
                        int processCount, unsigned patchCount, unsigned years,
                        const ModelTerms& modelTerms) {
  const RowBlock block = row_block(rank, processCount, o.chains, o.split);
  const double perChain =
      static_cast<double>(o.samples) * static_cast<double>(terms.names.size()) * sizeof(double);
  const double mine = block.endRow > block.firstRow ? 1.0 : 0.0;
  double bytes = 2.0 * perChain * (block.endRow - block.firstRow);
  if (rank == 0) bytes += 4.0 * perChain * o.chains;
  if (!terms.byGroup) bytes += mine * FitModel::year_terms_bytes(patchCount, years, modelTerms);
  return bytes;
}

}  // namespace

int run_fit(RunContext& ctx, const FitOptions& o) {
  start_threads(ctx, o.threads);
  unsigned seed = o.seed;
  if (!o.seedGiven) {
    seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count() &
                                 0xffffffffULL);
    broadcast_from_root(ctx, seed);
  }

  RunOutputs files;
  declare_survey_inputs(files, o.model.observationFile, &o.model.surveyFile, o.model.layout);
  if (!o.terms.areasFile.empty()) files.add_input("--areas", o.terms.areasFile);
  declare_patches_inputs(files, o.terms);
  // A list holds a comma or is one number; anything else names a file.
  if (o.terms.detectionByYear && o.terms.detectionByYear->find(',') == std::string::npos) {
    const std::string& given = *o.terms.detectionByYear;
    char* end = nullptr;
    std::strtod(given.c_str(), &end);
    if (end == given.c_str() || *end != '\0') files.add_input("--detection-by-year", given);
  }
  OutputFile* draws = nullptr;
  OutputFile* summary = nullptr;
  if (!o.maximumLikelihood) {
    draws = &files.add_output("--draws", o.drawsFile, RunOutputs::Temporary::kAtTheEnd);
    summary = &files.add_output("--summary", o.summaryFile, RunOutputs::Temporary::kAtTheEnd);
  }
  OutputFile* occupancy = nullptr;
  OutputFile* lastStates = nullptr;
  if (o.latent && !o.occupancyFile.empty())
    occupancy = &files.add_output("--occupancy", o.occupancyFile, RunOutputs::Temporary::kAtTheEnd);
  if (o.latent && !o.lastStatesFile.empty())
    lastStates =
        &files.add_output("--last-states", o.lastStatesFile, RunOutputs::Temporary::kAtTheEnd);
  // A fit may run for hours, and mpirun kills its processes soon after passing a signal on:
  // the temporary files are made only once their contents are complete.
  OutputFile* checkFile = o.checkFile.empty() ? nullptr
                                              : &files.add_output("--check", o.checkFile,
                                                                  RunOutputs::Temporary::kAtTheEnd);
  RunComparison comparison;
  comparison.on = !o.maximumLikelihood && o.modelComparison;
  if (!o.pointwiseFile.empty())
    comparison.pointwise =
        &files.add_output("--pointwise", o.pointwiseFile, RunOutputs::Temporary::kAtTheEnd);
  open_outputs_on_root(ctx, files);

  std::optional<FitModel> model;
  FitSpace space;
  IsolatedGroups groups;
  bool latent = o.latent;
  std::string comparisonShortfall;
  run_setup(ctx, [&] {
    SurveyData data = read_survey_data(ctx, o.model.observationFile, o.model.surveyFile);
    const std::string& file = o.model.observationFile;
    ModelTerms terms = resolve_model_terms(o.terms, data.patchCount, data.yearCount, file);
    check_fit_terms(o, terms);
    Landscape landscape =
        model_landscape(o.model.layout, o.model.spacing, o.terms, data.patchCount, file);
    space = fit_space(o, terms, data.yearCount);
    // Checked for the groups the patches split into at the m and b that link them the most.
    groups = widest_groups(space, landscape, terms, data.patchCount);
    if (o.autoMethod) latent = groups.largest_size() > kLatentExactGroupPatches;
    // The latent chains make no model comparison.
    if (latent) comparison.on = false;
    if (latent) {
      require_memory(latent_chain_bytes(data.patchCount, data.yearCount),
                     file + ": the latent sampler's kernel of " + std::to_string(data.patchCount) +
                         " patches and the states of every patch and year");
    } else if (groups.splits()) {
      require_fit_group_memory(file, groups, terms);
    } else {
      require_operator_memory(file, data.patchCount, 4);
      if (terms.order == EventOrder::kSimultaneous)
        require_simultaneous_memory(file, data.patchCount, terms);
    }
    if (comparison.on) {
      // The comparison beside the likelihood; without it where they do not fit together, unless
      // its terms were asked for.
      comparison.terms = comparison_terms(groups, data.yearCount);
      const std::string what = "the model comparison by " +
                               std::to_string(comparison.terms.names.size()) +
                               (comparison.terms.byGroup ? " groups' terms" : " years' terms") +
                               " beside the likelihood";
      const double bytes = fit_bytes(groups, terms, data.patchCount) +
                           comparison_bytes(o, comparison.terms, ctx.rank, ctx.processCount,
                                            data.patchCount, data.yearCount, terms);
      if (!o.pointwiseFile.empty()) {
        require_memory(bytes, "Option --pointwise: " + what);
      } else {
        comparisonShortfall =
            memory_shortfall(what, combine_machine_need(bytes, available_memory_bytes()));
      }
    }
    print_survey_data(ctx, data);
    model.emplace(std::move(data), std::move(landscape), std::move(terms), file);
  });
  if (ctx.is_root()) {
    std::fflush(stdout);
    const std::string text = fit_model_text(o, space, model->terms());
    if (!text.empty()) std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), text.c_str());
    for (const std::string& line : covariate_lines(model->terms().covariates))
      std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), line.c_str());
    if (groups.splits())
      std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), split_text(space, groups).c_str());
    for (const std::string& warning : year_detection_warnings(o, model->data()))
      std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
  }

  if (comparison.on) {
    // Left out on every process where any machine could not hold it.
    const std::vector<double> shortfalls =
        gather_to_all(ctx, {comparisonShortfall.empty() ? 0.0 : 1.0});
    const bool anyShort = std::find(shortfalls.begin(), shortfalls.end(), 1.0) != shortfalls.end();
    if (anyShort && ctx.is_root())
      std::fprintf(stderr, "%s: the model comparison is left out: %s\n", ctx.program.c_str(),
                   comparisonShortfall.empty() ? "another machine cannot hold it"
                                               : comparisonShortfall.c_str());
    comparison.on = !anyShort;
  }
  if (ctx.is_root() && o.autoMethod)
    std::fprintf(stderr,
                 "%s: --method auto: the largest isolated group has %u patches, %s %u: --method "
                 "%s\n",
                 ctx.program.c_str(), groups.largest_size(), latent ? "more than" : "at most",
                 kLatentExactGroupPatches, latent ? "latent" : "mcmc");
  if (latent)
    return run_latent(ctx, o, space, seed, *model, groups, files,
                      LatentOutputs{draws, summary, checkFile, occupancy, lastStates});
  if (!o.maximumLikelihood)
    return run_mcmc(ctx, o, space, seed, *model, files, *draws, *summary, checkFile, comparison);
  return run_maximum_likelihood(ctx, o, space, seed, *model, files, checkFile);
}

}  // namespace velquorn

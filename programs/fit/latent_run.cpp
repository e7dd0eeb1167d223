/*
 * Runs the Markov chains that sample the parameters together with the hidden occupancy, and turns
 * them into the fit's tables, printed summary and warnings. Each process runs its own block of
 * chains and packs them with their occupancy extras into one vector of doubles, which is gathered
 * and unpacked again. The sampled rows carry the parameters first and one occupied count per year
 * after them, and are split so that the two parts can be summarised under different rules. The
 * root process alone writes and prints, but the other processes still take part in the gather and
 * in the predictive check before they return.
 */
#include "latent_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "fit_progress.hpp"
#include "fit_run.hpp"
#include "latent_sampler.hpp"
#include "mcmc.hpp"
#include "posterior_draws.hpp"
#include "predictive_check.hpp"
#include "provenance.hpp"

namespace velquorn {

namespace {

// The occupied patches of each year as summarised quantities: every count from 0 to N.
std::vector<SampledParameter> occupancy_quantities(unsigned patchCount, unsigned yearCount) {
  std::vector<SampledParameter> quantities;
  for (unsigned t = 0; t < yearCount; ++t) {
    SampledParameter q;
    // Years are numbered from 0 here, so three years give occupied_0, occupied_1 and occupied_2,
    // in the order the counts have in a row.
    q.name = "occupied_" + std::to_string(t);
    q.free = true;
    q.lower = 0.0;
    q.upper = patchCount;
    quantities.push_back(q);
  }
  return quantities;
}

// A chain's rows split into the parameters' (with the chain's log-likelihoods and acceptance)
// and the occupancy counts after them.
std::pair<Chain, Chain> split_chain(const Chain& chain, std::size_t parameterCount) {
  // Both halves keep the chain's index, which lets the caller sort them separately and still have
  // entry k of each describe the same chain.
  Chain parameters, counts;
  parameters.index = counts.index = chain.index;
  parameters.accepted = chain.accepted;
  parameters.logLikelihood = chain.logLikelihood;
  // The counts have no acceptance or log-likelihood of their own: the number of rows and a 0 per
  // row fill the fields, so that the log-likelihoods stay as long as the draws.
  counts.accepted = chain.draws.size();
  for (const std::vector<double>& row : chain.draws) {
    // With 4 parameters and 10 years a row has 14 values: the first 4 go to the parameters, the
    // other 10 to the counts.
    const auto middle = row.begin() + static_cast<std::ptrdiff_t>(parameterCount);
    parameters.draws.emplace_back(row.begin(), middle);
    counts.draws.emplace_back(middle, row.end());
    counts.logLikelihood.push_back(0.0);
  }
  return {std::move(parameters), std::move(counts)};
}

// The occupancy table and the last years' states from every chain's extras (its number, its
// occupancy counts where kept, its kept sweeps' last years' states where kept).
void write_latent_states(const LatentOutputs& outputs,
                         const std::vector<std::vector<double>>& blocks, unsigned chains,
                         std::size_t samples, unsigned N, unsigned years) {
  // A part that was not kept has length 0, so one stride, 1 + counts + states, fits every
  // combination. With 3 patches, 4 years and 2 samples, both parts kept, a chain takes 1 + 12 + 6
  // = 19 values. These lengths must match what run_latent puts into the extras.
  const std::size_t cells = std::size_t{N} * years;
  const std::size_t counts = outputs.occupancy != nullptr ? cells : 0;
  const std::size_t states = outputs.lastStates != nullptr ? samples * N : 0;
  std::vector<double> occupied(cells, 0.0);
  std::vector<const double*> last(chains, nullptr);
  for (const std::vector<double>& from : blocks)
    for (std::size_t at = 0; at + 1 + counts + states <= from.size(); at += 1 + counts + states) {
      // The chain's number travels as a double and is checked before it indexes `last`, since
      // blocks may hold the chains in any order.
      const std::size_t chain = static_cast<std::size_t>(from[at]);
      VELQUORN_BUG_CHECK(chain < chains);
      for (std::size_t k = 0; k < counts; ++k) occupied[k] += from[at + 1 + k];
      // Points into the block instead of copying, so `blocks` must stay unchanged until the rows
      // are written.
      last[chain] = from.data() + at + 1 + counts;
    }
  if (outputs.occupancy != nullptr) {
    std::FILE* out = outputs.occupancy->stream();
    // The counts are summed over all chains, so dividing by chains times samples gives the
    // fraction of kept sweeps in which the patch was occupied that year.
    const double draws = static_cast<double>(chains) * static_cast<double>(samples);
    for (unsigned t = 0; t < years; ++t) {
      for (unsigned i = 0; i < N; ++i)
        std::fprintf(out, i == 0 ? "%.5lf" : "\t%.5lf", occupied[std::size_t{t} * N + i] / draws);
      std::fprintf(out, "\n");
    }
  }
  if (outputs.lastStates != nullptr) {
    std::FILE* out = outputs.lastStates->stream();
    std::fprintf(out, "chain,draw");
    for (unsigned i = 0; i < N; ++i) std::fprintf(out, ",patch_%u", i);
    std::fprintf(out, "\n");
    for (unsigned chain = 0; chain < chains; ++chain)
      for (std::size_t draw = 0; draw < samples; ++draw) {
        // Chains and draws are counted from 1 in the table but from 0 in memory.
        std::fprintf(out, "%u,%zu", chain + 1, draw + 1);
        for (unsigned i = 0; i < N; ++i)
          std::fprintf(out, ",%d", last[chain][draw * N + i] != 0.0 ? 1 : 0);
        std::fprintf(out, "\n");
      }
  }
}

}  // namespace

double latent_chain_bytes(unsigned patchCount, unsigned yearCount) {
  // Computed in double, so that large surveys do not overflow an integer product. With 8-byte
  // doubles and 4-byte unsigneds, 100 patches over 10 years give 240000 + 28000 = 268000 bytes.
  const double n = patchCount, cells = n * yearCount;
  return 3.0 * n * n * sizeof(double) + cells * (2.0 + sizeof(double) + sizeof(unsigned)) * 2.0;
}

int run_latent(RunContext& ctx, const FitOptions& o, const FitSpace& space, unsigned seed,
               FitModel& model, const IsolatedGroups& groups, RunOutputs& files,
               const LatentOutputs& outputs) {
  const SurveyData& data = model.data();
  const unsigned years = data.yearCount;
  const std::vector<SampledParameter> sampled = sampled_parameters(o, space, years);
  const std::vector<unsigned> indices = model_parameters(o, years);
  // Decides whether the exact log-likelihood is computed for each kept draw below; otherwise the
  // warning near the end says why the column is empty.
  const bool exact = groups.largest_size() <= kLatentExactGroupPatches;
  root_print(ctx,
             "MCMC of %s and the hidden occupancy (latent): %u chains of %zu warm-up and %zu "
             "kept sweeps, seed %u\n",
             free_names(space).c_str(), o.chains, o.warmup, o.samples, seed);
  const LatentProblem problem{data,    model.landscape(), model.terms(),
                              sampled, indices,           space.values};
  LatentSettings settings;
  settings.warmup = o.warmup;
  settings.samples = o.samples;
  settings.seed = seed;
  settings.occupancy = outputs.occupancy != nullptr;
  settings.lastStates = outputs.lastStates != nullptr;
  const unsigned N = data.patchCount;
  const RowBlock block = row_block(ctx.rank, ctx.processCount, o.chains, o.split);
  FitProgress progress(ctx, "chains: sweeps",
                       std::size_t{block.endRow - block.firstRow} * (o.warmup + o.samples));
  // As the exact fit's chains.
  const std::vector<std::vector<double>> blocks = gather_chain_blocks(ctx, o, [&] {
    std::vector<LatentChainRun> runs =
        run_latent_chains(problem, settings, block.firstRow, block.endRow,
                          [&progress](std::size_t done) { progress.update(done); });
    std::vector<double> extras;
    std::vector<Chain> chains;
    for (LatentChainRun& run : runs) {
      chains.push_back(std::move(run.chain));
      // The chain's number, then its occupancy counts and its last years' states.
      extras.push_back(static_cast<double>(chains.back().index));
      extras.insert(extras.end(), run.occupied.begin(), run.occupied.end());
      // Sweep after sweep, N values each, which is the draw * N + i order write_latent_states
      // reads.
      for (const std::vector<unsigned char>& last : run.lastStates)
        extras.insert(extras.end(), last.begin(), last.end());
    }
    if (exact)
      for (Chain& chain : chains)
        for (std::size_t t = 0; t < chain.draws.size(); ++t) {
          const std::vector<double>& row = chain.draws[t];
          // Only the leading parameters go to the exact likelihood; the occupancy counts behind
          // them are not part of it.
          const std::vector<double> natural(
              row.begin(), row.begin() + static_cast<std::ptrdiff_t>(sampled.size()));
          chain.logLikelihood[t] = model.log_likelihood(parameters_at(space, indices, natural));
        }
    // One block a process (a second gather could meet the first's messages): the chains' length,
    // the chains, then their extras.
    const std::vector<double> packed = pack_chains(chains);
    // The length comes first because the receiver cannot otherwise tell where the chains end: with
    // 40 packed values, entry 0 is 40, entries 1 to 40 are the chains and the extras start at 41.
    std::vector<double> mine = {static_cast<double>(packed.size())};
    mine.insert(mine.end(), packed.begin(), packed.end());
    mine.insert(mine.end(), extras.begin(), extras.end());
    return mine;
  });

  std::vector<Chain> chains, counts;
  std::vector<std::vector<double>> extraBlocks;
  for (const std::vector<double>& from : blocks) {
    // An empty block has no length entry to read.
    if (from.empty()) continue;
    const auto length = static_cast<std::ptrdiff_t>(from[0]);
    const std::vector<double> packed(from.begin() + 1, from.begin() + 1 + length);
    extraBlocks.emplace_back(from.begin() + 1 + length, from.end());
    for (const Chain& chain : unpack_chains(packed, sampled.size() + years)) {
      auto [parameters, occupied] = split_chain(chain, sampled.size());
      chains.push_back(std::move(parameters));
      counts.push_back(std::move(occupied));
    }
  }
  const auto byIndex = [](const Chain& a, const Chain& b) { return a.index < b.index; };
  // Blocks arrive by process; sorting both lists by the same key puts them in chain order and
  // keeps them paired.
  std::sort(chains.begin(), chains.end(), byIndex);
  std::sort(counts.begin(), counts.end(), byIndex);
  // The predictive check from draws evenly spaced over the chains, as --method mcmc takes them.
  std::vector<CheckLine> check;
  if (runs_check(o)) {
    std::vector<double> replicateValues;
    if (ctx.is_root()) replicateValues = replicate_values(o, space, indices, chains);
    // Called on every process, although only the root fills replicateValues.
    check = predictive_check(ctx, model, replicateValues, seed);
  }
  if (!ctx.is_root()) return 0;

  std::vector<ParameterSummary> summaries = summarise_chains(sampled, chains);
  std::vector<ParameterSummary> occupancy =
      summarise_chains(occupancy_quantities(data.patchCount, years), counts);
  // The accepted number split_chain gave the counts is just their row count, so NaN replaces an
  // acceptance that would mean nothing.
  for (ParameterSummary& s : occupancy) s.acceptance = std::numeric_limits<double>::quiet_NaN();
  std::vector<ParameterSummary> everything = summaries;
  everything.insert(everything.end(), occupancy.begin(), occupancy.end());
  const std::string header =
      draws_file_header(o.drawsFile, o.model.layout, o.model.spacing,
                        record_data(o.drawsFile, data.patchCount, data.yearCount,
                                    o.model.observationFile, o.model.surveyFile),
                        free_parameter_names(sampled), o.logUniformM,
                        fixed_model_keys(o, space, model.terms(), o.drawsFile)) +
      "# method = latent\n";
  write_draws_csv(outputs.draws->stream(), sampled, chains, header);
  write_summary_csv(outputs.summary->stream(), everything);
  if (outputs.check != nullptr) write_check_csv(outputs.check->stream(), check);
  if (outputs.occupancy != nullptr || outputs.lastStates != nullptr)
    write_latent_states(outputs, extraBlocks, o.chains, o.samples, N, years);
  std::fputs(summary_table(everything).c_str(), stdout);
  print_fixed(o, space, years);
  std::fflush(stdout);
  // Takes the parameters' summaries alone, so the yearly occupancy counts raise no diagnostic
  // warnings.
  for (const std::string& warning : diagnostic_warnings(summaries))
    std::fprintf(stderr, "%s: %s\n", ctx.program.c_str(), warning.c_str());
  for (const std::string& warning : cut_posterior_warnings(sampled, indices, chains))
    std::fprintf(stderr, "%s: warning: %s\n", ctx.program.c_str(), warning.c_str());
  if (!exact)
    std::fprintf(stderr,
                 "%s: the loglik column of the draws is empty: the exact ln L of a draw takes "
                 "isolated groups of at most %u patches, and the largest has %u\n",
                 ctx.program.c_str(), kLatentExactGroupPatches, groups.largest_size());
  if (runs_check(o))
    print_check(ctx, check,
                "Posterior predictive check: " + std::to_string(o.checkDraws) +
                    " replicates of the data on its survey design, from draws of the posterior");
  // Comes after every table has been written, and only the root reaches it.
  files.commit();
  return 0;
}

}  // namespace velquorn

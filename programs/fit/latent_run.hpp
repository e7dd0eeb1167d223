// VELQUORN_fit --method latent on this process: its share of the chains over the parameters and
// the hidden states, gathered on the root, which summarises them with the occupied patches of each
// year, runs the predictive check and writes the draws and summary files as --method mcmc does,
// and the posterior occupancy of every patch-year and the last year's states of every draw.
#pragma once

#include "fit_model.hpp"
#include "fit_options.hpp"
#include "isolated_groups.hpp"
#include "maximum_likelihood.hpp"
#include "output_file.hpp"
#include "run_frame.hpp"

namespace velquorn {

// The largest isolated group whose exact ln L the latent run computes for every draw: beyond it
// the exact computation costs far more than the sweeps it would describe.
constexpr unsigned kLatentExactGroupPatches = 12;

// The bytes one process's chain holds: three N x N matrices (the kernel, the kernel a move
// returns to, the dispersal matrix it is built from) and the states and their sums.
double latent_chain_bytes(unsigned patchCount, unsigned yearCount);

// `groups`: those of the connectivity that links the patches the most, every draw's at most as
// large; each draw's loglik is computed where the largest holds at most kLatentExactGroupPatches.
// The run's files: the draws and the summary, and those it was asked for (null otherwise).
struct LatentOutputs {
  OutputFile* draws;
  OutputFile* summary;
  OutputFile* check;
  OutputFile* occupancy;
  OutputFile* lastStates;
};
int run_latent(RunContext& ctx, const FitOptions& o, const FitSpace& space, unsigned seed,
               FitModel& model, const IsolatedGroups& groups, RunOutputs& files,
               const LatentOutputs& outputs);

}  // namespace velquorn

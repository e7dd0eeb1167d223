// The moves of the hidden states with the parameters held: each patch's whole history drawn
// from its conditional given every other patch's (forward filtering, backward sampling), the
// moves that change one patch-year together with the events it alone decides in other patches
// (where a colonisation probability of 0 or 1 locks them), and the states carried along
// deterministically by the uniforms that make them, for a move of the parameters that takes the
// states with it.
#pragma once

#include <random>
#include <vector>

#include "latent_states.hpp"

namespace velquorn {

// Draws patch i's history (its occupancy and, in the sequential order, its survival in every
// year) from its conditional given the data, the parameters and every other patch's history, in
// which its survivors (or, in the simultaneous order, its occupancy) weigh on the other patches'
// colonisations. The work vectors are kept between calls.
class HistorySampler {
 public:
  // False, leaving the history as it was, where no history is possible: the other patches'
  // states then allow none.
  bool update(const LatentModel& model, LatentStates& states, unsigned i, std::mt19937_64& stream);

 private:
  bool sequential(const LatentModel& model, LatentStates& states, unsigned i,
                  std::mt19937_64& stream);
  bool simultaneous(const LatentModel& model, LatentStates& states, unsigned i,
                    std::mt19937_64& stream);

  std::vector<double> occupiedLog_, emptyLog_, crossSource_, crossNone_;
  std::vector<double> filtered_;  // Y x 3
  std::vector<unsigned char> z_, w_;
};

// Passes of every patch's history drawn given the others', from states the parameters do not
// allow (starting_states where a cap or the data rule them out), until they are possible: each
// patch takes a history its own data and the others allow, where there is one. False where 20
// passes do not find possible states.
bool repair_states(const LatentModel& model, LatentStates& states, HistorySampler& history,
                   std::mt19937_64& stream);

// For every patch-year whose change alters a colonisation probability of another patch to or
// from 0 or 1, a Metropolis-Hastings move that changes it (its survival in the sequential order,
// its occupancy in the simultaneous one) together with the outcomes of the colonisations so
// locked, those drawn afresh from their new probabilities; the moves of one history at a time
// cannot reach the states such a lock separates. Returns the moves accepted.
unsigned locked_event_moves(const LatentModel& model, LatentStates& states,
                            std::mt19937_64& stream);

// In the sequential order a patch occupied in two successive years either survived the year's
// extinction or went extinct and was colonised again: the data cannot tell them apart, and
// those hidden survivals tie e and c to the states. A move of the parameters carries them along:
// each such survival is 1[u < q] for a uniform u and its share q = (1 - E) / (1 - E + E C), C at
// the connectivity the patch would have with every such patch of the year a source (a
// connectivity that does not depend on the survivals themselves).
// That connectivity of every patch-year (Y x N), which only the occupancy and the kernel give.
std::vector<double> survival_connectivity(const LatentModel& model, const LatentStates& states);
// The share of every patch-year (Y x N), -1 where the patch was not occupied in both years.
std::vector<double> survival_shares(const LatentModel& model, const LatentStates& states,
                                    const std::vector<double>& connectivity);
// The uniforms of the survivals, each drawn from its conditional given the survival (below its
// share where the patch survived, above it where not); 0 where there is no share.
std::vector<double> survival_uniforms(const LatentModel& model, const LatentStates& states,
                                      const std::vector<double>& shares, std::mt19937_64& stream);
// The states with every hidden survival 1[u < share], the occupancy unchanged, the sums under
// `model`'s kernel (updated survival by survival where the kernel is the states' own, rebuilt
// otherwise); and the log of the uniforms' densities, the sum over the survivals of -log(share)
// (survived) or -log(1 - share) (not): -inf where a share is not a probability.
LatentStates rescaled_survivals(const LatentModel& model, const LatentStates& states,
                                const std::vector<double>& shares,
                                const std::vector<double>& uniforms, bool kernelUnchanged);
double survival_uniforms_log_density(const LatentStates& states, const std::vector<double>& shares);

}  // namespace velquorn

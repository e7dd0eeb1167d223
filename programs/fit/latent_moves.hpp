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

// The uniforms behind the random events of the states: in the sequential order each year's
// survival of every patch and the colonisation of every patch, in the simultaneous order each
// year's next occupancy; each drawn from its conditional given the states (uniform where the
// event was decided by it, on the side of its probability that gave the state; uniform on (0, 1)
// where the event did not happen, as for a patch that was empty).
struct EventUniforms {
  std::vector<double> survival;      // Y x N; year 0 unused
  std::vector<double> colonisation;  // Y x N; year 0 unused
};
EventUniforms event_uniforms(const LatentModel& model, const LatentStates& states,
                             std::mt19937_64& stream);
// The states that those uniforms make under `model`'s parameters, the first year's as in
// `states`: the states at the same uniforms, carried to new parameters.
LatentStates states_from_uniforms(const LatentModel& model, const LatentStates& states,
                                  const EventUniforms& uniforms);

}  // namespace velquorn

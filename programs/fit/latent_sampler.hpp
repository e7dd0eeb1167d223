// The MCMC of VELQUORN_fit --method latent: the parameters and the hidden states of every patch
// and year together, so that a network of any size is fitted without the sum over all 2^N
// states. A sweep draws each patch's history given the others', moves the patch-years that a
// colonisation probability of 0 or 1 locks, then draws the parameters: those whose complete-data
// likelihood is a Beta exactly, the others by adaptive random-walk Metropolis on the fit's
// unconstrained scale, and the dynamics' parameters again with the hidden survivals carried along
// by the uniforms that make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "dispersal.hpp"
#include "field_data.hpp"
#include "fit_model.hpp"
#include "latent_moves.hpp"
#include "latent_states.hpp"
#include "mcmc.hpp"
#include "model_terms.hpp"

namespace velquorn {

struct LatentSettings {
  std::size_t warmup = 1000;   // adapting sweeps, discarded
  std::size_t samples = 2000;  // kept sweeps a chain
  std::uint64_t seed = 0;
  bool lockedMoves = true;    // the moves of the patch-years that a probability of 0 or 1 locks
  bool carriedStates = true;  // the walk of the dynamics' parameters that carries the survivals
  unsigned walkSteps = 10;    // random-walk proposals a sweep, with the states held
  unsigned carriedSteps = 0;  // proposals a sweep of the walk that carries the survivals; 0:
                              // N / 2, at least 10 and at most 100 (carried_steps)
  bool occupancy = false;     // keep how often each patch-year is occupied
  bool lastStates = false;    // keep the last year's states of every kept sweep
};

// What a chain samples: the data, the landscape, the run's terms (areas, form, order and
// rescue), every parameter of the model as the sampler takes it (sampled_parameters) with its
// place among the fit's (model_parameters), and the fit's values of the fixed ones (with one f
// per year, fByYear of the data's years).
struct LatentProblem {
  SurveyData data;
  Landscape landscape;
  ModelTerms terms;
  std::vector<SampledParameter> sampled;
  std::vector<unsigned> indices;
  FitParameters fixed;
};

// How the free parameters are drawn: exactly from their Beta conditional; by the random walk
// with the states held (those without a Beta, but m and b); in the sequential order by the walk
// that carries the hidden survivals (e, c, x, y, g); and, where m or b is free, by one walk a
// sweep of m and b with the parameters of extinction and colonisation, which rebuilds the kernel
// (carrying the survivals in the sequential order, the states held in the simultaneous).
struct LatentPlan {
  std::vector<std::size_t> beta;     // places in LatentProblem::sampled
  std::vector<std::size_t> walk;     // the others but m and b
  std::vector<std::size_t> carried;  // e, c, x, y and g, in the sequential order
  std::vector<std::size_t> kernel;   // m and b with those, where either is free
  // Whether the walk moves f, p, a year's f or their covariates' coefficients (where those make
  // them differ between patches, so that no Beta is their conditional): its target then weighs
  // the detections and the first year's states too.
  bool observing = false;
};
// A parameter's Beta conditional: f, each year's f and p where no covariates move them; e where
// every patch's extinction probability is e itself (no areas, or x fixed at 0, and no extinction
// covariates) and a year's events give it alone (the sequential order, or the simultaneous
// without rescue); g where the patches are
// isolated (m fixed at 0) and a year's colonisations give it alone (not the simultaneous order
// with rescue).
LatentPlan latent_plan(const LatentProblem& problem);
// The proposals a sweep of the walk that carries the survivals: each costs a small share of a
// sweep, whose moves of the histories cost N times more.
unsigned carried_steps(const LatentSettings& settings, unsigned patchCount);

// One chain of the sampler, its random numbers from chain_stream(seed, chain) alone.
class LatentChain {
 public:
  // Starts from a prior draw within the middle 90 % of every free parameter's range (as the
  // exact fit's chains start) and from starting_states; redraws the parameters, up to 1000 times,
  // while those states are not possible under them. Throws std::runtime_error when none is.
  LatentChain(const LatentProblem& problem, const LatentSettings& settings, std::size_t chainIndex);

  // One sweep: every patch's history, the locked patch-years, then the parameters; `warming`
  // adapts the random walks.
  void sweep(bool warming);
  void move_states();
  void move_parameters(bool warming);

  const LatentModel& model() const { return model_; }
  const LatentStates& states() const { return states_; }
  // The natural values of every sampled parameter, in the problem's order.
  const std::vector<double>& values() const { return values_; }
  const LatentPlan& plan() const { return plan_; }
  // Sets the parameters (every sampled one's natural value) and the states, as a test holds them.
  void hold(const std::vector<double>& values, const LatentStates& states);
  // Random-walk proposals accepted so far (the walk with the states held, or where every free
  // parameter has its Beta, the walk that carries the states), and made.
  std::size_t accepted() const { return accepted_; }
  std::size_t proposed() const { return proposed_; }

 private:
  struct Walk {
    std::vector<std::size_t> members;  // places in sampled
    std::vector<double> proposal, root, mean, squares;
    double logScale = 0.0;
    std::size_t steps = 0;     // of the warm-up
    std::size_t perSweep = 1;  // proposals a sweep
    bool observing = false;    // LatentPlan::observing
  };
  FitParameters parameters_of(const std::vector<double>& values) const;
  void set_values(const std::vector<double>& values);
  void draw_betas();
  // The log target of a walk at the current parameters and states (the dynamics' complete-data
  // log-likelihood, with the survivals' uniforms' density where it carries them, and their
  // shares); one proposal of the walk, which keeps `current` and `shares` up to date.
  double walk_target(const Walk& walk, bool carrying, std::vector<double>& shares) const;
  // The detections' and the first year's log-likelihood where the walk weighs them, else 0.
  double observed_log_likelihood(const Walk& walk, const LatentStates& states) const;
  bool walk_step(Walk& walk, bool warming, bool carrying, double& current,
                 std::vector<double>& shares);
  void adapt(Walk& walk, double acceptProbability);
  std::vector<double> walk_point(const Walk& walk) const;

  const LatentProblem& problem_;
  LatentSettings settings_;
  std::mt19937_64 stream_;
  LatentPlan plan_;
  LatentModel model_;
  LatentStates states_;
  HistorySampler history_;
  std::vector<double> values_;
  Walk walk_, carried_, kernel_;
  std::vector<double> survivalConnectivity_;  // survival_connectivity of the states
  std::size_t accepted_ = 0, proposed_ = 0;
  bool frozen_ = false;
};

// What one chain of a run keeps of its kept sweeps. `chain`: `settings.samples` rows, each the
// natural values of every sampled parameter then the number of occupied patches in each year,
// its log-likelihood NaN (the observed-data ln L is the caller's to fill in where it can be
// computed). With settings.occupancy, how many sweeps found each patch occupied in each year
// (Y x N); with settings.lastStates, the last year's states of every kept sweep (N each).
struct LatentChainRun {
  Chain chain;
  std::vector<double> occupied;
  std::vector<std::vector<unsigned char>> lastStates;
};
LatentChainRun run_latent_chain(const LatentProblem& problem, const LatentSettings& settings,
                                std::size_t chainIndex, const SamplerProgress& progress = {});
// Chains first .. last-1 of the run, for the caller to share out over processes.
std::vector<LatentChainRun> run_latent_chains(const LatentProblem& problem,
                                              const LatentSettings& settings, std::size_t first,
                                              std::size_t last,
                                              const SamplerProgress& progress = {});

}  // namespace velquorn

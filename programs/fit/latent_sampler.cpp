/*
 * Alternates between drawing the hidden states and drawing the parameters, through one model_ and
 * one states_ that have to agree: the sums kept with the states belong to the kernel of the
 * current parameters. latent_plan first sorts the free parameters by the kind of draw they get;
 * the constructor turns that plan into three walks, each with its own proposal, and looks for a
 * possible start. A sweep updates the states, draws the Beta parameters, then runs the walks in a
 * fixed order, each computing its target afresh because the step before may have changed it.
 * Warm-up sweeps have to come first, since the first kept sweep fixes the proposals. The run
 * functions at the end turn kept sweeps into rows and counts.
 */
#include "latent_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "errors.hpp"
#include "random_draws.hpp"

namespace velquorn {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
// The constructor's error message spells this number out, so the two change together.
constexpr std::size_t kStartAttempts = 1000;

// The fit's indices of the parameters (FitParameters' order).
constexpr unsigned kE = 0, kC = 1, kF = 2, kM = 3, kP = 4, kX = 5, kB = 6, kY = 7, kG = 8;

// A parameter the model lacks is not in the list and so counts as not free, which lets latent_plan
// treat a missing m or x like a fixed one.
bool is_free(const LatentProblem& problem, unsigned index) {
  for (std::size_t k = 0; k < problem.sampled.size(); ++k)
    if (problem.indices[k] == index) return problem.sampled[k].free;
  return false;
}

// The fixed value of a parameter of the model, or its neutral value where the model lacks it.
double fixed_value(const LatentProblem& problem, unsigned index) {
  // The value is returned whether the parameter is free or not, so callers test is_free first.
  for (std::size_t k = 0; k < problem.sampled.size(); ++k)
    if (problem.indices[k] == index) return problem.sampled[k].value;
  return parameter(problem.fixed, index);
}

// The counts of a Beta conditional: the events that weigh the parameter and those that weigh its
// complement.
struct BetaCounts {
  double events = 0.0, others = 0.0;
};

// The parameter that coefficient j of the fit's list moves.
CovariateTarget coefficient_target(const ModelTerms& terms, unsigned j) {
  // Coefficients are numbered target after target, in the order of kCovariateTargets. With sizes
  // 2, 0 and 1, j = 2 passes the first target and becomes 0, passes the empty second one, and
  // lands in the third.
  for (CovariateTarget target : kCovariateTargets) {
    const std::size_t size = terms.covariates.of(target).size();
    if (j < size) return target;
    j -= static_cast<unsigned>(size);
  }
  // Reached only when j is not below the number of covariates of all targets together.
  VELQUORN_BUG_CHECK(false);
  return CovariateTarget::kExtinction;
}

// Reads the states and the data but no parameter value, so the Beta parameters can be drawn one
// after another from the same states in any order. An index with no case here gives two zeros.
BetaCounts beta_counts(const LatentModel& model, const LatentStates& states, unsigned index) {
  const unsigned N = states.patch_count(), Y = states.year_count();
  const SurveyData& data = model.data();
  BetaCounts counts;
  if (index == kF || index >= kYearDetectionIndex) {
    // The detections and misses of the occupied patch-years (of one year for its own f).
    const bool oneYear = index >= kYearDetectionIndex;
    for (unsigned t = 0; t < Y; ++t) {
      if (oneYear && t != index - kYearDetectionIndex) continue;
      for (unsigned i = 0; i < N; ++i)
        if (states.z(t, i)) {
          // An occupied patch-year with 5 surveys and 2 detections adds 2 events and 3 others.
          // Empty patch-years are skipped, as their surveys carry no information on f.
          counts.events += data.detections[t][i];
          counts.others += data.surveys[t][i] - data.detections[t][i];
        }
    }
    return counts;
  }
  if (index == kP) {
    for (unsigned i = 0; i < N; ++i) (states.z(0, i) ? counts.events : counts.others) += 1.0;
    return counts;
  }
  // Starts at 1 because a transition needs the year before; with a single year both counts stay
  // zero.
  for (unsigned t = 1; t < Y; ++t)
    for (unsigned i = 0; i < N; ++i) {
      const bool was = states.z(t - 1, i) != 0;
      if (index == kE && was) {  // extinctions among the occupied
        // In the sequential order the survival w decides, not the occupancy z: a patch that dies
        // out and is recolonised within the year has w = 0 and z = 1, and still counts as an
        // extinction.
        const bool lost = states.sequential() ? !states.w(t, i) : !states.z(t, i);
        (lost ? counts.events : counts.others) += 1.0;
      }
      if (index == kG) {  // colonisations among the empty
        // In the sequential order a patch that died out this year is open to colonisation as well,
        // so the same patch-year can count once for e and once for g. In the simultaneous order
        // only patches empty the year before are open.
        const bool open = states.sequential() ? !states.w(t, i) : !was;
        if (open) (states.z(t, i) ? counts.events : counts.others) += 1.0;
      }
    }
  return counts;
}

}  // namespace

// The lists hold places in problem.sampled, not the fit's indices, and one place can be in
// several: in the sequential order a free e with a Beta is in beta and carried, and in kernel too
// when m or b is free.
LatentPlan latent_plan(const LatentProblem& problem) {
  const bool sequential = problem.terms.order == EventOrder::kSequential;
  const bool rescue = problem.terms.rescue;
  const bool plainExtinction =
      !problem.terms.has_areas() || (!is_free(problem, kX) && fixed_value(problem, kX) == 0.0);
  const bool isolated = !is_free(problem, kM) && fixed_value(problem, kM) == 0.0;
  // Where covariates move a parameter patch by patch, its conditional is no longer a Beta.
  const auto moved = [&problem](CovariateTarget target) {
    return problem.terms.covariates.of(target).present();
  };
  LatentPlan plan;
  for (std::size_t k = 0; k < problem.sampled.size(); ++k) {
    if (!problem.sampled[k].free) continue;
    const unsigned index = problem.indices[k];
    const bool coefficient = is_coefficient(index);
    // m, b, x and g fall through to detection here, which has no effect: whether they have a Beta
    // is settled below without reading the target.
    const CovariateTarget target =
        coefficient                  ? coefficient_target(problem.terms, index - kCoefficientIndex)
        : index == kE                ? CovariateTarget::kExtinction
        : index == kC || index == kY ? CovariateTarget::kColonisation
        : index == kP                ? CovariateTarget::kFirstYear
                                     : CovariateTarget::kDetection;
    bool beta = !coefficient && (index == kF || index == kP || index >= kYearDetectionIndex) &&
                !moved(target);
    if (index == kE) beta = plainExtinction && (sequential || !rescue) && !moved(target);
    if (index == kG) beta = isolated && (sequential || !rescue);
    const bool kernel = index == kM || index == kB;
    // m and b stay out of this walk, so its proposals leave the kernel and the sums built on it as
    // they are.
    if (!beta && !kernel) plan.walk.push_back(k);
    if (beta) plan.beta.push_back(k);
    // A walk over f, p or their coefficients weighs the detections and the first year too.
    const bool observing =
        !beta && (coefficient ? target == CovariateTarget::kDetection ||
                                    target == CovariateTarget::kFirstYear
                              : index == kF || index == kP || index >= kYearDetectionIndex);
    plan.observing = plan.observing || observing;
    const bool dynamics = index == kE || index == kC || index == kX || index == kY || index == kG ||
                          (coefficient && !observing);
    if (sequential && dynamics) plan.carried.push_back(k);
    // In the simultaneous order a parameter with a Beta is left out of the block. In the
    // sequential order the next line adds it all the same, because its Beta holds the survivals
    // fixed while the block can move them along.
    if (dynamics && !beta && !sequential) plan.kernel.push_back(k);
    if (dynamics && sequential) plan.kernel.push_back(k);
    if (kernel) plan.kernel.push_back(k);
  }
  // The kernel's block only where m or b is free.
  bool kernelFree = false;
  // The dynamics' parameters were listed before it was known whether m or b is free, so the list
  // is emptied here if neither is.
  for (std::size_t k : plan.kernel)
    kernelFree = kernelFree || problem.indices[k] == kM || problem.indices[k] == kB;
  if (!kernelFree) plan.kernel.clear();
  return plan;
}

// A positive setting is taken as it is, without the bounds. Otherwise 8 patches give 10 proposals,
// 60 give 30 and 500 give 100.
unsigned carried_steps(const LatentSettings& settings, unsigned patchCount) {
  if (settings.carriedSteps > 0) return settings.carriedSteps;
  return std::min(100u, std::max(10u, patchCount / 2));
}

// The chain keeps a reference to the problem but a copy of the settings, so the problem has to
// outlive the chain.
LatentChain::LatentChain(const LatentProblem& problem, const LatentSettings& settings,
                         std::size_t chainIndex)
    : problem_(problem),
      settings_(settings),
      stream_(chain_stream(settings.seed, chainIndex)),
      plan_(latent_plan(problem)),
      model_(problem.data, problem.landscape, problem.terms),
      states_(problem.data.patchCount, problem.data.yearCount,
              problem.terms.order == EventOrder::kSequential) {
  check_sampled_parameters(problem.sampled);
  walk_.members = plan_.walk;
  walk_.observing = plan_.observing;
  walk_.perSweep = settings.walkSteps;
  // An empty list switches the walk off, since move_parameters passes over a walk without members.
  carried_.members = settings.carriedStates ? plan_.carried : std::vector<std::size_t>{};
  carried_.perSweep = carried_steps(settings, problem.data.patchCount);
  kernel_.members = plan_.kernel;
  kernel_.perSweep = 1;
  for (Walk* walk : {&walk_, &carried_, &kernel_}) {
    const std::size_t d = walk->members.size();
    walk->proposal.assign(d * d, 0.0);
    // Until the covariance has been learnt, each coordinate moves independently with a standard
    // deviation of 0.1 on the unconstrained scale, times the adapted scale.
    for (std::size_t j = 0; j < d; ++j) walk->proposal[j * d + j] = 0.1 * 0.1;
    walk->root = cholesky(walk->proposal, d);
    walk->mean.assign(d, 0.0);
    walk->squares.assign(d * d, 0.0);
  }
  // A dispersed start: a prior draw away from the bounds, under which the starting states are
  // possible.
  values_.resize(problem.sampled.size());
  for (std::size_t attempt = 0; attempt < kStartAttempts; ++attempt) {
    for (std::size_t k = 0; k < problem.sampled.size(); ++k) {
      const SampledParameter& s = problem.sampled[k];
      if (!s.free) {
        values_[k] = s.value;
        continue;
      }
      // q lies between 0.05 and 0.95, so the unconstrained start lies between about -2.94 and
      // 2.94; a uniform of 0.5 gives exactly 0.
      const double q = 0.05 + 0.9 * uniform_open(stream_);
      values_[k] = to_natural(s, std::log(q) - std::log1p(-q));
    }
    model_.set_parameters(parameters_of(values_));
    states_ = starting_states(model_);
    // A failed attempt discards the whole parameter set, but the stream moves on, so the next
    // attempt draws different values.
    if (repair_states(model_, states_, history_, stream_)) return;
  }
  throw std::runtime_error("chain " + std::to_string(chainIndex + 1) +
                           " found no starting point: at 1000 draws of the prior, no "
                           "occupancy of the patches was found that the data and the model allow");
}

FitParameters LatentChain::parameters_of(const std::vector<double>& values) const {
  FitParameters x = problem_.fixed;
  for (std::size_t k = 0; k < values.size(); ++k) parameter(x, problem_.indices[k]) = values[k];
  return x;
}

void LatentChain::set_values(const std::vector<double>& values) {
  values_ = values;
  model_.set_parameters(parameters_of(values_));
}

void LatentChain::hold(const std::vector<double>& values, const LatentStates& states) {
  // The parameters go in first because rebuild_sums reads them from the model.
  set_values(values);
  states_ = states;
  states_.rebuild_sums(model_);
}

void LatentChain::move_states() {
  // Patches are updated one at a time in place, so each draw is conditional on the new histories
  // of the patches before it and the old ones of those after it.
  for (unsigned i = 0; i < model_.patch_count(); ++i) history_.update(model_, states_, i, stream_);
  if (settings_.lockedMoves) locked_event_moves(model_, states_, stream_);
  // Afresh once a sweep, so that the sums carry no rounding from one sweep to the next.
  states_.rebuild_sums(model_);
}

void LatentChain::draw_betas() {
  if (plan_.beta.empty()) return;
  for (std::size_t k : plan_.beta) {
    const BetaCounts counts = beta_counts(model_, states_, problem_.indices[k]);
    const SampledParameter& s = problem_.sampled[k];
    // The added ones are a flat prior over the allowed range: 3 events and 7 others draw from
    // Beta(4, 8) cut to lower and upper, and no counts at all give a uniform draw between the
    // bounds.
    values_[k] =
        truncated_beta_draw(1.0 + counts.events, 1.0 + counts.others, s.lower, s.upper, stream_);
  }
  // One update after the loop is enough, because no count depends on a value drawn in it.
  model_.set_parameters(parameters_of(values_));
}

std::vector<double> LatentChain::walk_point(const Walk& walk) const {
  std::vector<double> u;
  for (std::size_t k : walk.members) u.push_back(to_unconstrained(problem_.sampled[k], values_[k]));
  return u;
}

namespace {

// States the moves cannot reach weigh nothing, whatever the uniforms' densities.
double with_density(double dynamics, double density) {
  // Without this test, minus infinity plus an infinite density would be not a number, and
  // walk_step would throw instead of rejecting the proposal.
  return dynamics == kMinusInfinity ? kMinusInfinity : dynamics + density;
}

}  // namespace

double LatentChain::observed_log_likelihood(const Walk& walk, const LatentStates& states) const {
  // A walk that leaves f, p and their coefficients alone can drop these terms, as they would be
  // the same on both sides of the acceptance ratio.
  if (!walk.observing) return 0.0;
  const double detection = detection_log_likelihood(model_, states);
  if (detection == kMinusInfinity) return kMinusInfinity;
  return detection + first_year_log_likelihood(model_, states);
}

// The priors are not part of the result; walk_step adds them for the current and the proposed
// point.
double LatentChain::walk_target(const Walk& walk, bool carrying,
                                std::vector<double>& shares) const {
  const double dynamics = with_density(dynamics_log_likelihood(model_, states_),
                                       observed_log_likelihood(walk, states_));
  if (!carrying) return dynamics;
  shares = survival_shares(model_, states_, survivalConnectivity_);
  return with_density(dynamics, survival_uniforms_log_density(states_, shares));
}

// On entry `current` and `shares` must belong to the present parameters and states. Acceptance
// replaces them together with the values, the states and the model; rejection only has to put the
// model back, because proposed states are built in a separate copy.
bool LatentChain::walk_step(Walk& walk, bool warming, bool carrying, double& current,
                            std::vector<double>& shares) {
  const std::size_t d = walk.members.size();
  const std::vector<double> u = walk_point(walk);
  // The uniforms first, so that the stream's order does not depend on the proposal.
  std::vector<double> survivalUniforms;
  if (carrying) survivalUniforms = survival_uniforms(model_, states_, shares, stream_);
  std::vector<double> step(d), candidate(d);
  for (std::size_t j = 0; j < d; ++j) step[j] = standard_normal_draw(stream_);
  // logScale is the log of a factor on the covariance, so half of it applies to the step: a
  // logScale of ln 4 doubles the step length.
  const double spread = std::exp(0.5 * walk.logScale);
  for (std::size_t i = 0; i < d; ++i) {
    double move = 0.0;
    for (std::size_t j = 0; j <= i; ++j) move += walk.root[i * d + j] * step[j];
    candidate[i] = u[i] + spread * move;
  }
  double logPrior = 0.0, candidatePrior = 0.0;
  std::vector<double> proposed = values_;
  for (std::size_t j = 0; j < d; ++j) {
    const SampledParameter& s = problem_.sampled[walk.members[j]];
    // The prior is taken on the unconstrained scale, where the random walk is symmetric, so the
    // ratio needs no further correction for the proposal.
    logPrior += log_prior_in_unconstrained(s, u[j]);
    candidatePrior += log_prior_in_unconstrained(s, candidate[j]);
    proposed[walk.members[j]] = to_natural(s, candidate[j]);
  }
  const FitParameters before = model_.parameters();
  const FitParameters after = parameters_of(proposed);
  const bool sameKernel = after.m == before.m && after.b == before.b;
  model_.set_parameters(after);
  double next;
  std::optional<LatentStates> moved;
  std::vector<double> movedConnectivity, movedShares;
  // The uniforms stay fixed while the shares change with the parameters, and the survivals are
  // made again from both. Their density enters both targets, since the uniforms were drawn given
  // the old survivals and shares.
  if (carrying) {
    if (!sameKernel) movedConnectivity = survival_connectivity(model_, states_);
    movedShares =
        survival_shares(model_, states_, sameKernel ? survivalConnectivity_ : movedConnectivity);
    moved = rescaled_survivals(model_, states_, movedShares, survivalUniforms, sameKernel);
    next = with_density(dynamics_log_likelihood(model_, *moved),
                        survival_uniforms_log_density(*moved, movedShares));
  } else if (!sameKernel) {
    // With a new kernel the sums are stale even though the states stay, so they are rebuilt in a
    // copy; states_ keeps its own sums in case of rejection.
    moved = states_;
    moved->rebuild_sums(model_);
    next = dynamics_log_likelihood(model_, *moved);
  } else {
    next = with_density(dynamics_log_likelihood(model_, states_),
                        observed_log_likelihood(walk, states_));
  }
  if (std::isnan(next)) throw std::runtime_error("the complete-data likelihood is not a number");
  // An impossible proposal is never accepted. From an impossible current point, any possible one
  // is, because the ratio is set to 0 and the log of a uniform below 1 is negative.
  const double logRatio = next == kMinusInfinity      ? kMinusInfinity
                          : current == kMinusInfinity ? 0.0
                                                      : next + candidatePrior - current - logPrior;
  const bool accept = std::log(uniform_open(stream_)) < logRatio;
  if (accept) {
    values_ = std::move(proposed);
    current = next;
    if (moved) states_ = std::move(*moved);
    if (!movedConnectivity.empty()) survivalConnectivity_ = std::move(movedConnectivity);
    if (carrying) shares = std::move(movedShares);
  } else {
    model_.set_parameters(before);
  }
  // The adaptation gets the acceptance probability, capped at 1, instead of the yes or no outcome,
  // which makes it less noisy. An impossible proposal counts as 0.
  if (warming) adapt(walk, logRatio >= 0.0 ? 1.0 : std::exp(logRatio));
  return accept;
}

void LatentChain::adapt(Walk& walk, double acceptProbability) {
  // As the exact fit's sampler adapts: Robbins-Monro on the scale, then the running covariance
  // of the warm-up states (Welford), the scale's steps restarting when the proposal changes shape.
  const std::size_t d = walk.members.size();
  // Counted in proposals, not sweeps: 1000 warm-up sweeps of 10 proposals make 10000 steps.
  const std::size_t warmup = settings_.warmup * walk.perSweep;
  // With 3 members and 10000 steps the covariance takes over after 100 steps, with 12 members
  // after 120; a short warm-up switches at its half.
  const std::size_t covarianceFrom =
      std::min<std::size_t>(std::max<std::size_t>(100, 10 * d), warmup / 2);
  const double target = d == 1 ? 0.44 : 0.234, optimal = 2.38 * 2.38 / static_cast<double>(d);
  const std::size_t t = walk.steps++;
  const std::size_t sinceShape = t < covarianceFrom ? t : t - covarianceFrom;
  // Acceptance above the target widens the steps and acceptance below it narrows them, by amounts
  // that shrink as the count grows.
  walk.logScale +=
      (acceptProbability - target) / std::pow(static_cast<double>(sinceShape + 1), 0.6);
  // The scale learnt for the starting proposal means nothing for the covariance that replaces it
  // below, so it returns to 0 and the step count restarts with the next proposal.
  if (t + 1 == covarianceFrom) walk.logScale = 0.0;
  const std::vector<double> u = walk_point(walk);
  const double n = static_cast<double>(t + 1);
  std::vector<double> delta(d);
  for (std::size_t j = 0; j < d; ++j) {
    delta[j] = u[j] - walk.mean[j];
    walk.mean[j] += delta[j] / n;
  }
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j) walk.squares[i * d + j] += delta[i] * (u[j] - walk.mean[j]);
  // The second test keeps n - 1 above zero when the warm-up is so short that covarianceFrom is 0.
  // The small diagonal term keeps the matrix positive definite for the Cholesky factor even if a
  // coordinate has not moved yet.
  if (t + 1 >= covarianceFrom && t + 1 >= 2) {
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t j = 0; j < d; ++j)
        walk.proposal[i * d + j] =
            optimal * (walk.squares[i * d + j] / (n - 1.0) + (i == j ? 1e-6 : 0.0));
    walk.root = cholesky(walk.proposal, d);
  }
}

void LatentChain::move_parameters(bool warming) {
  draw_betas();
  // The parameters' moves keep the occupancy, and with it the survivals' connectivity.
  if (model_.sequential() && settings_.carriedStates)
    survivalConnectivity_ = survival_connectivity(model_, states_);
  if (!warming && !frozen_) {
    // At the end of the warm-up the scale goes into the covariance, which then no longer changes.
    for (Walk* walk : {&walk_, &carried_, &kernel_}) {
      // The proposals keep their size: walk_step scales the root by exp(logScale / 2), which is
      // the same as scaling the covariance by exp(logScale).
      for (double& v : walk->proposal) v *= std::exp(walk->logScale);
      walk->logScale = 0.0;
      walk->root = cholesky(walk->proposal, walk->members.size());
    }
    frozen_ = true;
  }
  // The acceptance reported: the walk's with the states held, or where it has nothing to move,
  // that of the first walk that has.
  Walk* reported = !walk_.members.empty()      ? &walk_
                   : !carried_.members.empty() ? &carried_
                                               : &kernel_;
  const auto run = [&](Walk& walk, bool carrying) {
    if (walk.members.empty()) return;
    // The current target is kept from one proposal to the next.
    std::vector<double> shares;
    // Computed at the start of each walk, because the walk before may have changed the parameters
    // and, when carrying, the survivals.
    double current = walk_target(walk, carrying, shares);
    for (std::size_t k = 0; k < walk.perSweep; ++k) {
      const bool accept = walk_step(walk, warming, carrying, current, shares);
      if (!warming && &walk == reported) {
        accepted_ += accept;
        ++proposed_;
      }
    }
  };
  run(walk_, false);
  run(carried_, true);
  // In the simultaneous order, or with carriedStates off, the kernel's block runs with the states
  // held and only rebuilds their sums.
  run(kernel_, model_.sequential() && settings_.carriedStates);
}

void LatentChain::sweep(bool warming) {
  move_states();
  move_parameters(warming);
}

LatentChainRun run_latent_chain(const LatentProblem& problem, const LatentSettings& settings,
                                std::size_t chainIndex, const SamplerProgress& progress) {
  LatentChain chain(problem, settings, chainIndex);
  LatentChainRun run;
  Chain& out = run.chain;
  out.index = chainIndex;
  const unsigned N = problem.data.patchCount, Y = problem.data.yearCount;
  if (settings.occupancy) run.occupied.assign(std::size_t{N} * Y, 0.0);
  const std::size_t total = settings.warmup + settings.samples;
  out.draws.reserve(settings.samples);
  for (std::size_t t = 0; t < total; ++t) {
    if (progress) progress(t);
    const bool warming = t < settings.warmup;
    chain.sweep(warming);
    // Warm-up sweeps leave no trace in the rows, the occupancy counts or the last states.
    if (warming) continue;
    const LatentStates& states = chain.states();
    std::vector<double> row = chain.values();
    for (unsigned year = 0; year < Y; ++year)
      row.push_back(static_cast<double>(states.occupied_count(year)));
    out.draws.push_back(std::move(row));
    out.logLikelihood.push_back(std::numeric_limits<double>::quiet_NaN());
    // Adds 0 or 1 a kept sweep, so the entries are counts; dividing by the number of kept sweeps
    // gives the occupancy probability.
    if (settings.occupancy)
      for (unsigned year = 0; year < Y; ++year)
        for (unsigned i = 0; i < N; ++i)
          run.occupied[std::size_t{year} * N + i] += states.z(year, i);
    if (settings.lastStates) {
      std::vector<unsigned char> last(N);
      for (unsigned i = 0; i < N; ++i) last[i] = states.z(Y - 1, i);
      run.lastStates.push_back(std::move(last));
    }
  }
  if (progress) progress(total);
  // The share of the kept sweeps' proposals accepted, as a count of the kept draws; every draw
  // where every free parameter has its Beta.
  out.accepted =
      chain.proposed() == 0
          ? out.draws.size()
          : static_cast<std::size_t>(std::llround(static_cast<double>(out.draws.size()) *
                                                  static_cast<double>(chain.accepted()) /
                                                  static_cast<double>(chain.proposed())));
  return run;
}

std::vector<LatentChainRun> run_latent_chains(const LatentProblem& problem,
                                              const LatentSettings& settings, std::size_t first,
                                              std::size_t last, const SamplerProgress& progress) {
  std::vector<LatentChainRun> chains;
  const std::size_t perChain = settings.warmup + settings.samples;
  // k is the chain's number in the whole run, not in this range, so a chain's random numbers do
  // not depend on how the chains are shared out. An empty range returns no chains.
  for (std::size_t k = first; k < last; ++k) {
    SamplerProgress each;
    if (progress) {
      // Progress runs on across the range: with 3000 sweeps a chain and first = 4, chain 5 reports
      // from 3000 on, where chain 4 ended.
      const std::size_t before = (k - first) * perChain;
      each = [&progress, before](std::size_t done) { progress(before + done); };
    }
    chains.push_back(run_latent_chain(problem, settings, k, each));
  }
  return chains;
}

}  // namespace velquorn

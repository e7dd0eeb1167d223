#include "forecast_replicate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "errors.hpp"
#include "memory.hpp"
#include "model_memory.hpp"
#include "model_rules.hpp"
#include "pressure_table.hpp"
#include "trapezoid.hpp"

namespace velquorn {

int forecast_year(const int* current, int* next, int N, const YearRules& rules) {
  if (N <= 0) return 0;
  const DoubleMatrix& W = *rules.W;
  const double* source = W[static_cast<std::size_t>(N)];
  // The connectivity of patch i from the occupancy `from` (the patches whose value is 1): the
  // source's share, then the other patches' weights times D, through the form.
  auto colonisation = [&](const int* from, int i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j)
      if (j != i) sum += (from[j] == 1 ? 1.0 : 0.0) * W[static_cast<std::size_t>(j)][i] * rules.D;
    rules.connectivity[i] = source[i] * rules.S + sum;
    return colonisation_probability_of(rules.connectivity, static_cast<unsigned>(i),
                                       rules.pressure);
  };

  if (rules.order == EventOrder::kSimultaneous) {
    // Both events from this year's occupancy, one draw a patch.
    for (int i = 0; i < N; ++i) rules.scratch[i] = colonisation(current, i);
    int occupied = 0;
    for (int i = 0; i < N; ++i) {
      const double C = rules.scratch[i];
      next[i] =
          current[i] == 1
              ? (uniform_draw() > simultaneous_loss(rules.extinction[i], C, rules.rescue) ? 1 : 0)
              : (C > uniform_draw() ? 1 : 0);
      occupied += next[i];
    }
    return occupied;
  }

  // The survivors are kept in `next` itself; a patch colonised this year is marked 2 until the
  // end, so that the pressures still see the survivors alone and no scratch vector is needed.
  for (int i = 0; i < N; ++i)
    next[i] = current[i] == 1 && uniform_draw() > rules.extinction[i] ? 1 : 0;
  for (int i = 0; i < N; ++i) {
    if (next[i] == 1) continue;
    if (colonisation(next, i) > uniform_draw()) next[i] = 2;
  }
  int occupied = 0;
  for (int i = 0; i < N; ++i)
    if (next[i] != 0) {
      next[i] = 1;
      ++occupied;
    }
  return occupied;
}

int simpij(const int* current, int* next, const DoubleMatrix& W, int N, double e, double c,
           double D, double S) {
  const std::vector<double> extinction(static_cast<std::size_t>(N > 0 ? N : 0),
                                       capped_extinction(e, D));
  std::vector<double> connectivity(extinction.size());
  YearRules rules;
  rules.extinction = extinction.data();
  rules.connectivity = connectivity.data();
  rules.W = &W;
  rules.pressure = colonisation_pressure(ModelTerms{}, c);
  rules.D = D;
  rules.S = S;
  return forecast_year(current, next, N, rules);
}

namespace {

// A trapezoid sum within this share of T is T, rounded: the written tables carry six significant
// digits or more, and the sum itself rounds within far less.
const double kSumTolerance = 1e-6;

}  // namespace

ParameterDraw::ParameterDraw(const DoubleMatrix& posterior, double step)
    : columns_(posterior.columns()), step_(step) {
  const std::size_t R = posterior.rows(), C = posterior.columns();
  specifiedSum_ =
      static_cast<double>((static_cast<std::int64_t>(R) - 1) * (static_cast<std::int64_t>(C) - 1));
  runningSum_.reserve(R * C);
  double sum = 0.0;
  for (std::size_t i = 0; i < R; ++i) {
    const double f = trapezoid_weight(i, R);
    for (std::size_t j = 0; j < C; ++j) {
      const double g = trapezoid_weight(j, C);
      // Negative weights would let the sum fall back, and the search below relies on it rising.
      VELQUORN_BUG_CHECK(posterior[i][j] >= 0.0);
      const double share = f * g * posterior[i][j];
      sum += share;
      if (share > 0.0) lastPositive_ = static_cast<long>(runningSum_.size());
      runningSum_.push_back(sum);
    }
  }
  tableSum_ = sum;
  total_ = std::fabs(tableSum_ - specifiedSum_) <= kSumTolerance * specifiedSum_ ? specifiedSum_
                                                                                 : tableSum_;
}

long ParameterDraw::cell_for(int X) const {
  const double target = X * total_ / 2147483647.0;
  auto found = std::upper_bound(runningSum_.begin(), runningSum_.end(), target);
  // Past the end only by rounding (or for X = 2147483647): the last cell the walk can stop at.
  if (found == runningSum_.end()) return lastPositive_;
  return static_cast<long>(found - runningSum_.begin());
}

void ParameterDraw::draw(double& e, double& c) const {
  long cell = cell_for(std::rand());
  if (cell < 0) return;
  e = static_cast<double>(static_cast<std::size_t>(cell) / columns_) * step_;
  c = static_cast<double>(static_cast<std::size_t>(cell) % columns_) * step_;
}

void draw_present_occupancy(const std::vector<double>& lastSurvey, double unknownPrior,
                            int* occupancy) {
  for (std::size_t k = 0; k < lastSurvey.size(); ++k) {
    const double threshold = lastSurvey[k] == -1 ? unknownPrior : lastSurvey[k];
    occupancy[k] = threshold >= uniform_draw() ? 1 : 0;
  }
}

ReplicateState start_replicates(const ForecastModel& model, int years) {
  ReplicateState state;
  state.current.assign(model.lastSurvey.size(), 0);
  state.next.assign(model.lastSurvey.size(), 0);
  state.tally.assign(static_cast<std::size_t>(years), 0);
  return state;
}

DoubleMatrix forecast_dispersal(const Landscape& landscape, double alpha, double sourceDistance,
                                const ModelTerms& terms) {
  const unsigned N = landscape.patch_count();
  const bool weighted = terms.has_areas() && terms.emigrationExponent != 0.0;
  // The weighted copy is made beside the matrix itself.
  if (weighted)
    require_memory(2.0 * dispersal_matrix_bytes(N, true),
                   "the dispersal matrix of " + std::to_string(N) +
                       " patches and its copy weighted by the areas");
  else
    require_dispersal_memory(N, true);
  DoubleMatrix W = landscape.dispersal_matrix(alpha, true);
  landscape.write_source_row(W, alpha, sourceDistance);
  if (weighted) W = emigration_weighted(W, terms, N);
  return W;
}

std::size_t draw_for(int X, std::size_t count) {
  const auto k = static_cast<std::size_t>(X / (static_cast<double>(RAND_MAX) + 1.0) *
                                          static_cast<double>(count));
  return k < count ? k : count - 1;
}

namespace {

// Takes the fit's draw that the stream chooses: the one place where a draw becomes the
// replicate's parameters (and, with the draws' states, its start). Returns the dispersal matrix
// of its m.
const DoubleMatrix& take_fit_draw(const ForecastModel& model, ReplicateState& state) {
  const FitDraws& fit = *model.fitDraws;
  const std::size_t chosen = draw_for(std::rand(), fit.draws.size());
  const PosteriorDraw& d = fit.draws[chosen];
  if (!fit.states.empty()) state.current = fit.states[chosen];
  state.e = d.e;
  state.c = d.c;
  state.terms = with_draw_terms(model.terms, d);
  if (!state.m || *state.m != d.m || !state.b || *state.b != state.terms.emigrationExponent) {
    state.W = forecast_dispersal(fit.landscape, kernel_rate(d.m), fit.sourceDistance, state.terms);
    state.m = d.m;
    state.b = state.terms.emigrationExponent;
  }
  const std::vector<double>& coefficients =
      state.terms.covariates.of(CovariateTarget::kExtinction).coefficients;
  if (has_extinction_factors(state.terms) &&
      (!state.x || *state.x != state.terms.extinctionExponent ||
       state.extinctionCoefficients != coefficients)) {
    state.areaFactors =
        extinction_area_factors(state.terms, static_cast<unsigned>(model.lastSurvey.size()));
    state.x = state.terms.extinctionExponent;
    state.extinctionCoefficients = coefficients;
  }
  return state.W;
}

// The rules of the replicate's years from its (e, c) and the model's terms.
YearRules replicate_rules(const ForecastModel& model, ReplicateState& state,
                          const DoubleMatrix& W) {
  const std::size_t N = model.lastSurvey.size();
  // A draw of the fit carries its own terms.
  const ModelTerms& terms = model.fitDraws ? state.terms : model.terms;
  const std::vector<double>& areaFactors = model.fitDraws ? state.areaFactors : model.areaFactors;
  state.extinction.resize(N);
  for (std::size_t i = 0; i < N; ++i)
    state.extinction[i] = areaFactors.empty() ? capped_extinction(state.e, model.D)
                                              : patch_extinction(state.e, areaFactors[i], model.D);
  state.scratch.resize(N);
  state.connectivity.resize(N);
  YearRules rules;
  rules.connectivity = state.connectivity.data();
  rules.extinction = state.extinction.data();
  rules.W = &W;
  rules.pressure = colonisation_pressure(terms, state.c);
  rules.D = model.D;
  rules.S = model.S;
  rules.order = terms.order;
  rules.rescue = terms.rescue;
  rules.scratch = state.scratch.data();
  return rules;
}

}  // namespace

void run_replicate(const ForecastModel& model, ReplicateState& state, unsigned streamSeed,
                   std::FILE* echo) {
  std::srand(streamSeed);
  const DoubleMatrix* W = &model.W;
  if (model.fitDraws)
    W = &take_fit_draw(model, state);
  else
    model.parameters->draw(state.e, state.c);
  if (echo != nullptr)
    std::fprintf(echo,
                 model.terms.form == ColonisationForm::kSigmoid ? "e=%lf,y=%lf\n" : "e=%lf,c=%lf\n",
                 state.e, state.c);
  if (!model.fitDraws || model.fitDraws->states.empty())
    draw_present_occupancy(model.lastSurvey, model.unknownPrior, state.current.data());
  const int N = static_cast<int>(model.lastSurvey.size());
  const YearRules rules = replicate_rules(model, state, *W);
  for (int& extinct : state.tally) {
    if (forecast_year(state.current.data(), state.next.data(), N, rules) == 0) ++extinct;
    state.current.swap(state.next);
  }
}

void run_replicate_block(const ForecastModel& model, ReplicateState& state, unsigned runSeed,
                         unsigned firstReplicate, unsigned endReplicate, std::FILE* echo) {
  for (unsigned replicate = firstReplicate; replicate < endReplicate; ++replicate)
    run_replicate(model, state, replicate_seed(runSeed, replicate), echo);
}

namespace {

// A bijection of [0, 2^31): odd multipliers and right shifts within 31 bits are each invertible.
std::uint32_t scramble31(std::uint32_t x) {
  const std::uint32_t mask = 0x7fffffffu;
  x &= mask;
  x ^= x >> 16;
  x = (x * 0x45d9f3bu) & mask;
  x ^= x >> 13;
  x = (x * 0x2c1b3c6du) & mask;
  x ^= x >> 16;
  return x;
}

// The finaliser of splitmix64: every input bit reaches every output bit.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

unsigned replicate_seed(unsigned runSeed, unsigned replicate) {
  // Replicate numbers below 2^31 give distinct offsets, the bijection keeps them apart, and the
  // + 1 keeps clear of 0.
  const std::uint32_t base = scramble31(runSeed ^ (runSeed >> 31) * 0x5bd1e995u);
  return scramble31(base + replicate) + 1u;
}

unsigned clock_seed(long long seconds, long nanoseconds, long processId) {
  std::uint64_t h = mix64(static_cast<std::uint64_t>(seconds));
  h = mix64(h ^ static_cast<std::uint64_t>(nanoseconds));
  h = mix64(h ^ static_cast<std::uint64_t>(processId));
  return static_cast<unsigned>(h >> 32);
}

unsigned clock_seed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return clock_seed(static_cast<long long>(now.tv_sec), now.tv_nsec, static_cast<long>(getpid()));
}

}  // namespace velquorn

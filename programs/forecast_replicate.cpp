#include "forecast_replicate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "errors.hpp"

namespace velquorn {

int simpij(const int* current, int* next, const DoubleMatrix& W, int N, double e, double c,
           double D, double S) {
  double pe = e / D;
  if (pe > 1) pe = 1;
  if (N <= 0) return 0;

  // The survivors are kept in `next` itself; a patch colonised this year is marked 2 until the
  // end, so that the pressures still see the survivors alone and no scratch vector is needed.
  for (int i = 0; i < N; ++i) next[i] = current[i] == 1 && uniform_draw() > pe ? 1 : 0;
  const double* source = W[static_cast<std::size_t>(N)];
  for (int i = 0; i < N; ++i) {
    if (next[i] == 1) continue;
    double sum = 0.0;
    for (int j = 0; j < N; ++j)
      if (j != i) sum += (next[j] == 1 ? 1.0 : 0.0) * W[static_cast<std::size_t>(j)][i] * D;
    double pressure = (source[i] * S + sum) * c;
    if (pressure > 1) pressure = 1;
    if (pressure > uniform_draw()) next[i] = 2;
  }
  int occupied = 0;
  for (int i = 0; i < N; ++i)
    if (next[i] != 0) {
      next[i] = 1;
      ++occupied;
    }
  return occupied;
}

ParameterDraw::ParameterDraw(const DoubleMatrix& posterior, double step)
    : columns_(posterior.columns()), step_(step) {
  const std::size_t R = posterior.rows(), C = posterior.columns();
  total_ = static_cast<double>((static_cast<std::int64_t>(R) - 1) * (static_cast<std::int64_t>(C) - 1));
  runningSum_.reserve(R * C);
  double sum = 0.0;
  for (std::size_t i = 0; i < R; ++i) {
    const double f = i == 0 || i == R - 1 ? 0.5 : 1.0;
    for (std::size_t j = 0; j < C; ++j) {
      const double g = j == 0 || j == C - 1 ? 0.5 : 1.0;
      // Negative weights would let the sum fall back, and the search below relies on it rising.
      VELQUORN_BUG_CHECK(posterior[i][j] >= 0.0);
      sum += f * g * posterior[i][j];
      runningSum_.push_back(sum);
    }
  }
}

long ParameterDraw::cell_for(int X) const {
  const double target = X * total_ / 2147483647.0;
  auto found = std::upper_bound(runningSum_.begin(), runningSum_.end(), target);
  return found == runningSum_.end() ? -1 : static_cast<long>(found - runningSum_.begin());
}

void ParameterDraw::draw(double& e, double& c) const {
  long cell = cell_for(std::rand());
  if (cell < 0) return;
  e = static_cast<double>(static_cast<std::size_t>(cell) / columns_) * step_;
  c = static_cast<double>(static_cast<std::size_t>(cell) % columns_) * step_;
}

void draw_present_occupancy(const std::vector<double>& lastSurvey, int* occupancy) {
  for (std::size_t k = 0; k < lastSurvey.size(); ++k)
    occupancy[k] = lastSurvey[k] >= uniform_draw() ? 1 : 0;
}

ReplicateState start_replicates(const ForecastModel& model, int years) {
  ReplicateState state;
  state.current.assign(model.lastSurvey.size(), 0);
  state.next.assign(model.lastSurvey.size(), 0);
  state.tally.assign(static_cast<std::size_t>(years), 0);
  return state;
}

void run_replicate(const ForecastModel& model, ReplicateState& state, std::FILE* echo) {
  model.parameters.draw(state.e, state.c);
  if (echo != nullptr) std::fprintf(echo, "e=%lf,c=%lf\n", state.e, state.c);
  draw_present_occupancy(model.lastSurvey, state.current.data());
  const int N = static_cast<int>(model.lastSurvey.size());
  for (int& extinct : state.tally) {
    if (simpij(state.current.data(), state.next.data(), model.W, N, state.e, state.c, model.D,
               model.S) == 0)
      ++extinct;
    state.current.swap(state.next);
  }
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

}  // namespace

unsigned rank_seed(unsigned runSeed, int rank) {
  // Distinct ranks give distinct offsets below 2^31, the bijection keeps them apart, and the + 1
  // keeps clear of 0.
  const std::uint32_t base = scramble31(runSeed ^ (runSeed >> 31) * 0x5bd1e995u);
  return scramble31(base + static_cast<std::uint32_t>(rank)) + 1u;
}

}  // namespace velquorn

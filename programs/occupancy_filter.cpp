#include "occupancy_filter.hpp"

#include <cblas.h>

#include <cmath>
#include <limits>
#include <vector>

#include "hmm_factors.hpp"

namespace velquorn {

OccupancyTables forward_occupancy_sums(const SurveyData& data, const StateSpace& space,
                                       const DoubleMatrix& D, double e, double c, double f) {
  const std::size_t S = space.stateCount;
  std::vector<double> T;
  if (data.yearCount > 1) {
    T.resize(S * S);
    std::vector<double> extinction(S * S), colonisation(S * S);
    build_transition_matrix(T.data(), extinction.data(), colonisation.data(), space.states, D, e,
                            c);
  }
  return forward_occupancy_sums(data, space, T.data(), f);
}

OccupancyTables forward_occupancy_sums(const SurveyData& data, const StateSpace& space,
                                       const double* T, double f) {
  const std::size_t S = space.stateCount;
  const unsigned N = data.patchCount;
  OccupancyTables tables;
  tables.occupiedCounts = DoubleMatrix(data.yearCount, N + 1, 0.0);
  tables.patchOccupancy = DoubleMatrix(data.yearCount, N, 0.0);

  std::vector<unsigned> occupied(S, 0);
  for (std::size_t s = 0; s < S; ++s)
    for (unsigned l = 0; l < N; ++l) occupied[s] += space.states[s][l] != 0 ? 1 : 0;

  // F is the forward vector divided by its largest entry, G the weights carried into a year.
  std::vector<double> F(S, 0.0), G(S, 0.0), logWeight(S, 0.0);
  const int n = static_cast<int>(S);
  for (unsigned t = 0; t < data.yearCount; ++t) {
    if (t == 0) {
      for (std::size_t s = 0; s < S; ++s) G[s] = static_cast<double>(space.firstYearWeight[s]);
    } else {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, n, n, 1.0, F.data(), n, T, n, 0.0,
                  G.data(), n);
    }

    // Weights times the year's detection factors, in logarithms: a factor far below the others
    // must not underflow to 0 when the states it favours cannot be reached. A negative weight
    // (parameters outside [0, 1]) gives NaN, and the year's values with it.
    double largest = -std::numeric_limits<double>::infinity();
    bool undefined = false;
    for (std::size_t s = 0; s < S; ++s) {
      logWeight[s] = std::log(G[s]) + log_ylik(data.detections, data.surveys, static_cast<int>(t),
                                               N, space.states[s], f);
      if (std::isnan(logWeight[s]))
        undefined = true;
      else if (logWeight[s] > largest)
        largest = logWeight[s];
    }
    if (largest == -std::numeric_limits<double>::infinity() && !undefined) {
      // Every state has weight 0 from here on; the normalisation makes these years NaN.
      F.assign(S, 0.0);
      if (tables.firstUnexplainedYear < 0) tables.firstUnexplainedYear = static_cast<int>(t);
    } else {
      for (std::size_t s = 0; s < S; ++s) F[s] = std::exp(logWeight[s] - largest);
    }

    double* counts = tables.occupiedCounts[t];
    double* patches = tables.patchOccupancy[t];
    for (std::size_t s = 0; s < S; ++s) {
      counts[occupied[s]] += F[s];
      for (unsigned l = 0; l < N; ++l)
        if (space.states[s][l] != 0) patches[l] += F[s];
    }
  }
  return tables;
}

void normalise_occupancy_tables(OccupancyTables& tables) {
  DoubleMatrix& counts = tables.occupiedCounts;
  DoubleMatrix& patches = tables.patchOccupancy;
  for (std::size_t t = 0; t < counts.rows(); ++t) {
    // Every state adds to exactly one count column, so this is the year's total weight.
    double total = 0.0;
    for (std::size_t k = 0; k < counts.columns(); ++k) total += counts[t][k];
    for (std::size_t k = 0; k < counts.columns(); ++k) counts[t][k] /= total;
    for (std::size_t l = 0; l < patches.columns(); ++l) patches[t][l] /= total;
  }
}

int first_nan_year(const OccupancyTables& tables) {
  auto has_nan = [](const double* row, std::size_t columns) {
    for (std::size_t k = 0; k < columns; ++k)
      if (std::isnan(row[k])) return true;
    return false;
  };
  const DoubleMatrix& counts = tables.occupiedCounts;
  const DoubleMatrix& patches = tables.patchOccupancy;
  for (std::size_t t = 0; t < counts.rows(); ++t)
    if (has_nan(counts[t], counts.columns()) || has_nan(patches[t], patches.columns()))
      return static_cast<int>(t);
  return -1;
}

}  // namespace velquorn

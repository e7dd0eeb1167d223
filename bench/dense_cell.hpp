// One grid cell of VELQUORN_MPI by the dense method as the estimator was first specified, for
// the benchmarks that compare the structured recursions with it: the one-year matrix T = E C (one
// S x S x S product), then per later year the S x S observation matrix O, G = 10^5 T O (an
// S x S x S product) and F = 10^5 F G.
#pragma once

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_data.hpp"
#include "dispersal.hpp"
#include "hmm_factors.hpp"
#include "reference/dense_factors.hpp"
#include "state_space.hpp"

namespace velquorn::bench {

// The synthetic data of Y years, the default landscape (-m 400, -d 100) and the first-year
// weights under the prior -p 0.5.
struct CellInputs {
  explicit CellInputs(unsigned n, unsigned years = 10)
      : data(synthetic_data(n, years)),
        D(build_dispersal_matrix(n, 0.0025, 100.0)),
        weights(first_year_weights_by_id(data, 0.5f, FirstYearPrior::kUnsurveyedPatches)) {}
  SurveyData data;
  DoubleMatrix D;
  std::vector<float> weights;
};

// ln L at (e, c) without the table's fixed offset.
struct DenseCell {
  explicit DenseCell(const CellInputs& in, double e = 0.3, double detection = 0.5)
      : space(build_state_space(in.data, 0.5f, FirstYearPrior::kUnsurveyedPatches)),
        S(space.stateCount),
        T(S * S),
        E(S * S),
        C(S * S),
        O(S * S),
        G(S * S),
        F(S),
        next(S),
        e_(e),
        f_(detection) {}

  double operator()(const CellInputs& in, double c) {
    const int n = static_cast<int>(S);
    build_transition_matrix(T.data(), E.data(), C.data(), space.states, in.D, e_, c);
    const unsigned N = in.data.patchCount;
    const unsigned years = in.data.yearCount;
    for (std::size_t s = 0; s < S; ++s)
      F[s] = ylik(in.data.detections, in.data.surveys, 0, N, space.states[s], f_) * 100000.0 *
             static_cast<double>(space.firstYearWeight[s]);
    for (unsigned t = 1; t < years; ++t) {
      std::fill(O.begin(), O.end(), 0.0);
      for (std::size_t s = 0; s < S; ++s)
        O[s * S + s] =
            ylik(in.data.detections, in.data.surveys, static_cast<int>(t), N, space.states[s], f_) *
            100000.0;
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 100000.0, T.data(), n,
                  O.data(), n, 0.0, G.data(), n);
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, n, n, 100000.0, F.data(), n,
                  G.data(), n, 0.0, next.data(), n);
      F.swap(next);
    }
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) sum += std::exp(std::log(F[s]) + 11.512925464970229);
    return std::log(sum) - (15.0 * years - 5.0) * std::log(10.0);
  }

  StateSpace space;
  std::size_t S;
  std::vector<double> T, E, C, O, G, F, next;
  double e_, f_;
};

}  // namespace velquorn::bench

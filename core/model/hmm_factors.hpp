// The hidden-Markov factors of the grid estimators and the imputation: the detection factor
// ylik and the colonisation vector of a state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

// Probability of year t's detection counts given an occupancy state, without the binomial
// coefficients; p is the detection probability of one survey.
double ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
            const int* state, double p);
// Its natural logarithm, computed without the final exp (so it cannot underflow); ylik is its exp.
double log_ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
                const int* state, double p);
// Both with each patch's own detection probability p[k] (detection covariates).
double ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
            const int* state, const double* p);
double log_ylik(const IntMatrix& detections, const IntMatrix& surveys, int t, unsigned n,
                const int* state, const double* p);

// Year t's detection factor patch by patch: the logarithm is the sum, over the occupied patches,
// of `occupied`, unless a patch rules the state out (an occupied patch where occupiedPossible is
// 0, an empty one where emptyPossible is 0). The empty patches add nothing.
struct YearPatchTerms {
  std::vector<double> occupied;
  std::vector<unsigned char> occupiedPossible;
  std::vector<unsigned char> emptyPossible;
};
YearPatchTerms year_patch_terms(const IntMatrix& detections, const IntMatrix& surveys, int t,
                                unsigned n, double p);
YearPatchTerms year_patch_terms(const IntMatrix& detections, const IntMatrix& surveys, int t,
                                unsigned n, const double* p);
// log_ylik of the state with this id (patch 0 the most significant bit), the same number.
double log_ylik_of_state(const YearPatchTerms& terms, std::uint64_t id);

// g[a] = min(1, c x sum over b != a of state[b] D[b][a]): colonisation probability of each patch.
void colonisation_vector(const int* state, const DoubleMatrix& D, unsigned n, double c, double* g);

}  // namespace velquorn

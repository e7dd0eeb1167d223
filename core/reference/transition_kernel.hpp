// The dense reference of the scenario programs, against which their vector recursions are
// checked: the extinction and colonisation step probabilities between two occupancy vectors
// (pije, pijc, pijcsource), the one-year factor matrices over a state list, integer matrix
// powers (matpow), and the weighted total of a multi-year matrix.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "matrix.hpp"

namespace velquorn {

// Extinction step from `from` to `to`: e'^X (1 - e')^S with X patches gone extinct and S kept,
// e' = min(e, 1); 0 when a patch would have to be colonised. 1 for N <= 0.
double pije(const int* from, const int* to, int N, double e);
// Die-off form: e' = min(e / r, 1).
double pije(const int* from, const int* to, int N, double e, double r);

// Colonisation step from `from` to `to`, driven by the patches occupied in `from` through the
// dispersal matrix D (rows 0 .. N-1, [source][target]): per empty patch g_i or 1 - g_i with
// g_i = min(c x sum over j != i of from_j D[j][i], 1); 0 when a patch would have to empty.
double pijc(const int* from, const int* to, const DoubleMatrix& D, int N, double c);
// Die-off form: the pressure is (sum x c) x r before the cap.
double pijc(const int* from, const int* to, const DoubleMatrix& D, int N, double c, double r);
// With an outside source of strength s whose weights are row N of D: the pressure is
// (s D[N][i] + sum) x c before the cap.
double pijcsource(const int* from, const int* to, const DoubleMatrix& D, int N, double c, double s);

// z = x^k for an n x n row-major matrix, by repeated squaring with cblas_dgemm. x is left as
// x^(2^q), q = floor(log2(k - 1)) squarings: unchanged for k <= 2. k = 0 gives the identity
// without reading x; k < 0 throws (require_non_negative_power) before writing either matrix.
// x and z must not overlap.
void matpow(double* x, int n, int k, double* z);

// matpow for matrices whose powers leave the double range: z x 2^exponent = x^k, x given as it
// is (exponent 0). Whenever a power's largest magnitude leaves [2^-256, 2^256] it is brought back
// by an exact power of 2, so z equals matpow's result (and exponent is 0) wherever matpow's
// intermediate powers stay within those bounds. x is left scaled.
void scaled_matpow(double* x, int n, int k, double* z, long& exponent);

// result = alpha x left . right for n x n row-major matrices (one cblas_dgemm call).
void multiply_square(const double* left, const double* right, double* result, int n,
                     double alpha = 1.0);

// result = (E . C)^years: the one-year matrix of the filled factor matrices E and C, put in P
// (which matpow consumes), raised to the number of years of the regime.
void multi_year_matrix(const double* E, const double* C, double* P, int n, int years,
                       double* result);

// The one-year factor matrices over a state list (n x N, one vector per row): entry [x][y] of
// the extinction matrix is pije(list x, list y, ...), of the colonisation matrix pijc or
// pijcsource(list x, list y, ...). Same values as the per-pair definitions, computed faster: the
// pressures of a from-vector are taken once for its whole row. The n x n outputs are overwritten.
void fill_extinction_matrix(double* E, const IntMatrix& list, double e, double r = 1.0);
void fill_colonisation_matrix(double* C, const IntMatrix& list, const DoubleMatrix& D, double c,
                              double r = 1.0);
void fill_source_colonisation_matrix(double* C, const IntMatrix& list, const DoubleMatrix& D,
                                     double c, double s);

// All 2^N occupancy vectors in state-id order: row x has patch j occupied when bit N-1-j of x is
// set.
IntMatrix all_occupancy_vectors(unsigned patchCount);

// Sum over x (outer) and y (inner) of M[x][y] w[y], M n x n row-major, in one accumulator.
double weighted_total(const double* M, const std::vector<float>& w);

// Refuses, before anything is allocated, `matrices` dense n x n matrices of doubles over a state
// list that cannot be held or whose size overflows the BLAS int dimensions. `file` and `what`
// say where n comes from.
void require_list_matrices(const std::string& file, const std::string& what, std::size_t n,
                           unsigned matrices);

}  // namespace velquorn

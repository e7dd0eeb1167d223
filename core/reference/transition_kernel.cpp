/*
 * Gives the step probabilities between two occupancy vectors, fills whole matrices with them and
 * raises the one-year matrix to a power. The pairwise functions and the matrix fills share the
 * same step templates and differ in where the numbers come from: computed on demand for a pair,
 * looked up in a table or row buffer for a matrix. A multi-year result takes the filled extinction
 * and colonisation matrices, multiplies them in that order and passes the product to the repeated
 * squaring, which uses it up as its workspace.
 */
#include "transition_kernel.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "errors.hpp"
#include "memory.hpp"
#include "scenario_operators.hpp"

namespace velquorn {

namespace {

// e' = min(e / r, 1), written here again so that the reference shares no arithmetic with the
// operators it checks.
double kernel_extinction(double e, double r) {
  // With e = 0.4, r = 0.5 gives 0.8, while r = 0.25 gives 1.6 and is capped at 1.
  double scaled = e / r;
  return scaled <= 1.0 ? scaled : 1.0;
}

// The extinction step with e' already capped; `survival` maps (gone, kept) to its probability.
template <class Survival>
double extinction_step(const int* a, const int* b, int N, Survival survival) {
  // No patches means an empty product, hence 1.
  if (N <= 0) return 1.0;
  int gone = 0, kept = 0;
  for (int i = 0; i < N; ++i) {
    if (a[i] == 0 && b[i] == 1) return 0.0;
    if (a[i] == 1 && b[i] == 0) ++gone;
    if (a[i] == 1 && b[i] == 1) ++kept;
  }
  return survival(gone, kept);
}

// std::pow(0, 0) is 1, so e' = 0 with nothing gone, or e' = 1 with nothing kept, gives the other
// power unchanged.
double survival_probability(double ep, int gone, int kept) {
  return std::pow(ep, static_cast<double>(gone)) * std::pow(1.0 - ep, static_cast<double>(kept));
}

// Sum over the other patches j of from_j D[j][i], in ascending j.
double neighbour_sum(const int* a, const DoubleMatrix& D, int N, int i) {
  double sum = 0.0;
  for (int j = 0; j < N; ++j)
    if (j != i) sum += a[j] * D[j][i];
  return sum;
}

// The colonisation step; `pressure(i)` is the pressure on patch i before the cap. The check for
// an emptied patch comes before its pressure is asked for.
template <class Pressure>
double colonisation_step(const int* a, const int* b, int N, Pressure pressure) {
  // The cap is applied to a local copy, so the caller can hand in the same uncapped pressures for
  // many target vectors.
  if (N <= 0) return 1.0;
  double product = 1.0;
  for (int i = 0; i < N; ++i) {
    if (a[i] == 1 && b[i] == 0) return 0.0;
    double g = pressure(i);
    if (g > 1.0) g = 1.0;
    // Exactly one term is nonzero for 0/1 entries: 1 for a patch already occupied, 1 - g for one
    // that stays empty, g for one newly colonised. From {1, 0, 0} to {1, 1, 0} with g = 0.3 and
    // 0.2 on the last two, the product is 1 x 0.3 x 0.8 = 0.24.
    product *= a[i] + (1 - b[i]) * (1 - a[i]) * (1.0 - g) + b[i] * (1 - a[i]) * g;
  }
  return product;
}

// Fills C[x][y] row by row, taking the pressures of each from-vector once.
template <class RowPressure>
void fill_colonisation(double* C, const IntMatrix& list, RowPressure row_pressure) {
  const std::size_t n = list.rows();
  const int N = static_cast<int>(list.columns());
  std::vector<double> pressure(list.columns());
  for (std::size_t x = 0; x < n; ++x) {
    const int* a = list[x];
    // The pressure depends on the from-vector alone, so it is computed before the loop over y and
    // reused for the whole row.
    for (int i = 0; i < N; ++i) pressure[i] = row_pressure(a, i);
    double* row = C + x * n;
    for (std::size_t y = 0; y < n; ++y)
      row[y] = colonisation_step(a, list[y], N, [&](int i) { return pressure[i]; });
  }
}

}  // namespace

double pije(const int* from, const int* to, int N, double e, double r) {
  const double ep = kernel_extinction(e, r);
  return extinction_step(from, to, N,
                         [&](int gone, int kept) { return survival_probability(ep, gone, kept); });
}

double pije(const int* from, const int* to, int N, double e) { return pije(from, to, N, e, 1.0); }

double pijc(const int* from, const int* to, const DoubleMatrix& D, int N, double c, double r) {
  // The multiplication order (sum x c) x r is the same as in fill_colonisation_matrix; regrouping
  // it in one place could make the last bits differ.
  return colonisation_step(from, to, N,
                           [&](int i) { return (neighbour_sum(from, D, N, i) * c) * r; });
}

double pijc(const int* from, const int* to, const DoubleMatrix& D, int N, double c) {
  return pijc(from, to, D, N, c, 1.0);
}

double pijcsource(const int* from, const int* to, const DoubleMatrix& D, int N, double c,
                  double s) {
  return colonisation_step(from, to, N, [&](int i) {
    double sum = neighbour_sum(from, D, N, i);
    // Row N, one past the patches, holds the outside source's weights, so D needs at least N + 1
    // rows here.
    return (s * D[N][i] + sum) * c;
  });
}

void multiply_square(const double* left, const double* right, double* result, int n, double alpha) {
  // The final factor 0.0 makes cblas_dgemm overwrite `result`, which must not overlap either
  // input.
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, alpha, left, n, right, n, 0.0,
              result, n);
}

namespace {

// The repeated squaring of matpow. `accumulated` runs after each new z, `squared` after each new
// x: the scaled power keeps its binary exponents there.
template <class Accumulated, class Squared>
void power_by_squaring(double* x, int n, int k, double* z, Accumulated accumulated,
                       Squared squared) {
  require_non_negative_power(k);
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  if (k == 0) {
    std::fill(z, z + size, 0.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) z[i * n + i] = 1.0;
    return;
  }
  std::vector<double> W(size);
  std::copy(x, x + size, z);
  // z starts as x^1 and m counts the powers still to multiply in. For k = 6, m = 5 makes z = x^2
  // and x = x^2, m = 2 makes x = x^4, and m = 1 makes z = x^4 x^2 = x^6.
  for (int m = k - 1; m > 0; m /= 2) {
    if (m % 2 == 1) {
      // The product goes through W because z is also an input; the squaring below does the same
      // for x.
      multiply_square(x, z, W.data(), n);
      std::copy(W.begin(), W.end(), z);
      accumulated();
    }
    // No bit of m is left after this one, so another squaring would be wasted and would change the
    // power left in x.
    if (m == 1) break;
    multiply_square(x, x, W.data(), n);
    std::copy(W.begin(), W.end(), x);
    squared();
  }
}

}  // namespace

void matpow(double* x, int n, int k, double* z) {
  power_by_squaring(
      x, n, k, z, [] {}, [] {});
}

void scaled_matpow(double* x, int n, int k, double* z, long& exponent) {
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  long xExponent = 0;
  // Skipped for k = 0, where the identity is written without reading x.
  if (k > 0) keep_in_range(x, size, xExponent);
  // z begins as a copy of the already scaled x and therefore carries the same exponent.
  long zExponent = xExponent;
  power_by_squaring(
      x, n, k, z,
      [&] {
        // Multiplying two scaled matrices adds their exponents, and squaring one doubles its own.
        // This must come before keep_in_range, which then adjusts the exponent for the new
        // magnitude.
        zExponent += xExponent;
        keep_in_range(z, size, zExponent);
      },
      [&] {
        xExponent *= 2;
        keep_in_range(x, size, xExponent);
      });
  exponent = k == 0 ? 0 : zExponent;
}

void multi_year_matrix(const double* E, const double* C, double* P, int n, int years,
                       double* result) {
  // P is overwritten here and again by matpow, so afterwards it need not hold the one-year matrix.
  multiply_square(E, C, P, n);
  matpow(P, n, years, result);
}

void fill_extinction_matrix(double* E, const IntMatrix& list, double e, double r) {
  const std::size_t n = list.rows();
  const int N = static_cast<int>(list.columns());
  const double ep = kernel_extinction(e, r);
  // Every probability is one of (N + 1)^2 products of powers: take each once.
  const std::size_t counts = list.columns() + 1;
  // With N = 2 there are 9 entries, and one patch gone with one kept is found at 1 x 3 + 1 = 4.
  std::vector<double> survival(counts * counts);
  for (int gone = 0; gone <= N; ++gone)
    for (int kept = 0; kept <= N; ++kept)
      survival[gone * counts + kept] = survival_probability(ep, gone, kept);
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t y = 0; y < n; ++y)
      E[x * n + y] = extinction_step(
          list[x], list[y], N, [&](int gone, int kept) { return survival[gone * counts + kept]; });
}

void fill_colonisation_matrix(double* C, const IntMatrix& list, const DoubleMatrix& D, double c,
                              double r) {
  const int N = static_cast<int>(list.columns());
  VELQUORN_BUG_CHECK(N == 0 || D.rows() >= list.columns());
  fill_colonisation(C, list,
                    [&](const int* a, int i) { return (neighbour_sum(a, D, N, i) * c) * r; });
}

void fill_source_colonisation_matrix(double* C, const IntMatrix& list, const DoubleMatrix& D,
                                     double c, double s) {
  const int N = static_cast<int>(list.columns());
  // Strictly more rows than patches, because row N is read for the source.
  VELQUORN_BUG_CHECK(D.rows() > list.columns());
  fill_colonisation(C, list, [&](const int* a, int i) {
    double sum = neighbour_sum(a, D, N, i);
    return (s * D[N][i] + sum) * c;
  });
}

IntMatrix all_occupancy_vectors(unsigned patchCount) {
  VELQUORN_BUG_CHECK(patchCount < 31);
  const std::size_t n = std::size_t{1} << patchCount;
  IntMatrix list(n, patchCount, 0);
  // Patch 0 is the most significant bit: with 3 patches, x = 5 gives {1, 0, 1}.
  for (std::size_t x = 0; x < n; ++x)
    for (unsigned j = 0; j < patchCount; ++j)
      list[x][j] = static_cast<int>((x >> (patchCount - 1 - j)) & 1u);
  return list;
}

double weighted_total(const double* M, const std::vector<float>& w) {
  const std::size_t n = w.size();
  double total = 0.0;
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t y = 0; y < n; ++y) total += M[x * n + y] * static_cast<double>(w[y]);
  return total;
}

void require_list_matrices(const std::string& file, const std::string& what, std::size_t n,
                           unsigned matrices) {
  // n x n must stay within the BLAS int dimensions and the workspace size arithmetic.
  const std::size_t kMaxStates = 46340;
  // 46340 squared is 2147395600, just below 2^31, while 46341 squared is above it.
  if (n > kMaxStates)
    throw_input_error(file, 0,
                      what + ": " + std::to_string(n) +
                          " states are more than the exact computation can hold (at most " +
                          std::to_string(kMaxStates) + ")");
  const double states = static_cast<double>(n);
  require_memory(matrices * states * states * sizeof(double),
                 file + ": " + what + ": the " + std::to_string(matrices) +
                     " transition matrices over " + std::to_string(n) + " states");
}

}  // namespace velquorn

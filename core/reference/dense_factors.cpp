/*
 * Computes the two factors of the yearly transition, extinction first and colonisation after it,
 * and multiplies them into T. Both factors meet in a middle state X, the patches that survive:
 * extinction is indexed [start][X] and colonisation [X][end], so an entry can be nonzero only when
 * the other state has X's patches occupied too. compPePc works straight from the 0/1 vectors for
 * one X, while fill_transition_factors covers the list with bit masks and tables. Neither the fill
 * nor the product checks S, so the size check belongs before the allocation of their matrices.
 */
#include "dense_factors.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "errors.hpp"
#include "hmm_factors.hpp"
#include "memory.hpp"

namespace velquorn {

void compPePc(double* extinction, double* colonisation, const IntMatrix& states, const double* g,
              double e, unsigned n, unsigned S, unsigned i) {
  const double ep = e <= 1.0 ? e : 1.0;
  const int* X = states[i];
  for (unsigned j = 0; j < S; ++j) {
    const int* Z = states[j];
    bool impossible = false;
    // A patch occupied in X but empty in Z rules out both directions at once: Z could not lose
    // patches and become X, and X could not gain patches and become Z.
    for (unsigned k = 0; k < n && !impossible; ++k) impossible = X[k] == 1 && Z[k] == 0;
    if (impossible) {
      extinction[static_cast<std::size_t>(j) * S + i] = 0.0;
      colonisation[static_cast<std::size_t>(i) * S + j] = 0.0;
      continue;
    }
    int gone = 0, survived = 0;
    double sum = 0.0;
    for (unsigned k = 0; k < n; ++k) {
      if (X[k] == 0 && Z[k] == 1) ++gone;
      if (X[k] == 1 && Z[k] == 1) ++survived;
      if (X[k] == 0) sum += std::log((1 - Z[k]) * (1.0 - g[k]) + Z[k] * g[k]);
    }
    extinction[static_cast<std::size_t>(j) * S + i] =
        std::pow(ep, static_cast<double>(gone)) * std::pow(1.0 - ep, static_cast<double>(survived));
    colonisation[static_cast<std::size_t>(i) * S + j] = std::exp(sum);
  }
}

namespace {

// States as bit masks, patch 0 the most significant bit.
unsigned state_mask(const int* state, unsigned n) {
  // With n = 3 the state {1, 0, 1} gives binary 101, that is 5.
  unsigned mask = 0;
  for (unsigned k = 0; k < n; ++k) mask = (mask << 1) | (state[k] != 0 ? 1u : 0u);
  return mask;
}

// The superset walk uses a mask directly as a row number, which holds only when row s is the state
// whose mask is s. A complete list in another order therefore counts as not full.
bool is_full_space(const IntMatrix& states, unsigned n) {
  if (n >= 31 || states.rows() != (std::size_t{1} << n)) return false;
  for (std::size_t s = 0; s < states.rows(); ++s)
    if (state_mask(states[s], n) != s) return false;
  return true;
}

}  // namespace

void fill_transition_factors(double* extinction, double* colonisation, const IntMatrix& states,
                             const DoubleMatrix& D, double e, double c) {
  const unsigned n = static_cast<unsigned>(states.columns());
  const std::size_t S = states.rows();
  // Only pairs where one state contains the other are written below, so the zeros of the
  // impossible pairs come from here.
  std::fill(extinction, extinction + S * S, 0.0);
  std::fill(colonisation, colonisation + S * S, 0.0);

  // pow(e', gone) x pow(1 - e', survived), tabulated once for every pair of counts.
  const double ep = e <= 1.0 ? e : 1.0;
  std::vector<double> survival((n + 1) * (n + 1));
  for (unsigned gone = 0; gone <= n; ++gone)
    for (unsigned kept = 0; kept <= n; ++kept)
      survival[gone * (n + 1) + kept] =
          std::pow(ep, static_cast<double>(gone)) * std::pow(1.0 - ep, static_cast<double>(kept));

  std::vector<double> g(n);
  std::vector<double> logFactor(2 * n);  // [2k]: stays empty, [2k + 1]: colonised
  std::vector<unsigned> masks(S);
  for (std::size_t s = 0; s < S; ++s) masks[s] = state_mask(states[s], n);
  const bool full = is_full_space(states, n);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for n >= 32.
  const unsigned all = n == 0 ? 0u : (n >= 32 ? ~0u : (1u << n) - 1u);

  // x is the middle state and z a superset of it. For x = 100 and z = 110 in binary, one patch
  // survived and one is gone on the extinction side; on the colonisation side the second patch is
  // colonised and the third stays empty.
  auto write_pair = [&](std::size_t i, std::size_t j, unsigned x, unsigned z) {
    unsigned survived = static_cast<unsigned>(__builtin_popcount(x));
    unsigned gone = static_cast<unsigned>(__builtin_popcount(z & ~x));
    double sum = 0.0;
    for (unsigned k = 0; k < n; ++k) {
      unsigned bit = 1u << (n - 1 - k);
      if ((x & bit) == 0) sum += logFactor[2 * k + ((z & bit) != 0 ? 1 : 0)];
    }
    extinction[j * S + i] = survival[gone * (n + 1) + survived];
    colonisation[i * S + j] = std::exp(sum);
  };

  for (std::size_t i = 0; i < S; ++i) {
    const int* X = states[i];
    colonisation_vector(X, D, n, c, g.data());
    for (unsigned k = 0; k < n; ++k) {
      // The same expression as in compPePc with Z[k] set to 0, then to 1, so the rounding agrees.
      // A g of 1 gives log(0) = -inf for staying empty, which exp later turns into 0.
      logFactor[2 * k] = std::log((1 - 0) * (1.0 - g[k]) + 0 * g[k]);
      logFactor[2 * k + 1] = std::log((1 - 1) * (1.0 - g[k]) + 1 * g[k]);
    }
    const unsigned x = masks[i];
    if (full) {
      const unsigned empty = all & ~x;
      // Walks the subsets of the empty patches downwards: for 101 it visits 101, 100, 001 and 000.
      // The test for 0 must follow the call, because 0 has to be visited too and the next step
      // would wrap round to the full set.
      for (unsigned sub = empty;; sub = (sub - 1) & empty) {
        write_pair(i, x | sub, x, x | sub);
        if (sub == 0) break;
      }
    } else {
      for (std::size_t j = 0; j < S; ++j)
        if ((masks[j] & x) == x) write_pair(i, j, x, masks[j]);
    }
  }
}

void build_transition_matrix(double* T, double* extinction, double* colonisation,
                             const IntMatrix& states, const DoubleMatrix& D, double e, double c) {
  const int S = static_cast<int>(states.rows());
  fill_transition_factors(extinction, colonisation, states, D, e, c);
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, S, S, S, 1.0, extinction, S, colonisation,
              S, 0.0, T, S);
}

void require_dense_state_matrices(const std::string& file, unsigned patchCount, unsigned matrices) {
  const unsigned kMaxPatches = 15;  // S x S must stay below 2^31 for the BLAS int dimensions
  // 15 patches give S x S = 2^30 entries, whereas 16 would give 2^32.
  if (patchCount > kMaxPatches)
    throw_input_error(file, 0,
                      std::to_string(patchCount) +
                          " patches are more than the exact computation can hold: its dense "
                          "transition matrices over 2^N states take at most " +
                          std::to_string(kMaxPatches) + " patches");
  // Held as a double, so that the byte count below cannot wrap in integer arithmetic.
  const double states = std::ldexp(1.0, static_cast<int>(patchCount));
  require_memory(matrices * states * states * sizeof(double),
                 file + ": " + std::to_string(patchCount) + " patches, " +
                     std::to_string(matrices) + " dense transition matrices over " +
                     std::to_string(static_cast<unsigned long>(states)) + " states");
}

}  // namespace velquorn

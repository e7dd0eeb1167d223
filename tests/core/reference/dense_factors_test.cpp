/*
 * Checks the dense matrices over all 2^N occupancy states that the exact computation works with.
 * The transition matrix is built from an extinction and a colonisation factor, and is tested
 * against closed forms and for rows that sum to one. The fast fill of the two factors is held to
 * the values of the row-by-row compPePc. The last test covers the guard that refuses state spaces
 * too large to hold. States are numbered by their bits throughout, so a state's id is also its row
 * and column index.
 */
#include "reference/dense_factors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "errors.hpp"
#include "hmm_factors.hpp"

namespace velquorn {
namespace {

// All 2^n states in id order.
IntMatrix all_states(unsigned n) {
  // The one is widened to std::size_t before the shift, so the count is not computed in int.
  IntMatrix states(std::size_t{1} << n, n);
  // Patch 0 is the highest bit: with n = 3, s = 5 gives the row 1, 0, 1.
  for (std::size_t s = 0; s < states.rows(); ++s)
    for (unsigned k = 0; k < n; ++k) states[s][k] = static_cast<int>((s >> (n - 1 - k)) & 1);
  return states;
}

std::vector<double> transition(const IntMatrix& states, const DoubleMatrix& D, double e, double c) {
  const std::size_t S = states.rows();
  // Row a, column b of T, at a * S + b, is the probability of going from state a to state b. E and
  // C are working space that the caller never sees.
  std::vector<double> T(S * S), E(S * S), C(S * S);
  build_transition_matrix(T.data(), E.data(), C.data(), states, D, e, c);
  return T;
}

TEST(TransitionMatrix, OnePatchCanOnlyGoExtinct) {
  const IntMatrix states = all_states(1);
  const DoubleMatrix D = build_dispersal_matrix(1, 0.0025, 100.0);
  // A lone patch has no neighbour to be colonised from, so c = 0.7 leaves no trace. With e = 0.2
  // the occupied row is 0.2, 0.8; with e = 1.5 extinction is capped at 1.
  for (double e : {0.0, 0.2, 1.0, 1.5}) {
    const double gone = e > 1.0 ? 1.0 : e;
    EXPECT_EQ(transition(states, D, e, 0.7), std::vector<double>({1.0, 0.0, gone, 1.0 - gone}))
        << "e = " << e;
  }
}

TEST(TransitionMatrix, RowsAreDistributionsAndWithoutColonisationItIsExtinction) {
  const unsigned n = 4;
  const IntMatrix states = all_states(n);
  const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / 150, 100.0);
  const std::size_t S = states.rows();
  for (double c : {0.0, 0.35, 3.0}) {
    std::vector<double> T = transition(states, D, 0.3, c);
    for (std::size_t a = 0; a < S; ++a) {
      double sum = 0.0;
      for (std::size_t b = 0; b < S; ++b) sum += T[a * S + b];
      EXPECT_NEAR(sum, 1.0, 1e-14) << "row " << a << ", c = " << c;
    }
  }
  // c = 0: the colonisation matrix is the identity and T is the extinction matrix.
  std::vector<double> T = transition(states, D, 0.3, 0.0);
  for (std::size_t a = 0; a < S; ++a)
    for (std::size_t b = 0; b < S; ++b) {
      // Ids work as sets of occupied patches. From a = 12 (1100) to b = 4 (0100) one patch is lost
      // and one kept, so 0.3 x 0.7 = 0.21; from 4 to 12 a patch would have to fill, which gives 0.
      const bool possible = (a & b) == b;  // extinctions only empty patches
      const int gone = __builtin_popcount(static_cast<unsigned>(a & ~b));
      const int kept = __builtin_popcount(static_cast<unsigned>(b));
      const double expected = possible ? std::pow(0.3, gone) * std::pow(0.7, kept) : 0.0;
      // std::pow may round differently from repeated multiplication, so a few units in the last
      // place are allowed here.
      EXPECT_DOUBLE_EQ(T[a * S + b], expected) << a << " -> " << b;
    }
}

// The fast fill must give compPePc's values to the last bit, on the full space and on a list.
TEST(TransitionFactors, EqualCompPePcExactly) {
  const unsigned n = 5;
  const DoubleMatrix D = build_dispersal_matrix(n, 1.0 / 250, 100.0);
  IntMatrix full = all_states(n);
  IntMatrix list(6, n);
  // Ids with gaps, so that in the list a row's position is not its state id. A fill that confused
  // the two would pass on the full space and fail here.
  const unsigned ids[] = {0, 3, 9, 17, 22, 31};
  for (std::size_t r = 0; r < 6; ++r)
    for (unsigned k = 0; k < n; ++k) list[r][k] = full[ids[r]][k];

  for (const IntMatrix* states : {&full, &list}) {
    const unsigned S = static_cast<unsigned>(states->rows());
    for (double e : {0.0, 0.25, 1.5})
      for (double c : {0.0, 0.4, 5.0}) {
        std::vector<double> E(S * S, 0.0), C(S * S, 0.0), fastE(S * S), fastC(S * S);
        std::vector<double> g(n);
        for (unsigned i = 0; i < S; ++i) {
          // The vector g depends on the source state i, so it has to be recomputed before each
          // compPePc call that uses it.
          colonisation_vector((*states)[i], D, n, c, g.data());
          compPePc(E.data(), C.data(), *states, g.data(), e, n, S, i);
        }
        fill_transition_factors(fastE.data(), fastC.data(), *states, D, e, c);
        EXPECT_EQ(E, fastE) << S << " states, e = " << e << ", c = " << c;
        EXPECT_EQ(C, fastC) << S << " states, e = " << e << ", c = " << c;
      }
  }
}

TEST(DenseStateMatrices, RefusesWhatCannotBeHeld) {
  EXPECT_NO_THROW(require_dense_state_matrices("input.txt", 10, 3));
  try {
    // Sixteen patches are over the fixed limit of 15, whatever memory the machine has.
    require_dense_state_matrices("input.txt", 16, 3);
    FAIL();
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(),
                 "input.txt: 16 patches are more than the exact computation can hold: its dense "
                 "transition matrices over 2^N states take at most 15 patches");
  }
  try {
    // Fifteen patches pass the limit, so the memory check decides: 32768 x 32768 doubles are 8
    // GiB, times 1000 matrices 8000 GiB. The message goes on with this machine's own memory, so
    // only the part before it is compared.
    require_dense_state_matrices("input.txt", 15, 1000);
    FAIL();
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("input.txt: 15 patches, 1000 dense transition "
                        "matrices over 32768 states: 8000.0 GiB needed by "
                        "the one process on this machine, but it has "),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace velquorn

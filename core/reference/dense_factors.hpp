// The dense reference of the hidden-Markov transition: the extinction and colonisation matrices
// over a state list (compPePc, and the same values filled faster) and the one-year transition
// matrix T = E C, against which the structured operators are checked.
#pragma once

#include <string>

#include "matrix.hpp"

namespace velquorn {

// Writes column i of the extinction matrix and row i of the colonisation matrix (S x S, row-major)
// for state i, given its colonisation vector.
void compPePc(double* extinction, double* colonisation, const IntMatrix& states,
              const double* colonisationVector, double e, unsigned n, unsigned S, unsigned i);

// Both factor matrices over `states` (zero-filled here), with the values compPePc gives for every
// state, computed faster: per-patch logarithms and powers are taken once per state and, over the
// full state space, only the supersets of each state are visited.
void fill_transition_factors(double* extinction, double* colonisation, const IntMatrix& states,
                             const DoubleMatrix& D, double e, double c);

// One-year transition matrix T = extinction x colonisation (cblas_dgemm) for (e, c); the two
// factor matrices are workspaces of S x S doubles.
void build_transition_matrix(double* T, double* extinction, double* colonisation,
                             const IntMatrix& states, const DoubleMatrix& D, double e, double c);

// Refuses, before anything is allocated, a state space whose `matrices` dense S x S matrices of
// doubles cannot be held (or whose size overflows the BLAS int dimensions). `file` is the
// observation file that fixed N.
void require_dense_state_matrices(const std::string& file, unsigned patchCount, unsigned matrices);

}  // namespace velquorn

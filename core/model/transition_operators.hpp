// The one-year transition applied to a vector over all 2^N occupancy states without forming its
// matrix: the extinction step as N butterflies over one bit each, and the colonisation step by
// enumerating the supersets of every state (colonisation_operator.hpp), a diagonal that is a
// product over patches folded into it, forward (row vector, v <- v M) and backward (column
// vector, v <- M v). Both steps take the states and pressure sums of pressure_table.hpp.
#pragma once

#include <vector>

#include "colonisation_operator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// The bytes a pressure table with `vectors` vectors of 2^N doubles beside it takes per process.
double operator_memory_bytes(unsigned patchCount, unsigned vectors);

// The extinction step, a Kronecker product of one [[1, 0], [e', 1 - e']] per patch (rows: the
// patch before, columns: after), applied in place: v <- v E (forward) or v <- E v (backward).
void extinction_forward(double* v, unsigned patchCount, double ep);
void extinction_backward(double* v, unsigned patchCount, double ep);
// The same with each patch's own probability, ep[k] for patch k.
void extinction_forward(double* v, unsigned patchCount, const double* ep);
void extinction_backward(double* v, unsigned patchCount, const double* ep);

// Zeroes the entries of the states that are not kept (kept[id] == 0): with it after each step
// the operators give the product of the matrices restricted to the kept states.
void restrict_to_kept(double* v, const std::vector<unsigned char>& kept);

}  // namespace velquorn

// The colonisation factors of one pressure multiplied out for every source state, with no
// diagonal, for many steps that then only gather or scatter them (at most 3^N doubles). The
// one-cell recursion and the batched pass keep it for a cell's years, the tables in groups while
// it is small.
#pragma once

#include <cstddef>
#include <vector>

#include "large_allocator.hpp"
#include "pressure_table.hpp"

namespace velquorn {

// Per source state: its forced targets (its own patches and those colonised for sure), its free
// patches, and the product of each target's factors, subsets of the free patches in increasing
// order from start[y]; start[y + 1] - start[y] of them.
struct ColonisationTable {
  std::vector<StateId> forced, free;
  std::vector<std::size_t> start;
  StateVector weight;
  // False, with nothing allocated, when the table would take more than byteLimit.
  bool build(const PressureTable& pressures, const ColonisationPressure& pressure,
             double byteLimit);
  void release();
  // out = in C and out = C in for the pressure built; in and out must not overlap.
  void forward(const double* in, double* out) const;
  void backward(const double* in, double* out) const;
};

// A table's new size with no more room than it needs (growing, a vector may take twice its size);
// its old values are not kept.
template <class T, class Allocator>
void resize_within(std::vector<T, Allocator>& table, std::size_t size) {
  if (size > table.capacity()) std::vector<T, Allocator>(size).swap(table);
  table.resize(size);
}

}  // namespace velquorn

// A rows x columns block of values stored row after row in one contiguous allocation.
#pragma once

#include <cstddef>
#include <vector>

#include "large_allocator.hpp"

namespace velquorn {

template <class T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(std::size_t rows, std::size_t columns, T fill = T())
      : rows_(rows), columns_(columns), values_(rows * columns, fill) {}

  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }
  // Gives a pointer to the row's first value, with no bounds check: in a 2 x 3 matrix, m[1][2]
  // reads values_[1 * 3 + 2], the last one.
  T* operator[](std::size_t row) { return values_.data() + row * columns_; }
  const T* operator[](std::size_t row) const { return values_.data() + row * columns_; }
  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  void fill(T value) { values_.assign(values_.size(), value); }

 private:
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  // Holds rows_ * columns_ values from construction on; the allocator starts blocks of 2 MiB or
  // more on a huge-page boundary.
  std::vector<T, LargeAllocator<T>> values_;
};

using IntMatrix = Matrix<int>;
using DoubleMatrix = Matrix<double>;

}  // namespace velquorn

#include "pressure_table.hpp"

#include "errors.hpp"

namespace velquorn {

PressureTable::PressureTable(const DoubleMatrix& D, unsigned patchCount)
    : n_(patchCount), values_(full_state_count(patchCount) * patchCount, 0.0) {
  VELQUORN_BUG_CHECK(patchCount <= kMaxOperatorPatches && D.rows() >= patchCount);
  // Each state adds the row of its lowest occupied patch to the sums of the state without it.
  const StateId S = full_state_count(n_);
  for (StateId y = 1; y < S; ++y) {
    const unsigned l = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(y));
    const double* before = (*this)[y & (y - 1)];
    double* sums = values_.data() + y * n_;
    const double* row = D[l];
    for (unsigned k = 0; k < n_; ++k) sums[k] = k == l ? before[k] : before[k] + row[k];
  }
}

}  // namespace velquorn

/*
 * Steps vectors through one year of the model, extinction E followed by colonisation C, and
 * repeats that step over several years. A backward step applies C before E and a forward step E
 * before C, since both multiply by the product E C. One implementation works over all 2^N states
 * with structured operators; the other walks the subset and superset pairs of a given state list.
 * In both, set_dynamics must come before the steps, which use those dynamics until the next call.
 */
#include "scenario_operators.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.hpp"

namespace velquorn {

FullSpaceYear::FullSpaceYear(const DoubleMatrix& D, unsigned patchCount, double tabulatedBytes)
    : pressures_(D, patchCount),
      colonisation_(pressures_,
                    choose_colonisation(patchCount, tabulatedBytes, ColonisationOrder::kAny)),
      tabulatedBytes_(tabulatedBytes),
      work_(full_state_count(patchCount)) {}

void FullSpaceYear::set_dynamics(const YearDynamics& dynamics) {
  // Only the pointers to source and quality are copied, and later steps read through them, so
  // those arrays must stay alive and unchanged until the next call.
  dynamics_ = dynamics;
  table_ = Table::kNotTried;
}

// The table is tried at the first step after set_dynamics, and a refusal for size is remembered as
// kTooLarge, so later steps do not try again.
bool FullSpaceYear::tabulated() {
  if (table_ == Table::kNotTried)
    table_ = colonisation_.tabulate(dynamics_.colonisation, tabulatedBytes_) ? Table::kKept
                                                                             : Table::kTooLarge;
  return table_ == Table::kKept;
}

void FullSpaceYear::backward(std::vector<double>& v) {
  if (tabulated())
    colonisation_.backward_tabulated(v.data(), work_.data());
  else
    colonisation_.backward(v.data(), work_.data(), dynamics_.colonisation);
  // work_ now holds C v and extinction acts on it in place. The swap then trades buffers with the
  // caller, so pointers into v taken before the step no longer reach its values.
  extinction_backward(work_.data(), pressures_.patch_count(), dynamics_.extinction);
  v.swap(work_);
}

void FullSpaceYear::forward(std::vector<double>& v) {
  extinction_forward(v.data(), pressures_.patch_count(), dynamics_.extinction);
  if (tabulated())
    colonisation_.forward_tabulated(v.data(), work_.data());
  else
    colonisation_.forward(v.data(), work_.data(), dynamics_.colonisation);
  v.swap(work_);
}

namespace {

// The vectors of a list as bit sets of 64-bit words, for the subset tests.
struct ListMasks {
  explicit ListMasks(const IntMatrix& list)
      : words((list.columns() + 63) / 64), bits(list.rows() * words, 0) {
    for (std::size_t x = 0; x < list.rows(); ++x)
      for (std::size_t j = 0; j < list.columns(); ++j)
        if (list[x][j] != 0) bits[x * words + j / 64] |= std::uint64_t{1} << (j % 64);
  }
  // Every patch occupied in `inner` is occupied in `outer`.
  bool subset(std::size_t inner, std::size_t outer) const {
    const std::uint64_t* a = bits.data() + inner * words;
    const std::uint64_t* b = bits.data() + outer * words;
    for (std::size_t w = 0; w < words; ++w)
      if ((a[w] & ~b[w]) != 0) return false;
    return true;
  }
  unsigned occupied(std::size_t x) const {
    unsigned count = 0;
    for (std::size_t w = 0; w < words; ++w)
      count += static_cast<unsigned>(__builtin_popcountll(bits[x * words + w]));
    return count;
  }
  std::size_t words;
  std::vector<std::uint64_t> bits;
};

}  // namespace

NestedPairs count_nested_pairs(const IntMatrix& list, const std::string& file,
                               const std::string& what) {
  const std::size_t n = list.rows();
  const auto N = static_cast<unsigned>(list.columns());
  if (n > std::numeric_limits<std::uint32_t>::max())
    throw_input_error(file, 0, what + ": " + std::to_string(n) + " states are too many");
  const ListMasks masks(list);
  NestedPairs pairs;
  pairs.states = n;
  // A state is a subset and a superset of itself, so each pair (x, x) counts on both sides. The
  // list 00, 01, 11 gives 1 + 2 + 3 = 6 extinction pairs and 3 + 2 + 1 = 6 colonisation pairs.
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t y = 0; y < n; ++y) {
      pairs.extinction += masks.subset(y, x);
      pairs.colonisation += masks.subset(x, y);
    }
  pairs.bytes = static_cast<double>(pairs.extinction) * 2 * sizeof(std::uint32_t) +
                static_cast<double>(pairs.colonisation) * (sizeof(std::uint32_t) + sizeof(double)) +
                static_cast<double>(n) * (N + 4) * sizeof(double);
  return pairs;
}

// list_ is a reference that set_dynamics reads again, so the list must outlive this object
// unchanged; `pairs` must come from the same list, since its counts size the arrays.
ListYear::ListYear(const IntMatrix& list, const DoubleMatrix& D, const NestedPairs& pairs)
    : n_(list.rows()), N_(static_cast<unsigned>(list.columns())), list_(list) {
  VELQUORN_BUG_CHECK(N_ == 0 || D.rows() >= N_);
  VELQUORN_BUG_CHECK(pairs.states == n_);
  const ListMasks masks(list);
  const std::size_t extinctionPairs = pairs.extinction, colonisationPairs = pairs.colonisation;

  extinctionStart_.assign(n_ + 1, 0);
  colonisationStart_.assign(n_ + 1, 0);
  extinctionTarget_.reserve(extinctionPairs);
  extinctionCounts_.reserve(extinctionPairs);
  colonisationTarget_.reserve(colonisationPairs);
  std::vector<unsigned> occupied(n_);
  for (std::size_t x = 0; x < n_; ++x) occupied[x] = masks.occupied(x);
  for (std::size_t x = 0; x < n_; ++x) {
    for (std::size_t y = 0; y < n_; ++y) {
      if (masks.subset(y, x)) {
        extinctionTarget_.push_back(static_cast<std::uint32_t>(y));
        // The factor depends only on how many patches go and how many stay, so pairs share table
        // entries. With N = 3, going from three occupied patches to one gives (3 - 1) x 4 + 1 = 9.
        extinctionCounts_.push_back((occupied[x] - occupied[y]) * (N_ + 1) + occupied[y]);
      }
      if (masks.subset(x, y)) colonisationTarget_.push_back(static_cast<std::uint32_t>(y));
    }
    extinctionStart_[x + 1] = extinctionTarget_.size();
    colonisationStart_[x + 1] = colonisationTarget_.size();
  }
  colonisationValue_.resize(colonisationPairs);
  survival_.resize(static_cast<std::size_t>(N_ + 1) * (N_ + 1));

  // Sum over the other patches j of x_j D[j][i], in ascending j, as the per-pair kernel takes it.
  sums_.resize(n_ * N_);
  for (std::size_t x = 0; x < n_; ++x)
    for (unsigned i = 0; i < N_; ++i) {
      double sum = 0.0;
      for (unsigned j = 0; j < N_; ++j)
        if (j != i) sum += list[x][j] * D[j][i];
      sums_[x * N_ + i] = sum;
    }
  work_.resize(n_);
}

void ListYear::set_dynamics(const YearDynamics& dynamics) {
  const double ep = dynamics.extinction;
  // pow(0, 0) is 1, so e' = 0 leaves only pairs that lose nothing, and e' = 1 only those that keep
  // nothing. With e' = 0.2, two gone and one kept give 0.04 x 0.8 = 0.032.
  for (unsigned gone = 0; gone <= N_; ++gone)
    for (unsigned kept = 0; kept + gone <= N_; ++kept)
      survival_[gone * (N_ + 1) + kept] =
          std::pow(ep, static_cast<double>(gone)) * std::pow(1.0 - ep, static_cast<double>(kept));

  const ColonisationPressure& pressure = dynamics.colonisation;
  std::vector<double> g(N_);
  for (std::size_t x = 0; x < n_; ++x) {
    const int* from = list_[x];
    for (unsigned i = 0; i < N_; ++i)
      g[i] = colonisation_probability_of(&sums_[x * N_], i, pressure);
    for (std::size_t p = colonisationStart_[x]; p < colonisationStart_[x + 1]; ++p) {
      const int* to = list_[colonisationTarget_[p]];
      // Patches already occupied add no factor, since each target listed here keeps them. From 100
      // to 110 with g = 0.3 for the second patch and 0.1 for the third, the product is 0.3 x 0.9 =
      // 0.27.
      double product = 1.0;
      for (unsigned i = 0; i < N_; ++i)
        if (from[i] == 0) product *= to[i] != 0 ? g[i] : 1.0 - g[i];
      colonisationValue_[p] = product;
    }
  }
}

void ListYear::backward(std::vector<double>& v) {
  // All of C v goes into work_ before v is written, because later rows still read v. Moves to
  // states off the list have no term, so a row's factors can sum to less than 1.
  for (std::size_t x = 0; x < n_; ++x) {
    double sum = 0.0;
    for (std::size_t p = colonisationStart_[x]; p < colonisationStart_[x + 1]; ++p)
      sum += colonisationValue_[p] * v[colonisationTarget_[p]];
    work_[x] = sum;
  }
  for (std::size_t x = 0; x < n_; ++x) {
    double sum = 0.0;
    for (std::size_t p = extinctionStart_[x]; p < extinctionStart_[x + 1]; ++p)
      sum += survival_[extinctionCounts_[p]] * work_[extinctionTarget_[p]];
    v[x] = sum;
  }
}

void ListYear::forward(std::vector<double>& v) {
  std::fill(work_.begin(), work_.end(), 0.0);
  for (std::size_t x = 0; x < n_; ++x) {
    const double weight = v[x];
    // Values are pushed out from each source rather than gathered at each target, which lets a
    // source of zero weight skip its whole row.
    if (weight == 0.0) continue;
    for (std::size_t p = extinctionStart_[x]; p < extinctionStart_[x + 1]; ++p)
      work_[extinctionTarget_[p]] += weight * survival_[extinctionCounts_[p]];
  }
  std::fill(v.begin(), v.end(), 0.0);
  for (std::size_t x = 0; x < n_; ++x) {
    const double weight = work_[x];
    if (weight == 0.0) continue;
    for (std::size_t p = colonisationStart_[x]; p < colonisationStart_[x + 1]; ++p)
      v[colonisationTarget_[p]] += weight * colonisationValue_[p];
  }
}

double ListYear::colonisation_sum() const {
  double sum = 0.0;
  for (double value : colonisationValue_) sum += value;
  return sum;
}

// The sum of all entries of E C is that of the column sums of E times the row sums of C.
double ListYear::year_sum() const {
  std::vector<double> columns(n_, 0.0);
  for (std::size_t x = 0; x < n_; ++x)
    for (std::size_t p = extinctionStart_[x]; p < extinctionStart_[x + 1]; ++p)
      columns[extinctionTarget_[p]] += survival_[extinctionCounts_[p]];
  // Each middle state z joins the sources that reach it to the targets beyond it, so one pass over
  // each pair list replaces forming E C.
  double sum = 0.0;
  for (std::size_t z = 0; z < n_; ++z) {
    double row = 0.0;
    for (std::size_t p = colonisationStart_[z]; p < colonisationStart_[z + 1]; ++p)
      row += colonisationValue_[p];
    sum += columns[z] * row;
  }
  return sum;
}

void keep_in_range(double* m, std::size_t size, long& exponent) {
  double largest = 0.0;
  for (std::size_t i = 0; i < size; ++i) largest = std::max(largest, std::fabs(m[i]));
  const double bound = std::ldexp(1.0, 256);
  if (!std::isfinite(largest) || largest == 0.0 || (largest <= bound && largest >= 1.0 / bound))
    return;
  int shift = 0;
  // frexp gives the power that puts the largest value in [0.5, 1): 2^300 is 0.5 x 2^301, so 301 is
  // taken out and added to exponent.
  std::frexp(largest, &shift);
  for (std::size_t i = 0; i < size; ++i) m[i] = std::ldexp(m[i], -shift);
  exponent += shift;
}

const char* const kNegativePowerMessage =
    "power must be a positive integer; use solve() directly for negative powers";

void require_non_negative_power(int k) {
  if (k < 0) throw InputError(kNegativePowerMessage);
}

namespace {

// A negative count throws before v is touched, and zero years leave v and exponent as they came.
// The factor goes in before the range check, so that the check sees the year's full change.
// exponent is added to, not reset.
template <class Step>
void run_years(int years, double factor, bool rescale, std::vector<double>& v, long& exponent,
               Step step) {
  require_non_negative_power(years);
  for (int t = 0; t < years; ++t) {
    step(v);
    if (factor != 1.0)
      for (double& value : v) value *= factor;
    if (rescale) keep_in_range(v.data(), v.size(), exponent);
  }
}

}  // namespace

void backward_years(ScenarioYear& year, int years, double factor, bool rescale,
                    std::vector<double>& v, long& exponent) {
  run_years(years, factor, rescale, v, exponent, [&](std::vector<double>& u) { year.backward(u); });
}

void forward_years(ScenarioYear& year, int years, double factor, bool rescale,
                   std::vector<double>& v, long& exponent) {
  run_years(years, factor, rescale, v, exponent, [&](std::vector<double>& u) { year.forward(u); });
}

}  // namespace velquorn

/*
 * Keeps the factors of one pressure by group, so that many steps can reuse them. The build picks
 * how many patches to multiply out within the byte limit, then plans each group and copies the
 * plan into flat arrays; each step puts a plan together again from those arrays and hands it to
 * the shared group routines. A step needs a successful build before it and follows the pressure of
 * the last one.
 */
#include "colonisation_group_table.hpp"

#include <algorithm>
#include <cmath>

#include "colonisation_state_table.hpp"

namespace velquorn {

GroupColonisationTable::GroupColonisationTable(const PressureTable& pressures)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      planner_(pressures),
      laneBits_(planner_.lane_bits()) {}

bool GroupColonisationTable::build(const ColonisationPressure& pressure, double byteLimit) {
  const StateId groups = pressures_.state_count() >> laneBits_;
  const std::size_t L = std::size_t{1} << laneBits_;
  const double groupBytes =
      static_cast<double>(groups) * static_cast<double>(sizeof(Entry) + L * L * sizeof(double));
  // Every higher empty patch of every group free: lanes x 3^(N - lane bits) products at most.
  const double mostProducts = static_cast<double>(L) * std::pow(3.0, n_ - laneBits_);
  // No group has more than n_ free patches, so this start means multiplying out all of them.
  unsigned inner = n_;
  double products = mostProducts, probabilities = 0.0;
  // The bound needs no pass over the groups; only when it is too large are they planned once more,
  // to be counted.
  if (mostProducts * sizeof(double) + groupBytes > byteLimit) {
    // Sized before anything is allocated: the groups by their number of free patches, then the
    // most inner patches that fit.
    std::vector<double> groupsWith(n_ + 1, 0.0);
    for (StateId g = 0; g < groups; ++g) groupsWith[planner_.plan(g, pressure).levels] += 1.0;
    // Leaves its totals in `products` and `probabilities`, which size the arrays below, so the
    // last call must be the one for the chosen `inner`. A group with 7 free patches, 4 lanes and a
    // cap of 5 adds 4 x 32 = 128 products and 4 x 2 = 8 probabilities.
    auto size = [&](unsigned multipliedAtMost) {
      products = probabilities = 0.0;
      for (unsigned levels = 0; levels <= n_; ++levels) {
        const unsigned multiplied = std::min(levels, multipliedAtMost);
        products +=
            groupsWith[levels] * std::ldexp(static_cast<double>(L), static_cast<int>(multiplied));
        probabilities += groupsWith[levels] * static_cast<double>(L * (levels - multiplied));
      }
      return (products + probabilities) * sizeof(double) + groupBytes <= byteLimit;
    };
    // Fewer inner patches than the blocked steps take are not worth their table: then only the
    // probabilities are kept, and each step multiplies out the inner products from them.
    while (!size(inner) && inner > kInnerLevels) --inner;
    if (!size(inner)) {
      inner = 0;
      if (!size(inner)) return false;
    }
  }

  // The stored table changes only from here on, after the last return of false.
  inner_ = inner;
  resize_within(table_, groups);
  resize_within(low_, groups * L * L);
  resize_within(weight_, static_cast<std::size_t>(products));
  resize_within(colonised_, static_cast<std::size_t>(probabilities));
  std::size_t weights = 0, colonised = 0;
  for (StateId g = 0; g < groups; ++g) {
    const GroupPlan plan = planner_.plan(g, pressure);
    const unsigned multiplied = std::min(plan.levels, inner);
    // The free patches fit in one mask because the planner lists them from the lowest bit up, the
    // order in which free_bits takes them out again. The next call of the planner reuses its
    // buffers, hence the copies.
    table_[g] = {plan.forced, inner_bits(plan.bit, plan.levels), weights, colonised};
    std::copy(plan.low, plan.low + L * L, low_.data() + g * L * L);
    with_group_lanes(laneBits_, [&](auto lanes) {
      multiply_out<decltype(lanes)::value>(plan.colonised, multiplied, weight_.data() + weights);
    });
    std::copy(plan.colonised + multiplied * L, plan.colonised + plan.levels * L,
              colonised_.data() + colonised);
    weights += L << multiplied;
    colonised += L * (plan.levels - multiplied);
  }
  // Within the bound, fewer when pressures are capped or absent.
  weight_.resize(weights);
  return true;
}

void GroupColonisationTable::release() {
  // Swapping with an empty vector gives up the capacity, which clear() would keep.
  std::vector<Entry>().swap(table_);
  std::vector<double>().swap(low_);
  StateVector().swap(weight_);
  StateVector().swap(colonised_);
}

template <unsigned Lanes>
GroupPlan GroupColonisationTable::plan(StateId group, StateId* bit, double* weights) const {
  const Entry& tabulated = table_[group];
  const std::size_t L = std::size_t{1} << laneBits_;
  GroupPlan plan;
  plan.forced = tabulated.forced;
  plan.levels = free_bits(tabulated.free, bit);
  plan.bit = bit;
  plan.colonised = colonised_.data() + tabulated.colonisedStart;
  plan.low = low_.data() + group * L * L;
  plan.inner = std::min(plan.levels, inner_);
  plan.innerWeight = weight_.data() + tabulated.weightStart;
  // With 0 inner patches the build stored just a product of 1 per lane, and the group's
  // probabilities start at its lowest free patch; the inner products go into the caller's buffer
  // and the pointer then moves past their levels.
  if (inner_ == 0) {
    plan.inner = std::min(plan.levels, kInnerLevels);
    multiply_out<Lanes>(plan.colonised, plan.inner, weights);
    plan.innerWeight = weights;
    plan.colonised += std::size_t{plan.inner} * Lanes;
  }
  return plan;
}

void GroupColonisationTable::forward(const double* in, double* out) const {
  const StateId S = pressures_.state_count();
  std::fill(out, out + S, 0.0);
  with_group_lanes(laneBits_, [&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    StateId bit[kMaxOperatorPatches];
    double weights[L << kInnerLevels];
    for (StateId g = 0; g < table_.size(); ++g) {
      if (!any_nonzero(in + g * L, L)) continue;
      forward_group<L>(plan<L>(g, bit, weights), in + g * L, out);
    }
  });
}

void GroupColonisationTable::backward(const double* in, double* out) const {
  // No group is skipped for zero input: `out` is not cleared first, so each group must write its
  // own entries.
  with_group_lanes(laneBits_, [&](auto lanes) {
    constexpr unsigned L = decltype(lanes)::value;
    StateId bit[kMaxOperatorPatches];
    double weights[L << kInnerLevels];
    for (StateId g = 0; g < table_.size(); ++g)
      backward_group<L>(plan<L>(g, bit, weights), in, out + g * L);
  });
}

}  // namespace velquorn

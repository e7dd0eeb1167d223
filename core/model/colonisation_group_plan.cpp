#include "colonisation_group_plan.hpp"

// The walk of a group's outer patches with its leaves (the lane arithmetic) is also compiled for
// AVX2 and picked at run time; there is no FMA in either version, so both give the same values
// bit for bit.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELQUORN_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELQUORN_LANE_CLONES
#endif

namespace velquorn {

GroupPlanner::GroupPlanner(const PressureTable& pressures)
    : pressures_(pressures),
      n_(pressures.patch_count()),
      laneBits_(std::min(kGroupLaneBits, pressures.patch_count())),
      bit_(n_),
      colonised_(std::size_t{n_} * kGroupLanes) {}

GroupPlan GroupPlanner::plan(StateId group, const ColonisationPressure& pressure) {
  const unsigned lanes = 1u << laneBits_;
  const StateId laneMask = lanes - 1;
  const StateId first = group << laneBits_;
  for (unsigned lane = 0; lane < lanes; ++lane) {
    const double* sums = pressures_[first | lane];
    // An occupied lane bit must stay occupied; an empty one stays or is colonised.
    double empty[kGroupLaneBits], occupied[kGroupLaneBits];
    for (unsigned j = 0; j < laneBits_; ++j) {
      if ((lane >> j) & 1u) {
        empty[j] = 0.0;
        occupied[j] = 1.0;
      } else {
        colonisation_factor_pair(sums, n_ - 1 - j, pressure, nullptr, &empty[j], &occupied[j]);
      }
    }
    for (unsigned to = 0; to < lanes; ++to) {
      double product = 1.0;
      for (unsigned j = 0; j < laneBits_; ++j) product *= (to >> j) & 1u ? occupied[j] : empty[j];
      low_[to * lanes + lane] = product;
    }
  }
  // A higher patch capped in every lane is colonised with factor 1, one without pressure in every
  // lane stays empty with factor 1: neither branches.
  GroupPlan plan;
  plan.forced = first;
  for (StateId empty = ~first & (full_state_count(n_) - 1) & ~laneMask; empty != 0;
       empty &= empty - 1) {
    const StateId bit = empty & (~empty + 1);
    const unsigned k = n_ - 1 - static_cast<unsigned>(__builtin_ctzll(bit));
    double* colonised = colonised_.data() + std::size_t{plan.levels} * lanes;
    bool stays = false, colonises = false;
    for (unsigned lane = 0; lane < lanes; ++lane) {
      double stay;
      colonisation_factor_pair(pressures_[first | lane], k, pressure, nullptr, &stay,
                               &colonised[lane]);
      stays = stays || stay != 0.0;
      colonises = colonises || colonised[lane] != 0.0;
    }
    if (!stays)
      plan.forced |= bit;
    else if (colonises)
      bit_[plan.levels++] = bit;
  }
  plan.bit = bit_.data();
  plan.colonised = colonised_.data();
  plan.low = low_;
  return plan;
}

namespace {

// The free patches of a group above its inner ones, from the highest down to `plan.inner`;
// `weights` holds the products per lane of the levels above `level`. A patch with probability g
// in a lane stays empty with factor 1 - g (as colonisation_factor_pair gives it) or is colonised
// with factor g; a branch that is 0 in every lane is cut.
template <unsigned Lanes, class Plan, class Leaf>
VELQUORN_LANE_CLONES void walk_outer(const Plan& plan, unsigned level, const double* weights,
                                     StateId target, Leaf& leaf) {
  if (level == plan.inner) {
    leaf(weights, target);
    return;
  }
  const unsigned j = level - 1;
  const double* g = plan.colonised + (j - plan.inner) * Lanes;
  double stayed[Lanes], taken[Lanes];
  bool stays = false, takes = false;
  for (unsigned l = 0; l < Lanes; ++l) {
    stayed[l] = weights[l] * (1.0 - g[l]);
    taken[l] = weights[l] * g[l];
    stays = stays || stayed[l] != 0.0;
    takes = takes || taken[l] != 0.0;
  }
  if (stays) walk_outer<Lanes>(plan, j, stayed, target, leaf);
  if (takes) walk_outer<Lanes>(plan, j, taken, target | plan.bit[j], leaf);
}

// The subsets of `free` in increasing order, (sub - free) & free, meet the products `weights`
// (Lanes per subset) in their order. The row of target `row | sub` is its Lanes consecutive
// states, which the lane matrix maps onto the lanes.
template <unsigned Lanes>
void gather_rows(const double* in, StateId row, StateId free, std::size_t count,
                 const double* weights, const double* low, double* sums) {
  double total[Lanes] = {};
  StateId sub = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double* from = in + (row | sub);
    double lane[Lanes] = {};
    for (unsigned to = 0; to < Lanes; ++to)
      for (unsigned l = 0; l < Lanes; ++l) lane[l] += low[to * Lanes + l] * from[to];
    const double* w = weights + i * Lanes;
    for (unsigned l = 0; l < Lanes; ++l) total[l] += w[l] * lane[l];
    sub = (sub - free) & free;
  }
  std::copy(total, total + Lanes, sums);
}

// `lowByLane` is the lane matrix as [lane][target lane bits].
template <unsigned Lanes>
void scatter_rows(const double* values, StateId row, StateId free, std::size_t count,
                  const double* weights, const double* lowByLane, double* out) {
  StateId sub = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double* to = out + (row | sub);
    const double* w = weights + i * Lanes;
    for (unsigned l = 0; l < Lanes; ++l) {
      const double v = values[l] * w[l];
      for (unsigned t = 0; t < Lanes; ++t) to[t] += lowByLane[l * Lanes + t] * v;
    }
    sub = (sub - free) & free;
  }
}

}  // namespace

template <unsigned Lanes>
void forward_group(const GroupPlan& plan, const double* in, double* out) {
  double lowByLane[Lanes * Lanes];
  for (unsigned t = 0; t < Lanes; ++t)
    for (unsigned l = 0; l < Lanes; ++l) lowByLane[l * Lanes + t] = plan.low[t * Lanes + l];
  const StateId innerFree = inner_bits(plan.bit, plan.inner);
  auto leaf = [&](const double* weights, StateId target) {
    double scaled[Lanes];
    for (unsigned l = 0; l < Lanes; ++l) scaled[l] = in[l] * weights[l];
    scatter_rows<Lanes>(scaled, target, innerFree, std::size_t{1} << plan.inner, plan.innerWeight,
                        lowByLane, out);
  };
  double ones[Lanes];
  std::fill(ones, ones + Lanes, 1.0);
  walk_outer<Lanes>(plan, plan.levels, ones, plan.forced, leaf);
}

template <unsigned Lanes>
void backward_group(const GroupPlan& plan, const double* in, double* out) {
  const StateId innerFree = inner_bits(plan.bit, plan.inner);
  double total[Lanes] = {};
  auto leaf = [&](const double* weights, StateId target) {
    double sums[Lanes];
    gather_rows<Lanes>(in, target, innerFree, std::size_t{1} << plan.inner, plan.innerWeight,
                       plan.low, sums);
    for (unsigned l = 0; l < Lanes; ++l) total[l] += weights[l] * sums[l];
  };
  double ones[Lanes];
  std::fill(ones, ones + Lanes, 1.0);
  walk_outer<Lanes>(plan, plan.levels, ones, plan.forced, leaf);
  std::copy(total, total + Lanes, out);
}

template void forward_group<1>(const GroupPlan&, const double*, double*);
template void forward_group<2>(const GroupPlan&, const double*, double*);
template void forward_group<kGroupLanes>(const GroupPlan&, const double*, double*);
template void backward_group<1>(const GroupPlan&, const double*, double*);
template void backward_group<2>(const GroupPlan&, const double*, double*);
template void backward_group<kGroupLanes>(const GroupPlan&, const double*, double*);

}  // namespace velquorn

/*
 * Multiplies one pressure's factors out into a sparse matrix, stored row by row, and applies it to
 * vectors from either side. build first counts the entries and then fills the arrays; forward and
 * backward do not look at the pressure again. Target indices are not stored: both steps regenerate
 * them from free[y], so the order in which build writes the products and the order in which they
 * are read have to stay matched.
 */
#include "colonisation_state_table.hpp"

#include <algorithm>
#include <cmath>

namespace velquorn {

bool ColonisationTable::build(const PressureTable& pressures, const ColonisationPressure& pressure,
                              double byteLimit) {
  const unsigned n = pressures.patch_count();
  const StateId S = pressures.state_count();
  // The patches of y whose branch is forced, and the free ones; `each_free` gets the factors of
  // each free one, from the lowest bit up.
  auto classify = [&](StateId y, StateId& forcedTargets, StateId& freePatches, auto each_free) {
    const double* sums = pressures[y];
    double product = 1.0;
    forcedTargets = y;
    freePatches = 0;
    for (StateId empty = ~y & (S - 1); empty != 0; empty &= empty - 1) {
      const StateId bit = empty & (~empty + 1);
      double stay, colonised;
      colonisation_factor_pair(sums, n - 1 - static_cast<unsigned>(__builtin_ctzll(bit)), pressure,
                               nullptr, &stay, &colonised);
      // If both factors are 0, the product becomes 0, but the state keeps its row so that start
      // stays complete.
      if (stay == 0.0) {
        product *= colonised;
        forcedTargets |= bit;
      } else if (colonised == 0.0) {
        product *= stay;
      } else {
        freePatches |= bit;
        each_free(stay, colonised);
      }
    }
    return product;
  };
  // Sized before anything is allocated, and given up as soon as it is too large.
  const double entryLimit =
      (byteLimit - 3.0 * static_cast<double>(S) * sizeof(StateId)) / sizeof(double);
  // With 8-byte StateIds and a limit of 8 MiB, 12 patches that are free whenever empty need 3^12 =
  // 531441 entries of 1036288 allowed; 13 need 1594323 and are turned down.
  double entries = 0.0;
  for (StateId y = 0; y < S; ++y) {
    StateId forcedTargets, freePatches;
    classify(y, forcedTargets, freePatches, [](double, double) {});
    entries += std::ldexp(1.0, __builtin_popcountll(freePatches));
    // No member has been touched up to here, so a refusal leaves an earlier table as it was.
    if (entries > entryLimit) return false;
  }

  resize_within(forced, S);
  resize_within(free, S);
  start.assign(S + 1, 0);
  resize_within(weight, static_cast<std::size_t>(entries));
  std::vector<double> stays(n), colonisations(n);
  for (StateId y = 0; y < S; ++y) {
    unsigned levels = 0;
    const double product = classify(y, forced[y], free[y], [&](double stay, double colonised) {
      stays[levels] = stay;
      colonisations[levels++] = colonised;
    });
    start[y + 1] = start[y] + (std::size_t{1} << levels);
    // Doubling from the lowest free bit up puts the products in the order of the subsets.
    double* w = weight.data() + start[y];
    // With two free patches of factors (s0, c0) and (s1, c1), the row ends as product times s0 s1,
    // c0 s1, s0 c1 and c0 c1: neither colonised, the lower, the higher, both.
    w[0] = product;
    std::size_t count = 1;
    for (unsigned level = 0; level < levels; ++level)
      add_free_patch(w, count, stays[level], colonisations[level]);
  }
  return true;
}

void ColonisationTable::release() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<StateId>().swap(forced);
  std::vector<StateId>().swap(free);
  std::vector<std::size_t>().swap(start);
  StateVector().swap(weight);
}

void ColonisationTable::forward(const double* in, double* out) const {
  const StateId S = forced.size();
  std::fill(out, out + S, 0.0);
  for (StateId y = 0; y < S; ++y) {
    const double v = in[y];
    if (v == 0.0) continue;
    const double* w = weight.data() + start[y];
    const std::size_t count = start[y + 1] - start[y];
    const StateId freePatches = free[y];
    // Forced and free bits never overlap, so adding sub to this offset is the same as setting its
    // bits.
    double* to = out + forced[y];
    StateId sub = 0;
    for (std::size_t i = 0; i < count; ++i) {
      to[sub] += v * w[i];
      // Steps to the next subset: for freePatches 1010 in binary, sub runs through 0000, 0010,
      // 1000 and 1010, then returns to 0.
      sub = (sub - freePatches) & freePatches;
    }
  }
}

void ColonisationTable::backward(const double* in, double* out) const {
  const StateId S = forced.size();
  for (StateId y = 0; y < S; ++y) {
    const double* w = weight.data() + start[y];
    const std::size_t count = start[y + 1] - start[y];
    const StateId freePatches = free[y];
    const double* from = in + forced[y];
    // Two sums, so that consecutive targets do not wait for each other.
    double even = 0.0, odd = 0.0;
    StateId sub = 0;
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) {
      even += w[i] * from[sub];
      sub = (sub - freePatches) & freePatches;
      odd += w[i + 1] * from[sub];
      sub = (sub - freePatches) & freePatches;
    }
    // count is a power of two, so a leftover term means a state with no free patch and a single
    // target.
    if (i < count) even += w[i] * from[sub];
    out[y] = even + odd;
  }
}

}  // namespace velquorn

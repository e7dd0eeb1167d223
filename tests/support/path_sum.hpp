// The likelihood written out path by path from the model, sharing no code with the library: the
// first-year prior on the patches it covers, extinctions first, then colonisation from the patches
// that survived them, every year's detections; only paths through the kept states count. For
// checking the recursions on a few patches and years.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "field_data.hpp"
#include "matrix.hpp"

namespace velquorn {

struct PathSum {
  const SurveyData& data;
  const DoubleMatrix& D;  // D[l][k]: what an occupied patch l adds to the pressure on patch k
  double e, c, f, p;
  bool everyPatch = false;          // the prior on every patch, not only the unsurveyed ones
  std::vector<unsigned char> kept;  // empty: every state

  unsigned n() const { return data.patchCount; }
  int bit(unsigned state, unsigned k) const { return (state >> (n() - 1 - k)) & 1; }
  bool keeps(unsigned state) const { return kept.empty() || kept[state] != 0; }

  double emission(unsigned t, unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k) {
      const int y = data.detections[t][k], J = data.surveys[t][k];
      value *= bit(x, k) ? std::pow(f, y) * std::pow(1 - f, J - y) : (y > 0 ? 0.0 : 1.0);
    }
    return value;
  }
  double first_year(unsigned x) const {
    double value = 1.0;
    for (unsigned k = 0; k < n(); ++k)
      if (everyPatch || data.surveys[0][k] == 0) value *= bit(x, k) ? p : 1 - p;
    return value;
  }
  // Extinctions take x to y, then colonisation from the survivors y takes y to z.
  double step(unsigned x, unsigned z) const {
    double total = 0.0;
    for (unsigned y = 0; y < (1u << n()); ++y) {
      double q = 1.0;
      for (unsigned k = 0; k < n(); ++k) {
        q *= bit(x, k) ? (bit(y, k) ? 1 - e : e) : (bit(y, k) ? 0.0 : 1.0);
        double pressure = 0.0;
        for (unsigned l = 0; l < n(); ++l)
          if (l != k && bit(y, l)) pressure += D[l][k];
        const double g = std::min(1.0, c * pressure);
        q *= bit(y, k) ? (bit(z, k) ? 1.0 : 0.0) : (bit(z, k) ? g : 1 - g);
      }
      total += q;
    }
    return total;
  }
  double likelihood() const {
    const unsigned S = 1u << n(), Y = data.yearCount;
    double total = 0.0;
    std::vector<unsigned> path(Y, 0);
    for (unsigned index = 0; index < std::pow(S, Y); ++index) {
      unsigned rest = index;
      bool inside = true;
      for (unsigned t = 0; t < Y; ++t) path[t] = rest % S, rest /= S, inside &= keeps(path[t]);
      if (!inside) continue;
      double q = first_year(path[0]) * emission(0, path[0]);
      for (unsigned t = 1; t < Y; ++t) q *= step(path[t - 1], path[t]) * emission(t, path[t]);
      total += q;
    }
    return total;
  }
};

}  // namespace velquorn

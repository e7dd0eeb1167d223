/*
 * Computes trapezoid weights, from position alone for even spacing and from interval widths
 * otherwise.
 */
#include "trapezoid.hpp"

namespace velquorn {

double trapezoid_weight(std::size_t index, std::size_t count) {
  return index == 0 || index + 1 == count ? 0.5 : 1.0;
}

std::vector<double> trapezoid_node_weights(const std::vector<double>& nodes) {
  const std::size_t n = nodes.size();
  if (n == 1) return {1.0};
  std::vector<double> weights(n, 0.0);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // Nodes 0, 1, 3 get 0.5, 1.5, 1, which sum to the span.
    const double half = 0.5 * (nodes[k + 1] - nodes[k]);
    weights[k] += half;
    weights[k + 1] += half;
  }
  return weights;
}

}  // namespace velquorn

// The trapezoid rule's weights, which every integral over a grid of (e, c) nodes uses: the
// estimators' total, the posterior's marginals and masses, the forecast's draw of a cell.
#pragma once

#include <cstddef>
#include <vector>

namespace velquorn {

// The weight of node `index` of `count` equally spaced nodes, in steps: 1/2 at either end, 1
// inside (a single node is an end). A cell of a grid weighs the product of its row's and its
// column's.
double trapezoid_weight(std::size_t index, std::size_t count);

// The weights of nodes spaced unevenly, in the nodes' own units: half of each interval goes to
// either end of it. A single node weighs 1.
std::vector<double> trapezoid_node_weights(const std::vector<double>& nodes);

}  // namespace velquorn

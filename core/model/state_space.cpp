/*
 * Numbers occupancy vectors as binary ids and computes the first-year weight of each state.
 * build_state_space enumerates only the patches whose varies entry is 1, then weighs the rows it
 * has just filled. The weights by row and the weights by id both go through first_year_weight and
 * differ only in how they look up occupancy and the prior, so the same vector with the same p gets
 * the same float.
 */
#include "state_space.hpp"

#include <cmath>

namespace velquorn {

unsigned pi_to_id(const int* vector, unsigned n) {
  unsigned id = 0;
  // Patch i adds 2^(n - 1 - i), so {1, 0, 1} gives 4 + 0 + 1 = 5.
  for (unsigned i = 0; i < n; ++i)
    id = static_cast<unsigned>(id + vector[i] * std::pow(2.0, static_cast<double>(n - 1 - i)));
  return id;
}

StateSpace build_state_space(const SurveyData& data, float p, FirstYearPrior prior) {
  StateSpace space;
  const unsigned n = data.patchCount;
  for (unsigned i = 0; i < n; ++i)
    if (data.varies[i] == 1) ++space.varyingCount;
  space.stateCount = static_cast<unsigned>(std::pow(2.0, space.varyingCount));
  const unsigned k = space.varyingCount;

  // Patches that do not vary keep the 0 set here in every row. A row's index then need not equal
  // its pi_to_id: with varies {1, 0, 1}, row 2 is {1, 0, 0}, whose id is 4.
  space.states = IntMatrix(space.stateCount, n, 0);
  for (unsigned s = 0; s < space.stateCount; ++s) {
    unsigned f = 0;
    for (unsigned i = 0; i < n; ++i) {
      // f counts varying patches only, so the first of them takes the highest bit of s.
      if (data.varies[i] != 1) continue;
      unsigned place = static_cast<unsigned>(std::pow(2.0, static_cast<double>(k - 1 - f)));
      space.states[s][i] = static_cast<int>((s / place) % 2);
      ++f;
    }
  }

  space.firstYearWeight = first_year_weights(data, space.states, p, prior);
  return space;
}

namespace {

// The product, in single precision and patch order, of p(i) for an occupied and 1 - p(i) for an
// empty contributing patch; occupied(i) says whether patch i is occupied.
template <class Prior, class Occupied>
float first_year_weight(const SurveyData& data, Prior p, FirstYearPrior prior, Occupied occupied) {
  float weight = 1.0f;
  for (unsigned i = 0; i < data.patchCount; ++i) {
    // A patch that does not take the prior leaves the weight unchanged, as a factor of 1 would.
    if (takes_first_year_prior(prior, data.surveys[0][i] != 0))
      weight *= first_year_factor(occupied(i), p(i));
  }
  return weight;
}

template <class Prior>
std::vector<float> weights_by_id(const SurveyData& data, Prior p, FirstYearPrior prior) {
  const unsigned n = data.patchCount;
  std::vector<float> weights(std::size_t{1} << n);
  for (std::size_t s = 0; s < weights.size(); ++s)
    weights[s] = first_year_weight(data, p, prior,
                                   [&](unsigned i) { return ((s >> (n - 1 - i)) & 1u) != 0; });
  return weights;
}

}  // namespace

std::vector<float> first_year_weights(const SurveyData& data, const IntMatrix& states, float p,
                                      FirstYearPrior prior) {
  std::vector<float> weights(states.rows(), 1.0f);
  for (std::size_t s = 0; s < states.rows(); ++s)
    weights[s] = first_year_weight(
        data, [p](unsigned) { return p; }, prior, [&](unsigned i) { return states[s][i] == 1; });
  return weights;
}

std::vector<float> first_year_weights_by_id(const SurveyData& data, float p, FirstYearPrior prior) {
  return weights_by_id(
      data, [p](unsigned) { return p; }, prior);
}

std::vector<float> first_year_weights_by_id(const SurveyData& data, const std::vector<float>& p,
                                            FirstYearPrior prior) {
  return weights_by_id(
      data, [&p](unsigned i) { return p[i]; }, prior);
}

}  // namespace velquorn

// The dense forward recursion the structured one is checked against: the detection factors of
// every state of a list and the recursion through a dense transition matrix, rescaled every year.
#pragma once

#include <vector>

#include "field_data.hpp"
#include "matrix.hpp"

namespace velquorn {

// Per-year detection factors of every state, divided by the year's largest factor; the
// logarithms of those divisors are added back by the recursion.
struct EmissionTable {
  DoubleMatrix scaled;           // Y x S: ylik / the year's largest ylik
  std::vector<double> logScale;  // Y: ln of the year's largest ylik (-inf: no state explains it)
};

EmissionTable build_emission_table(const SurveyData& data, const IntMatrix& states, double f);

// ln of the sum over the final states of the forward probabilities: the first-year weights times
// the first year's factors, then per year the transition matrix T (S x S, row-major) and that
// year's factors. A likelihood of exactly 0 gives -inf. `work` holds two vectors of S doubles.
double forward_log_likelihood(const double* T, const EmissionTable& emissions,
                              const std::vector<float>& firstYearWeight, std::vector<double>& work);

}  // namespace velquorn

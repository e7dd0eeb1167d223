/*
 * Evaluates a hidden-Markov log-likelihood over an explicit list of states. build_emission_table
 * takes each year's largest detection factor out as a logarithm; forward_log_likelihood multiplies
 * in what remains, rescales the running vector every year and gathers both kinds of divisor in
 * logScale, so long series do not underflow. The state order must be the same in the table, the
 * weights and T.
 */
#include "dense_forward.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "forward.hpp"
#include "hmm_factors.hpp"

namespace velquorn {

EmissionTable build_emission_table(const SurveyData& data, const IntMatrix& states, double f) {
  const std::size_t S = states.rows();
  EmissionTable table;
  table.scaled = DoubleMatrix(data.yearCount, S, 0.0);
  table.logScale.assign(data.yearCount, 0.0);
  std::vector<double> logs(S);
  for (unsigned t = 0; t < data.yearCount; ++t) {
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < S; ++s) {
      logs[s] = log_ylik(data.detections, data.surveys, static_cast<int>(t), data.patchCount,
                         states[s], f);
      if (logs[s] > largest) largest = logs[s];
    }
    // Logs of -1000 and -1001 scale to 1 and about 0.368, where a plain exp would give 0 for both.
    // When largest is -inf, the row is set to 0 because -inf minus -inf would be NaN.
    table.logScale[t] = largest;
    // A NaN factor (a detection probability outside [0, 1]) stays NaN.
    for (std::size_t s = 0; s < S; ++s)
      table.scaled[t][s] = std::isinf(largest) ? 0.0 : std::exp(logs[s] - largest);
  }
  return table;
}

double forward_log_likelihood(const double* T, const EmissionTable& emissions,
                              const std::vector<float>& firstYearWeight,
                              std::vector<double>& work) {
  const std::size_t S = firstYearWeight.size();
  const std::size_t years = emissions.logScale.size();
  work.resize(2 * S);
  double* F = work.data();
  double* G = work.data() + S;

  double logScale = 0.0;
  for (std::size_t t = 0; t < years; ++t) {
    const double* factor = emissions.scaled[t];
    if (t == 0) {
      for (std::size_t s = 0; s < S; ++s)
        F[s] = factor[s] * static_cast<double>(firstYearWeight[s]);
    } else {
      const int n = static_cast<int>(S);
      // F is a 1 x S row vector, so this is F times T; G is separate because the output of dgemm
      // must not overlap its inputs.
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, n, n, 1.0, F, n, T, n, 0.0, G, n);
      for (std::size_t s = 0; s < S; ++s) F[s] = G[s] * factor[s];
    }
    logScale += emissions.logScale[t];
    double divisor = rescale_by_largest(F, S);
    if (!std::isfinite(divisor) || !std::isfinite(logScale)) {
      // NaN is tested first so that invalid parameters are not reported as a likelihood of 0.
      if (std::isnan(divisor) || std::isnan(logScale))
        return std::numeric_limits<double>::quiet_NaN();
      return -std::numeric_limits<double>::infinity();  // no state can explain the data so far
    }
    logScale += divisor;
  }
  // Summed as log(F) then exp, so that a negative forward value (parameters outside [0, 1])
  // gives NaN rather than a finite number.
  double sum = 0.0;
  for (std::size_t s = 0; s < S; ++s) sum += std::exp(std::log(F[s]));
  return std::log(sum) + logScale;
}

}  // namespace velquorn

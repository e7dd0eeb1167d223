#include "state_screening.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "hmm_factors.hpp"

namespace velquorn {

namespace {

// Screens the candidate ids in ascending order, handing each passing state's id and vector to
// keep(), which returns false when it can take no more; returns the best score seen and whether
// the screening ran to its end. Year t's detections are scored with the terms' f of the year, or
// each patch's own with detection covariates.
template <class Keep>
std::pair<double, bool> screen(const SurveyData& data, double f, const ModelTerms& terms,
                               double threshold, long limit, Keep keep) {
  const unsigned n = data.patchCount;
  unsigned k = 0;
  for (unsigned i = 0; i < n; ++i)
    if (data.varies[i] == 1) ++k;
  // Every patch read varies, so the candidate ids run over all N patches.
  VELQUORN_BUG_CHECK(k == n && k <= 30);
  const unsigned candidates = static_cast<unsigned>(std::pow(2.0, k));
  const unsigned long wanted = limit == 0 ? candidates : static_cast<unsigned long>(limit);

  std::vector<std::vector<double>> patchDetections;
  if (terms.covariates.of(CovariateTarget::kDetection).present())
    for (unsigned t = 0; t < data.yearCount; ++t)
      patchDetections.push_back(patch_detections(terms, f, t, n));
  double bestScore = -std::numeric_limits<double>::infinity();
  std::vector<int> vector(n);
  unsigned long count = 0;
  for (unsigned g = 0; g < candidates; ++g) {
    if (limit >= 0 && count == wanted) break;
    for (unsigned i = 0; i < n; ++i)
      vector[i] = static_cast<int>(
          (g / static_cast<unsigned>(std::pow(2.0, static_cast<double>(k - 1 - i)))) % 2);
    double score = 0.0;
    for (unsigned t = 0; t < data.yearCount; ++t)
      score += patchDetections.empty() ? ylik(data.detections, data.surveys, static_cast<int>(t), n,
                                              vector.data(), detection_of_year(terms, f, t))
                                       : ylik(data.detections, data.surveys, static_cast<int>(t), n,
                                              vector.data(), patchDetections[t].data());
    if (score > bestScore) bestScore = score;
    if (!(score >= threshold)) continue;
    if (!keep(g, vector)) return {bestScore, false};
    ++count;
  }
  return {bestScore, true};
}

}  // namespace

ScreenedStates screen_states(const SurveyData& data, double f, double threshold, long limit,
                             std::size_t capacity) {
  std::vector<int> kept;
  std::size_t count = 0;
  ScreenedStates result;
  std::tie(result.bestScore, result.complete) = screen(
      data, f, ModelTerms{}, threshold, limit, [&](unsigned, const std::vector<int>& vector) {
        if (count == capacity) return false;
        kept.insert(kept.end(), vector.begin(), vector.end());
        ++count;
        return true;
      });
  result.states = IntMatrix(count, data.patchCount);
  std::copy(kept.begin(), kept.end(), result.states.data());
  return result;
}

ScreenedMask screen_state_mask(const SurveyData& data, double f, double threshold, long limit) {
  return screen_state_mask(data, f, std::vector<double>{}, threshold, limit);
}

ScreenedMask screen_state_mask(const SurveyData& data, double f, const std::vector<double>& fByYear,
                               double threshold, long limit) {
  ModelTerms terms;
  terms.detectionByYear = fByYear;
  return screen_state_mask(data, f, terms, threshold, limit);
}

ScreenedMask screen_state_mask(const SurveyData& data, double f, const ModelTerms& terms,
                               double threshold, long limit) {
  ScreenedMask result;
  result.kept.assign(std::size_t{1} << data.patchCount, 0);
  result.bestScore =
      screen(data, f, terms, threshold, limit, [&](unsigned id, const std::vector<int>&) {
        result.kept[id] = 1;
        ++result.count;
        return true;
      }).first;
  return result;
}

}  // namespace velquorn

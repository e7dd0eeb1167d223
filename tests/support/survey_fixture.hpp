// Field data for the tests, from rows of detections and surveys per year and patch, with the
// derived values the readers would give them.
#pragma once

#include <vector>

#include "survey_data.hpp"

namespace velquorn {

inline SurveyData make_data(const std::vector<std::vector<int>>& detections,
                            const std::vector<std::vector<int>>& surveys) {
  SurveyData data;
  data.yearCount = static_cast<unsigned>(detections.size());
  data.patchCount = static_cast<unsigned>(detections[0].size());
  data.detections = IntMatrix(data.yearCount, data.patchCount);
  data.surveys = IntMatrix(data.yearCount, data.patchCount);
  data.observed = IntMatrix(data.yearCount, data.patchCount);
  data.varies.assign(data.patchCount, 1);
  for (unsigned t = 0; t < data.yearCount; ++t)
    for (unsigned k = 0; k < data.patchCount; ++k) {
      data.detections[t][k] = detections[t][k];
      data.surveys[t][k] = surveys[t][k];
      data.observed[t][k] = surveys[t][k] == 0 ? -1 : detections[t][k] != 0 ? 1 : 0;
    }
  return data;
}

}  // namespace velquorn

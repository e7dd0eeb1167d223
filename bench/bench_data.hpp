// Synthetic field data shared by the benchmarks: J = 3 surveys of every patch every year, and
// two detections in about a quarter of the patch-years.
#pragma once

#include "survey_data.hpp"

namespace velquorn::bench {

inline SurveyData synthetic_data(unsigned patches, unsigned years) {
  SurveyData data;
  data.patchCount = patches;
  data.yearCount = years;
  data.detections = IntMatrix(years, patches);
  data.surveys = IntMatrix(years, patches, 3);
  data.observed = IntMatrix(years, patches);
  data.varies.assign(patches, 1);
  for (unsigned t = 0; t < years; ++t)
    for (unsigned k = 0; k < patches; ++k) {
      data.detections[t][k] = (t * 7 + k * 3) % 4 == 0 ? 2 : 0;
      data.observed[t][k] = data.detections[t][k] != 0;
    }
  return data;
}

}  // namespace velquorn::bench

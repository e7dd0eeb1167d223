// Field data for the tests and benchmarks, from rows of detections and surveys per year and
// patch, or synthetic, with the derived values the readers would give them.
#pragma once

#include <random>
#include <vector>

#include "field_data.hpp"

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

// Field data of `patches` x `years` with 0 to 3 surveys a patch-year (some unsurveyed, the first
// year's included) and detections in a few of them, from a fixed stream.
inline SurveyData varied_data(unsigned patches, unsigned years, unsigned seed) {
  std::mt19937 stream(seed);
  std::vector<std::vector<int>> detections(years, std::vector<int>(patches)),
      surveys(years, std::vector<int>(patches));
  for (unsigned t = 0; t < years; ++t)
    for (unsigned k = 0; k < patches; ++k) {
      surveys[t][k] = static_cast<int>(stream() % 4);
      const bool found = surveys[t][k] > 0 && stream() % 3 == 0;
      detections[t][k] = found ? 1 + static_cast<int>(stream() % surveys[t][k]) : 0;
    }
  return make_data(detections, surveys);
}

// J = 3 surveys of every patch every year, and two detections in about a quarter of the
// patch-years, on a diagonal pattern (the benchmarks' data).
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

}  // namespace velquorn

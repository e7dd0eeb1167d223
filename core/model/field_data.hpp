// The field data: detections and surveys per year and patch, with the derived observed matrix and
// per-patch varies flags. survey_data.hpp reads them from their files.
#pragma once

#include <vector>

#include "matrix.hpp"

namespace velquorn {

struct SurveyData {
  unsigned patchCount = 0;  // N
  unsigned yearCount = 0;   // Y
  IntMatrix detections;     // Y x N: surveys in which the patch was found occupied
  IntMatrix surveys;        // Y x N: surveys made (0: not surveyed)
  IntMatrix observed;       // Y x N: 1 detected, 0 not detected, -1 not surveyed
  std::vector<int> varies;  // N: 1 for a patch the state space enumerates
};

}  // namespace velquorn

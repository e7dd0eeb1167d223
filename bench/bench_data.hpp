// Synthetic field data shared by the benchmarks, the tests' own: J = 3 surveys of every patch
// every year, and two detections in about a quarter of the patch-years.
#pragma once

#include "survey_fixture.hpp"

namespace velquorn::bench {

using velquorn::synthetic_data;

}  // namespace velquorn::bench

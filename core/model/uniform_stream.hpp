// Uniform draws on [0, 1) that are the same on every machine for a seed: the top 53 bits of each
// output of std::mt19937_64 (whose output the C++ standard fixes), not the standard library's
// distributions, whose algorithms differ between implementations.
#pragma once

#include <cstdint>
#include <random>

namespace velquorn {

class UniformStream {
 public:
  explicit UniformStream(std::uint64_t seed) : engine_(seed) {}
  double operator()() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 engine_;
};

}  // namespace velquorn

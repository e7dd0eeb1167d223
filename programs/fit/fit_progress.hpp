// A line on standard error every few seconds while a long fit works: how much of the root's own
// share is done and, once that can be told, about how long the rest will take.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "run_frame.hpp"

namespace velquorn {

class FitProgress {
 public:
  // `what` names the work ("chains: iterations", "starts"); `total` counts its steps on this
  // process. Only the root prints; a short fit prints nothing.
  FitProgress(const RunContext& ctx, std::string what, std::size_t total,
              double intervalSeconds = 5.0);

  // `done` of the steps are done: a line when the interval has passed since the last one.
  void update(std::size_t done);

 private:
  using Clock = std::chrono::steady_clock;
  const RunContext& ctx_;
  std::string what_;
  std::size_t total_;
  std::chrono::duration<double> interval_;
  Clock::time_point start_, last_;
};

// "42 s", "3.5 min", "2.1 h": a time the way a person reads it.
std::string duration_text(double seconds);

}  // namespace velquorn

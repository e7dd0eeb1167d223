/*
 * Callers report each finished step, and the time left is extrapolated from the average pace since
 * construction.
 */
#include "fit_progress.hpp"

#include <cstdio>
#include <utility>

namespace velquorn {

// The context is held by reference and must outlive this object.
FitProgress::FitProgress(const RunContext& ctx, std::string what, std::size_t total,
                         double intervalSeconds)
    : ctx_(ctx),
      what_(std::move(what)),
      total_(total),
      interval_(intervalSeconds),
      start_(Clock::now()),
      last_(start_) {}

void FitProgress::update(std::size_t done) {
  // A zero total would make the share below a division by zero.
  if (!ctx_.is_root() || total_ == 0) return;
  const Clock::time_point now = Clock::now();
  if (now - last_ < interval_) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double share = static_cast<double>(done) / static_cast<double>(total_);
  std::string left;
  // With 25 of 100 steps done in 30 s, 30 * 0.75 / 0.25 gives 90 s, shown as "1.5 min"; at zero
  // done there is no pace to divide by.
  if (done > 0 && done < total_)
    left = ", about " + duration_text(elapsed * (1.0 - share) / share) + " left";
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %zu of %zu done (%.0f %%)%s\n", ctx_.program.c_str(), what_.c_str(),
               done, total_, 100.0 * share, left.c_str());
}

std::string duration_text(double seconds) {
  char text[32];
  if (seconds < 90.0)
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  else if (seconds < 5400.0)
    std::snprintf(text, sizeof text, "%.1f min", seconds / 60.0);
  else
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  return text;
}

}  // namespace velquorn

// The main-thread clock: the steady clock in nanoseconds, or the clock a test set.
#include "src/ae/app/clock.h"

#include <chrono>

#include "src/helpers/ms_clock.h"

namespace velmoran {

namespace {
std::function<int64_t()>& testClock() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

int64_t monotonicNs() {
  if (const auto& clock = testClock()) return clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(MsClock::now().time_since_epoch()).count();
}

void setMonotonicClockForTest(std::function<int64_t()> nowNs) { testClock() = std::move(nowNs); }

}  // namespace velmoran

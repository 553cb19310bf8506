// Milliseconds of the monotonic clock, for the timings in log lines and statistics.
#pragma once

#include <chrono>

namespace velmoran {

using MsClock = std::chrono::steady_clock;

inline double msBetween(MsClock::time_point from, MsClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double msSince(MsClock::time_point t) { return msBetween(t, MsClock::now()); }

// A time stamp to subtract from a later one.
inline double nowMs() { return std::chrono::duration<double, std::milli>(MsClock::now().time_since_epoch()).count(); }

}  // namespace velmoran

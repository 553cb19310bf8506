// The monotonic clock the main-thread timing reads (idle refreshes, the live sync's throttle and
// rest, log-line spacing). Tests put a clock of their own in its place to step time exactly.
#pragma once

#include <cstdint>
#include <functional>

namespace velmoran {

int64_t monotonicNs();
inline int64_t monotonicMs() { return monotonicNs() / 1000000; }

// A replacement clock; an empty function restores the system's.
void setMonotonicClockForTest(std::function<int64_t()> nowNs);

}  // namespace velmoran

// The rate-limited log of uncaptured WebGPU errors: the first five with a backtrace, the sixth
// with a note that repeats are summarised, then one line per thousand reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace smoke {

inline constexpr uint64_t kErrorSummaryEvery = 1000;

// Counts one report in `total` and logs it at the rate above. Errors are never fatal.
void reportUncapturedError(std::atomic<uint64_t>& total, unsigned errorType, const std::string& message);

}  // namespace smoke

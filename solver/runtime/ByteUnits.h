// Byte counts as the log lines and budgets give them.
#pragma once

#include <cstdint>

namespace velmoran {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

}  // namespace velmoran

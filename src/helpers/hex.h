// Hexadecimal text of hashes and keys in log lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmoran {

// Lower-case digits, no prefix, no leading zeros.
inline std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// "0x" and all sixteen digits, so that keys line up in a column.
inline std::string hexPadded(uint64_t v) {
  char buf[19];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace velmoran

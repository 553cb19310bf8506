#pragma once
// Network adapter addresses and the operating-system version.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct NetworkAdapter {
  std::string name;
  std::vector<std::uint8_t> physicalAddress;  // empty when the adapter has none
};

// Every adapter in the system's order, or nothing when the list cannot be read.
std::optional<std::vector<NetworkAdapter>> networkAdapters();

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// The running system's version, or nothing when it cannot be queried.
std::optional<OsVersion> osVersion();

// Reads "major[.minor[.build]]" from the front of a release text; nothing without a major number.
std::optional<OsVersion> parseOsRelease(const std::string& release);

}  // namespace win

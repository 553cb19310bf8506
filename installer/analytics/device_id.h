#pragma once
// The anonymous device identifier and the operating-system text sent with every event.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/system_info.h"

namespace PostHog::detail {

// The first adapter's 6-byte, not all-zero physical address as a 48-bit number (first byte most
// significant); 0 when there is none.
std::uint64_t adapterAddressValue(const std::vector<win::NetworkAdapter>& adapters);

// The identifier in UUID shape hashed from the address value; empty for 0.
std::string distinctIdFromAddressValue(std::uint64_t value);

// The configured identifier, else the adapter's, else "unknown-" + nowSeconds.
std::string resolveDistinctId(const std::string& configured,
                              const std::optional<std::vector<win::NetworkAdapter>>& adapters,
                              std::int64_t nowSeconds);

// "Windows x64 " + major.minor.build; the version part empty when it is unknown.
std::string osText(const std::optional<win::OsVersion>& version);

}  // namespace PostHog::detail

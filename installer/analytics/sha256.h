#pragma once
// SHA-256 digest of a byte string.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace PostHog::detail {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace PostHog::detail

#pragma once
// SHA-256 digests: incremental (for files) and of a byte string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace PostHog::detail {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  std::array<std::uint8_t, 32> finish();

 private:
  void block(const std::uint8_t* data);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;
};

// The digest as 64 lower-case hexadecimal digits.
std::string toHex(const std::array<std::uint8_t, 32>& digest);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace PostHog::detail

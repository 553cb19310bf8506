#pragma once
// SHA-256 of files, for checking a downloaded package against its build setting.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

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

std::string toHex(const std::array<std::uint8_t, 32>& digest);
std::string sha256Hex(std::string_view bytes);

// The file's digest as 64 lower-case hexadecimal digits; nothing when it cannot be read.
std::optional<std::string> fileSha256(const std::string& path);

// Whether the text is 64 hexadecimal digits naming this digest (either case).
bool digestMatches(const std::string& expected, const std::string& actualHex);

}  // namespace installer

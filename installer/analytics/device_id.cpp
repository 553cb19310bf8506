// The device identifier hashed from the first real network adapter address (in the form the
// identifiers already sent were made), with fallbacks, and the operating-system text.
#include "installer/analytics/device_id.h"

#include "installer/analytics/sha256.h"

namespace PostHog::detail {

std::uint64_t adapterAddressValue(const std::vector<win::NetworkAdapter>& adapters) {
  for (const auto& adapter : adapters) {
    const auto& bytes = adapter.physicalAddress;
    if (bytes.size() != 6) continue;
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    if (value != 0) return value;
  }
  return 0;
}

std::string distinctIdFromAddressValue(std::uint64_t value) {
  if (value == 0) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  // The parts take shifts of 2 bits per step, not a byte: the identifiers already in use
  // were made this way, so it has to stay.
  std::string text;
  for (int k = 5; k >= 0; --k) {
    const unsigned part = unsigned((value >> (2 * k)) & 0xFF);
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[part >> 4]);
    text.push_back(kDigits[part & 0xF]);
  }
  const std::string hex = sha256Hex(text);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string resolveDistinctId(const std::string& configured,
                              const std::optional<std::vector<win::NetworkAdapter>>& adapters,
                              std::int64_t nowSeconds) {
  if (!configured.empty()) return configured;
  std::string derived = distinctIdFromAddressValue(adapters ? adapterAddressValue(*adapters) : 0);
  if (!derived.empty()) return derived;
  return "unknown-" + std::to_string(nowSeconds);
}

std::string osText(const std::optional<win::OsVersion>& version) {
  std::string text = std::string("Windows") + " " + "x64" + " ";
  if (version) {
    text += std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
            std::to_string(version->build);
  }
  return text;
}

}  // namespace PostHog::detail

// Hashing a downloaded file in pieces (stopping on cancel) and comparing it with the digest
// this build was given; a missing or malformed digest is a refusal with a reason.
#include "installer/app/file_digest.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "installer/analytics/sha256.h"
#include "installer/app/cancellation.h"
#include "installer/app/installer_log.h"
#include "platform/win/drive_paths.h"

namespace installer {

using PostHog::detail::Sha256;
using PostHog::detail::toHex;

std::optional<std::string> fileSha256(const std::string& path) {
  std::FILE* file = std::fopen(win::hostPath(path).c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  constexpr std::size_t kBlock = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBlock);
  Sha256 hash;
  std::size_t got = 0;
  bool cancelled = false;
  // Cancelling is checked before each block, so at most one more 1 MiB read follows a request. The
  // loop also ends when fread returns 0, which means either end of file or an error.
  while (!(cancelled = cancelRequested()) && (got = std::fread(buffer.get(), 1, kBlock, file)) > 0) {
    hash.update(buffer.get(), got);
  }
  // Tells a real end of file from a read error or a cancel, so the digest of a partly read file is
  // never returned.
  const bool failed = cancelled || std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return toHex(hash.finish());
}

bool isSha256Text(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    // The cast matters: passing a negative char to isxdigit is undefined behaviour.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string digestRefusal(const std::string& sha256) {
  if (isSha256Text(sha256)) return {};
  return sha256.empty() ? "this build sets no SHA-256 digest for its package"
                        : "the SHA-256 digest this build sets for its package is not 64 hexadecimal digits";
}

void logDigestRefusal(const std::string& name, const std::string& why) {
  writeLogLine("[ERROR] ", "Package of " + name + " refused: " + why);
}

bool digestMatches(const std::string& expected, const std::string& actualHex) {
  // Both lengths are settled here, before the loop indexes 64 characters of each.
  if (!isSha256Text(expected) || actualHex.size() != 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    // Only the expected side is lowered, so actualHex must already be lower case, as fileSha256
    // delivers it: "AB" matches "ab", not the reverse.
    if (std::tolower(static_cast<unsigned char>(expected[i])) != actualHex[i]) return false;
  }
  return true;
}

}  // namespace installer

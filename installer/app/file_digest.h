#pragma once
// SHA-256 of files, for checking a downloaded package against its build setting.
#include <optional>
#include <string>

namespace installer {

// The file's digest as 64 lower-case hexadecimal digits; nothing when it cannot be read or
// the installation is cancelled meanwhile.
std::optional<std::string> fileSha256(const std::string& path);

// Whether the text is a SHA-256 digest setting: 64 hexadecimal digits (either case).
bool isSha256Text(const std::string& text);

// Why a package with this digest setting is refused, as a sentence's end ("this build sets no
// SHA-256 digest for its package"); empty when the setting is a usable digest.
std::string digestRefusal(const std::string& sha256);

// The log line of a package refused for its digest setting.
void logDigestRefusal(const std::string& name, const std::string& why);

// Whether the text is 64 hexadecimal digits naming this digest (either case).
bool digestMatches(const std::string& expected, const std::string& actualHex);

}  // namespace installer

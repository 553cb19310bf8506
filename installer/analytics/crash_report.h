#pragma once
// Reading a crash report left by an earlier run, and the files that travel with it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace PostHog {

struct CrashReport {
  std::string signal;
  std::string code;
  std::string faultAddr;
  std::string time;
  std::string stacktrace;  // the stack lines; for a terminate report its message line first
  std::string message;     // a terminate report's message (the exception's text)
  std::string os = "Windows";
  std::string loadAddr;
  std::string moduleSize;
  std::string execPath;

  // Whether the crash lay in this program's own module: at least two stack addresses inside
  // [loadAddr, loadAddr + moduleSize), or no range to test against. A range that does not read
  // as hexadecimal cannot be tested and counts as foreign.
  bool isFromOurModule() const;
};

struct LogFileConfig {
  std::string path;
  std::int32_t maxLines = 50;
};

// Longest log tail a crash report quotes, whatever the log-file setting asks for.
inline constexpr std::int32_t kMaxLogTailLines = 1000;

// The crash files lie in a folder the user owns, so each is read only when it is a regular
// file (never through a link, never a pipe or a device) and only this far: a report, a
// log-file setting or a metadata file is a few KiB. Of the log only its last kMaxLogBytes count.
inline constexpr std::size_t kMaxCrashFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxLogBytes = 8u << 20;
// Metadata keys and values become event properties; longer ones are cut.
inline constexpr std::size_t kMaxMetadataKeyBytes = 128;
inline constexpr std::size_t kMaxMetadataValueBytes = 4096;

std::optional<CrashReport> readPendingCrashReport(const std::string& pendingPath);
// What the report says happened; a terminate report's message follows its signal
// ("TERMINATE: bad_alloc").
std::string describeCrash(const CrashReport& report);
// A stack line with its compiler-encoded names ("_ZN7PostHog...") written as a reader knows
// them; the handlers write the names as they find them, as decoding in a dying process is not safe.
std::string readableFrameLine(const std::string& line);
LogFileConfig readLogFileConfig(const std::string& configPath);
std::string readLogTail(const std::string& path, int maxLines);
std::map<std::string, std::string> readCrashMetadata(const std::string& metadataPath);

// The report's time as UTC "%Y-%m-%dT%H:%M:%SZ", or the raw text when it is not a decimal
// count that fits a signed 32-bit value.
std::string crashTimestamp(const std::string& timeText);

// Paths of the files beside the pending report.
std::string crashLogFileConfigPath(const std::string& pendingPath);
std::string crashMetadataPath(const std::string& pendingPath);

}  // namespace PostHog

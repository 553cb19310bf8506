// A pending crash report read field by field from a regular file (no link followed), its
// exception or signal told in words, and the log tail and metadata files that travel beside it.
#include "installer/analytics/crash_report.h"

#include <cxxabi.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <sstream>

#include "platform/win/folder_handles.h"

namespace PostHog {
namespace {


// Turns the text files a crashed run left behind into a report, a log setting, a log tail and a
// metadata map, and words the report's raw fields for a reader. Each file is read in one go under
// a byte limit and then split into lines; one that cannot be read gives an empty result, not an
// error. The path functions derive the companion files from the pending report's path, and
// readPendingCrashReport fills the fields that isFromOurModule and describeCrash interpret. No
// state is kept between calls.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The prefix is removed by hand because from_chars does not accept it. The whole text must be
// digits: "0x1F" gives 31, while "1Fg", an empty text or a value over 64 bits gives nothing.
std::optional<std::uint64_t> parseHex(std::string text) {
  if (startsWith(text, "0x") || startsWith(text, "0X")) text.erase(0, 2);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Accepts the text only if all of it is one number that fits the type; a leading space, a plus
// sign or a trailing carriage return makes it fail.
template <typename Number>
std::optional<Number> parseDecimal(const std::string& text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A cut never splits a multi-byte character, so the text stays as valid as it was.
std::string cutToUtf8Boundary(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's start: three letters and a two-byte character cut to 4 bytes leave just the
  // three letters.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Swaps the last occurrence of the standard file name and keeps what stands before and after it,
// so a/pending_crash.txt becomes a/crash_logfile.txt. A path without that name gets the suffix
// instead, which keeps the companion file distinct.
std::string siblingPath(const std::string& pendingPath, const std::string& name, const std::string& suffix) {
  const std::string pendingName = "pending_crash.txt";
  const std::size_t at = pendingPath.rfind(pendingName);
  if (at == std::string::npos) return pendingPath + suffix;
  return pendingPath.substr(0, at) + name + pendingPath.substr(at + pendingName.size());
}

// Starts at index 2 to leave the 0x alone. Only all-upper or all-lower digits match; a mixed form
// such as 0xc000008C does not.
bool equalsEitherCase(const std::string& code, const std::string& upperForm) {
  std::string lower = upperForm;
  for (std::size_t i = 2; i < lower.size(); ++i) {
    if (lower[i] >= 'A' && lower[i] <= 'F') lower[i] = char(lower[i] - 'A' + 'a');
  }
  return code == upperForm || code == lower;
}

std::string withAddress(std::string text, const std::string& joiner, const std::string& address) {
  if (!address.empty()) text += joiner + address;
  return text;
}

// Only the access violation and unknown codes carry the fault address; the codes in the table are
// told by name alone.
std::string describeException(const CrashReport& report) {
  struct Known {
    const char* code;
    const char* text;
  };
  static const Known kKnown[] = {{"0xC0000094", "Integer Division by Zero"},
                                 {"0xC000008C", "Array Bounds Exceeded"},
                                 {"0x80000003", "Breakpoint Exception"},
                                 {"0xC00000FD", "Stack Overflow"}};
  if (equalsEitherCase(report.code, "0xC0000005")) {
    return withAddress("Access Violation", " at address ", report.faultAddr);
  }
  for (const Known& known : kKnown) {
    if (equalsEitherCase(report.code, known.code)) return known.text;
  }
  return withAddress("Exception " + report.code, " at ", report.faultAddr);
}

// Base 0 lets strtol take decimal as well as 0x forms. Trailing characters reject the text, so no
// partly read number is used.
std::optional<long> signalCode(const std::string& code) {
  if (code.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(code.c_str(), &end, 0);
  if (end == code.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// An unknown signal keeps its own name, so a terminate report, which has no fault address, comes
// out as "TERMINATE".
std::string describeSignal(const CrashReport& report) {
  const std::string& signal = report.signal;
  if (signal == "SIGSEGV") {
    std::string text = withAddress("Segmentation Fault", " at address ", report.faultAddr);
    const auto code = signalCode(report.code);
    if (code == 1) text += " (address not mapped to object)";
    if (code == 2) text += " (invalid permissions for mapped object)";
    return text;
  }
  if (signal == "SIGABRT") return "Aborted";
  if (signal == "SIGBUS") return withAddress("Bus Error", " at address ", report.faultAddr);
  if (signal == "SIGFPE") return "Floating Point Exception";
  if (signal == "SIGILL") return withAddress("Illegal Instruction", " at address ", report.faultAddr);
  return withAddress(signal, " at ", report.faultAddr);
}

}  // namespace

std::string crashLogFileConfigPath(const std::string& pendingPath) {
  return siblingPath(pendingPath, "crash_logfile.txt", ".logfile");
}

std::string crashMetadataPath(const std::string& pendingPath) {
  return siblingPath(pendingPath, "crash_metadata.txt", ".metadata");
}

// Gives nothing only when the file cannot be read; a file with no known lines still yields a
// report with empty fields. A field that appears twice keeps its last value.
std::optional<CrashReport> readPendingCrashReport(const std::string& pendingPath) {
  const auto file = win::readRegularFileNoLinks(pendingPath, kMaxCrashFileBytes);
  if (!file) return std::nullopt;
  const std::string& content = *file;
  CrashReport report;
  // MESSAGE is listed twice on purpose: the text also opens the stack trace, so a message "bad"
  // followed by frames gives a trace of "bad", a line break and the frames.
  const std::pair<const char*, std::string CrashReport::*> fields[] = {
      {"SIGNAL: ", &CrashReport::signal},         {"CODE: ", &CrashReport::code},
      {"FAULT_ADDR: ", &CrashReport::faultAddr},  {"TIME: ", &CrashReport::time},
      {"LOAD_ADDR: ", &CrashReport::loadAddr},    {"MODULE_SIZE: ", &CrashReport::moduleSize},
      {"EXEC_PATH: ", &CrashReport::execPath},    {"MESSAGE: ", &CrashReport::stacktrace},
      {"MESSAGE: ", &CrashReport::message}};
  std::istringstream lines(content);
  std::string line;
  bool inStack = false;
  while (std::getline(lines, line)) {
    bool matched = false;
    // Every field a line names takes its value (the message goes to two).
    for (const auto& [prefix, field] : fields) {
      if (startsWith(line, prefix)) {
        report.*field = line.substr(std::char_traits<char>::length(prefix));
        matched = true;
      }
    }
    if (matched) {
      // A field line ends the stack section. Frame lines are written with two leading spaces, so
      // they do not match a prefix, which must stand at the line's start.
      inStack = false;
    } else if (line == "STACKTRACE:") {
      // A terminate report's frames follow its message: the message keeps a line of its own.
      if (!report.stacktrace.empty() && report.stacktrace.back() != '\n') report.stacktrace += '\n';
      inStack = true;
    } else if (inStack) {
      report.stacktrace += line + "\n";
    }
  }
  return report;
}

// Asks for two addresses within the module's range, counted over the whole trace; the same address
// met twice counts twice. A report with no range, or a size of zero, is accepted because nothing
// can be checked, while a range that does not parse is refused.
bool CrashReport::isFromOurModule() const {
  if (loadAddr.empty() || moduleSize.empty()) return true;
  const auto load = parseHex(loadAddr);
  const auto size = parseHex(moduleSize);
  if (!load || !size) return false;
  if (*size == 0) return true;
  int inside = 0;
  std::istringstream lines(stacktrace);
  std::string line;
  while (std::getline(lines, line)) {
    // Looks at each 0x on the line, not just the first. With load 0x1000 and size 0x200, 0x11FF is
    // inside and 0x1200 is not.
    for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
      std::size_t end = at + 2;
      while (end < line.size() && isHexDigit(line[end])) ++end;
      if (end == at + 2) continue;
      const auto address = parseHex(line.substr(at + 2, end - at - 2));
      // Subtracting first keeps a range near the top of the address space from wrapping.
      if (address && *address >= *load && *address - *load < *size && ++inside >= 2) return true;
    }
  }
  return false;
}

// The exception wording needs a code; an EXCEPTION without one falls to the signal wording. The
// message follows after a colon, as in "TERMINATE: bad", or stands alone if there is no other
// text.
std::string describeCrash(const CrashReport& report) {
  std::string text = (!report.code.empty() && report.signal == "EXCEPTION") ? describeException(report)
                                                                           : describeSignal(report);
  if (!report.message.empty()) text += (text.empty() ? "" : ": ") + report.message;
  return text.empty() ? "Application crashed (from previous session)" : text;
}

// Replaces mangled C++ names within a frame line and copies everything else unchanged, one
// character at a time.
std::string readableFrameLine(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // A name counts only at the line's start or after a space or an opening bracket, so _Z in the
    // middle of another word is left alone.
    const bool starts = line.compare(i, 2, "_Z") == 0 && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '(');
    std::size_t end = i;
    while (starts && end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' ||
                                           line[end] == '.' || line[end] == '$'))
      ++end;
    if (!starts) {
      out += line[i++];
      continue;
    }
    int status = -1;
    // The result is allocated with malloc and must be freed here; on failure it is null, which
    // free accepts, and the mangled text is kept.
    char* plain = abi::__cxa_demangle(line.substr(i, end - i).c_str(), nullptr, nullptr, &status);
    out += status == 0 && plain != nullptr ? std::string(plain) : line.substr(i, end - i);
    std::free(plain);
    i = end;
  }
  return out;
}

// Writes the time as UTC, so "0" becomes 1970-01-01T00:00:00Z. Text that is no number, or lies
// outside the signed 32-bit range, is returned as it came.
std::string crashTimestamp(const std::string& timeText) {
  const auto seconds = parseDecimal<std::int64_t>(timeText);
  if (!seconds || *seconds < std::numeric_limits<std::int32_t>::min() ||
      *seconds > std::numeric_limits<std::int32_t>::max()) {
    return timeText;
  }
  const std::time_t instant = static_cast<std::time_t>(*seconds);
  std::tm utc{};
  if (gmtime_r(&instant, &utc) == nullptr) return timeText;
  char text[32];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return length > 0 ? std::string(text, length) : timeText;
}

LogFileConfig readLogFileConfig(const std::string& configPath) {
  LogFileConfig config;
  const auto file = win::readRegularFileNoLinks(configPath, kMaxCrashFileBytes);
  if (!file) return config;
  std::istringstream in(*file);
  std::string line;
  while (std::getline(in, line)) {
    if (startsWith(line, "path=")) config.path = line.substr(5);
    // A count that does not parse becomes 50. Zero and negative counts are kept, and readLogTail
    // then returns no text for them.
    if (startsWith(line, "maxLines=")) config.maxLines = parseDecimal<std::int32_t>(line.substr(9)).value_or(50);
  }
  return config;
}

// Returns the last maxLines lines, joined without a final line break. An unreadable file gives an
// empty text.
std::string readLogTail(const std::string& path, int maxLines) {
  if (maxLines <= 0) return {};
  bool cut = false;
  auto file = win::readRegularFileNoLinks(path, kMaxLogBytes, &cut, win::KeepPart::End);
  if (!file) return {};
  // The first line kept may have lost its start; text right after a hole starts a fresh line.
  if (cut) {
    // The length 2 is needed, as the string would otherwise end before its NUL. A line break found
    // here is erased with the broken line, a NUL is left for the erase below, and if neither is
    // found the whole text goes.
    const std::size_t end = file->find_first_of(std::string("\n\0", 2));
    file->erase(0, end == std::string::npos ? file->size() : end + ((*file)[end] == '\n' ? 1 : 0));
  }
  // The holes of a sparse or damaged log read as NUL bytes: they are no log text.
  std::erase(*file, '\0');
  std::istringstream in(*file);
  std::string line;
  std::deque<std::string> tail;
  while (std::getline(in, line)) {
    tail.push_back(std::move(line));
    // Dropping the oldest line at once keeps the deque at maxLines: with 2, the lines a, b, c
    // leave b and c.
    if (tail.size() > static_cast<std::size_t>(maxLines)) tail.pop_front();
  }
  std::string joined;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += tail[i];
  }
  return joined;
}

// Reads one key=value pair a line. A repeated key keeps its last value, as do two long keys that
// become equal once cut.
std::map<std::string, std::string> readCrashMetadata(const std::string& metadataPath) {
  std::map<std::string, std::string> metadata;
  const auto file = win::readRegularFileNoLinks(metadataPath, kMaxCrashFileBytes);
  if (!file) return metadata;
  std::istringstream in(*file);
  std::string line;
  while (std::getline(in, line)) {
    // The first equals sign splits the line, so the value may hold more of them; lines without one
    // are skipped.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value;
    const std::string raw = line.substr(equals + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Only a backslash followed by n is an escape, standing for a line break; other backslashes,
      // including one at the end, are kept.
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        value += '\n';
        ++i;
      } else {
        value += raw[i];
      }
    }
    // The limit applies after unescaping, so a line break counts as one byte of the value and an
    // escape is never cut in half.
    metadata[cutToUtf8Boundary(line.substr(0, equals), kMaxMetadataKeyBytes)] =
        cutToUtf8Boundary(std::move(value), kMaxMetadataValueBytes);
  }
  return metadata;
}

}  // namespace PostHog

// A crash report left by an earlier run: read, tested, deleted, then sent as "$exception".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "installer/analytics/client_impl.h"
#include "installer/analytics/console.h"
#include "installer/analytics/crash_capture.h"
#include "platform/win/folder_handles.h"

namespace PostHog {
namespace {

// Never through a link among the folders: a crash folder that is a link keeps what it points at.
void removeCrashFiles(const std::string& pendingPath) {
  win::removeFileNoLinks(pendingPath);
  win::removeFileNoLinks(crashMetadataPath(pendingPath));
  win::removeFileNoLinks(crashLogFileConfigPath(pendingPath));
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code errorA, errorB;
  const auto canonicalA = std::filesystem::weakly_canonical(a, errorA);
  const auto canonicalB = std::filesystem::weakly_canonical(b, errorB);
  if (errorA || errorB) return a == b;
  return canonicalA == canonicalB;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

nlohmann::json stackFrames(const std::string& stacktrace) {
  nlohmann::json frames = nlohmann::json::array();
  std::size_t start = 0;
  while (start <= stacktrace.size()) {
    std::size_t end = stacktrace.find('\n', start);
    if (end == std::string::npos) end = stacktrace.size();
    const std::string line = stacktrace.substr(start, end - start);
    if (line.size() > 1 && line.find("0x") != std::string::npos) {
      nlohmann::json frame = nlohmann::json::object();
      frame["platform"] = "custom";
      frame["lang"] = "cpp";
      frame["function"] = readableFrameLine(line);
      frame["in_app"] = true;
      frame["resolved"] = false;
      frames.push_back(std::move(frame));
    }
    start = end + 1;
  }
  return frames;
}

nlohmann::json exceptionList(const CrashReport& report) {
  nlohmann::json mechanism = nlohmann::json::object();
  mechanism["handled"] = false;
  mechanism["synthetic"] = false;
  nlohmann::json stacktrace = nlohmann::json::object();
  stacktrace["type"] = "raw";
  stacktrace["frames"] = stackFrames(report.stacktrace);
  nlohmann::json entry = nlohmann::json::object();
  entry["type"] = report.signal;
  entry["value"] = describeCrash(report);
  entry["mechanism"] = std::move(mechanism);
  entry["stacktrace"] = std::move(stacktrace);
  return nlohmann::json::array({std::move(entry)});
}

}  // namespace

void Client::installCrashHandler(const std::string& crashFolder) {
  std::string folder = crashFolder;
  if (folder.empty()) {
    const std::string appName = impl_->config.appName.empty() ? kLibraryName : impl_->config.appName;
    const auto fallback = detail::defaultCrashFolder(appName);
    if (!fallback) {
      detail::printErr("[PostHog] No per-user folder for crash reports; crash handler not installed");
      return;
    }
    folder = *fallback;
  }
  if (!detail::armCrashHandlers(folder)) return;
  const std::string pendingPath = detail::pendingReportPath();
  detail::printOut("[PostHog] Crash handler installed: " + pendingPath);
  impl_->processPendingReport(pendingPath);
}

void Client::setLogFile(const std::string& path, int maxLines) {
  const std::string pendingPath = detail::pendingReportPath();
  if (pendingPath.empty()) {
    detail::printErr("[PostHog] Warning: setLogFile called before installCrashHandler");
    return;
  }
  // A new file renamed into place: a link planted under the name is replaced, not written through.
  const std::string setting = "path=" + path + "\n" + "maxLines=" + std::to_string(maxLines) + "\n";
  if (win::replaceFileContentsNoLinks(crashLogFileConfigPath(pendingPath).c_str(), setting.data(), setting.size(), 0644)) {
    detail::printOut("[PostHog] Log file configured: " + path + " (max " + std::to_string(maxLines) + " lines)");
  } else {
    detail::printErr("[PostHog] Failed to save log file config");
  }
  impl_->releaseHeldCrash(&path);
}

void Client::Impl::processPendingReport(const std::string& pendingPath) {
  auto report = readPendingCrashReport(pendingPath);
  if (!report) {
    // A link, pipe or device under the report's name is no report: its name goes, nothing
    // behind it is read or touched.
    const char* leaf = nullptr;
    const int folder = win::openParentNoLinks(pendingPath.c_str(), &leaf);
    if (folder < 0) return;  // the folder itself is refused: nothing in it is touched
    struct stat info {};
    const bool planted = ::fstatat(folder, leaf, &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folder);
    if (planted) removeCrashFiles(pendingPath);
    return;
  }
  HeldCrash held{*report, readCrashMetadata(crashMetadataPath(pendingPath)),
                 readLogFileConfig(crashLogFileConfigPath(pendingPath))};
  // Deleted before anything is built from them: a report that breaks the upload must not
  // come back at every start.
  removeCrashFiles(pendingPath);
  if (!report->isFromOurModule()) {
    detail::printOut("[PostHog] Ignoring crash report (not from our module): " + report->signal);
    return;
  }
  detail::printOut("[PostHog] Found crash report from our module: " + report->signal);
  if (!enabled || !initialised) return;
  // Sent once this run names its log file (setLogFile), or with the next capture, flush or shutdown.
  releaseHeldCrash(nullptr);
  std::lock_guard<std::mutex> lock(crashMutex);
  heldCrash = std::move(held);
}

void Client::Impl::releaseHeldCrash(const std::string* currentLogPath) {
  std::optional<HeldCrash> held;
  {
    std::lock_guard<std::mutex> lock(crashMutex);
    held.swap(heldCrash);
  }
  if (!held) return;
  std::string tail;
  const LogFileConfig& logConfig = held->logConfig;
  if (!logConfig.path.empty()) {
    // Only the log this program names now is quoted: the setting file could name any file.
    if (currentLogPath != nullptr && sameFile(logConfig.path, *currentLogPath)) {
      tail = readLogTail(*currentLogPath, std::clamp(logConfig.maxLines, 0, kMaxLogTailLines));
    } else if (currentLogPath != nullptr) {
      detail::printErr("[PostHog] Crash report sent without log: its log file is not this program's log");
    }
  }
  captureCrashReport(held->report, held->metadata, tail);
}

void Client::Impl::captureCrashReport(const CrashReport& report, const std::map<std::string, std::string>& metadata,
                                      const std::string& logTail) {
  if (!enabled || !initialised) return;
  std::string body;
  try {
    nlohmann::json properties = detail::eventProperties(identity(), nlohmann::json::object());
    properties["crash_from_previous_session"] = true;
    properties["crash_timestamp"] = crashTimestamp(report.time);
    if (!report.loadAddr.empty()) properties["load_address"] = report.loadAddr;
    if (!report.execPath.empty()) properties["exec_path"] = report.execPath;
    for (const auto& [key, value] : metadata) properties[key] = value;
    if (!logTail.empty()) {
      properties["recent_logs"] = logTail;
      detail::printOut("[PostHog] Attached " + std::to_string(lineCount(logTail)) + " lines from log file");
    }
    properties["$exception_list"] = exceptionList(report);
    body = detail::eventBody(identity(), "$exception", properties);
  } catch (const std::exception& error) {
    detail::printErr(std::string("[PostHog] Dropped crash report that could not be serialised: ") + error.what());
    return;
  }
  enqueue(makeRequest(std::move(body)));
  detail::printOut("[PostHog] Queued crash report: " + report.signal);
}

}  // namespace PostHog

#include "installer/app/installer_log.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/win/drive_paths.h"
#include "platform/win/environment.h"

namespace installer {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

std::ofstream& stream() {
  static std::ofstream file;
  return file;
}

// Opens the file for this run when it is not open yet; caller holds the lock.
void openIfNeeded() {
  std::ofstream& file = stream();
  if (file.is_open()) return;
  const std::filesystem::path path = win::hostPath(logFilePath());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return;
  file.clear();
  file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
}

std::string localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string logFilePath() {
  const auto profile = win::environmentVariable("USERPROFILE");
  if (!profile) return "C:\\Temp\\fernwaycollective-velmoran-installer.log";
  return *profile + "\\.fernwaycollective\\velmoran-installer.log";
}

std::ofstream& logStream() {
  std::lock_guard<std::mutex> lock(logMutex());
  openIfNeeded();
  return stream();
}

void writeLogLine(const std::string& tag, const std::string& text) {
  const std::string line = "[" + localTime() + "] " + tag + text + "\n";
  {
    std::lock_guard<std::mutex> lock(logMutex());
    openIfNeeded();
    if (stream().is_open()) {
      stream() << line;
      stream().flush();
    }
  }
  std::cerr << line;
  std::cerr.flush();
}

std::string readLogFile() {
  std::ifstream file(win::hostPath(logFilePath()), std::ios::binary);
  if (!file) return {};
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void closeLogStream() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (stream().is_open()) stream().close();
}

}  // namespace installer

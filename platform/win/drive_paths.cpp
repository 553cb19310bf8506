// The drive root (settable for tests), the mapping of a Windows path onto it, and the drive's
// folder made on first use.
#include "platform/win/drive_paths.h"

#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/win/environment.h"

namespace win {
namespace {

// Maps Windows paths onto a folder tree on this machine. The root sits in one function-local
// string read and written under one mutex; while it is empty, the default is worked out afresh
// from the environment on each request. Backslashes are turned first, since the drive test looks
// for a forward slash after the colon.
std::mutex& rootMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& rootSetting() {
  static std::string root;
  return root;
}

std::string defaultRoot() {
  const auto data = specialFolderPath(SpecialFolder::RoamingAppData);
  return joinPath(data ? *data : std::string("/tmp"), "velmoran-windows-drives");
}

bool hasDrivePrefix(const std::string& path) {
  // "C:" and "C:/x" count, "C:x" does not, so hostPath returns that one without a drive folder.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path.size() == 2 || path[2] == '/');
}

}  // namespace

std::string driveRoot() {
  std::lock_guard<std::mutex> lock(rootMutex());
  if (rootSetting().empty()) return defaultRoot();
  return rootSetting();
}

void setDriveRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex());
  rootSetting() = root;
}

std::string hostPath(const std::string& windowsPath) {
  std::string path = windowsPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!hasDrivePrefix(path)) return path;
  // Upper case makes "c:/Temp" and "C:/Temp" land in the same folder.
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return driveRoot() + "/" + drive + path.substr(2);
}

}  // namespace win

namespace win {

bool ensureDriveFolder(const std::string& windowsPath) {
  std::string path = windowsPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!hasDrivePrefix(path)) return true;
  std::error_code error;
  const std::filesystem::path drive = hostPath(path.substr(0, 2));
  std::filesystem::create_directories(drive, error);
  // The folder being there decides, not create_directories, so one made meanwhile by another
  // process counts too.
  return std::filesystem::is_directory(drive, error);
}

}  // namespace win

// The temporary folder, private temporary folders, folder creation and removal, and
// exclusive file creation, all through the Windows layer's path mapping.
#include "installer/app/file_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "installer/app/console.h"
#include "platform/win/drive_paths.h"
#include "platform/win/environment.h"
#include "platform/win/folder_handles.h"

namespace installer {

std::string getTempDir() {
  const auto temp = win::environmentVariable("TEMP");
  if (!temp) return "C:/Windows/Temp";
  std::string dir = *temp;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

bool createDirectory(const std::string& path) {
  if (path.empty()) return false;
  // Folder by folder from the drive, made where missing, never through a link.
  const win::FolderOpen opened = win::openWindowsFolder(path, true);
  if (opened.folder.isOpen()) return true;
  if (opened.error == ELOOP) {
    printErr("[createDirectory] Refused: " + opened.failedPath + " is a link, not a folder");
    return false;
  }
  std::string failed = opened.failedPath;
  std::string normal = path;
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  // A file where a folder goes: what fails is making the folder below it.
  if (opened.error == ENOTDIR && normal.size() > failed.size() + 1 && normal.compare(0, failed.size(), failed) == 0) {
    failed = normal.substr(0, normal.find('/', failed.size() + 1));
  }
  printErr("[createDirectory] Failed to create: " + failed);
  return false;
}

std::string createPrivateTempDir(const std::string& namePrefix) {
  const std::string base = getTempDir();
  if (!createDirectory(base)) return {};
  std::string pattern = win::hostPath(base + "/" + namePrefix + "-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return {};  // mode 0700: no one else may look in
  const std::string made(buffer.data());
  return base + "/" + made.substr(made.find_last_of('/') + 1);
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(win::hostPath(path), error);
}

int createFileExclusive(const std::string& path) {
  return ::open(win::hostPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace installer

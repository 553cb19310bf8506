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

namespace installer {
namespace {

bool exists(const std::string& path) {
  struct stat info{};
  return ::stat(win::hostPath(path).c_str(), &info) == 0;
}

// One folder; true when it was created or already existed.
bool makeOne(const std::string& path) {
  if (::mkdir(win::hostPath(path).c_str(), 0755) == 0 || errno == EEXIST) return true;
  printErr("[createDirectory] Failed to create: " + path);
  return false;
}

}  // namespace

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
  if (exists(path)) return true;
  win::ensureDriveFolder(path);
  // Each prefix that ends before a forward slash, the first character never counting as one.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (prefix.empty() || (prefix.size() == 2 && prefix[1] == ':') || exists(prefix)) continue;
    if (!makeOne(prefix)) return false;
  }
  return makeOne(path);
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

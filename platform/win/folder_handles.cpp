// Opening a path part by part with no link followed, and the file operations done relative to
// an open folder, so nothing swapped in on the way is written through.
#include "platform/win/folder_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win/drive_paths.h"

namespace win {
namespace {

// Walks a path one part at a time from an open root, opening each part relative to the descriptor
// of the one before. O_NOFOLLOW guards just the last part of a path handed to openat, so the walk
// passes single names. Functions that take a whole file path open its parent this way and then act
// on the leaf through that descriptor. The walk reports its cause in errno, which it saves around
// close; the FolderOpen variants copy it into their result.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The next part of below from position at: its bounds; false when no part is left.
bool nextPart(const char* below, std::size_t& at, std::size_t& begin, std::size_t& end) {
  while (below[at] != '\0' && isSeparator(below[at])) ++at;
  // Runs of separators are skipped whole, so "a//b/" gives just "a" and "b", and "" or "/" gives
  // no part at all.
  if (below[at] == '\0') return false;
  begin = at;
  while (below[at] != '\0' && !isSeparator(below[at])) ++at;
  end = at;
  return true;
}

// The part as its own name; false when it cannot be one.
bool copyPart(const char* below, std::size_t begin, std::size_t end, char (&name)[NAME_MAX + 1]) {
  const std::size_t length = end - begin;
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name, below + begin, length);
  name[length] = '\0';
  // ".." would climb out of the folder that was checked; "." changes nothing.
  if (std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// One part below the open folder, made first when it is missing and create is set.
// A link comes back as ENOTDIR from the open; it is told apart as ELOOP.
int openPart(int parent, const char* name, bool create, unsigned mode) {
  int fd = ::openat(parent, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means the name appeared after the failed open. The second open decides with the same
    // flags, so a link put there is still refused.
    if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) return -1;
    fd = ::openat(parent, name, kFolderFlags);
  }
  if (fd < 0 && errno == ENOTDIR) {
    struct stat info {};
    // fstatat may overwrite errno when it fails, hence ENOTDIR is set again for whatever is not
    // known to be a link.
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

FolderOpen describeFailure(const std::string& root, const std::string& below, std::size_t failedAt) {
  FolderOpen result;
  // Taken first, before the string work below can change errno.
  result.error = errno;
  std::string shown = below.substr(0, failedAt);
  for (char& c : shown) {
    if (c == '\\') c = '/';
  }
  result.failedPath = root;
  if (!shown.empty()) {
    if (shown[0] != '/' && (root.empty() || root.back() != '/')) result.failedPath += '/';
    if (shown[0] == '/' && !root.empty() && root.back() == '/') shown.erase(0, 1);
    result.failedPath += shown;
  }
  return result;
}

bool hasDrive(const std::string& path) {
  return path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path.size() == 2 || isSeparator(path[2]));
}

// Failures are described from shownRoot, the root as the caller wrote it.
FolderOpen openShown(const std::string& root, const std::string& shownRoot, const std::string& below, bool create) {
  std::size_t failedAt = 0;
  const int fd = openFolderBelow(root.c_str(), below.c_str(), create, 0755, &failedAt);
  if (fd < 0) return describeFailure(shownRoot, below, failedAt);
  FolderOpen result;
  result.folder = Folder(fd);
  return result;
}


}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Self-assignment would close the descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int openFolderBelowAt(int rootFd, const char* below, bool create, unsigned mode, std::size_t* failedAt) {
  if (failedAt != nullptr) *failedAt = 0;
  // A separate descriptor for the root, so the loop can close current after each step and leave
  // rootFd open for the caller. With no parts below, this one is returned.
  int current = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -1;
  std::size_t at = 0, begin = 0, end = 0;
  char name[NAME_MAX + 1];
  while (nextPart(below, at, begin, end)) {
    if (!copyPart(below, begin, end, name)) {
      const int error = errno;
      ::close(current);
      // The offset just past the failing part: for "a/b/c" failing at "b" it is 3, from which
      // describeFailure shows "a/b".
      if (failedAt != nullptr) *failedAt = end;
      errno = error;
      return -1;
    }
    if (std::strcmp(name, ".") == 0) continue;
    const int next = openPart(current, name, create, mode);
    const int error = errno;
    ::close(current);
    if (next < 0) {
      if (failedAt != nullptr) *failedAt = end;
      errno = error;
      return -1;
    }
    current = next;
  }
  return current;
}

int openFolderBelow(const char* root, const char* below, bool create, unsigned mode, std::size_t* failedAt) {
  if (failedAt != nullptr) *failedAt = 0;
  // No O_NOFOLLOW here: links within the root are followed, and the rule against them starts with
  // the first part below it.
  const int rootFd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  const int fd = openFolderBelowAt(rootFd, below, create, mode, failedAt);
  const int error = errno;
  ::close(rootFd);
  errno = error;
  return fd;
}

FolderOpen openFolderBelow(const std::string& root, const std::string& below, bool create) {
  return openShown(root, root, below, create);
}

FolderOpen openWindowsFolder(const std::string& windowsPath, bool create) {
  if (!hasDrive(windowsPath)) {
    const bool absolute = !windowsPath.empty() && isSeparator(windowsPath[0]);
    return openShown(absolute ? "/" : ".", absolute ? "" : ".", windowsPath, create);
  }
  // Drives always exist on Windows; here their folders are made on first use.
  ensureDriveFolder(windowsPath.substr(0, 2));
  // Only the drive goes through hostPath. For "C:\Temp\x" the rest, "\Temp\x", is walked part by
  // part, and a failure at Temp is reported as "C:/Temp".
  return openShown(hostPath(windowsPath.substr(0, 2)), windowsPath.substr(0, 2), windowsPath.substr(2), create);
}


int openChildFolder(int parentFd, const char* name) { return openPart(parentFd, name, false, 0); }

bool stillNames(int parentFd, const char* name, int childFd) {
  struct stat named {}, opened {};
  // The name is examined without following a link, so a link to the same folder does not match.
  if (::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(childFd, &opened) != 0) return false;
  return S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int createFileAt(int dirFd, const char* name, unsigned mode) {
  // O_EXCL makes a name that is already taken fail with EEXIST, even by a link that leads nowhere.
  return ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::optional<std::string> readRegularFileAt(int dirFd, const char* name, std::size_t maxBytes, bool* cut,
                                             KeepPart keep) {
  if (cut != nullptr) *cut = false;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return readRegularDescriptor(fd, maxBytes, cut, keep);
}

int openParentNoLinks(const char* path, const char** leaf) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    *leaf = path;
    return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // A stack buffer rather than a string, because overwriteFile can come here from inside a fault,
  // where nothing may be allocated.
  char folder[PATH_MAX];
  const std::size_t length = static_cast<std::size_t>(slash - path);
  if (length >= sizeof(folder)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  *leaf = slash + 1;
  // "/var/log/x" walks "/var/log" from "/" and leaves "x" as the leaf, which points into path and
  // must not outlive it. For "/x" the folder is empty and "/" itself is opened.
  return openFolderBelow(path[0] == '/' ? "/" : ".", folder, false, 0);
}

bool replaceFileContentsNoLinks(const char* path, const char* data, std::size_t size, unsigned mode) {
  const char* leaf = nullptr;
  const int folder = openParentNoLinks(path, &leaf);
  if (folder < 0) return false;
  const bool ok = replaceFileContentsAt(folder, leaf, data, size, mode);
  ::close(folder);
  return ok;
}

bool removeFileNoLinks(const std::string& path) {
  const char* leaf = nullptr;
  const int folder = openParentNoLinks(path.c_str(), &leaf);
  if (folder < 0) return errno == ENOENT;
  const bool ok = ::unlinkat(folder, leaf, 0) == 0 || errno == ENOENT;
  ::close(folder);
  return ok;
}

std::optional<std::string> readRegularFileNoLinks(const std::string& path, std::size_t maxBytes, bool* cut,
                                                  KeepPart keep) {
  if (cut != nullptr) *cut = false;
  const char* leaf = nullptr;
  const int folder = openParentNoLinks(path.c_str(), &leaf);
  if (folder < 0) return std::nullopt;
  auto content = readRegularFileAt(folder, leaf, maxBytes, cut, keep);
  ::close(folder);
  return content;
}

bool removeTreeAt(int parentFd, const char* name) {
  struct stat info {};
  if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
  const int fd = openChildFolder(parentFd, name);
  if (fd < 0) return false;
  // On success the listing owns fd and closedir closes it; on failure it is still ours to close.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  // Names are gathered before anything is deleted, since readdir need not report entries reliably
  // while the folder changes.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  // The call stands left of && so that one failure does not stop the other children from being
  // removed.
  for (const std::string& child : names) ok = removeTreeAt(::dirfd(listing), child.c_str()) && ok;
  ::closedir(listing);
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace win

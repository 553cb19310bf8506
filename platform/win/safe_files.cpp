// Reading a file only when it is a regular one (never waiting on a pipe), and replacing a file
// by a new sibling renamed over it, so a planted link is replaced, never written through.
#include "platform/win/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace win {
namespace {

constexpr char kTempSuffix[] = ".new";

// path + ".new" into a fixed buffer; false when it does not fit.
bool tempSibling(const char* path, char* out, std::size_t capacity) {
  const std::size_t length = std::strlen(path);
  if (length + sizeof(kTempSuffix) > capacity) return false;
  std::memcpy(out, path, length);
  std::memcpy(out + length, kTempSuffix, sizeof(kTempSuffix));
  return true;
}

}  // namespace

std::optional<std::string> readRegularDescriptor(int fd, std::size_t maxBytes, bool* cut, KeepPart keep) {
  if (cut != nullptr) *cut = false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  bool dropped = false;
  // Keeping the end: only the kept tail is read, however large (or sparse) the file is.
  if (keep == KeepPart::End && static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    if (::lseek(fd, info.st_size - static_cast<off_t>(maxBytes), SEEK_SET) < 0) {
      ::close(fd);
      return std::nullopt;
    }
    dropped = true;
  }
  char block[16384];
  bool failed = false;
  while (keep == KeepPart::End || content.size() <= maxBytes) {
    const ssize_t got = ::read(fd, block, sizeof(block));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    content.append(block, static_cast<std::size_t>(got));
    // A file that grows while it is read: memory stays within twice the limit.
    if (keep == KeepPart::End && content.size() > 2 * maxBytes + sizeof(block)) {
      content.erase(0, content.size() - maxBytes);
      dropped = true;
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  if (content.size() > maxBytes) {
    if (keep == KeepPart::End) content.erase(0, content.size() - maxBytes);
    else content.resize(maxBytes);
    dropped = true;
  }
  if (cut != nullptr) *cut = dropped;
  return content;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, bool* cut,
                                           KeepPart keep) {
  if (cut != nullptr) *cut = false;
  // Non-blocking, so that opening a pipe returns at once; the type test then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return readRegularDescriptor(fd, maxBytes, cut, keep);
}

int createReplacingFileAt(int dirFd, const char* name, unsigned mode) {
  char temp[1024];
  if (!tempSibling(name, temp, sizeof(temp))) return -1;
  // A leftover of an earlier run goes first; whatever appears there afterwards makes the
  // exclusive creation fail rather than be written through.
  ::unlinkat(dirFd, temp, 0);
  const int fd = ::openat(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // Without the umask: the log and the settings are meant to stay readable by their user.
  ::fchmod(fd, mode);
  if (::renameat(dirFd, temp, dirFd, name) != 0) {
    ::close(fd);
    ::unlinkat(dirFd, temp, 0);
    return -1;
  }
  return fd;
}

int createReplacingFile(const char* path, unsigned mode) { return createReplacingFileAt(AT_FDCWD, path, mode); }

bool replaceFileContentsAt(int dirFd, const char* name, const char* data, std::size_t size, unsigned mode) {
  const int fd = createReplacingFileAt(dirFd, name, mode);
  if (fd < 0) return false;
  bool ok = true;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

bool replaceFileContents(const char* path, const char* data, std::size_t size, unsigned mode) {
  return replaceFileContentsAt(AT_FDCWD, path, data, size, mode);
}

}  // namespace win

// Taking the installation lock: a non-blocking exclusive lock on a regular file that is never
// removed, told apart as busy or unusable.
#include "installer/app/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "installer/app/console.h"
#include "platform/win/folder_handles.h"

namespace installer {

std::optional<InstallLock> InstallLock::acquire(const std::string& dataFolder, Failure& failure) {
  failure = Failure::Unusable;
  const win::FolderOpen folder = win::openWindowsFolder(dataFolder, true);
  if (!folder.folder.isOpen()) {
    printErr("[install] Cannot open the data folder for the lock: " + folder.failedPath +
             (folder.error == ELOOP ? " is a link, not a folder" : ""));
    return std::nullopt;
  }
  // Kept after the run: removing it would let a waiting installer lock a name no one else sees.
  const int fd = ::openat(folder.folder.fd(), kInstallLockName,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    printErr("[install] Cannot use the lock file " + dataFolder + "/" + kInstallLockName);
    return std::nullopt;
  }
  // The lock belongs to this open file: a second installer, in this process or another, is refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    failure = error == EWOULDBLOCK ? Failure::Busy : Failure::Unusable;
    printErr("[install] " + std::string(failure == Failure::Busy ? "Another installation holds the lock "
                                                                  : "Cannot lock ") +
             dataFolder + "/" + kInstallLockName);
    return std::nullopt;
  }
  failure = Failure::None;
  return InstallLock(fd);
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace installer

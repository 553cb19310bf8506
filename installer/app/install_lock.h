#pragma once
// One installation at a time: an exclusive lock on a file in the shared data folder, held for
// the whole run, so that two installers never interleave their moves.
#include <optional>
#include <string>

namespace installer {

inline constexpr const char* kInstallLockName = "velmoran-installer.lock";

class InstallLock {
 public:
  enum class Failure { None, Busy, Unusable };

  // Takes the lock in dataFolder (made where missing, every folder below the drive opened
  // without following a link; the lock file is never a link). Nothing, with failure set, when
  // another installation holds it or the file cannot be used.
  static std::optional<InstallLock> acquire(const std::string& dataFolder, Failure& failure);

  InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace installer

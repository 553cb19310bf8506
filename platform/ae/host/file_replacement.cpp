// The temporary file beside the target (unique per process and writer) and the rename that
// commits it; an uncommitted file is removed.
#include "platform/ae/host/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace aehost {

namespace {

[[noreturn]] void fail(const std::string& target, const std::string& what, int error) {
  throw std::runtime_error(target + ": " + what + ": " + std::strerror(error));
}

// Opens a new file beside `target`; the process id and a per-process count keep two writers of
// one name (two threads, or a second program on the same folder) apart.
int openUnique(const std::string& target, std::string& temp) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    // The mode is the one a plain create gives: the umask still applies.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
  const int fd = openUnique(target_, temp_);
  if (fd < 0) fail(target_, "cannot create the image file", errno);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    fail(target_, "cannot create the image file", error);
  }
}

FileReplacement::~FileReplacement() {
  if (file_) std::fclose(file_);
  if (!committed_) ::unlink(temp_.c_str());
}

void FileReplacement::commit() {
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  int error = flushed ? 0 : errno != 0 ? errno : EIO;
  // The close can still report a delayed write error; only a clean close counts.
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error != 0) fail(target_, "cannot write the image file", error);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(target_, "cannot write the image file", errno);
  committed_ = true;
}

}  // namespace aehost

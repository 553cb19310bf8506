// Writing the installer's log safely in a user-owned profile while elevated: a folder opened
// without links, a fresh file renamed into place, and a run lock so two installers never share it.
#include "installer/app/installer_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "installer/app/console.h"
#include "platform/win/drive_paths.h"
#include "platform/win/environment.h"
#include "platform/win/folder_handles.h"
#include "platform/win/safe_files.h"

namespace installer {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// The log's descriptor as a stream; writes go straight to the file.
class DescriptorBuffer : public std::streambuf {
 public:
  bool isOpen() const { return fd_ >= 0; }
  void open(int fd) { fd_ = fd; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (fd_ < 0) return 0;
    std::streamsize done = 0;
    while (done < count) {
      const ssize_t put = ::write(fd_, data + done, static_cast<std::size_t>(count - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += put;
    }
    return done;
  }

 private:
  int fd_ = -1;
};

struct LogFile {
  DescriptorBuffer buffer;
  std::ostream stream{&buffer};
  int runLock = -1;            // held while this run owns the log
  bool heldElsewhere = false;  // another installer that is still running owns it
};

LogFile& logFile() {
  static LogFile file;
  return file;
}

// Where the log lives: the profile (or, without one, the drive) is the system's own folder and
// trusted; the folder the installer keeps below it is opened without following a link, and the
// file is reached relative to that folder.
struct LogPlace {
  win::FolderOpen folder;
  const char* fileName;
};

LogPlace openLogFolder(bool create) {
  const auto profile = win::environmentVariable("USERPROFILE");
  if (!profile) return {win::openWindowsFolder("C:/Temp", create), "fernwaycollective-velmoran-installer.log"};
  return {win::openFolderBelow(win::hostPath(*profile), ".fernwaycollective", create), "velmoran-installer.log"};
}

// The lock file beside the log: whoever holds it is the running installer that owns the log.
// A regular file under its name is used as it is (replacing it would let a running installer
// lose its lock); anything else there is replaced. The descriptor, or -1 when it cannot be used.
int openRunLock(int folderFd, const std::string& name) {
  int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) return fd;
  if (fd >= 0) ::close(fd);
  return win::createReplacingFileAt(folderFd, name.c_str(), 0644);
}

// A second installer started while the first runs must not empty the first's log: it keeps
// its lines to standard error, says so once, and tries again with its next line.
bool ownRunLock(LogFile& file, const LogPlace& place) {
  if (file.runLock >= 0) return true;
  const int fd = openRunLock(place.folder.folder.fd(), std::string(place.fileName) + ".lock");
  if (fd < 0) return true;  // no lock to be had: the log is this run's as it always was
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    file.runLock = fd;
    file.heldElsewhere = false;
    return true;
  }
  ::close(fd);
  if (!file.heldElsewhere) {
    printErr("[MAIN] Another installer is running and writes " + logFilePath() +
             "; this one keeps its log lines to standard error");
  }
  file.heldElsewhere = true;
  return false;
}

// Opens the file for this run when it is not open yet; caller holds the lock. The profile
// belongs to the user while the installer runs elevated, so the log is a new file renamed
// into place: a link or a pipe planted under its name is replaced, never written through, and
// a link in place of its folder is refused.
void openIfNeeded() {
  LogFile& file = logFile();
  if (file.buffer.isOpen()) return;
  const LogPlace place = openLogFolder(true);
  if (!place.folder.folder.isOpen() || !ownRunLock(file, place)) return;
  const int fd = win::createReplacingFileAt(place.folder.folder.fd(), place.fileName, 0644);
  if (fd < 0) return;
  file.buffer.open(fd);
  file.stream.clear();
}

void releaseRunLock(LogFile& file) {
  if (file.runLock >= 0) ::close(file.runLock);  // closing releases the lock
  file.runLock = -1;
  file.heldElsewhere = false;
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

std::ostream& logStream() {
  std::lock_guard<std::mutex> lock(logMutex());
  openIfNeeded();
  return logFile().stream;
}

void writeLogLine(const std::string& tag, const std::string& text) {
  const std::string line = "[" + localTime() + "] " + tag + text + "\n";
  {
    std::lock_guard<std::mutex> lock(logMutex());
    openIfNeeded();
    if (logFile().buffer.isOpen()) {
      logFile().stream << line;
      logFile().stream.flush();
    }
  }
  std::cerr << line;
  std::cerr.flush();
}

std::string readLogFile() {
  {
    std::lock_guard<std::mutex> lock(logMutex());
    if (logFile().heldElsewhere) return {};  // the file holds another run's lines
  }
  const LogPlace place = openLogFolder(false);
  if (!place.folder.folder.isOpen()) return {};
  std::string text = win::readRegularFileAt(place.folder.folder.fd(), place.fileName, kMaxLogFileBytes, nullptr,
                                            win::KeepPart::End)
                         .value_or(std::string());
  // Holes of a sparse or damaged file read as NUL bytes: they are no log text.
  std::erase(text, '\0');
  return text;
}

void closeLogStream() {
  std::lock_guard<std::mutex> lock(logMutex());
  logFile().buffer.close();
  releaseRunLock(logFile());
}

}  // namespace installer

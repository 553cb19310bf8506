#include "installer/app/installer_log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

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

// Opens the file for this run when it is not open yet; caller holds the lock. The profile
// belongs to the user while the installer runs elevated, so the log is a new file renamed
// into place: a link or a pipe planted under its name is replaced, never written through, and
// a link in place of its folder is refused.
void openIfNeeded() {
  LogFile& file = logFile();
  if (file.buffer.isOpen()) return;
  const LogPlace place = openLogFolder(true);
  if (!place.folder.folder.isOpen()) return;
  const int fd = win::createReplacingFileAt(place.folder.folder.fd(), place.fileName, 0644);
  if (fd < 0) return;
  file.buffer.open(fd);
  file.stream.clear();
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
}

}  // namespace installer

// The descriptor-level capture of output_capture.h: the stream's descriptor points at an
// unnamed file in the run's temporary folder until the capture ends.
#include "tests/support/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

// Everything buffered on the way to a descriptor, so that what was written before a switch
// lands where it was meant to.
void flushStreams() {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// A file that goes when closed; TMPDIR is the run's temporary folder (test_run.h).
std::FILE* unnamedFile() {
  std::string name = (std::filesystem::temp_directory_path() / "velmoran_output_XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "output capture: mkstemp in " + name);
  ::unlink(name.c_str());
  std::FILE* file = ::fdopen(fd, "w+");
  if (file == nullptr) {
    ::close(fd);
    throw std::system_error(errno, std::generic_category(), "output capture: fdopen");
  }
  return file;
}

}  // namespace

OutputCapture::OutputCapture(Stream stream) : fd_(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO) {
  flushStreams();
  file_ = unnamedFile();
  saved_ = ::dup(fd_);
  if (saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) {
    const int error = errno;
    if (saved_ >= 0) ::close(saved_);
    std::fclose(file_);
    throw std::system_error(error, std::generic_category(), "output capture: dup");
  }
}

OutputCapture::~OutputCapture() {
  restore();
  if (file_ != nullptr) std::fclose(file_);
}

std::string OutputCapture::take() {
  restore();
  std::string text;
  if (file_ == nullptr) return text;
  std::rewind(file_);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

void OutputCapture::restore() {
  if (saved_ < 0) return;
  flushStreams();
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testsupport

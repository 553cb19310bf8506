// What the code under test writes to standard error or standard output, read back by the test.
// The capture works on the file descriptor, so C stdio, the C++ streams, a raw write() and other
// threads are all caught; it ends when taken or when the object goes, so a test that returns
// early (a failed ASSERT) leaves the stream as it found it for the tests after it. Captures of
// the same stream nest: an inner one takes only what was written while it was open.
//   testsupport::OutputCapture err;                  // standard error by default
//   runTheCode();
//   EXPECT_NE(err.take().find("warning"), std::string::npos);
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace testsupport {

enum class Stream { out, err };

class OutputCapture {
 public:
  explicit OutputCapture(Stream stream = Stream::err);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Ends the capture and returns all written since construction; a second call returns "".
  std::string take();

 private:
  void restore();

  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// What `run` wrote to standard error.
template <class Run>
std::string stderrWhile(Run&& run) {
  OutputCapture capture(Stream::err);
  std::forward<Run>(run)();
  return capture.take();
}

}  // namespace testsupport

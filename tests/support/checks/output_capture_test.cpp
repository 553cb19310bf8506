// The output capture: what reaches a stream's descriptor by any route is read back, and the
// stream is the one it was before, however the capture ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/output_capture.h"

namespace {

using testsupport::OutputCapture;
using testsupport::Stream;

struct Target {
  const char* name;
  Stream stream;
  int fd;
  std::FILE* file;
  std::ostream& cxx;
};

const Target kTargets[] = {{"stderr", Stream::err, STDERR_FILENO, stderr, std::clog},
                           {"stdout", Stream::out, STDOUT_FILENO, stdout, std::cout}};

// The open file a descriptor stands for, to tell whether it was put back.
std::pair<dev_t, ino_t> identity(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

TEST(OutputCapture, ReadsStdioStreamsRawWritesAndOtherThreads) {
  for (const Target& t : kTargets) {
    OutputCapture capture(t.stream);
    // The raw write first: it passes the stdio buffer, which the capture flushes when taken.
    ASSERT_EQ(::write(t.fd, "raw ", 4), 4);
    std::fprintf(t.file, "stdio ");
    t.cxx << "stream ";
    std::thread([&] { std::fprintf(t.file, "thread"); }).join();
    EXPECT_EQ(capture.take(), "raw stdio stream thread") << t.name;
  }
}

TEST(OutputCapture, TakeEndsTheCaptureAndPutsTheStreamBack) {
  for (const Target& t : kTargets) {
    const auto before = identity(t.fd);
    OutputCapture capture(t.stream);
    std::fprintf(t.file, "kept");
    EXPECT_NE(identity(t.fd), before) << t.name;
    EXPECT_EQ(capture.take(), "kept") << t.name;
    EXPECT_EQ(identity(t.fd), before) << t.name;
    EXPECT_EQ(capture.take(), "") << t.name << ": taken once";
  }
}

// A test that fails an ASSERT (or throws) before it takes the text leaves the stream as it was,
// and the next capture reads only its own text.
TEST(OutputCapture, AnUntakenCapturePutsTheStreamBackWhenItGoes) {
  for (const Target& t : kTargets) {
    const auto before = identity(t.fd);
    try {
      OutputCapture abandoned(t.stream);
      std::fprintf(t.file, "abandoned ");
      throw std::runtime_error("the test ended early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(identity(t.fd), before) << t.name;
    OutputCapture next(t.stream);
    std::fprintf(t.file, "next");
    EXPECT_EQ(next.take(), "next") << t.name;
  }
}

TEST(OutputCapture, NestedCapturesEachReadTheirOwnText) {
  OutputCapture outer;
  std::fprintf(stderr, "before ");
  std::string inner;
  {
    OutputCapture capture;
    std::fprintf(stderr, "inner");
    inner = capture.take();
  }
  std::fprintf(stderr, "after");
  EXPECT_EQ(inner, "inner");
  EXPECT_EQ(outer.take(), "before after");
}

TEST(OutputCapture, StderrWhileReadsWhatTheCallWroteAndNotTheRest) {
  std::string err;
  {
    OutputCapture around;
    err = testsupport::stderrWhile([] { std::cerr << "during"; });
    std::fprintf(stderr, "outside");
    EXPECT_EQ(around.take(), "outside");
  }
  EXPECT_EQ(err, "during");
}

}  // namespace

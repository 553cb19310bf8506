// A bake process that dies while writing a frame, or whose disk refuses the bytes, never leaves
// a file that reads as that frame: the frame is missing, or the earlier frame is still whole.
// The writers are forked children: one killed by the file-size limit at a fixed byte, one
// failing the same write with the signal ignored, one killed at a random moment of a loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

constexpr int32_t kW = 16, kH = 8, kBpp = 16;

// Runs fn in a forked child whose files may not grow past `limit` bytes; returns the status.
int runLimited(rlim_t limit, bool ignoreSignal, const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignoreSignal) ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
    ::_exit(fn());
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

bool holdsOnly(const Image& im, uint8_t value) {
  return std::all_of(im.bytes.begin(), im.bytes.end(), [&](uint8_t b) { return b == value; });
}

// Half-way through the rows: the header and four rows fit under the limit.
const rlim_t kMidFrame = bake::kHeaderBytes + 4 * kW * kBpp + 100;

TEST_F(BakeFiles, WriterKilledMidFrameLeavesNoFrame) {
  const int status = runLimited(kMidFrame, false, [] { return write(1, 0, 42, filledImage(kW, kH, kBpp, 0x22)) ? 0 : 1; });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_FALSE(fs::exists(bake::framePath(1, 0)));
  EXPECT_FALSE(load(1, 0, 42, kW, kH, kBpp).first);
}

TEST_F(BakeFiles, WriterKilledMidFrameKeepsTheEarlierFrameWhole) {
  ASSERT_TRUE(write(1, 0, 41, filledImage(kW, kH, kBpp, 0x11)));
  const int status = runLimited(kMidFrame, false, [] { return write(1, 0, 42, filledImage(kW, kH, kBpp, 0x22)) ? 0 : 1; });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_FALSE(load(1, 0, 42, kW, kH, kBpp).first);
  const auto [ok, back] = load(1, 0, 41, kW, kH, kBpp);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(holdsOnly(back, 0x11));
}

TEST_F(BakeFiles, RefusedBytesReportFailureAndLeaveNothingBehind) {
  ASSERT_TRUE(write(1, 0, 41, filledImage(kW, kH, kBpp, 0x11)));
  // With the signal ignored the write itself fails; exit 7 means the writer saw the failure.
  const int status = runLimited(kMidFrame, true, [] { return write(1, 0, 42, filledImage(kW, kH, kBpp, 0x22)) ? 0 : 7; });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(namesIn(bake::bakeDir(1)), std::vector<std::string>{"f000000.vbf"}) << "temporary file removed";
  const auto [ok, back] = load(1, 0, 41, kW, kH, kBpp);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(holdsOnly(back, 0x11));
}

bool temporaryFileIn(const fs::path& dir) {
  for (const std::string& name : namesIn(dir))
    if (name.find(".tmp-") != std::string::npos) return true;
  return false;
}

TEST_F(BakeFiles, WriterKilledWhileRewritingAFrameLeavesOneWholeVersion) {
  // Large enough that a write spans many scheduler slices.
  constexpr int32_t w = 512, h = 256;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    for (uint8_t v = 1;; v = static_cast<uint8_t>(v % 250 + 1)) {
      if (!write(2, 0, v, filledImage(w, h, kBpp, v))) ::_exit(5);
      if (v == 1 && ::write(ready[1], "r", 1) != 1) ::_exit(6);
    }
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer finished no frame";
  ::close(ready[0]);
  // Kill while a temporary file exists, that is in the middle of a frame.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!temporaryFileIn(bake::bakeDir(2)) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  const auto bytes = readBytes(bake::framePath(2, 0));
  ASSERT_EQ(bytes.size(), bake::kHeaderBytes + std::size_t{w} * h * kBpp);
  const uint8_t version = bytes[24];  // the key's low byte names the version written
  const auto [ok, back] = load(2, 0, version, w, h, kBpp);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(holdsOnly(back, version));
}

}  // namespace

// A bake process that dies while writing a frame, or whose disk refuses the bytes, never leaves
// a file that reads as that frame: the frame is missing, or the earlier frame is still whole.
// The writers are forked children: one killed by the file-size limit at a fixed byte, one
// failing the same write with the signal ignored, one held at chosen bytes of a rewrite and
// killed there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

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

// The writer of a rewrite is held inside the write at a chosen byte: the file-size limit stops
// the first write past it, and the limit's signal, caught, tells the parent and then waits on a
// pipe that never delivers. The parent kills it there, so the point of the kill is the same on
// a quiet machine and a busy one.
int gHeld = -1, gNever = -1;

void holdInsideTheWrite(int) {
  const char c = 'h';
  if (::write(gHeld, &c, 1) != 1) ::_exit(6);
  char none = 0;
  while (::read(gNever, &none, 1) < 0 && errno == EINTR) {
  }
  ::_exit(7);  // the parent went away without the kill
}

// The names in `dir` holding ".tmp-" with their sizes.
std::vector<std::pair<std::string, std::uintmax_t>> temporaryFilesIn(const fs::path& dir) {
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  for (const std::string& name : namesIn(dir))
    if (name.find(".tmp-") != std::string::npos) found.emplace_back(name, fs::file_size(dir / name));
  return found;
}

TEST_F(BakeFiles, WriterKilledWhileRewritingAFrameLeavesOneWholeVersion) {
  constexpr int32_t w = 64, h = 32;
  constexpr uint64_t frameBytes = bake::kHeaderBytes + uint64_t{w} * h * kBpp;
  const struct {
    const char* where;
    rlim_t at;
  } points[] = {
      {"inside the header", 12},
      {"after the header", bake::kHeaderBytes},
      {"inside a row", bake::kHeaderBytes + 5 * w * kBpp + 100},
      {"one byte short", frameBytes - 1},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.where);
    bake::clear(2);
    ASSERT_TRUE(write(2, 0, 1, filledImage(w, h, kBpp, 0x01)));
    int held[2], never[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(never), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(held[0]);
      ::close(never[1]);
      gHeld = held[1];
      gNever = never[0];
      struct sigaction hold {};
      hold.sa_handler = holdInsideTheWrite;
      const rlimit lim{point.at, point.at};
      if (::sigaction(SIGXFSZ, &hold, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
      ::_exit(write(2, 0, 2, filledImage(w, h, kBpp, 0x02)) ? 0 : 5);
    }
    ::close(held[1]);
    ::close(never[0]);
    char c = 0;
    const bool wasHeld = ::read(held[0], &c, 1) == 1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(held[0]);
    ::close(never[1]);
    ASSERT_TRUE(wasHeld) << "the writer was not held inside the write; status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The frame's name still holds the earlier version, whole and unmixed.
    const auto bytes = readBytes(bake::framePath(2, 0));
    EXPECT_EQ(bytes.size(), frameBytes) << "a torn frame";
    const auto [ok, back] = load(2, 0, 1, w, h, kBpp);
    EXPECT_TRUE(ok && holdsOnly(back, 0x01)) << (ok ? "a mixed frame" : "the earlier frame is not whole");
    // The kill came where it was meant to: the rewrite's temporary file holds exactly that many bytes.
    const auto temporary = temporaryFilesIn(bake::bakeDir(2));
    EXPECT_EQ(temporary.size(), 1u);
    if (!temporary.empty()) {
      EXPECT_EQ(temporary[0].second, point.at);
    }
  }
}

}  // namespace

// Frame files appear whole under their names or not at all: a write killed part-way, or one
// that fails, leaves the frame's name as it was (absent, or an earlier whole file), and nothing
// under a name that reads as a frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ae/host/image_files.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using testsupport::readFile;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Pixels that barely compress, so that the file is far larger than the write limit below.
aehost::World noise(PF_PixelFormat format, int32_t size, uint32_t seed) {
  aehost::World w(size, size, format);
  uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) w.set(x, y, {next(), next(), next(), next()});
  return w;
}

struct Format {
  const char* name;
  PF_PixelFormat pixels;
  const char* extension;
  std::function<void(const aehost::World&, const std::string&)> write;
};

const Format kFormats[] = {
    {"8-bit PNG", PF_PixelFormat_ARGB32, ".png", aehost::writePng},
    {"16-bit PNG", PF_PixelFormat_ARGB64, ".png", aehost::writePng},
    {"float OpenEXR", PF_PixelFormat_ARGB128, ".exr", aehost::writeExr},
};

constexpr rlim_t kWriteLimit = 4096;  // bytes any one file of the child may reach

// Writes a large frame to `path` in a child whose files may not pass kWriteLimit bytes. With
// `killed` the child dies of the signal that the limit raises, inside the write; otherwise the
// signal is ignored, the write fails, and the child exits 0 when the writer threw, naming the
// frame (and `reason`, when given).
int writeInLimitedChild(const Format& f, const std::string& path, bool killed, const std::string& reason = "") {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit noCore{0, 0}, limit{kWriteLimit, kWriteLimit};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    const aehost::World big = noise(f.pixels, 96, 7);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      f.write(big, path);
    } catch (const std::runtime_error& e) {
      const std::string said = e.what();
      ::_exit(said.rfind(path, 0) == 0 && said.find(reason) != std::string::npos ? 0 : 4);
    }
    ::_exit(3);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(FrameFiles, AWriteKilledOrFailingPartWayLeavesTheFramesNameAsItWas) {
  for (const Format& f : kFormats)
    for (const bool earlier : {false, true})
      for (const bool killed : {true, false}) {
        SCOPED_TRACE(std::string(f.name) + (earlier ? ", over an earlier frame" : ", a new frame") +
                     (killed ? ", killed" : ", failing"));
        testsupport::ScratchFolder dir("velmoran_frame_files");
        const std::string name = std::string("shot_0003") + f.extension;
        const fs::path path = dir.path() / name;
        std::string before;
        if (earlier) {
          f.write(noise(f.pixels, 4, 1), path.string());
          before = readFile(path);
          ASSERT_FALSE(before.empty());
        }
        const int status = writeInLimitedChild(f, path.string(), killed);
        if (killed) {
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
        } else {
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        EXPECT_EQ(fs::exists(path), earlier);
        if (earlier) {
          EXPECT_EQ(readFile(path), before) << "the earlier frame stays whole";
        }
        // Only a killed write may leave its temporary file, and never under a frame's name.
        for (const std::string& other : namesIn(dir.path())) {
          if (other == name) continue;
          EXPECT_TRUE(killed) << other << " is left after a failed write";
          EXPECT_EQ(other.rfind(name + ".part-", 0), 0u) << other;
          EXPECT_NE(other.substr(other.size() - 4), f.extension) << other;
        }
      }
}

// A write the system refuses (here a file past the size limit; a full disk alike) fails with the
// system's own reason, not the file library's "Write Error".
TEST(FrameFiles, AFailedWriteGivesTheSystemsReason) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    testsupport::ScratchFolder dir("velmoran_frame_files");
    const std::string path = (dir.path() / (std::string("shot_0005") + f.extension)).string();
    const int status = writeInLimitedChild(f, path, false, std::strerror(EFBIG));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// A whole write replaces the frame and leaves nothing beside it; the file reads back.
TEST(FrameFiles, AWholeWriteReplacesTheFrameAndLeavesNothingElse) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    testsupport::ScratchFolder dir("velmoran_frame_files");
    const fs::path path = dir.path() / (std::string("shot_0004") + f.extension);
    f.write(noise(f.pixels, 4, 1), path.string());
    const aehost::World second = noise(f.pixels, 5, 2);
    f.write(second, path.string());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{path.filename().string()}) << "nothing beside it";
    const std::unique_ptr<aehost::World> read =
        f.pixels == PF_PixelFormat_ARGB128 ? aehost::readExr(path.string()) : aehost::readPng(path.string(), f.pixels);
    ASSERT_EQ(read->width(), 5);
    EXPECT_NEAR(read->get(3, 2).alpha, second.get(3, 2).alpha, 1.0 / 255) << "the second frame's pixels";
    const fs::path plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    EXPECT_EQ(fs::status(path).permissions(), fs::status(plain).permissions()) << "as a plain new file";
  }
}

}  // namespace

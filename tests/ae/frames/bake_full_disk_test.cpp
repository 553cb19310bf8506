// Frame files on a disk that fills: the writer gives the system's reason and the frame's file,
// and the bake's record of its end, made while there was room, can still be written. The disk is
// a small memory file system mounted in a child of its own mount namespace, so it is gone with
// the child and nothing of it is seen outside.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/ae/frames/bake_fixture.h"

namespace {

using namespace baketest;
namespace bake = smoke::bake;

constexpr int kNoMountNamespace = 77;

bool writeProcFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A mount namespace of this process alone, whose mounts never reach the parent's; as root it
// needs no user namespace, otherwise the caller becomes root of one of its own.
bool enterPrivateMounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(BakeFiles, AFullDiskGivesItsReasonAndTheFrameAndTheBakeStillRecordsIt) {
  constexpr uint64_t kId = 0x5eed;
  fs::create_directories(bake::bakeDir(kId));
  const fs::path said = scratch_ / "child.txt";
  const int status = testsupport::runInChild(
      [] {
        if (!enterPrivateMounts() || ::mount("tmpfs", bake::bakeDir(kId).c_str(), "tmpfs", 0, "size=64k") != 0)
          ::_exit(kNoMountNamespace);
        bake::recordBakeStart(kId);
        const Image frame = filledImage(64, 64, 4, 3);  // 16 KiB a frame: the disk holds three
        int32_t f = 0;
        bake::WriteResult r;
        while (f < 16 && (r = bake::writeFrame(kId, f, 1, 64, 64, 4, frame.bytes.data(), frame.stride()))) ++f;
        std::fprintf(stderr, "written=%d\nerror=%d\nreason=%s\npath=%s\n", f, r.error, r.reason().c_str(),
                     r.path.c_str());
        std::fprintf(stderr, "files=%zu\n", namesIn(bake::bakeDir(kId)).size());
        bake::recordBakeEnd(kId, "frames " + std::to_string(f) + "-15: " + r.reason());
        std::fprintf(stderr, "record=%s\n", bake::unwrittenFrames(kId).c_str());
        std::fflush(stderr);
        ::umount(bake::bakeDir(kId).c_str());
        ::_exit(0);
      },
      said);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMountNamespace)
    GTEST_SKIP() << "no mount namespace of its own can be made here, so no small disk to fill";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << testsupport::readFile(said);
  const std::string text = testsupport::readFile(said);
  int written = -1;
  ASSERT_NE(text.find("written="), std::string::npos) << text;
  written = std::stoi(text.substr(text.find("written=") + 8));
  EXPECT_GE(written, 1) << text;
  EXPECT_LT(written, 16) << "the disk filled\n" << text;
  EXPECT_NE(text.find("error=" + std::to_string(ENOSPC) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("reason=No space left on device\n"), std::string::npos) << text;
  EXPECT_NE(text.find("path=" + bake::framePath(kId, written).string() + "\n"), std::string::npos) << text;
  // The frames written, the owner-less record and nothing of the failed frame's temporary file.
  EXPECT_NE(text.find("files=" + std::to_string(written + 1) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("record=frames " + std::to_string(written) + "-15: No space left on device\n"),
            std::string::npos)
      << "the end of the bake is recorded on the full disk\n" << text;
  EXPECT_TRUE(namesIn(bake::bakeDir(kId)).empty()) << "the small disk was the child's alone";
}

TEST_F(BakeFiles, TheRecordOfABakesEndSaysOnlyWhatItCouldNotWrite) {
  constexpr uint64_t kId = 0x77;
  EXPECT_EQ(bake::unwrittenFrames(kId), "") << "no record";
  ASSERT_TRUE(bake::recordBakeStart(kId));
  EXPECT_EQ(bake::unwrittenFrames(kId), "") << "a bake still running, or killed, wrote what it finished";
  bake::recordBakeEnd(kId, "frames 4-11: No space left on device");
  EXPECT_EQ(bake::unwrittenFrames(kId), "frames 4-11: No space left on device");
  ASSERT_TRUE(bake::recordBakeStart(kId));
  bake::recordBakeEnd(kId, "");
  EXPECT_EQ(bake::unwrittenFrames(kId), "") << "the next bake wrote every frame";
  EXPECT_FALSE(bake::hasFrames(kId)) << "the record is no frame";
  bake::clear(kId);
  bake::recordBakeEnd(kId, "frame 1: Input/output error");
  EXPECT_EQ(bake::unwrittenFrames(kId), "") << "an end without a start records nothing";
}

// Frames the GPU could not render are recorded beside those that could not be written, each
// read back alone; a record of unwritten frames alone reads as a bake before them wrote it.
TEST_F(BakeFiles, TheRecordOfABakesEndKeepsUnrenderedFramesApart) {
  constexpr uint64_t kId = 0x78;
  const struct {
    const char* unwritten;
    const char* unrendered;
  } cases[] = {
      {"", "frames 0-2: read-back failed"},
      {"frames 4-11: No space left on device", "frame 3: frame larger than the GPU's texture size limit"},
      {"frames 4-11: No space left on device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.unwritten) + " | " + c.unrendered);
    ASSERT_TRUE(bake::recordBakeStart(kId));
    bake::recordBakeEnd(kId, c.unwritten, c.unrendered);
    EXPECT_EQ(bake::unwrittenFrames(kId), c.unwritten);
    EXPECT_EQ(bake::unrenderedFrames(kId), c.unrendered);
  }
  std::ofstream(bake::bakeDir(kId) / "state") << "unwritten frames 4-11: No space left on device" << std::string(400, ' ');
  EXPECT_EQ(bake::unwrittenFrames(kId), "frames 4-11: No space left on device");
  EXPECT_EQ(bake::unrenderedFrames(kId), "");
}

}  // namespace

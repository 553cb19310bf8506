// The warning of a volume file the feed cannot use, as the user reads it: the emitter by the
// name its parameter group shows, the file, and a reason the user can act on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "src/ae/scene/vdb_feed.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string write(const testsupport::ScratchFolder& dir, const std::string& name, const std::string& contents) {
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string bytes(std::initializer_list<int> head, std::size_t size) {
  std::string b(size, '\0');
  std::size_t i = 0;
  for (const int v : head) b[i++] = static_cast<char>(v);
  return b;
}

// What the feed of emitter slot `k` says on standard error for a volume file at `path`.
std::string feedWarning(const std::string& path, int k, bool* active = nullptr) {
  smoke::SmokeParams::EmitterSlot slot{};
  slot.enabled = 1;
  slot.type = 5;
  std::strncpy(slot.vdbPath, path.c_str(), sizeof slot.vdbPath - 1);
  auto session = std::make_unique<smoke::FlowSession>();
  testsupport::OutputCapture stderrCapture;
  smoke::feedVdbSlot(*session, slot, k, 0);
  if (active) *active = session->vdbs[k].active;
  return stderrCapture.take();
}

TEST(VdbFeedWarning, NamesTheEmitterAndWhatIsWrongWithTheFile) {
  testsupport::ScratchFolder dir("velmoran_vdb_feed");
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a folder", dir.string(), "a folder, not a file: choose one of its .nvdb files"},
      {"no file", (dir / "gone.nvdb").string(), "no such file"},
      {"a text file", write(dir, "notes.nvdb", "smoke, more smoke"), "not a NanoVDB file"},
      {"an OpenVDB file", write(dir, "plume.vdb", bytes({0x20, 0x42, 0x44, 0x56}, 64)),
       "an OpenVDB file stored compressed: convert it with Convert VDB"},
      {"a raw grid cut short", write(dir, "cut.nvdb", "NanoVDB0" + std::string(96, '\0')),
       "a damaged NanoVDB file (bad grid header)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool active = true;
    const std::string err = feedWarning(c.path, 1, &active);
    EXPECT_NE(err.find("[VDB] Emitter 2 load failed at frame 0: " + c.path + " (" + c.reason + ")\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("slot 1"), std::string::npos) << err;
    EXPECT_FALSE(active);
  }
}

// A relative name is opened from the working folder: one not there says where it was looked for;
// one found there, but damaged, was not looked for anywhere else and says only what is wrong.
TEST(VdbFeedWarning, OnlyAFileNotFoundSaysWhereItWasLookedFor) {
  const std::string here = std::filesystem::current_path().string();
  const std::string damaged = "velmoran-damaged-" + std::to_string(::getpid()) + ".nvdb";
  std::ofstream(damaged, std::ios::binary) << "smoke, more smoke";
  const struct {
    std::string path, expected;
  } cases[] = {
      {"velmoran-not-here.nvdb", "load failed at frame 0: velmoran-not-here.nvdb (no such file) looked for in " + here + "\n"},
      {damaged, "load failed at frame 0: " + damaged + " (not a NanoVDB file)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string err = feedWarning(c.path, 0);
    EXPECT_NE(err.find("[VDB] Emitter 1 " + c.expected), std::string::npos) << err;
  }
  std::filesystem::remove(damaged);
}

}  // namespace

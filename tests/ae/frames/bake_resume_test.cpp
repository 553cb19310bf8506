// A bake over an earlier one of the same composition: a whole bake whose every frame a render
// would serve is not baked again; one with frames missing simulates from a fresh start only as far
// as its last missing frame and writes only those; any other doubt bakes everything anew.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ae/frames/bake_run_fixture.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace baketest;

// The inode of each frame file: a frame written again is renamed into place, a new file.
std::vector<ino_t> inodes(uint64_t bakeId, int32_t frames) {
  std::vector<ino_t> out;
  for (int32_t f = 0; f < frames; ++f) {
    struct stat st {};
    out.push_back(::stat(smoke::bake::framePath(bakeId, f).c_str(), &st) == 0 ? st.st_ino : 0);
  }
  return out;
}

// The frames' inodes now, each file kept alive by a link of the test's own so that a frame
// written again cannot be given the number its old file had (a freed inode is soon reused).
struct HeldInodes {
  HeldInodes(uint64_t bakeId, int32_t frames) : numbers(inodes(bakeId, frames)) {
    for (int32_t f = 0; f < frames; ++f) {
      if (numbers[std::size_t(f)] == 0) continue;  // missing
      const fs::path link = folder.path() / std::to_string(f);
      std::error_code ec;
      fs::create_hard_link(smoke::bake::framePath(bakeId, f), link, ec);
      if (ec) ADD_FAILURE() << "cannot hold frame " << f << ": " << ec.message();
    }
  }
  testsupport::ScratchFolder folder{"velmoran_held_frames"};
  std::vector<ino_t> numbers;
};

TEST_F(BakeHost, AWholeUnchangedBakeIsNotBakedAgain) {
  load(8, 4);
  ASSERT_EQ(bake(), PF_Err_NONE);
  const HeldInodes before(bakeId, 4);
  const std::size_t progress = host.services.progress.size();
  const uint64_t generation = Global::get().renderer->flowEngine->acquireLiveSession()->gridGeneration;

  ASSERT_EQ(bake(), PF_Err_NONE);

  EXPECT_EQ(inodes(bakeId, 4), before.numbers) << "no frame written again";
  // The dialog opens full: nothing is left to bake.
  ASSERT_EQ(host.services.progress.size(), progress + 1) << "no frame simulated";
  EXPECT_EQ(host.services.progress.back(), (std::pair<int32_t, int32_t>{4, 4}));
  EXPECT_EQ(Global::get().renderer->flowEngine->acquireLiveSession()->gridGeneration, generation);
  EXPECT_EQ(logLines("[BAKE] start:").size(), 1u);
  EXPECT_EQ(logLines("[BAKE] already whole"),
            std::vector<std::string>{"[BAKE] already whole: all 4 frames are on disk for the composition as it is; "
                                     "nothing baked  bakeId=" + idText()});
}

TEST_F(BakeHost, MissingFramesAloneAreBakedAndNothingAfterTheLast) {
  load(8, 6);
  ASSERT_EQ(bake(), PF_Err_NONE);
  const std::vector<uint8_t> frame1 = readBytes(smoke::bake::framePath(bakeId, 1));
  const std::vector<uint8_t> frame3 = readBytes(smoke::bake::framePath(bakeId, 3));
  fs::remove(smoke::bake::framePath(bakeId, 1));
  fs::remove(smoke::bake::framePath(bakeId, 3));
  const HeldInodes held(bakeId, 6);
  const std::vector<ino_t>& before = held.numbers;
  host.services.progress.clear();

  ASSERT_EQ(bake(), PF_Err_NONE);

  EXPECT_EQ(readBytes(smoke::bake::framePath(bakeId, 1)), frame1) << "the same frame as the whole bake made";
  EXPECT_EQ(readBytes(smoke::bake::framePath(bakeId, 3)), frame3);
  const std::vector<ino_t> after = inodes(bakeId, 6);
  for (const int32_t kept : {0, 2, 4, 5}) EXPECT_EQ(after[std::size_t(kept)], before[std::size_t(kept)]) << kept;
  EXPECT_EQ(host.services.progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(Global::get().renderer->flowEngine->acquireLiveSession()->simFrame, 3) << "simulated to frame 3 only";
  EXPECT_EQ(smoke::bake::unwrittenFrames(bakeId), "");
  EXPECT_FALSE(smoke::bake::bakeRunning(bakeId));
  EXPECT_EQ(logLines("[BAKE] DONE").back().rfind("[BAKE] DONE: wrote 2/2 missing frames", 0), 0u);
}

// A frame on disk that a render would not serve, or a bake that never recorded its end: the
// folder is cleared and every frame baked again, as a first bake does.
TEST_F(BakeHost, AnyDoubtBakesEverythingAgain) {
  load(8, 4);
  ASSERT_EQ(bake(), PF_Err_NONE);
  struct Case {
    const char* doubt;
    std::function<void(uint64_t)> make;
  };
  const Case cases[] = {
      {"a damaged frame",
       [](uint64_t id) {
         std::vector<uint8_t> b = readBytes(smoke::bake::framePath(id, 2));
         b.resize(b.size() / 2);
         writeBytes(smoke::bake::framePath(id, 2), b);
       }},
      {"a frame under another key",
       [](uint64_t id) {
         std::vector<uint8_t> b = readBytes(smoke::bake::framePath(id, 2));
         b[24] ^= 0x5a;  // the key's first byte
         writeBytes(smoke::bake::framePath(id, 2), b);
       }},
      {"an interrupted bake", [](uint64_t id) { ASSERT_TRUE(smoke::bake::recordBakeStart(id)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doubt);
    c.make(bakeId);
    fs::remove(smoke::bake::framePath(bakeId, 3));  // missing beside the doubt: not baked alone
    const HeldInodes held(bakeId, 3);
    const std::vector<ino_t>& before = held.numbers;
    const std::size_t starts = logLines("[BAKE] start: 0..3 (full comp").size();

    ASSERT_EQ(bake(), PF_Err_NONE);

    const std::vector<ino_t> after = inodes(bakeId, 3);
    for (int32_t f = 0; f < 3; ++f) EXPECT_NE(after[std::size_t(f)], before[std::size_t(f)]) << "frame " << f;
    EXPECT_EQ(header(2).key, liveKey(2));
    EXPECT_TRUE(fs::exists(smoke::bake::framePath(bakeId, 3)));
    EXPECT_EQ(logLines("[BAKE] start: 0..3 (full comp").size(), starts + 1);
  }
}

// A kept frame is on disk whatever its render in this bake gives: only the missing frame that
// could not be rendered is reported.
TEST_F(BakeHost, AKeptFrameThatNoLongerRendersIsStillStored) {
  load(8, 4);
  ASSERT_EQ(bake(), PF_Err_NONE);
  fs::remove(smoke::bake::framePath(bakeId, 3));
  Renderer& renderer = *Global::get().renderer;
  const uint32_t limit = renderer.maxTextureSize;
  renderer.maxTextureSize = 16;  // below the frame's 32 px: no frame renders
  PF_OutData out{};
  const PF_Err err = bake(&out);
  renderer.maxTextureSize = limit;
  ASSERT_EQ(err, PF_Err_NONE);

  const std::string why = "frame larger than the GPU's texture size limit";
  EXPECT_EQ(std::string(out.return_msg), "Velmoran: the bake is incomplete: 3 of 4 frames written (frames 0-2); "
                                         "frame 3 could not be rendered (" + why + ")");
  EXPECT_EQ(smoke::bake::unrenderedFrames(bakeId), "frame 3: " + why);
  for (int32_t f = 0; f < 3; ++f) EXPECT_TRUE(fs::exists(smoke::bake::framePath(bakeId, f))) << f;
}

}  // namespace

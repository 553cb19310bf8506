// The whole-composition bake through the effect's private command in the stand-in host, on the
// software GPU device: the files it writes and their keys, the old bake cleared and the host's
// caches purged first, the progress dialog and its cancel, and every abort that leaves the disk
// and the session as they were.
#include "src/ae/frames/bake_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/helpers/ae_cache_purge.h"
#include "tests/ae/frames/bake_run_fixture.h"

namespace {

using namespace baketest;

// The count is the duration in seconds divided by the length of a frame in seconds, truncated:
// 1200/2400 is 0.5 s and a step of 100/3000 is 1/30 s, which gives 15 frames. Durations that give
// no usable length come back as a single frame, not as zero or an error.
TEST(BakeFrameCount, FromTheCompositionDuration) {
  struct Case {
    A_Time duration;
    bool found;
    uint32_t timeScale;
    int32_t step;
    int32_t frames;
  };
  // The two NTSC rows guard exactness: 10010/30000 s over 1001/30000 s is exactly 10, so a
  // rounding error just below it would truncate to 9 and lose the last frame.
  const Case cases[] = {
      {{1, 2}, true, 30, 1, 15},          // 0.5 s at 30 fps
      {{1200, 2400}, true, 3000, 100, 15},
      {{100, 2400}, true, 2400, 100, 1},  // a single frame
      {{199, 2400}, true, 2400, 100, 1},  // 1.99 frames truncate to 1
      {{200, 2400}, true, 2400, 100, 2},
      {{1001, 30000}, true, 30000, 1001, 1},
      {{10010, 30000}, true, 30000, 1001, 10},  // 29.97 fps exactly
      {{240, 24}, false, 24, 1, 1},       // the composition's item was not found
      {{240, 0}, true, 24, 1, 1},         // a duration without a scale
      {{0, 24}, true, 24, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmoran::bakeFrameCount(c.duration, c.found, c.timeScale, c.step), c.frames)
        << c.duration.value << "/" << c.duration.scale << " step " << c.step;
}

TEST(BakePixels, FromTheProjectDepth) {
  struct Case {
    bool known;
    AEGP_ProjBitDepth depth;
    PF_PixelFormat format;
    int32_t bpp;
  };
  // The last row passes a depth of 8 with known false, so the 16-byte float format there shows
  // that an unknown depth is ignored and the widest format taken.
  const Case cases[] = {{true, AEGP_ProjBitDepth_8, PF_PixelFormat_ARGB32, 4},
                        {true, AEGP_ProjBitDepth_16, PF_PixelFormat_ARGB64, 8},
                        {true, AEGP_ProjBitDepth_32, PF_PixelFormat_ARGB128, 16},
                        {false, AEGP_ProjBitDepth_8, PF_PixelFormat_ARGB128, 16}};
  for (const Case& c : cases) {
    const velmoran::BakePixels p = velmoran::bakePixelsForDepth(c.known, c.depth);
    EXPECT_EQ(p.format, c.format) << c.depth;
    EXPECT_EQ(p.bytesPerPixel, c.bpp) << c.depth;
  }
}

// Checks the files against the live render's side as well as the bake's own: the stored key has to
// equal one gathered afresh from the composition, or the baked frame would never be served.
TEST_F(BakeHost, WritesEveryFrameUnderTheKeyALiveRenderLooksFor) {
  load(16);
  // An old bake of this instance, and one of another, before the bake starts.
  const fs::path stale = smoke::bake::framePath(bakeId, 9);
  // Frame 9 lies beyond the four frames of this composition, so the new bake cannot overwrite it;
  // only clearing the folder makes it disappear.
  writeBytes(stale, {1, 2, 3});
  const fs::path other = smoke::bake::framePath(bakeId + 1, 0);
  writeBytes(other, {1, 2, 3});

  ASSERT_EQ(bake(), PF_Err_NONE);

  EXPECT_FALSE(fs::exists(stale)) << "the previous bake is cleared first";
  EXPECT_TRUE(fs::exists(other)) << "another instance's bake stays";
  // The exact listing also catches leftover temporary files, and pins the two records, owner and
  // state, kept beside the frames.
  EXPECT_EQ(namesIn(smoke::bake::bakeDir(bakeId)),
            (std::vector<std::string>{"f000000.vbf", "f000001.vbf", "f000002.vbf", "f000003.vbf", "owner", "state"}));
  EXPECT_EQ(smoke::bake::unwrittenFrames(bakeId), "") << "every frame it rendered was written";
  std::vector<uint64_t> keys;
  for (int32_t f = 0; f < 4; ++f) {
    const StoredHeader h = header(f);
    EXPECT_EQ(h.magic, smoke::bake::kMagic);
    EXPECT_EQ(h.version, smoke::bake::kVersion);
    EXPECT_EQ(h.width, 32);
    EXPECT_EQ(h.height, 18);
    EXPECT_EQ(h.bpp, 8) << "a 16-bit project bakes 8 bytes per pixel";
    EXPECT_EQ(h.frame, f);
    // A 32-byte header and then the tightly packed pixels: 32 + 32 * 18 * 8 = 4640 bytes, with no
    // row padding.
    EXPECT_EQ(h.size, 32u + 32u * 18u * 8u);
    EXPECT_EQ(h.key, liveKey(f)) << "frame " << f;
    keys.push_back(h.key);
  }
  // The emitter goes from x = 16 to 24 over one second, a third of a pixel per frame at 24 fps,
  // and even that small change has to reach the key.
  EXPECT_NE(keys[1], keys[2]) << "the moving emitter changes each frame's key";

  // The host's caches were purged, the dialog went 0..3 of 4 and was closed, the world freed.
  ASSERT_EQ(host.services.scripts.size(), 1u);
  EXPECT_EQ(host.services.scripts[0], ae_cache::kPurgeScript);
  // Progress is reported before a frame is baked, so the last update is 3 of 4 and a full 4 of 4
  // does not appear here.
  EXPECT_EQ(host.services.progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
  EXPECT_EQ(host.services.openDialogs, 0);
  EXPECT_EQ(host.services.worldsMade, host.services.worldsDisposed);

  const std::string id = idText();
  EXPECT_EQ(logLines("[BAKE] start:"),
            std::vector<std::string>{"[BAKE] start: 0..3 (full comp, 4 frames)  32x18 bbp=8  bakeId=" + id});
  EXPECT_EQ(logLines("[BAKE] DONE"), std::vector<std::string>{"[BAKE] DONE: wrote 4/4 frames  bakeId=" + id +
                                                               "  (final render will read these; edit a param to "
                                                               "invalidate)"});
  // The session stands at the last baked frame.
  EXPECT_EQ(Global::get().renderer->flowEngine->acquireLiveSession()->simFrame, 3);
}

TEST_F(BakeHost, ACancelKeepsTheFramesWrittenBeforeIt) {
  load(8, 6);
  // Updates count from 1 and each comes before its frame, so the third one stops the bake with
  // frames 0 and 1 on disk.
  host.services.cancelDialogAtUpdate = 3;  // the update that would start frame 2
  // A cancel is the user's choice and not a failure, so the host still gets no error.
  ASSERT_EQ(bake(), PF_Err_NONE);
  EXPECT_EQ(namesIn(smoke::bake::bakeDir(bakeId)),
            (std::vector<std::string>{"f000000.vbf", "f000001.vbf", "owner", "state"}));
  EXPECT_EQ(smoke::bake::unwrittenFrames(bakeId), "") << "a cancel is no failed write";
  EXPECT_EQ(header(1).bpp, 4);
  EXPECT_EQ(host.services.openDialogs, 0);
  EXPECT_EQ(host.services.worldsMade, host.services.worldsDisposed);
  ASSERT_EQ(logLines("[BAKE] CANCELLED").size(), 1u);
  // rfind with position 0 matches only at the start of the line, so this is a prefix test and the
  // rest of the line may vary.
  EXPECT_EQ(logLines("[BAKE] CANCELLED")[0].rfind("[BAKE] CANCELLED: wrote 2/6 frames", 0), 0u);
}

TEST_F(BakeHost, AbortsLeaveTheDiskAndTheSessionAlone) {
  load();
  const fs::path sentinel = smoke::bake::framePath(bakeId, 0);
  // One byte in the place of frame 0: clearing the folder or writing the frame would both change
  // it, so the read at the end detects either.
  writeBytes(sentinel, {7});
  smoke::FlowSession* session = Global::get().renderer->flowEngine->acquireLiveSession();
  const uint64_t generation = session->gridGeneration;

  struct Case {
    const char* name;
    std::function<void(PF_InData&)> arrange;
    std::function<void()> undo;
    std::string warning;
  };
  // Each case breaks one precondition, in the call's own PF_InData or in shared state. Whatever is
  // shared needs an undo, or the next case would stop at the earlier failure and log the wrong
  // warning.
  const std::vector<Case> cases = {
      {"engine not ready", [](PF_InData&) { Global::get().initError = "no adapter"; },
       [] { Global::get().initError.clear(); }, "[BAKE] engine not ready (no adapter) — aborting."},
      {"no layer", [&](PF_InData&) { host.calls().failAlways("AEGP_GetEffectLayer", A_Err_GENERIC); },
       [&] { host.calls().clearFaults(); }, "[BAKE] couldn't resolve bake id — aborting."},
      {"no parent comp", [&](PF_InData&) { host.calls().failAlways("AEGP_GetLayerParentComp", A_Err_GENERIC); },
       [&] { host.calls().clearFaults(); }, "[BAKE] no parent comp — aborting."},
      {"no frame step", [](PF_InData& in) { in.time_step = in.local_time_step = 0; }, [] {},
       "[BAKE] bad frame timing — aborting."},
      {"no time scale", [](PF_InData& in) { in.time_scale = 0; }, [] {}, "[BAKE] bad frame timing — aborting."},
      {"no size", [](PF_InData& in) { in.width = 0; }, [] {}, "[BAKE] bad dims/format — aborting."},
      {"no world", [&](PF_InData&) { host.calls().failAlways("PF_NewWorld", PF_Err_OUT_OF_MEMORY); },
       [&] { host.calls().clearFaults(); }, "[BAKE] scratch world alloc failed — aborting."},
  };
  for (const Case& c : cases) {
    PF_InData in = fx->inData(0, host.comp.timeStep);
    PF_OutData out{};
    // Two cases share the frame timing warning and the log grows through the whole test, so each
    // case looks for one line more than before.
    const std::size_t before = logLines(c.warning).size();
    c.arrange(in);
    // Called directly and not through the command, so the altered PF_InData is the one the bake
    // sees.
    velmoran::runBake(&in, &out);
    c.undo();
    EXPECT_EQ(logLines(c.warning).size(), before + 1) << c.name;
  }
  // From a render thread.
  std::thread([&] {
    // The thread uses the test's locals by reference; the join right after it keeps them alive and
    // orders its log line before the check.
    PF_InData in = fx->inData(0, host.comp.timeStep);
    PF_OutData out{};
    velmoran::runBake(&in, &out);
  }).join();
  EXPECT_EQ(logLines("[BAKE] not on main thread — aborting.").size(), 1u);

  EXPECT_EQ(readBytes(sentinel), std::vector<uint8_t>{7});
  // Compared through the pointer taken before the cases ran, so a grid rebuilt by any of the
  // aborted bakes would show as a new generation.
  EXPECT_EQ(session->gridGeneration, generation) << "the session was not reset";
  EXPECT_TRUE(host.services.scripts.empty()) << "no purge";
  EXPECT_EQ(host.services.worldsMade, host.services.worldsDisposed);
  EXPECT_TRUE(logLines("[BAKE] start").empty());
}

TEST_F(BakeHost, OtherPrivateCommandsDoNotBake) {
  load();
  // The first command has the right code with another number, the second the bake's number under a
  // foreign code; a bake needs both to match.
  for (velmoran::VlmrCommand c : {velmoran::VlmrCommand{velmoran::kVlmrCode, 2}, velmoran::VlmrCommand{0, 1}}) {
    PF_InData in = fx->inData(0, host.comp.timeStep);
    PF_OutData out{};
    EXPECT_EQ(fx->call(PF_Cmd_COMPLETELY_GENERAL, &in, &out, &c), PF_Err_NONE);
  }
  EXPECT_FALSE(fs::exists(smoke::bake::bakeDir(bakeId)));
  EXPECT_TRUE(logLines("[BAKE] start").empty());
}

}  // namespace

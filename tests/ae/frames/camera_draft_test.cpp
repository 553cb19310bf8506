// Camera-move drafts: a changed camera at the same frame is a draft and advances the tick; the
// next render at that camera is full quality; queue renders and other frames never are. Each
// effect layer's camera is compared with that layer's own last one.
#include <gtest/gtest.h>

#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/render_switches.h"

namespace {

using velmoran::CameraDraftState;
using velmoran::decideCameraDraft;

constexpr uint64_t kLayer = 0x51;

TEST(CameraDraft, DraggingAtAFixedFrame) {
  struct Render {
    uint64_t cam;
    int32_t frame;
    bool queue;
    int32_t viewport;
    bool moving, draft;
    uint64_t tick;
  };
  const Render renders[] = {
      {11, 5, false, 1, false, false, 0},  // first render: nothing to compare with
      {12, 5, false, 1, true, true, 1},    // dragged
      {13, 5, false, 1, true, true, 2},
      {13, 5, false, 1, false, false, 2},  // released: full quality
      {14, 6, false, 1, false, false, 2},  // another frame is never a camera move
      {15, 6, true, 1, false, false, 2},   // nor a queue render
      {16, 6, false, 1, true, true, 3},    // a queue render does not record its camera
      {16, 6, false, 2, false, true, 3},   // the Draft viewport
      {16, 6, true, 2, false, false, 3},   // but not in the queue
  };
  CameraDraftState state;
  for (const Render& r : renders) {
    const velmoran::DraftDecision d = decideCameraDraft(state, kLayer, r.cam, r.frame, r.queue, r.viewport, false);
    EXPECT_EQ(d.moving, r.moving) << "camera " << r.cam;
    EXPECT_EQ(d.draft, r.draft) << "camera " << r.cam;
    EXPECT_EQ(state.tick.load(), r.tick) << "camera " << r.cam;
  }
  CameraDraftState off;
  decideCameraDraft(off, kLayer, 1, 0, false, 1, true);
  EXPECT_FALSE(decideCameraDraft(off, kLayer, 2, 0, false, 1, true).draft) << "camera-move detection switched off";
  EXPECT_EQ(off.tick.load(), 0u);
  const velmoran::DraftDecision viewport = decideCameraDraft(off, kLayer, 3, 0, false, 2, true);
  EXPECT_TRUE(viewport.draft && !viewport.moving) << "the Draft viewport stays a draft with the switch on";
  EXPECT_FALSE(decideCameraDraft(off, kLayer, 4, 0, true, 2, true).draft) << "but not in the queue";
  EXPECT_EQ(off.tick.load(), 0u);
}

// The host renders every effect layer of a frame in turn, each with its own camera record.
TEST(CameraDraft, LayersRenderingOneFrameAreNoCameraMoveOfEachOther) {
  CameraDraftState state;
  for (int32_t frame : {5, 5, 6}) {
    EXPECT_FALSE(decideCameraDraft(state, 1, 11, frame, false, 1, false).draft) << "layer 1, frame " << frame;
    EXPECT_FALSE(decideCameraDraft(state, 2, 22, frame, false, 1, false).draft) << "layer 2, frame " << frame;
  }
  EXPECT_EQ(state.tick.load(), 0u);
  EXPECT_TRUE(decideCameraDraft(state, 1, 12, 6, false, 1, false).moving) << "layer 1's camera dragged";
  EXPECT_FALSE(decideCameraDraft(state, 2, 22, 6, false, 1, false).moving) << "layer 2's stayed";
  EXPECT_EQ(state.tick.load(), 1u);

  state.forget();
  EXPECT_FALSE(decideCameraDraft(state, 1, 13, 6, false, 1, false).moving) << "forgotten: nothing to compare";
  // The records are bounded: past their limit they start again, and a layer then compares with nothing.
  for (uint64_t layer = 100; layer < 1200; ++layer) decideCameraDraft(state, layer, 1, 6, false, 1, false);
  EXPECT_LE(state.last.size(), 1024u);
  EXPECT_FALSE(decideCameraDraft(state, 1, 14, 6, false, 1, false).moving);
  EXPECT_EQ(state.tick.load(), 1u);
}

TEST(RenderSwitches, SettingsFromTheEnvironment) {
  EXPECT_EQ(velmoran::parseDraftShadowQuality(nullptr), 4);
  EXPECT_EQ(velmoran::parseDraftShadowQuality(""), 4);
  EXPECT_EQ(velmoran::parseDraftShadowQuality("7x"), 7);
  EXPECT_EQ(velmoran::parseDraftShadowQuality("x"), 0);
  EXPECT_FLOAT_EQ(velmoran::parseDraftStepFraction(nullptr), 0.4f);
  EXPECT_FLOAT_EQ(velmoran::parseDraftStepFraction("0.25"), 0.25f);
  EXPECT_FLOAT_EQ(velmoran::parseDraftResScale(nullptr), 0.5f);
  EXPECT_FLOAT_EQ(velmoran::parseDraftResScale("0.01"), 0.1f);
  EXPECT_FLOAT_EQ(velmoran::parseDraftResScale("3"), 1.0f);
  EXPECT_FLOAT_EQ(velmoran::parseDraftResScale("nan"), 0.5f);

  smoke::SmokeParams p = smoke::defaultParams();
  EXPECT_EQ(velmoran::snapshotCacheOn(p), !velmoran::velmoranNoStateCache());
  p.disableCache = 1;
  EXPECT_FALSE(velmoran::snapshotCacheOn(p)) << "\"Disable Cache (debug)\" turns it off for the frame";
}

}  // namespace

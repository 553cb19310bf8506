// Layer emitters that change over time, rendered through the stand-in host and the effect's
// command entry: an animated mask and a mask on a moving layer cost one simulation step per frame
// when rendered forward, every frame is the same whatever the order of requests, a mask edited
// from frame 5 on leaves frames 0..4 to the snapshot cache, and a grid that ran ahead takes a
// snapshot back and gives the forward frames.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/ae/frames/frame_render_fixture.h"

namespace {

using frames_test::gridCalls;
using frames_test::Pixels;
using frames_test::pixelsOf;

std::string square(double x, double y) {
  const std::string l = std::to_string(x), t = std::to_string(y), r = std::to_string(x + 8), b = std::to_string(y + 8);
  return "[[" + l + ", " + t + "], [" + r + ", " + t + "], [" + r + ", " + b + "], [" + l + ", " + b + "]]";
}

// An 8 px square sliding from x = 20 to x = 50 over frames 0..12.
const std::string kAnimatedMask =
    frames_test::spotMaskComp(R"({"closed": true, "keyframes": [{"time": 0, "vertices": )" + square(20, 20) +
                 R"(}, {"time": 0.5, "vertices": )" + square(50, 20) + "}]}",
             "");
// A still square on a layer that moves 24 px to the right over frames 0..12.
const std::string kMovingLayer =
    frames_test::spotMaskComp(R"({"closed": true, "vertices": )" + square(30, 20) + "}",
             R"(, "transform": {"position": {"keyframes": [{"time": 0, "value": [28, 24, 0]},
                                                          {"time": 0.5, "value": [52, 24, 0]}]}})");

struct Shot {
  const char* name;
  const std::string* json;
};
const Shot kShots[] = {{"AnimatedMask", &kAnimatedMask}, {"MovingLayer", &kMovingLayer}};

class LayerMotion : public frames_test::CountedFrameRendering, public ::testing::WithParamInterface<Shot> {
 protected:
  void SetUp() override { load(GetParam().json->c_str()); }

  // Simulate calls of one render.
  int stepsOf(int32_t frame, Pixels* pixels = nullptr) {
    const int before = gridCalls().simulate;
    const Pixels p = pixelsOf(render(frame));
    if (pixels) *pixels = p;
    return gridCalls().simulate - before;
  }
};

TEST_P(LayerMotion, RendersForwardAtOneStepPerFrameAndEveryFrameIsTheSameInAnyOrder) {
  std::map<int32_t, Pixels> forward;
  stepsOf(0, &forward[0]);
  const int grids = gridCalls().create;  // the session's grid, fitted to the budget
  const int perFrame = stepsOf(1, &forward[1]);
  ASSERT_GT(perFrame, 0);
  for (int32_t f = 2; f <= 12; ++f)
    EXPECT_EQ(stepsOf(f, &forward[f]), perFrame) << "frame " << f << " replays no earlier frame";
  EXPECT_NE(forward.at(0), forward.at(12)) << "the emitter moves, so the frames differ";
  EXPECT_EQ(gridCalls().create, grids) << "forward renders never rebuild the grid";

  for (const bool cold : {false, true}) {
    if (cold) purge();
    for (int32_t f : {12, 6, 3}) {
      Pixels again;
      stepsOf(f, &again);
      EXPECT_TRUE(again == forward.at(f)) << (cold ? "cold" : "afterwards") << ": frame " << f << " differs";
    }
    if (!cold) {
      EXPECT_EQ(gridCalls().create, grids) << "scrubbing back restores into the grid, never rebuilds it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shots, LayerMotion, ::testing::ValuesIn(kShots),
                         [](const ::testing::TestParamInfo<Shot>& info) { return std::string(info.param.name); });

class MaskEdits : public frames_test::CountedFrameRendering {
 protected:
  void SetUp() override { load(kAnimatedMask.c_str()); }
};

TEST_F(MaskEdits, AnEditFromFrame5OnLeavesFrames0To4ToTheCacheAndResimulatesFrom5) {
  std::map<int32_t, Pixels> before;
  for (int32_t f = 0; f <= 8; ++f) before[f] = pixelsOf(render(f));
  const int perFrame = [&] {
    const int s = gridCalls().simulate;
    render(9);
    return gridCalls().simulate - s;
  }();

  // From frame 5 on the square slides 4 px lower; up to frame 4 it keeps its path exactly.
  aehost::MaskTrack& mask = host.scene.byName("Spot")->masks[0];
  ASSERT_EQ(mask.keys.size(), 2u);
  const auto shifted = [&](double seconds, double dx, double dy) {
    aehost::MaskTrack::Key k = mask.keys[0];
    k.seconds = seconds;
    for (AEGP_MaskVertex& v : k.outline.vertices) v.x += dx, v.y += dy;
    return k;
  };
  const aehost::MaskTrack::Key at4 = shifted(4.0 / 24, 2.5 * 4, 0), at5 = shifted(5.0 / 24, 2.5 * 5, 4);
  for (AEGP_MaskVertex& v : mask.keys[1].outline.vertices) v.y += 4;
  mask.keys.insert(mask.keys.begin() + 1, {at4, at5});

  const int s0 = gridCalls().simulate;
  for (int32_t f = 0; f <= 4; ++f)
    EXPECT_TRUE(pixelsOf(render(f)) == before.at(f)) << "frame " << f << " lies before the edit";
  EXPECT_EQ(gridCalls().simulate, s0) << "frames 0..4 come back from the cache";
  const int s4 = gridCalls().simulate;
  const Pixels edited8 = pixelsOf(render(8));
  EXPECT_EQ(gridCalls().simulate - s4, 4 * perFrame) << "frames 5..8 re-simulate, from the state of frame 4";
  EXPECT_TRUE(edited8 != before.at(8)) << "the edit shows";
}

class RestoreIntoARunAheadGrid : public frames_test::CountedFrameRendering {
 protected:
  void SetUp() override { load(kMovingLayer.c_str()); }
};

TEST_F(RestoreIntoARunAheadGrid, GivesTheFramesAForwardRenderGives) {
  std::map<int32_t, Pixels> forward;
  for (int32_t f = 0; f <= 12; ++f) forward[f] = pixelsOf(render(f));

  // Cold again; 12 replays 1..11 from the live state and keeps snapshots of 5, 10 and 12.
  purge();
  EXPECT_TRUE(pixelsOf(render(0)) == forward.at(0));
  EXPECT_TRUE(pixelsOf(render(12)) == forward.at(12)) << "a replay gives the frames a forward render gives";
  const int grids = gridCalls().create;
  const struct {
    int32_t frame;
    const char* path;
  } scrubs[] = {
      {10, "the snapshot of 10, restored into the grid at 12"},
      {3, "the snapshot of 0 into the grid at 10, then two steps"},
      {11, "the snapshot of 10 into the grid at 3, then the frame's own step"},
      {4, "the live state of 3 after a restore, one step"},
  };
  for (const auto& s : scrubs)
    EXPECT_TRUE(pixelsOf(render(s.frame)) == forward.at(s.frame)) << "frame " << s.frame << ": " << s.path;
  EXPECT_EQ(gridCalls().create, grids) << "every restore goes into the grid as it stands, never a rebuilt one";
}

}  // namespace

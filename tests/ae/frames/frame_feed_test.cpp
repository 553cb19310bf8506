// A frame's inputs and request from its pre-render data, as the render and the bake build them:
// pre-render's record, the defaults without one, the draft's lowered look, and the request that
// points into the inputs with the call's timing and the view clip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/render_switches.h"
#include "src/ae/frames/sim_hash.h"

namespace {

using velmoran::FrameInputs;
using velmoran::frameInputsOf;
using velmoran::frameRequestOf;

// A record whose values differ from one another and are unlikely as defaults, so a field that is
// dropped or mixed up shows. The planes hold 1 to 24 in order, and the marked light is the last of
// three, which proves the whole list was carried over.
std::unique_ptr<PreRenderData> preRenderOfFrame7() {
  auto pre = std::make_unique<PreRenderData>();
  pre->frame = 7;
  pre->params.densityCellSize = 3.5f;
  pre->params.cullingMargin = 25.0f;
  pre->cam.fovY = 0.6f;
  pre->cam.isOrtho = 1;
  pre->lights.resize(3);
  pre->lights[2].col_co[0] = 0.25f;
  pre->simHash = 0x1234;
  pre->camHash = 0x5678;
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 4; ++i) pre->frustum.planes[p][i] = float(p * 4 + i + 1);
  pre->frustumValid = true;
  return pre;
}

TEST(FrameInputs, PreRenderDataOrTheDefaults) {
  const std::unique_ptr<PreRenderData> pre = preRenderOfFrame7();
  const FrameInputs fi = frameInputsOf(pre.get());
  EXPECT_EQ(fi.frame, 7);
  EXPECT_EQ(fi.params.densityCellSize, 3.5f);
  EXPECT_EQ(std::memcmp(&fi.cam, &pre->cam, sizeof fi.cam), 0);
  ASSERT_EQ(fi.lights.size(), 3u);
  EXPECT_EQ(fi.lights[2].col_co[0], 0.25f);
  EXPECT_EQ(fi.simHash, 0x1234u);
  EXPECT_EQ(fi.camHash, 0x5678u);
  ASSERT_TRUE(fi.hasPlanes);
  EXPECT_EQ(fi.planes[0], 1.0f);
  // The planes are flattened four values to a plane: index 23 is plane 5, value 3, stored as 5 * 4
  // + 3 + 1 = 24.
  EXPECT_EQ(fi.planes[23], 24.0f);

  pre->frustumValid = false;
  EXPECT_FALSE(frameInputsOf(pre.get()).hasPlanes) << "planes pre-render did not find are no clip";

  const FrameInputs defaults = frameInputsOf(nullptr);
  EXPECT_EQ(defaults.frame, 0);
  EXPECT_EQ(defaults.simHash, smoke::hashSimParams(smoke::defaultParams()));
  // The hash has to describe the very params handed out beside it; if the two drifted apart, the
  // simulation would be identified by settings it does not run with.
  EXPECT_EQ(smoke::hashSimParams(defaults.params), defaults.simHash);
  ASSERT_EQ(defaults.lights.size(), 1u);
  EXPECT_EQ(defaults.lights[0].ti_fs_fd[0], float(smoke::kLightAmbient));
  EXPECT_GT(defaults.lights[0].ti_fs_fd[1], 0.0f) << "the ambient light lights the smoke";
  EXPECT_FALSE(defaults.hasPlanes);
}

TEST(FrameInputs, ADraftLowersTheShadowsAndCoarsensTheStepOnly) {
  // The draft settings are read, not written in as numbers, because the environment can change
  // them; the cases are built relative to whatever is in force.
  const int32_t draftShadow = velmoran::draftShadowQuality();
  const float draftStep = velmoran::draftStepFraction();
  struct Case {
    bool draft;
    int32_t shadow;
    float step;
    int32_t wantShadow;
    float wantStep;
  };
  // The shadow quality is capped and the step size raised to a floor. With a draft quality of 4
  // and step of 0.4, a frame at 7 and 0.2 becomes 4 and 0.4, while one at 4 and 0.8 stays as it
  // is.
  const Case cases[] = {
      {true, draftShadow + 3, draftStep / 2, draftShadow, draftStep},  // finer than the draft's: lowered
      {true, draftShadow, draftStep * 2, draftShadow, draftStep * 2},  // already coarser: kept
      {false, draftShadow + 3, draftStep / 2, draftShadow + 3, draftStep / 2},
  };
  const std::unique_ptr<PreRenderData> pre = preRenderOfFrame7();
  // One record serves all the cases, so each sets both fields again before building its inputs.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "draft " << c.draft << " shadow " << c.shadow << " step " << c.step);
    pre->params.shadowQuality = c.shadow;
    pre->params.raymarchStepSize = c.step;
    velmoran::DraftDecision draft;
    draft.draft = c.draft;
    const FrameInputs fi = frameInputsOf(pre.get(), draft);
    EXPECT_EQ(fi.params.shadowQuality, c.wantShadow);
    EXPECT_EQ(fi.params.raymarchStepSize, c.wantStep);
    EXPECT_EQ(fi.params.densityCellSize, 3.5f) << "nothing else of the record changes";
    EXPECT_EQ(fi.simHash, pre->simHash) << "a draft is the same simulation";
  }
}

TEST(FrameRequest, PointsIntoTheInputsWithTheCallsTimingAndTheViewClip) {
  const std::unique_ptr<PreRenderData> pre = preRenderOfFrame7();
  // The request only borrows from these inputs, so they have to outlive it; a temporary here would
  // leave its pointers dangling.
  const FrameInputs fi = frameInputsOf(pre.get());
  PF_InData in{};
  in.time_step = 100;
  in.time_scale = 2400;
  // The session is only compared by address here, so a default-constructed one without a device is
  // enough.
  const auto held = std::make_unique<smoke::FlowSession>();
  smoke::FlowSession* session = held.get();
  const smoke::FrameRequest r = frameRequestOf(session, &in, fi, 400);
  EXPECT_EQ(r.session, session);
  EXPECT_EQ(r.params, &fi.params) << "the request outlives the pre-render data only through the inputs";
  EXPECT_EQ(r.camera, &fi.cam);
  EXPECT_EQ(r.lights, &fi.lights);
  EXPECT_EQ(r.frame, 7);
  EXPECT_EQ(r.simHash, 0x1234u);
  EXPECT_EQ(r.timeStep, 100);
  EXPECT_EQ(r.timeScale, 2400);
  // Compares addresses, not values: the clip refers to the planes inside the inputs and holds no
  // copy.
  EXPECT_EQ(r.clip.planes, fi.planes);
  EXPECT_FLOAT_EQ(r.clip.margin, 100.0f) << "25 % of the output's 400 rows";
  // A new request neither restores a snapshot nor asks for one to be captured.
  EXPECT_EQ(r.snapshot.restore, nullptr);
  EXPECT_FALSE(r.snapshot.capture);

  const FrameInputs defaults = frameInputsOf(nullptr);
  EXPECT_EQ(frameRequestOf(session, &in, defaults, 400).clip.planes, nullptr) << "no planes, no clip";
}

}  // namespace

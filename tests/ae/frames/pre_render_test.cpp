// Pre-render on the effect's real parameters in the stand-in host: the frame number, which edits
// reach the simulation and render hashes of frame N, what goes into the host's cache identity,
// the hand-over to render and the flags left for the auto-bake hook.
#include "src/ae/frames/pre_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ae/host/composition.h"
#include "src/ae/app/global.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/pre_render_state.h"
#include "src/ae/frames/render_entry.h"
#include "tests/support/ae/velmoran_host.h"

namespace {

// What the host's pre-render callbacks saw.
struct Calls {
  // Ids in call order. A checkout that is told to fail is recorded too.
  std::vector<int32_t> checkoutIds;
  // The bytes of the latest mix-in call only, since each call replaces what an earlier one left.
  std::vector<uint8_t> identity;
  // Set by a test before the call, not observed: a value other than PF_Err_NONE makes checkout
  // fail with it.
  PF_Err checkoutError = PF_Err_NONE;
};
// The callbacks are plain functions that write here, so the record outlives a test and has to be
// reset before each use.
Calls g_calls;

PF_Err checkout(PF_ProgPtr, PF_ParamIndex, int32_t id, const PF_RenderRequest* req, int32_t, int32_t, uint32_t,
                PF_CheckoutResult* result) {
  g_calls.checkoutIds.push_back(id);
  EXPECT_EQ(req->preserve_rgb_of_zero_alpha, 1);
  if (g_calls.checkoutError) return g_calls.checkoutError;
  // The two rectangles differ by 8 px on each side, so a test can tell from one edge which of them
  // reached the output: right 64 is the result, left -8 the maximum.
  result->result_rect = {0, 0, 64, 32};
  result->max_result_rect = {-8, -8, 72, 40};
  return PF_Err_NONE;
}
PF_Err mixIn(PF_ProgPtr, uint32_t size, const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  g_calls.identity.assign(b, b + size);
  return PF_Err_NONE;
}

// One pre-render's outcome, kept apart from g_calls so that several can be compared. `data` owns
// the object that output.pre_render_data still points to, so the output's delete function must not
// be called on it as well.
struct PreRendered {
  PF_Err err = PF_Err_NONE;
  std::unique_ptr<PreRenderData> data;
  PF_PreRenderOutput output{};
  std::vector<uint8_t> identity;
};

// Plays the host for one pre-render of a whole frame. It resets g_calls first, which also clears
// checkoutError, so a test of a failing checkout has to call PreRender itself.
PreRendered preRender(aehost::EffectInstance& fx, int32_t frame) {
  g_calls = {};
  const int32_t step = fx.host().comp.timeStep;
  PF_InData in = fx.inData(frame * step, step);
  PF_OutData out{};
  PF_PreRenderInput input{};
  input.output_request.rect = {0, 0, 64, 32};
  input.bitdepth = 8;
  PF_PreRenderCallbacks cb{&checkout, &mixIn};
  PreRendered r;
  PF_PreRenderExtra extra{&input, &r.output, &cb};
  r.err = PreRender(&in, &out, &extra);
  EXPECT_EQ(r.output.delete_pre_render_data_func, &DisposePreRenderData);
  // Takes over the release that the host would do through the delete function.
  r.data.reset(static_cast<PreRenderData*>(r.output.pre_render_data));
  r.identity = g_calls.identity;
  return r;
}

// Key times are in seconds and assume 24 frames per second: frame 3 is 0.125 s.
double secondsOfFrame(int32_t frame) { return frame / 24.0; }

TEST(PreRenderFrame, FrameNumberFromTheTimeSteps) {
  struct Case {
    int32_t time, step, localStep;
    uint32_t scale;
    int32_t frame;
    double seconds;
  };
  // The step's sign does not count, and a local step of 0 falls back to the time step, so -100
  // still gives frame 5. With a local step of 50, time 550 is frame 11, where the time step would
  // give 5. No step at all gives frame 0, and a time scale of 0 gives 0 seconds, instead of a
  // division by zero. -250 / 100 is -2, where rounding down would give -3.
  const Case cases[] = {
      {500, 100, 100, 2400, 5, 500 / 2400.0}, {500, -100, 0, 2400, 5, 500 / 2400.0},  // backwards
      {550, 100, 50, 2400, 11, 550 / 2400.0},                                         // local step wins
      {500, 0, 0, 2400, 0, 500 / 2400.0},     {-250, 100, 100, 0, -2, 0},             // towards zero
  };
  for (const Case& c : cases) {
    PF_InData in{};
    in.current_time = c.time;
    in.time_step = c.step;
    in.local_time_step = c.localStep;
    in.time_scale = c.scale;
    const velmoran::FrameTime t = velmoran::frameTimeOf(in);
    EXPECT_EQ(t.frame, c.frame) << c.time << "/" << c.step;
    EXPECT_DOUBLE_EQ(t.seconds, c.seconds);
  }
}

TEST(PreRenderFrame, EditsUpToTheFrameReachTheSimulationHash) {
  constexpr int32_t n = 5;
  // One stand-in host at a time: the untouched instance renders twice, first and last.
  const auto untouched = [] {
    // The bench ends with the lambda, before the loop below makes its own. The results outlive it
    // because they own their data. The order in which the pair's two arguments are evaluated is
    // open, which does no harm as both render the same untouched frame.
    VelmoranBench base;
    EXPECT_EQ(base.setupError, PF_Err_NONE);
    return std::make_pair(preRender(*base.fx, n), preRender(*base.fx, n));
  };
  const auto [plain, again] = untouched();
  ASSERT_TRUE(plain.data);
  EXPECT_EQ(again.data->simHash, plain.data->simHash) << "editing nothing changes nothing";
  EXPECT_EQ(again.identity, plain.identity);

  struct Case {
    const char* name;
    int index;
    int32_t fromFrame;  // the value changes at this frame
    double before, after;
    bool changesSim, changesRender;
  };
  // The edited runs are compared with the untouched instance, so the row that expects no change
  // also needs its `before` value to hash like the parameter's untouched one. In that row the keys
  // lie at frames 5 and 6, and frame 5 still reads 10.
  const Case cases[] = {
      {"culling margin at frame 3", 815, 3, 10, 20, true, true},
      {"culling margin at frame N", 815, n, 10, 20, true, true},
      {"culling margin after N", 815, n + 1, 10, 20, false, false},
      {"heat rise at frame 1", 498, 1, 10, 40, true, true},
      {"shadow quality at frame 2 (look only)", 791, 2, 1, 3, false, true},
  };
  for (const Case& c : cases) {
    VelmoranBench b;
    // Two keys one frame apart leave no whole frame between them: for frame 3 they lie at 2/24 s
    // and 3/24 s, so a frame sees either `before` or `after`, never a blend.
    b.key(c.index, secondsOfFrame(c.fromFrame - 1), c.before);
    b.key(c.index, secondsOfFrame(c.fromFrame), c.after);
    ASSERT_EQ(b.errors, 0) << c.name;
    const PreRendered edited = preRender(*b.fx, n);
    // Comparing the inequality with the flag checks both directions: a missed edit fails, and so
    // does a needless change of hash.
    EXPECT_EQ(edited.data->simHash != plain.data->simHash, c.changesSim) << c.name;
    EXPECT_EQ(edited.data->simParamHash != plain.data->simParamHash, c.changesSim) << c.name;
    EXPECT_EQ(edited.data->renderHash != plain.data->renderHash, c.changesRender) << c.name;
    // The identity follows the render hash, not the simulation hash: an edit of the look alone
    // must still keep the host from serving its old frame.
    EXPECT_EQ(edited.identity != plain.identity, c.changesRender) << c.name << ": the host's cache identity";
  }
}

TEST_F(VelmoranHost, PreRenderHandsTheFrameToRender) {
  auto layer = std::make_unique<aehost::SceneLayer>();
  layer->id = 3;
  // The effect gets the raw pointer while `layer` still owns the object. The move below hands over
  // ownership without changing the address, so the pointer stays good as long as the scene keeps
  // the layer.
  fx->setLayer(layer.get());
  host.scene.layers.push_back(std::move(layer));
  set(821, num(1));  // "Purge only (no disk bake)"
  const PreRendered r = preRender(*fx, 7);
  ASSERT_EQ(r.err, PF_Err_NONE);
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.output.result_rect.right, 64);
  EXPECT_EQ(r.output.max_result_rect.left, -8);
  EXPECT_EQ(r.data->frame, 7);
  EXPECT_EQ(r.data->params.purgeOnly, 1);
  EXPECT_EQ(r.data->matrixHashes.size(), 9u) << "frames 0..N+1";
  EXPECT_NE(r.data->bakeId, 0u);
  EXPECT_FALSE(r.data->queueRendering);
  // 148 bytes in all. The check is fatal because the copy below reads bytes 80 to 87.
  ASSERT_EQ(r.identity.size(), 80u + 2 * 8 + 36 + 2 * 8)
      << "camera, render hash, lights, the layer rotation that turned the velocities, mesh content, draft tick";
  uint64_t renderHash = 0;
  // The render hash follows the camera's 80 bytes. It is copied out because a byte buffer is not
  // to be read through a uint64_t pointer.
  std::memcpy(&renderHash, &r.identity[80], 8);
  EXPECT_EQ(renderHash, r.data->renderHash);
  EXPECT_TRUE(velmoran::PreRenderFlags::Get().preRendered.load());
  EXPECT_TRUE(velmoran::PreRenderFlags::Get().purgeOnlyRequest.load());
  set(821, num(0));
  // The request flag is written anew by this second pre-render; it does not stay set from the
  // first.
  preRender(*fx, 7);
  EXPECT_FALSE(velmoran::PreRenderFlags::Get().purgeOnlyRequest.load());
}

TEST_F(VelmoranHost, FailedCheckoutIsReturnedWithTheDataStillMade) {
  g_calls = {};  // the calls of this test only
  g_calls.checkoutError = PF_Err_OUT_OF_MEMORY;
  const int32_t step = host.comp.timeStep;
  PF_InData in = fx->inData(3 * step, step);
  PF_OutData out{};
  PF_PreRenderInput input{};
  PF_PreRenderOutput output{};
  PF_PreRenderCallbacks cb{&checkout, nullptr};  // a host without the identity mix-in
  PF_PreRenderExtra extra{&input, &output, &cb};
  EXPECT_EQ(PreRender(&in, &out, &extra), PF_Err_OUT_OF_MEMORY);
  // The data must exist even after the error, since the host still gets an object to release.
  ASSERT_NE(output.pre_render_data, nullptr);
  EXPECT_EQ(static_cast<PreRenderData*>(output.pre_render_data)->frame, 3);
  EXPECT_EQ(output.result_rect.right, 0) << "no result rectangle from a failed checkout";
  // No unique_ptr takes the data here, so the test releases it the way the host would.
  output.delete_pre_render_data_func(output.pre_render_data);
  // A single checkout, with id 0: the failure is not retried.
  EXPECT_EQ(g_calls.checkoutIds, std::vector<int32_t>{0});
}

TEST(PreRenderDiagnostics, RequestOrderFlagsBackwardJumps) {
  velmoran::RequestOrder order;
  EXPECT_EQ(order.note(4), "[ORDER] req #1 f=4  distinctThreads=1");
  // Going from 4 to 6 skips a frame but is no backward jump; only the step down to 2 is flagged.
  EXPECT_EQ(order.note(6), "[ORDER] req #2 f=6  distinctThreads=1");
  EXPECT_EQ(order.note(2), "[ORDER] req #3 f=2  <<< BACKWARD jump  distinctThreads=1");
}

TEST_F(VelmoranHost, StateSamplesCompareTheHostWithTheHash) {
  velmoran::StateSamples samples;
  const int32_t step = host.comp.timeStep;
  PF_InData in = fx->inData(4 * step, step);
  PF_OutData out{};
  EXPECT_EQ(samples.check(&in, &out, 4, step, 11), "[STATEVAL] f=4  (first sample, stored)");
  EXPECT_EQ(samples.check(&in, &out, 4, step, 11), "[STATEVAL] f=4  AE-same=1  ourHash-same=1");
  // The host's state is unchanged while the hash passed in goes from 11 to 12, so the hash reacted
  // to something the host does not count as a change.
  EXPECT_EQ(samples.check(&in, &out, 4, step, 12),
            "[STATEVAL] f=4  AE-same=1  ourHash-same=0  <<< our hash OVER-sensitive");
  // Now the reverse: keys at frames 0 and 2 change the host's state up to frame 4 while the hash
  // stays 12. That it counts as the same shows that each check is compared with the one before,
  // not with the first sample's 11.
  key(498, 0.0, num(10));
  key(498, secondsOfFrame(2), num(40));
  EXPECT_EQ(samples.check(&in, &out, 4, step, 12),
            "[STATEVAL] f=4  AE-same=0  ourHash-same=1  <<< AE change our hash MISSED");
  host.calls().failAlways("PF_GetCurrentState", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(samples.check(&in, &out, 4, step, 12),
            "[STATEVAL] f=4  PF_GetCurrentState err=" + std::to_string(PF_Err_INTERNAL_STRUCT_DAMAGED));
}

TEST_F(VelmoranHost, QueueStateOnlyFromTheFlagOrTheMainThread) {
  PF_InData in = fx->inData(0, host.comp.timeStep);
  host.services.queueState = AEGP_RenderQueueState_RENDERING;
  // Makes the test's own thread the one that may ask the host.
  velmoran::recordMainThread();
  EXPECT_TRUE(velmoran::queueRenderingNow(&in));
  // Starts as true so that the expectation below also fails if the thread never stores its answer.
  bool elsewhere = true;
  std::thread([&] { elsewhere = velmoran::queueRenderingNow(&in); }).join();
  EXPECT_FALSE(elsewhere) << "another thread cannot ask the host";
  // With the host's answer failing, the result falls back to false, although the queue state still
  // says rendering.
  host.calls().failAlways("AEGP_GetNumProjects", A_Err_GENERIC);
  EXPECT_FALSE(velmoran::queueRenderingNow(&in));
  // The flag alone is enough: the host call still fails at this point.
  velmoran::g_queueRendering = true;
  EXPECT_TRUE(velmoran::queueRenderingNow(&in));
  // The flag is global and would otherwise answer true in later tests.
  velmoran::g_queueRendering = false;
  host.services.queueState = AEGP_RenderQueueState_STOPPED;
}

}  // namespace

namespace {

// The effect sits on Plate and takes its emitter from Blob, whose mask is a rectangle of 50 x 30
// px.
constexpr const char* kPreRenderMaskComp = R"json({
  "composition": {"name": "Masks", "width": 200, "height": 100, "frame_rate": 24, "duration": 2},
  "layers": [
    {"name": "Blob", "kind": "shape", "masks": [{"vertices": [[10, 10], [60, 10], [60, 40], [10, 40]]}]},
    {"name": "Plate", "kind": "solid", "source": {"color": [0.2, 0.2, 0.2], "size": [200, 100]}}],
  "effects": [{"effect": "Velmoran", "layer": "Plate", "params": {
    "Emitter 1 > Type": "Layer / Mesh (beta)", "Emitter 1 > 3D Layer | 3D Object": "Blob"}}]})json";

TEST(PreRenderMeshes, EditingAMaskChangesTheSimulationHash) {
  aehost::Host host;
  const aehost::Composition comp = aehost::parseComposition(kPreRenderMaskComp, "masks.json");
  aehost::EffectInstance& fx = aehost::instantiateEffect(host, velmoranModule(), comp, 0);
  const PreRendered first = preRender(fx, 3), again = preRender(fx, 3);
  // Refers into first.data, so `first` has to stay alive for the comparisons with the edited
  // render.
  const PreRenderData::EmitterModel& m = first.data->emitterModels[0];
  ASSERT_TRUE(m.present && m.isLayerMesh);
  EXPECT_EQ(m.matrixSeq.size(), 5u) << "frames 0..N+1";
  EXPECT_EQ(again.data->simHash, first.data->simHash) << "editing nothing changes nothing";
  EXPECT_EQ(again.identity, first.identity);

  // The mask moved as a whole: the same vertex count, other content.
  for (AEGP_MaskVertex& v : host.scene.byName("Blob")->masks[0].keys[0].outline.vertices) v.x += 5;
  const PreRendered edited = preRender(fx, 3);
  ASSERT_TRUE(edited.data->emitterModels[0].isLayerMesh);
  // An equal vertex count makes the next checks meaningful: the hashes that differ can do so only
  // through the outline's content.
  EXPECT_EQ(edited.data->emitterModels[0].mesh.vertexCount, m.mesh.vertexCount);
  EXPECT_EQ(edited.data->meshSlotHash, first.data->meshSlotHash) << "the seed keeps the vertex count only";
  EXPECT_NE(edited.data->matrixHashes, first.data->matrixHashes) << "each frame's step carries the outline";
  EXPECT_NE(edited.data->meshContentHash, first.data->meshContentHash) << "baked frames are keyed by it";
  EXPECT_NE(edited.data->simHash, first.data->simHash) << "the cache must not serve the old simulation";
  EXPECT_NE(edited.identity, first.identity);
}

}  // namespace

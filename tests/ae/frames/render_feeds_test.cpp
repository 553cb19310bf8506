// The render path's feeds on a session without a device: which matrices a layer mesh gets per
// frame, collider velocities from their motion, mesh records cleared for slots that are off,
// the pure-volume-playback test, and the warning of a model file that is not there.
#include "src/ae/frames/render_feeds.h"
#include "tests/support/output_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Elements 12 to 14 hold the offset, so a test can tell which matrix came back by reading element
// 12 alone.
smoke::LayerMatrix translation(float x) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1}; }

TEST(RenderFeeds, LayerMeshMatricesFollowTheFrame) {
  PreRenderData::EmitterModel m;
  m.matrixSeq = {translation(0), translation(10), translation(20)};
  // Both lookups clamp to the three entries. Frame 2 reads entries 2 and 1, which gives 20 and 10;
  // frame 7 asks for entries 7 and 6, both held at entry 2, so it gives 20 twice and the mesh is
  // at rest past the end. Frame -3 is held at entry 0 the same way.
  const struct {
    int32_t frame;
    float current, previous;
  } cases[] = {{-3, 0, 0}, {0, 0, 0}, {1, 10, 0}, {2, 20, 10}, {7, 20, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(smoke::currentMatrixOf(m, c.frame)[12], c.current) << "frame " << c.frame;
    EXPECT_EQ(smoke::previousMatrixOf(m, c.frame)[12], c.previous) << "frame " << c.frame;
  }
  // With matrixSeq empty, both lookups fall back to layerToWorld, so such a mesh shows no motion
  // between frames.
  PreRenderData::EmitterModel none;
  none.layerToWorld = translation(5);
  EXPECT_EQ(smoke::currentMatrixOf(none, 3)[12], 5.0f) << "no sequence: the model's own matrix";
  EXPECT_EQ(smoke::previousMatrixOf(none, 3)[12], 5.0f);
}

TEST(RenderFeeds, ColliderVelocitiesFromTheirMotion) {
  auto session = std::make_unique<smoke::FlowSession>();
  auto now = std::make_unique<smoke::SmokeParams>(smoke::defaultParams());
  auto before = std::make_unique<smoke::SmokeParams>(*now);
  now->colliders[0].shape = 1;
  now->colliders[0].position[0] = 10;
  before->colliders[0].position[0] = 0;
  // Shape 0 means off. The collider still gets a position of its own, so that the zero expected
  // below rests on the shape test.
  now->colliders[1].shape = 0;
  now->colliders[1].position[0] = 50;
  // 100 / 2500 is 0.04 s, so the step from 0 to 10 comes out as 10 / 0.04 = 250 units per second.
  const float dt = smoke::meshMotionDt(100, 2500);  // 25 frames per second
  smoke::updateColliderVelocities(*session, 4, *now, before.get(), dt, nullptr, 100);
  EXPECT_NEAR(session->colliderVelocities[0].x, 250.0f, 1e-3f);
  EXPECT_EQ(session->colliderVelocities[1].x, 0.0f) << "a collider that is off does not move";
  // The session still holds 250 from the call above and the earlier parameters are passed again,
  // so the frame number alone must make the feed overwrite the old velocity with zero.
  smoke::updateColliderVelocities(*session, 0, *now, before.get(), dt, nullptr, 100);
  EXPECT_EQ(session->colliderVelocities[0].x, 0.0f) << "frame 0 has no earlier frame";
  // A zero frame step falls back to 1/30 s, which keeps a velocity divided by it finite.
  EXPECT_NEAR(smoke::meshMotionDt(0, 2500), 1.0f / 30.0f, 1e-7f);
}

TEST(RenderFeeds, SlotsWithoutAMeshSourceClearTheirRecords) {
  auto session = std::make_unique<smoke::FlowSession>();
  auto p = std::make_unique<smoke::SmokeParams>(smoke::defaultParams());
  // Every flag starts out set, so a feed that merely skipped a slot would leave a stale record and
  // fail the check below.
  for (smoke::MeshInstance& m : session->meshes) m.emissionActive = m.collisionActive = true;
  // Emitter 0 is on and asks for a mesh, but the model list passed is null, so it has no source
  // and must be cleared like the slots that are off.
  p->emitters[0].enabled = 1;
  p->emitters[0].type = 4;
  smoke::feedMeshEmitters(*session, *p, 0.0, 2, nullptr, 1.0f / 24);
  smoke::feedMeshColliders(*session, *p, 0.0, 2, nullptr, 1.0f / 24);
  for (const smoke::MeshInstance& m : session->meshes) EXPECT_FALSE(m.emissionActive || m.collisionActive);
}

// A model file that is not there: its warning names the emitter as the user knows it and where
// the file was looked for, the working folder for a relative name; a folder is named as one.
TEST(RenderFeeds, AMissingModelFileSaysWhereItWasLookedFor) {
  auto session = std::make_unique<smoke::FlowSession>();
  auto p = std::make_unique<smoke::SmokeParams>(smoke::defaultParams());
  // Index 1 appears as "Emitter 2" in the message, which counts from one.
  p->emitters[1].enabled = 1;
  p->emitters[1].type = 4;
  smoke::SlotModels models;
  models[1].present = true;
  // Nothing here creates this folder, so the file cannot exist. The note must name the parent
  // folder taken from the path.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "velmoran_no_models";
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::string path, note;
  } cases[] = {{(folder / "statue.glb").string(), "(no such file; looked for in " + folder.string() + ")"},
               {"velmoran-no-statue.glb", "(no such file; looked for in " + here + ")"},
               {::testing::TempDir(), "(a folder, not a model file)"}};
  for (const auto& c : cases) {
    models[1].path = c.path;
    // A new capture for each case keeps an earlier warning from satisfying the search.
    testsupport::OutputCapture stderrCapture;
    smoke::feedMeshEmitters(*session, *p, 0.0, 2, &models, 1.0f / 24);
    const std::string err = stderrCapture.take();
    EXPECT_NE(err.find("[MESH] Emitter 2 could not read its model file " + c.path + " at frame 2 " + c.note + "\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(session->meshes[1].emissionActive);
  }
}

TEST(RenderFeeds, PureVolumePlayback) {
  // strncpy fills the rest of the buffer with zeros, so passing an empty path also wipes one set
  // earlier.
  const auto slot = [](smoke::SmokeParams& p, int k, int type, const char* path) {
    p.emitters[k].enabled = 1;
    p.emitters[k].type = type;
    std::strncpy(p.emitters[k].vdbPath, path, sizeof p.emitters[k].vdbPath - 1);
  };
  auto p = std::make_unique<smoke::SmokeParams>(smoke::defaultParams());
  // All emitters go off first, so that no default setting decides the answers below.
  for (auto& e : p->emitters) e.enabled = 0;
  EXPECT_FALSE(smoke::resolve::pureVdbPlayback(*p)) << "no emitter on";
  // Slots 0 and 2 leave a gap on purpose: an emitter that is off between them does not spoil pure
  // playback.
  slot(*p, 0, 5, "/v/a.nvdb");
  slot(*p, 2, 5, "/v/b.nvdb");
  EXPECT_TRUE(smoke::resolve::pureVdbPlayback(*p));
  slot(*p, 3, 5, "");
  EXPECT_FALSE(smoke::resolve::pureVdbPlayback(*p)) << "one of them without a file";
  // Slot 3 is reused, so the two valid volume slots stay on and the sphere alone turns the answer.
  slot(*p, 3, 0, "");
  EXPECT_FALSE(smoke::resolve::pureVdbPlayback(*p)) << "a sphere on";
}

}  // namespace

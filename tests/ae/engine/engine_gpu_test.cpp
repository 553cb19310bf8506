// The engine on the software device: the default sphere's plume, the render decisions (re-render,
// changed hash, pending restore), failures that come back as failures, the shadow cache key,
// restore + replay bit for bit with the particle stash, an old grid freed before a new one, and a
// request without lights.
#include <functional>
#include <set>

#include "tests/support/ae/engine_fixture.h"

namespace {

using enginetest::counts;
using enginetest::EngineTest;
using enginetest::failMapping;

// Texels are four floats each with alpha last, so the scan starts at index 3 and steps by 4. An
// empty read-back gives false.
bool anyAlpha(const std::vector<float>& texels) {
  for (size_t i = 3; i < texels.size(); i += 4)
    if (texels[i] > 0.0f) return true;
  return false;
}

TEST_F(EngineTest, DefaultSpherePlumeGrowsAndRisesFrameByFrame) {
  // The plume needs about a dozen frames to leave the blocks it started in.
  const smoke::FlowEngineParams p = params();
  ASSERT_EQ(p.substeps, 2);
  std::vector<Layout> frames;
  WGPUTexture last = nullptr;
  for (int f = 0; f < 12; ++f) {
    last = render(f, 1, p);
    ASSERT_NE(last, nullptr) << "frame " << f;
    EXPECT_EQ(session->simFrame, f);
    frames.push_back(layout());
  }
  // Twelve frames of two substeps make 24 steps. A higher count would mean that some frame was
  // replayed instead of stepping on from the one before.
  EXPECT_EQ(counts().simulate, 12 * 2) << "each frame steps its own substeps once";
  EXPECT_GT(frames.back().blocks, frames.front().blocks);
  // The composition's y points down: a rising plume moves its blocks towards smaller y.
  EXPECT_LT(frames.back().meanY, frames.front().meanY);
  EXPECT_EQ(session->activeBlocks, frames.back().blocks);
  EXPECT_EQ(engine().lastActiveBlocks, frames.back().blocks);
  EXPECT_TRUE(anyAlpha(pixels(last))) << "the plume is drawn";
}

TEST_F(EngineTest, RenderDecisionsReRenderChangedHashAndPendingRestore) {
  const smoke::FlowEngineParams p = params();
  for (int f = 0; f < 3; ++f) ASSERT_NE(render(f, 7, p), nullptr);
  // The counters add up across renders, so they are cleared before each request that is judged by
  // its own work.
  counts() = {};
  ASSERT_NE(render(2, 7, p), nullptr);
  EXPECT_EQ(counts().simulate, 0) << "re-rendering the same frame does not simulate";
  EXPECT_EQ(counts().offscreen, 0) << "and reuses the shadow pass";

  const uint64_t generation = session->gridGeneration;
  // The hash identifies the simulation, so a grid stepped under hash 7 cannot serve hash 8 even at
  // the same frame. The grid is made anew and three frames of two substeps bring it back to frame
  // 2.
  ASSERT_NE(render(2, 8, p), nullptr);
  EXPECT_EQ(session->gridGeneration, generation + 1) << "a changed hash rebuilds";
  EXPECT_EQ(counts().simulate, 3 * 2) << "and replays frames 0 to 2";
  EXPECT_EQ(session->simHash, 8u);

  FlowSimSnapshotCPU* snapshot = engine().snapshotAfterRender(session);
  ASSERT_NE(snapshot, nullptr);
  // Stepping on to frame 3 puts the session past the snapshot, so the next request for frame 2
  // goes backwards and would need a replay if the snapshot were not used.
  ASSERT_NE(render(3, 8, p), nullptr);
  counts() = {};
  ASSERT_NE(render(2, 8, p, snapshot), nullptr);
  EXPECT_EQ(counts().simulate, 0) << "a restored frame is not simulated again";
  EXPECT_EQ(counts().offscreen, 1) << "the restored state gets its own shadow pass";
  EXPECT_EQ(session->simFrame, 2);
  counts() = {};
  // Only frame 3's two substeps may run here. A count of 8 would mean a replay from frame 0 in
  // place of going on from the restored frame 2.
  ASSERT_NE(render(3, 8, p), nullptr);
  EXPECT_EQ(counts().simulate, 2) << "a request without a snapshot steps on from the restored state";
  EXPECT_EQ(session->simFrame, 3);
  FlowGrid_destroySimSnapshotCPU(snapshot);
}

TEST_F(EngineTest, ARequestWithoutLightsMarchesAsOneWithNone) {
  const smoke::FlowEngineParams p = params();
  ASSERT_TRUE(p.useCustomRaymarch) << "the custom pass is the one that reads the request's lights";
  const std::vector<float> none = pixels(render(1, 5, p));
  ASSERT_FALSE(none.empty());
  smoke::FrameRequest request;  // lights left null, as the seam allows
  request.session = session;
  request.frame = 1;
  request.simHash = 5;
  const smoke::FlowCamera cam =
      smoke::buildFlowCamera(enginetest::compositionCamera(), enginetest::kWidth, enginetest::kHeight, 1.0f, 20000.0f);
  // Frame and hash equal those of the render above, so the grid already stands at the wanted state
  // and the comparison is about how the lights are read. Null lights must give the same texels as
  // the fixture's request, value for value.
  WGPUTexture texture = engine().render({&request, &cam, enginetest::kWidth, enginetest::kHeight, 1u}, p);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(pixels(texture), none);
}

TEST_F(EngineTest, EveryRecordHasItsOwnLuidAndTheFinalSubstepCarriesVolumes) {
  // The set drops duplicates while the counter does not, so equal sizes at the end prove that no
  // two records share a luid. Zero is ruled out separately, because one record holding 0 would
  // still pass the size check.
  std::set<uint64_t> luids;
  size_t records = 0;
  auto add = [&](uint64_t luid) {
    luids.insert(luid);
    ++records;
  };
  for (int k = 0; k < 4; ++k) {
    add(session->boxes[k].luid);
    add(session->spheres[k].luid);
    add(session->colliderBoxes[k].luid);
    add(session->vdbs[k].params.luid);
  }
  for (const smoke::MeshInstance& m : session->meshes) {
    add(m.emission.luid);
    add(m.collision.luid);
  }
  EXPECT_EQ(luids.size(), records);
  EXPECT_EQ(luids.count(0), 0u);
  EXPECT_EQ(session->meshes[7].collision.luid, 215u);

  // An active volume (disabled record: nothing to emit) switches the playback override on for
  // the render's final substep as for every other one.
  session->vdbs[0].active = true;
  ASSERT_NE(render(0, 1, params()), nullptr);
  EXPECT_EQ(counts().simulate, 2);
  EXPECT_EQ(counts().volumeRecords, 1u);
  EXPECT_FALSE(counts().vorticityOn);
  session->vdbs[0].active = false;
  // The counters are not cleared between the two renders, so volumeRecords falling from 1 to 0
  // shows that it holds the latest step's value and not a sum. The override must end as soon as
  // the volume is inactive.
  ASSERT_NE(render(1, 1, params()), nullptr);
  EXPECT_EQ(counts().volumeRecords, 0u);
  EXPECT_TRUE(counts().vorticityOn);
}

TEST_F(EngineTest, ShadowKeyNamesTheFrameItWasMadeFrom) {
  const smoke::FlowEngineParams p = params();
  FlowSimSnapshotCPU* snap0 = nullptr;
  // On a new session the one step is frame 0. The snapshot comes back through the last argument
  // and belongs to the test, which destroys it at the end.
  ASSERT_TRUE(engine().simulateOneStep(session, p, 5, &snap0));
  ASSERT_NE(snap0, nullptr);
  EXPECT_TRUE(session->offscreenValid);
  EXPECT_EQ(session->offscreenFrame, 0);
  EXPECT_EQ(session->offscreenHash, 5u);
  // These two renders move the shadow pass on to frame 2, so the session's shadows no longer match
  // the snapshot of frame 0.
  ASSERT_NE(render(1, 5, p), nullptr);
  ASSERT_NE(render(2, 5, p), nullptr);

  // Restoring frame 0 must not reuse frame 2's shadows, nor frame 0's stale key.
  engine().injectSimStateFromSnapshot(session, snap0, 0, 5);
  EXPECT_FALSE(session->offscreenValid);
  EXPECT_EQ(session->simFrame, 0);
  // The session already stands at frame 0 with hash 5 after the injection, so frame and hash alone
  // would look like a plain re-render. The count of one shows that the shadows are still made
  // again from the restored grid.
  counts() = {};
  ASSERT_NE(render(0, 5, p, snap0), nullptr);
  EXPECT_EQ(counts().offscreen, 1);
  FlowGrid_destroySimSnapshotCPU(snap0);
}

TEST_F(EngineTest, FailedMappingComesBackAsAFailureNotAFrame) {
  const smoke::FlowEngineParams p = params();
  ASSERT_TRUE(engine().simulateOneStep(session, p, 3, nullptr));
  ASSERT_EQ(session->simFrame, 0);
  failMapping() = true;
  // The address 1 is only a marker and is not dereferenced. It shows that a failing call sets the
  // pointer to null itself; with a null start, a call that left the argument untouched would pass
  // as well.
  FlowSimSnapshotCPU* snapshot = reinterpret_cast<FlowSimSnapshotCPU*>(uintptr_t(1));
  EXPECT_FALSE(engine().simulateOneStep(session, p, 3, &snapshot));
  EXPECT_EQ(snapshot, nullptr) << "no state enters the cache";
  EXPECT_EQ(session->simFrame, -1) << "the partly stepped grid is dropped";
  EXPECT_EQ(render(1, 3, p), nullptr);
  failMapping() = false;
  // With simFrame at -1 there is no earlier state to go on from, so this render has to start over
  // and still arrive at frame 1.
  ASSERT_NE(render(1, 3, p), nullptr);
  EXPECT_EQ(session->simFrame, 1);
}

// Runs straight to frame 3, goes back to the state captured at frame 1 and runs to frame 3 again.
// Both the image and the particles must match byte for byte, so the slightest drift in either the
// grid or the particles fails the test.
TEST_F(EngineTest, RestoreAndReplayIsBitIdenticalWithTheParticleStash) {
  smoke::SmokeParams record = enginetest::defaultRecord();
  // The second emitter copies the first and then differs in place and in emitting particles. Its
  // slot is 1, which is why the particles are read from session->particles[1] below.
  record.emitters[1] = record.emitters[0];
  record.emitters[1].enabled = 1;
  record.emitters[1].emitParticles = 1;
  record.emitters[1].position[0] = 700;
  const smoke::FlowEngineParams p = params(record);
  ASSERT_EQ(p.emitterCount, 2);
  ASSERT_TRUE(p.emitters[1].particlesActive);

  const uint64_t hash = 42;
  for (int f = 0; f <= 1; ++f) ASSERT_NE(render(f, hash, p), nullptr);
  FlowSimSnapshotCPU* captured = engine().snapshotAfterRender(session);
  ASSERT_NE(captured, nullptr);
  ASSERT_FALSE(session->particleStash.empty()) << "the particles are stashed beside the grid state";
  ASSERT_NE(render(2, hash, p), nullptr);
  const std::vector<float> a = pixels(render(3, hash, p));
  // This must be a copy, because the replay below overwrites the live particles. A reference would
  // compare the second run with itself.
  const std::vector<particle::ParticleSim::Particle> particlesA = session->particles[1].liveParticles;
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(particlesA.empty());

  // The snapshot brings back the grid and the session's stash brings back the particles of the
  // same frame and hash. Without the stash the particles would start empty here and frame 3 would
  // differ.
  ASSERT_NE(render(1, hash, p, captured), nullptr);
  ASSERT_NE(render(2, hash, p), nullptr);
  const std::vector<float> b = pixels(render(3, hash, p));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "restore + replay is bit-identical";
  const std::vector<particle::ParticleSim::Particle>& particlesB = session->particles[1].liveParticles;
  ASSERT_EQ(particlesA.size(), particlesB.size());
  EXPECT_EQ(std::memcmp(particlesA.data(), particlesB.data(), particlesA.size() * sizeof(particlesA[0])), 0);
  FlowGrid_destroySimSnapshotCPU(captured);
}

}  // namespace

namespace {

TEST_F(EngineTest, LifecycleErrorsSessionReuseAndTeardownOrder) {
  try {
    smoke::FlowEngine broken(nullptr, nullptr);
    ADD_FAILURE() << "a context without a device cannot be made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FlowEngine: FlowContextWgpu_create returned null");
  }

  auto second = std::make_unique<smoke::FlowEngine>(renderer().device, renderer().queue);
  smoke::FlowSession* live = second->acquireLiveSession();
  ASSERT_NE(live, nullptr);
  // Acquiring again hands back the existing session, so its grid and simulated frame survive
  // repeated calls.
  EXPECT_EQ(second->acquireLiveSession(), live) << "one live session per engine";
  EXPECT_EQ(live->simFrame, -1);
  EXPECT_EQ(live->maxBlocks, 0u);
  EXPECT_FLOAT_EQ(live->renderScale, 1.0f);
  live->maxBlocks = 64;  // a small grid for the rest of the test
  second->rebuildGrid(live);
  EXPECT_EQ(live->simFrame, -1);

  bool releasedWhileAlive = false;
  // The callback needs the plain pointer: unique_ptr's reset clears `second` before it deletes the
  // engine, so going through `second` during the teardown would dereference null.
  smoke::FlowEngine* raw = second.get();
  second->releaseSnapshots = [&] { releasedWhileAlive = raw->liveSession != nullptr && raw->context != nullptr; };
  second.reset();
  EXPECT_TRUE(releasedWhileAlive) << "cached snapshots go before the session and the context";
}

// Each frame of a volume playback starts from a fresh grid (so do a backward jump and a purge):
// the device gives back the old grid's memory before the new grid is made, never holding both.
TEST_F(EngineTest, ANewGridIsMadeOnlyOnceTheDeviceHasFreedTheOldOne) {
  struct Case {
    const char* name;
    std::function<void()> replaceGrid;
  };
  // The purge destroys the session that the fixture's pointer names, so the case stores the new
  // one in the same expression. The checks after it would otherwise read a freed session.
  const Case cases[] = {
      {"rebuilt grid", [&] { engine().rebuildGrid(session); }},
      {"purged session", [&] { engine().destroyLiveSession(), session = engine().acquireLiveSession(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(render(0, 1, params()), nullptr) << "a stepped grid, whose fields hold memory";
    // Clearing after the render keeps its own allocations out of the counts, which then cover the
    // replacement alone.
    counts() = {};
    c.replaceGrid();
    ASSERT_TRUE(session != nullptr && session->grid != nullptr);
    EXPECT_GT(counts().destroyedByGrid, 0u) << "the old grid gave up its fields";
    EXPECT_EQ(counts().heldAtCreate, 0u) << "the new grid was made while the device could still hold the old one";
  }
}

}  // namespace

namespace {

TEST_F(EngineTest, BlockBudgetWarningLatchesAt98AndClearsBelow85Percent) {
  smoke::SmokeParams record = enginetest::defaultRecord();
  ASSERT_NE(render(0, 1, params(record)), nullptr);
  const uint32_t blocks = session->activeBlocks;
  ASSERT_GT(blocks, 0u);
  EXPECT_FALSE(engine().budgetWarned);
  struct Step {
    int budget;
    bool warned;
  };
  // The budgets put the same block count at 100%, about 90%, 50% and 100% of the limit. With 90
  // blocks they are 90, 100, 180 and 90: the warning comes on, holds at 90% because that lies
  // between the two thresholds, clears at 50% and comes on again. The last budget, 0, leaves the
  // warning as it was.
  for (const Step step : {Step{int(blocks), true}, Step{int(blocks * 10 / 9), true}, Step{int(blocks * 2), false},
                          Step{int(blocks), true}, Step{0, true}}) {
    record.maxBlocks = step.budget;
    ASSERT_NE(render(0, 1, params(record)), nullptr);
    EXPECT_EQ(engine().budgetWarned, step.warned) << "budget " << step.budget;
    EXPECT_EQ(engine().lastMaxBlocks, uint32_t(step.budget));
  }
  EXPECT_EQ(counts().simulate, 2) << "re-rendering with another budget does not simulate";
}

}  // namespace

namespace {

TEST_F(EngineTest, ColdSessionPreRollsAndSkippedCatchUpJumpsAhead) {
  smoke::SmokeParams record = enginetest::defaultRecord();
  record.preRollFrames = 3;
  const smoke::FlowEngineParams p = params(record);
  ASSERT_EQ(p.substeps, 2);
  // The pre-roll belongs to the cold start: three frames of two substeps run before frame 0's own
  // two, eight in all, yet the session reports frame 0.
  ASSERT_TRUE(engine().simulateOneStep(session, p, 1, nullptr));
  EXPECT_EQ(counts().simulate, 3 * 2 + 2) << "six pre-roll substeps at frame index 0, then frame 0's two";
  EXPECT_EQ(session->simFrame, 0);

  counts() = {};
  // From frame 0 a request for frame 3 would normally run frames 1 to 3, six substeps. With the
  // flag set only the last two run.
  session->skipCatchUp = true;
  ASSERT_NE(render(3, 1, p), nullptr);
  EXPECT_EQ(counts().simulate, 2) << "frames 1 and 2 are skipped; only frame 3's substeps run";
  EXPECT_EQ(session->simFrame, 3);
}

}  // namespace

namespace {

// A frame rendered forward from a session's first grid, after a backward jump, and by a replay
// from nothing; `fresh` starts from a new session, whose first grid has the default size.
class BudgetTest : public EngineTest {
 protected:
  static constexpr int kFrames = 4;
  static constexpr uint64_t kHash = 9;

  void freshSession() {
    engine().destroyLiveSession();
    session = engine().acquireLiveSession();
    ASSERT_NE(session, nullptr);
    // The default capacity is asserted so that the first render has to change the grid to the
    // budget's size. A session that has already rendered would hide that step.
    ASSERT_EQ(session->gridCapacity, smoke::kDefaultMaxBlocks);
  }
  // Steps through the frames in order and reads back only the last one. A failed last render gives
  // an empty vector, which the callers' checks on emptiness or size catch.
  std::vector<float> renderForward(const smoke::FlowEngineParams& p) {
    WGPUTexture last = nullptr;
    for (int f = 0; f < kFrames; ++f) last = render(f, kHash, p);
    return last != nullptr ? pixels(last) : std::vector<float>{};
  }
};

TEST_F(BudgetTest, BudgetBelowThePlumeGivesTheSameFrameInAnyRenderOrder) {
  smoke::SmokeParams record = enginetest::defaultRecord();
  record.maxBlocks = 16;
  const smoke::FlowEngineParams p = params(record);

  freshSession();
  const std::vector<float> cold = renderForward(p);
  ASSERT_FALSE(cold.empty());
  EXPECT_EQ(session->gridCapacity, 16u) << "the first step ran in a grid of the budget's size";
  EXPECT_EQ(session->activeBlocks, 16u) << "the plume wants more blocks than the budget holds";

  // The session stands at frame 3, so asking for frame 0 forces a new grid. The forward run after
  // it finds frame 0 already in place and steps on from there.
  ASSERT_NE(render(0, kHash, p), nullptr);  // backward: rebuilt
  const std::vector<float> rebuilt = renderForward(p);
  ASSERT_EQ(rebuilt.size(), cold.size());
  EXPECT_EQ(std::memcmp(rebuilt.data(), cold.data(), cold.size() * sizeof(float)), 0);

  freshSession();
  engine().resetForFreshStart(session);
  // Frames 0 to 2 are stepped without drawing an image and only frame 3 is rendered. The result
  // must equal the run that drew each frame, so drawing may not influence the simulation, nor may
  // the default-sized first grid.
  for (int f = 0; f < kFrames - 1; ++f) ASSERT_TRUE(engine().simulateOneStep(session, p, kHash, nullptr));
  const std::vector<float> replayed = pixels(render(kFrames - 1, kHash, p));
  ASSERT_EQ(replayed.size(), cold.size());
  EXPECT_EQ(std::memcmp(replayed.data(), cold.data(), cold.size() * sizeof(float)), 0);
  EXPECT_EQ(session->gridCapacity, 16u);
}

}  // namespace

// The solver parameters of a frame and the per-substep commit, on a bare session (the extension
// settings are process-wide and need no device): substeps, unit scale, forces, bursts, the stash
// key, phantom collider boxes, rotated boxes and rigid motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/engine/commit.h"
#include "src/ae/engine/engine_hooks.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/engine/substep.h"
#include "tests/support/output_capture.h"
#include "tests/support/scoped_environment.h"

namespace {

using smoke::FlowEngineParams;

smoke::SmokeParams record() {
  smoke::SmokeParams p = smoke::defaultParams();
  p.solverLevel = 2;
  return p;
}

// A session without a grid, defaults as a new session has them.
struct BareSession {
  smoke::FlowSession s;
  BareSession() {
    for (uint64_t k = 0; k < 4; ++k) {
      s.boxes[k] = FlowEmitterBoxParams_default;
      s.boxes[k].luid = k + 1;
      s.spheres[k] = FlowEmitterSphereParams_default;
      s.colliderBoxes[k].luid = k + 5;
    }
  }
};

TEST(SolverParams, FrameTimingUnitScaleAndForcesAsOneTable) {
  struct Case {
    const char* name;
    int timeStep, timeScale, stepsPerSecond;
    float unitScale;
    int substeps;
    float substepDt;
  };
  const Case cases[] = {
      {"1/24 s at 60 steps per second", 1, 24, 60, 1.0f, 3, 1.0f / 72.0f},
      {"time scale 0 counts as 1/30 s", 1, 0, 60, 1.0f, 2, 1.0f / 60.0f},
      {"time step 0", 0, 24, 60, 1.0f, 1, 0.0f},
      {"steps per second 0 counts as 30", 1, 30, 0, 1.0f, 1, 1.0f / 30.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smoke::SmokeParams p = record();
    p.stepsPerSecond = c.stepsPerSecond;
    const FlowEngineParams f = smoke::buildFlowParams(p, c.timeStep, c.timeScale);
    EXPECT_EQ(f.substeps, c.substeps);
    EXPECT_NEAR(f.substepDt, c.substepDt, 1e-7f);
  }

  smoke::SmokeParams p = record();
  p.densityCellSize = 10;
  p.velocityCellSize = 20;
  p.forces[0].frequency = 2;
  p.forces[0].size = 30;
  p.unitScale = 2;
  FlowEngineParams f = smoke::buildFlowParams(p, 1, 24);
  EXPECT_FLOAT_EQ(f.densityCellSize, 20);
  EXPECT_FLOAT_EQ(f.velocityCellSize, 40);
  EXPECT_FLOAT_EQ(f.halfDensityCellSize, 10);
  EXPECT_FLOAT_EQ(f.forces[0].frequency, 0.005f);
  EXPECT_FLOAT_EQ(f.forces[0].size, 60);
  p.unitScale = 1.00005f;
  f = smoke::buildFlowParams(p, 1, 24);
  EXPECT_FLOAT_EQ(f.densityCellSize, 10) << "a scale within 1e-4 of 1 changes nothing";
  p.solverLevel = 1;
  p.forces[0].type = 2;
  EXPECT_EQ(smoke::buildFlowParams(p, 1, 24).forces[0].type, 0) << "below level 2 no force slot is used";

  struct ForceCase {
    int type;
    float strength, stored;
  };
  for (const ForceCase k : {ForceCase{2, 50, 4800}, ForceCase{6, -5, 0}, ForceCase{7, 2000, 15},
                            ForceCase{1, -100, -32000}, ForceCase{9, 9000, 3200000}}) {
    SCOPED_TRACE(::testing::Message() << "force type " << k.type);
    EXPECT_FLOAT_EQ(smoke::typedForceStrength(k.type, k.strength), k.stored);
  }
}

TEST(SolverParams, EmitterPackingPrimaryAndColourMap) {
  smoke::SmokeParams p = record();
  for (auto& e : p.emitters) e.enabled = 0;
  p.emitters[1].enabled = 1;
  p.emitters[1].type = 2;  // cylinder
  p.emitters[1].radius = 5;
  p.emitters[1].cylinderHeight = 8;
  p.emitters[3].enabled = 1;
  p.firePalette = 2;
  p.fireGradientCount = 1;
  FlowEngineParams f = smoke::buildFlowParams(p, 1, 24);
  EXPECT_EQ(f.emitterCount, 2);
  EXPECT_EQ(f.emitters[0].sourceSlot, 1);
  EXPECT_EQ(f.emitters[1].sourceSlot, 3);
  EXPECT_EQ(f.emitters[0].roundShape, 3);
  EXPECT_FLOAT_EQ(f.emitters[0].extent[1], 4);
  EXPECT_FALSE(f.emitters[2].active);
  EXPECT_FLOAT_EQ(f.primaryExtent[0], 5) << "the first enabled slot is the primary";
  EXPECT_EQ(f.colormapCount, 3) << "a one-stop custom gradient gives the three fire colours";
  EXPECT_FLOAT_EQ(f.colormap[2].x, 1.0f);

  for (auto& e : p.emitters) e.enabled = 0;
  EXPECT_EQ(smoke::buildFlowParams(p, 1, 24).emitterCount, 0);
}

TEST(SolverParams, RaymarchDebugComesFromTheEnvironment) {
  ScopedEnvironment env;
  env.set("VELMORAN_RAYMARCH_DEBUG", "3");
  EXPECT_EQ(smoke::buildFlowParams(record(), 1, 24).raymarchDebugMode, 3);
  env.set("VELMORAN_RAYMARCH_DEBUG", "");
  EXPECT_EQ(smoke::buildFlowParams(record(), 1, 24).raymarchDebugMode, 0);
}

// Every step of a frame's simulation, the render's own or a replayed earlier one, is built from
// the frame's request: the host light becomes the sun (so a replayed step's shadow pass sees the
// light the render's does) and the view's clip bounds new blocks; the record gives the rest.
TEST(SolverParams, AStepIsBuiltFromTheFramesLightsAndClipWhicheverRecordItSteps) {
  smoke::SmokeParams target = record();
  target.useHostLights = 1;
  smoke::SmokeParams earlier = target;
  earlier.emitters[0].position[0] += 3.0f;  // an earlier frame: the emitter elsewhere
  smoke::GpuLight sun{};
  sun.ti_fs_fd[1] = 2.0f;  // type 0, a parallel light
  sun.dir_ci[0] = 0.0f, sun.dir_ci[1] = 0.0f, sun.dir_ci[2] = -4.0f;
  sun.col_co[0] = sun.col_co[1] = sun.col_co[2] = 1.0f;
  const std::vector<smoke::GpuLight> lights{sun};
  float planes[24];
  for (int i = 0; i < 24; ++i) planes[i] = float(i);
  smoke::FrameRequest request;
  request.params = &target;
  request.lights = &lights;
  request.timeStep = 1;
  request.timeScale = 24;
  request.clip = {planes, 2.5f, true};
  for (const smoke::SmokeParams* p : {&target, &earlier}) {
    const FlowEngineParams step = smoke::stepFlowParams(*p, request);
    const FlowEngineParams plain = smoke::buildFlowParams(*p, 1, 24);
    EXPECT_FLOAT_EQ(step.sunDirection[2], 1.0f) << "towards the light";
    EXPECT_FLOAT_EQ(step.sunIntensity, 2.0f);
    EXPECT_NE(plain.sunDirection[2], step.sunDirection[2]);
    EXPECT_TRUE(step.frustumValid);
    EXPECT_FLOAT_EQ(step.frustumPlanes[23], 23.0f);
    EXPECT_FLOAT_EQ(step.frustumMargin, 2.5f);
    EXPECT_EQ(step.emitters[0].position[0], plain.emitters[0].position[0]) << "the record's own emitter";
  }
  request.lights = nullptr;  // no lights gathered: the manual light stays
  EXPECT_EQ(smoke::stepFlowParams(target, request).sunDirection[2], smoke::buildFlowParams(target, 1, 24).sunDirection[2]);
}

// The commit's two trace lines: the frustum clip's follows the frustum switch ("0" is off, as for
// the scene's and the block clip's lines), the burst's is on when its variable is set at all;
// both reach standard error through the logger.
TEST(Commit, TraceLinesFollowTheirSwitchesThroughTheLogger) {
  struct Case {
    const char* variable;
    const char* value;  // null: not set
    const char* line;
    bool printed;
  };
  const Case cases[] = {
      {"VELMORAN_FRUSTUM_LOG", nullptr, "[FRUSTUMSET] enabled=", false},
      {"VELMORAN_FRUSTUM_LOG", "0", "[FRUSTUMSET] enabled=", false},
      {"VELMORAN_FRUSTUM_LOG", "", "[FRUSTUMSET] enabled=", false},
      {"VELMORAN_FRUSTUM_LOG", "1", "[FRUSTUMSET] enabled=", true},
      {"VELMORAN_BLAST_DEBUG", nullptr, "[blast] t=", false},
      {"VELMORAN_BLAST_DEBUG", "", "[blast] t=", true},
      {"VELMORAN_BLAST_DEBUG", "0", "[blast] t=", true},
  };
  const logger::lvl level = logger::detail::settings_copy().min_level;
  logger::set_min_level(logger::lvl::info);
  smoke::SmokeParams p = record();
  p.simulationMode = 1;  // fire, so that the combustion and its burst are committed
  const FlowEngineParams f = smoke::buildFlowParams(p, 1, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    ScopedEnvironment env;
    env.set("VELMORAN_FRUSTUM_LOG", nullptr);
    env.set("VELMORAN_BLAST_DEBUG", nullptr);
    env.set(c.variable, c.value);
    BareSession bare;
    testsupport::OutputCapture stderrCapture;
    smoke::commitLayerParams(bare.s, f, false, 1.0, {});
    const std::string err = stderrCapture.take();
    const std::size_t at = err.find(c.line);
    EXPECT_EQ(at != std::string::npos, c.printed) << err;
    if (at == std::string::npos) continue;
    const std::size_t lineEnd = err.rfind('\n', at);
    const std::size_t from = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    const std::string head = err.substr(from, at - from);
    EXPECT_NE(head.find("] [info] [thread "), std::string::npos) << "a logger line: " << head;
  }
  logger::set_min_level(level);
}

TEST(Commit, BurstWindowOfALoopedBurst) {
  FlowEngineParams::Emitter b;
  b.burstStart = 1;
  b.burstDuration = 2;
  b.burstLoop = 1;
  b.burstInterval = 3;
  for (double t = 0.0; t < 14.0; t += 0.25) {
    const bool expected = t >= 1.0 && std::fmod(t - 1.0, 5.0) < 2.0;
    EXPECT_EQ(smoke::burstOpen(b, t), expected) << "t=" << t;
  }
  // Through the commit: the sphere of block 0 is enabled only inside the window.
  BareSession bare;
  smoke::SmokeParams p = record();
  p.burstStart = 24;
  p.burstDuration = 48;
  p.burstInterval = 72;
  p.burstLoop = 1;
  FlowEngineParams f = smoke::buildFlowParams(p, 1, 24);
  ASSERT_EQ(f.emitters[0].isSphere, 1);
  struct At {
    double time;
    uint32_t enabled;
  };
  for (const At a : {At{0.5, 0u}, At{1.5, 1u}, At{3.5, 0u}, At{6.5, 1u}}) {
    smoke::commitLayerParams(bare.s, f, false, a.time + f.substepDt, {});
    EXPECT_EQ(bare.s.spheres[0].enabled, a.enabled) << "t=" << a.time;
    EXPECT_EQ(bare.s.boxes[0].enabled, 0u);
  }
}

TEST(Commit, VelocityLevelFollowsTheRatioOfTheCellSizes) {
  struct Case {
    float densityCell, velocityCell;
    unsigned level;
  };
  // The last case: a density cell at or below 0.1 counts as 10.
  const Case cases[] = {{1, 6, 3}, {10, 20, 1}, {10, 5, 0}, {10, 29.9f, 1}, {10, 30, 2}, {0.05f, 20, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(smoke::velocityLevelIndex(c.densityCell, c.velocityCell), c.level)
        << c.densityCell << " / " << c.velocityCell;
}

// The rotated box of the box emitter's own tests: frame Rz(30) with rows (c, -s), (s, c).
TEST(Commit, RotatedBoxKeepsItsCentreAndTurnsTheWayTheSphereDoes) {
  BareSession bare;
  smoke::SmokeParams p = record();
  p.emitters[0].type = 1;  // box
  p.emitters[0].rotation[2] = 30;
  p.emitters[0].position[0] = 100;
  p.emitters[0].position[1] = 50;
  p.emitters[0].position[2] = -20;
  p.emitters[0].velocity[0] = 10;
  p.emitters[0].velocity[1] = 0;
  p.emitters[0].velocity[2] = 0;
  const FlowEngineParams f = smoke::buildFlowParams(p, 1, 24);
  smoke::commitLayerParams(bare.s, f, false, 1.0, {});
  const FlowEmitterBoxParams& b = bare.s.boxes[0];
  ASSERT_EQ(b.enabled, 1u);
  EXPECT_EQ(bare.s.spheres[0].enabled, 0u);
  const float c = std::cos(30.0f * 0.017453292f), s = std::sin(30.0f * 0.017453292f);
  EXPECT_NEAR(b.localToWorld.x.x, c, 1e-6f);
  EXPECT_NEAR(b.localToWorld.x.y, -s, 1e-6f);
  EXPECT_NEAR(b.localToWorld.y.x, s, 1e-6f);
  EXPECT_NEAR(b.localToWorld.y.y, c, 1e-6f);
  // The box operator places the centre at M (position, 1).
  const FlowFloat4x4& m = b.localToWorld;
  const FlowFloat3 q = b.position;
  EXPECT_NEAR(m.x.x * q.x + m.x.y * q.y + m.x.z * q.z + m.x.w, 100, 1e-3f);
  EXPECT_NEAR(m.y.x * q.x + m.y.y * q.y + m.y.z * q.z + m.y.w, 50, 1e-3f);
  EXPECT_NEAR(m.z.x * q.x + m.z.y * q.y + m.z.z * q.z + m.z.w, -20, 1e-3f);

  // The sphere's velocity frame turns x towards +y for +30 degrees as well (row-vector form).
  p.emitters[0].type = 0;
  smoke::commitLayerParams(bare.s, smoke::buildFlowParams(p, 1, 24), false, 1.0, {});
  const FlowFloat4x4& v = bare.s.spheres[0].localToWorldVelocity;
  EXPECT_NEAR(v.x.x, c, 1e-6f);
  EXPECT_NEAR(v.x.y, s, 1e-6f);
  EXPECT_EQ(bare.s.boxes[0].enabled, 0u);
}

TEST(Commit, ColliderPhantomBoxesShapesAndRigidMotion) {
  BareSession bare;
  smoke::SmokeParams p = record();
  p.colliders[0].shape = 1;
  p.colliders[0].halfSize[0] = p.colliders[0].halfSize[1] = p.colliders[0].halfSize[2] = 40;
  p.colliders[1].shape = 3;  // a mesh: the mesh instances carry it
  p.colliders[2].shape = 2;
  p.colliders[2].position[0] = 7;
  p.colliders[2].halfSize[0] = 8;
  p.colliders[2].halfSize[1] = 4;
  p.colliders[2].halfSize[2] = 2;
  FlowEngineParams f = smoke::buildFlowParams(p, 1, 25);
  ASSERT_EQ(f.emitterCount, 1);
  smoke::commitLayerParams(bare.s, f, false, 1.0, {});

  FlowEmitterBoxParams* list[8] = {&bare.s.boxes[0]};
  const uint32_t count = smoke::appendColliderPhantomBoxes(bare.s, f, list, 1);
  ASSERT_EQ(count, 3u);
  const FlowEmitterBoxParams& phantom = *list[2];
  EXPECT_FLOAT_EQ(phantom.halfSize.x, 10);
  EXPECT_FLOAT_EQ(phantom.halfSize.y, 5);
  EXPECT_FLOAT_EQ(phantom.halfSize.z, 2.5f);
  EXPECT_FLOAT_EQ(phantom.position.x, 7);
  EXPECT_EQ(phantom.enabled, 1u);
  EXPECT_FLOAT_EQ(phantom.smoke + phantom.temperature + phantom.coupleRateVelocity + phantom.coupleRateSmoke, 0);
  EXPECT_NE(list[1]->luid, list[2]->luid);
  EXPECT_NE(list[1]->luid, bare.s.boxes[0].luid) << "every record keeps its own GPU state";

  FlowUint colliderCount = 0;
  FlowContextWgpu_getColliders(nullptr, &colliderCount);
  EXPECT_EQ(colliderCount, 2u) << "the mesh collider has no analytic record";

  // A box that moved from (1, 2, 3) to (2, 2, 3) over 0.04 s with inherit motion 1.
  p.emitters[0].type = 1;
  p.emitters[0].inheritMotion = 1;
  p.emitters[0].position[0] = 2, p.emitters[0].position[1] = 2, p.emitters[0].position[2] = 3;
  p.emitters[0].prevPosition[0] = 1, p.emitters[0].prevPosition[1] = 2, p.emitters[0].prevPosition[2] = 3;
  f = smoke::buildFlowParams(p, 1, 25);
  smoke::setEmitterRigidMotion(nullptr, f, 1, 0.04f);
  FlowUint n = 0;
  const FlowEmitterRigidMotion* r = FlowContextWgpu_getEmitterRigidMotion(nullptr, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(r->scaleAndPad.x, 25.0f, 1e-4f);
  EXPECT_FLOAT_EQ(r->worldToLocal.x.x, 1);
  EXPECT_FLOAT_EQ(r->worldToLocal.x.w, 2);
  EXPECT_FLOAT_EQ(r->worldToLocal.z.w, 3);
  EXPECT_FLOAT_EQ(r->localToWorldOld.x.w, 1);
  EXPECT_FLOAT_EQ(r->localToWorldOld.y.w, 2);
}

TEST(Commit, NoEmitterStillPassesDisabledRecordsAndVdbPlaybackStopsTheSolver) {
  BareSession bare;
  smoke::SmokeParams p = record();
  for (auto& e : p.emitters) e.enabled = 0;
  smoke::commitLayerParams(bare.s, smoke::buildFlowParams(p, 1, 24), false, 1.0, {});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(bare.s.boxes[k].enabled, 0u);
    EXPECT_EQ(bare.s.spheres[k].enabled, 0u);
  }
  FlowGridSimulateLayerParams layer = FlowGridSimulateLayerParams_default;
  smoke::applyVdbPlaybackOverride(layer);
  EXPECT_EQ(layer.advection.combustionEnabled, 0u);
  EXPECT_EQ(layer.vorticity.enabled, 0u);
  EXPECT_FLOAT_EQ(layer.advection.gravity.z, 0.0f);
  EXPECT_FLOAT_EQ(layer.advection.smoke.damping, 0.0f);
}

}  // namespace

namespace {

// A session whose slot-0 simulation holds `n` particles tagged by their age.
void holdParticles(smoke::FlowSession& s, size_t n, float tag) {
  s.particles[0].liveParticles.assign(n, particle::ParticleSim::Particle{});
  for (auto& p : s.particles[0].liveParticles) p.age = tag;
}

TEST(ParticleStash, ReplacesPerKeyEvictsOldestFirstAndRestoresOrResets) {
  smoke::FlowSession s;
  const uint64_t entry = 10 * 112 + 256;  // bytes of an entry of ten particles
  s.simHash = 9;
  for (int frame = 0; frame < 3; ++frame) {
    s.simFrame = frame;
    holdParticles(s, 10, float(frame));
    smoke::stashParticleState(s, 2 * entry + entry / 2);
  }
  ASSERT_EQ(s.particleStash.size(), 2u) << "the third entry evicts the first";
  EXPECT_EQ(s.particleStash.front().key, smoke::particleStashKey(1, 9));
  EXPECT_EQ(s.particleStashBytes, 2 * entry);

  holdParticles(s, 10, 7.0f);  // frame 2 again: one entry, the newer copy
  smoke::stashParticleState(s, 2 * entry + entry / 2);
  EXPECT_EQ(s.particleStash.size(), 2u);
  EXPECT_EQ(s.particleStash.back().sims[0].liveParticles[0].age, 7.0f);

  holdParticles(s, 40, 8.0f);  // bigger than the cap: it stays, alone
  s.simFrame = 5;
  smoke::stashParticleState(s, entry);
  ASSERT_EQ(s.particleStash.size(), 1u);

  const uint64_t generation = s.gridGeneration;
  holdParticles(s, 0, 0.0f);
  smoke::restoreParticleState(s, 5, 9);
  EXPECT_EQ(s.particles[0].liveParticles.size(), 40u);
  EXPECT_EQ(s.gridGeneration, generation + 1) << "the particle feed refills after a restore";
  smoke::restoreParticleState(s, 1, 9);
  EXPECT_TRUE(s.particles[0].liveParticles.empty()) << "a frame without a stash entry starts empty";
  EXPECT_EQ(s.particles[0].lastTime, -1.0);

  holdParticles(s, 0, 0.0f);
  smoke::stashParticleState(s);
  EXPECT_EQ(s.particleStash.size(), 1u) << "no particles, nothing stashed";
}

// Simulations of other parameters (hashes) run over the same frames: each restore finds the
// particles of its own frame and simulation, never another's.
TEST(ParticleStash, KeepsTheFramesOfEverySimulationApart) {
  smoke::FlowSession s;
  const uint64_t hashes[] = {0, 1, 9, 0xcbf29ce484222325ull};
  const auto tag = [](int h, int frame) { return float(1000 * h + frame); };
  for (int frame = 0; frame < 60; ++frame)
    for (int h = 0; h < 4; ++h) {
      s.simFrame = frame;
      s.simHash = hashes[h];
      holdParticles(s, 1, tag(h, frame));
      smoke::stashParticleState(s);
    }
  ASSERT_EQ(s.particleStash.size(), 240u) << "no stash entry replaced another";
  for (int frame = 0; frame < 60; ++frame)
    for (int h = 0; h < 4; ++h) {
      smoke::restoreParticleState(s, frame, hashes[h]);
      ASSERT_EQ(s.particles[0].liveParticles.size(), 1u) << "frame " << frame << ", hash " << h;
      EXPECT_EQ(s.particles[0].liveParticles[0].age, tag(h, frame)) << "frame " << frame << ", hash " << h;
    }
}

TEST(Session, GridDescriptionFollowsTheBlockBudget) {
  EXPECT_EQ(smoke::sessionGridDesc(1000).maxLocations, 1000u);
  EXPECT_EQ(smoke::sessionGridDesc(0).maxLocations, 4096u);
  EXPECT_EQ(smoke::sessionGridDesc(0).maxLocationsIsosurface, 4096u);
}

}  // namespace

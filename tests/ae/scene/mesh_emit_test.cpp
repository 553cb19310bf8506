// Mesh emitter settings from slots and the fill of a session mesh record: arrays, velocities,
// change versions and both solver blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "src/ae/scene/layer_geom.h"
#include "src/ae/scene/mesh_emit.h"
#include "src/helpers/change_hash.h"
#include "tests/ae/scene/mesh_check.h"
#include "tests/support/ae/scene_host.h"

namespace {

using smoke::MeshEmitParams;
using smoke::MeshInstance;
using smoke::alembic::MeshFrame;

using scene_test::kIdentity;

// Two triangles over four vertices in the x-y plane.
MeshFrame quad() {
  // Normals and velocities stay empty, so a fill from this frame has no velocity source unless a
  // test adds one.
  MeshFrame f;
  f.positions = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
  f.indices = {0, 1, 2, 0, 2, 3};
  f.vertexCount = 4;
  f.triangleCount = 2;
  f.valid = true;
  return f;
}

// A record as the session creates it: default blocks, disabled, inactive.
MeshInstance freshInstance() {
  MeshInstance m;
  m.emission = FlowEmitterMeshParams_default;
  // Cleared by hand, so a 1 seen later can only come from the fill.
  m.emission.enabled = 0;
  m.collision = FlowEmitterMeshParams_default;
  m.collision.enabled = 0;
  return m;
}

// The values differ from one another, so a setting copied into another's field shows up in the
// comparisons.
MeshEmitParams emitting() {
  MeshEmitParams p;
  p.emit = 1;
  p.smoke = 0.5f;
  p.temperature = 3.0f;
  p.coupleRateSmoke = 4.0f;
  p.coupleRateTemperature = 5.0f;
  p.coupleRateVelocity = 6.0f;
  p.minDistance = -2.0f;
  return p;
}

// Strengths and pushes get the distinct values 11 to 15 to expose swapped fields; depth and
// thickness are what the cases vary.
smoke::SmokeParams::EmitterSlot layerSlot(float depth, float thickness) {
  smoke::SmokeParams::EmitterSlot s{};
  s.meshEmitSmoke = 1;
  s.smoke = 0.7f;
  s.temperature = 1.5f;
  s.smokeStrength = 11;
  s.temperatureStrength = 12;
  s.velocityStrength = 13;
  s.meshOutwardPush = 14;
  s.meshPushStrength = 15;
  s.meshExtrudeDepth = depth;
  s.meshSurfaceThickness = thickness;
  return s;
}

// A matrix whose z row has length `z`.
std::array<float, 16> zScaled(float z) {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
  return m;
}

TEST(MeshEmitParams, LayerEmitterBandAndSettings) {
  struct Case {
    float depth, thickness, zRow, unitScale, minDistance;
  };
  // The cases follow -max(max(depth, 2) x 0.2 x z row length, thickness) x unit scale. For depth
  // 50, thickness 30 and unit scale 0.5 that is max(10, 30) x 0.5 = 15, so -15.
  const Case cases[] = {
      {1, 0, 1, 1, -0.4f},       // depth below 2 counts as 2
      {50, 0, 1, 1, -10.0f},     // 50 x 0.2
      {50, 0, 2, 1, -20.0f},     // the layer's depth scale widens the shell
      {50, 30, 1, 1, -30.0f},    // the surface thickness wins when larger
      {50, 0, 0, 1, -10.0f},     // a flat z row counts as 1
      {50, 0, 1e-7f, 1, -10.0f},
      {50, 30, 1, 0.5f, -15.0f},  // a half-size world halves the pixel lengths, as it does the cells
      {50, 0, 1, 0.1f, -1.0f},   // 50 px of depth in a tenth-size world
      {1, 0, 1, 0.1f, -0.04f},   // the 2-px floor, then the unit scale (as the collider's 5 px)
      {1, 0, 1, 2, -0.8f},
      {50, 0, 1, 2, -20.0f},
  };
  for (const Case& c : cases) {
    const auto m = zScaled(c.zRow);
    const MeshEmitParams p =
        smoke::buildNativeLayerEmitParams(layerSlot(c.depth, c.thickness), m.data(), 2, false, 0, 0, c.unitScale);
    EXPECT_FLOAT_EQ(p.minDistance, c.minDistance) << c.depth << " " << c.thickness << " " << c.zRow << " " << c.unitScale;
    // The outer side of the band stays 0.5 whatever the depth, thickness or unit scale.
    EXPECT_EQ(p.maxDistance, 0.5f);
  }
  const MeshEmitParams p = smoke::buildNativeLayerEmitParams(layerSlot(10, 0), kIdentity, 3, true, 0.25f, 9.0f, 1);
  EXPECT_EQ(p.emit, 1);
  EXPECT_EQ(p.collide, 0);
  EXPECT_EQ(p.smoke, 0.7f);
  EXPECT_EQ(p.temperature, 1.5f);
  EXPECT_EQ(p.coupleRateSmoke, 11);
  EXPECT_EQ(p.coupleRateTemperature, 12);
  EXPECT_EQ(p.coupleRateVelocity, 13);
  // The outward push becomes the speed along the normals, and the push strength becomes the
  // collision push.
  EXPECT_EQ(p.normalVelocity, 14);
  EXPECT_EQ(p.collisionPush, 15);
  EXPECT_EQ(p.meshVelocityScale, 0);
  // The builder leaves motion off. A caller with an earlier matrix sets the scale and the pointer
  // itself, as LayerMeshVelocitiesFromMotion does.
  EXPECT_EQ(p.motionVelocityScale, 0);
  EXPECT_EQ(p.prevLayerToWorld, nullptr);
  EXPECT_EQ(p.slotIndex, 3);
  // Passing explicit fuel keeps 0.25 and its rate 9 instead of values derived from the slot index.
  EXPECT_EQ(p.explicitFuel, 1);
  EXPECT_EQ(p.fuel, 0.25f);
  EXPECT_EQ(p.coupleRateFuel, 9.0f);
  EXPECT_EQ(p.numSubSteps, 1);
}

TEST(MeshEmitParams, LayerColliderBandAndSettings) {
  struct Case {
    float zRow, unitScale, minDistance;
  };
  // The band is 25 x z row length, at least 5, and then times the unit scale. The last case fixes
  // that order: 25 x 0.1 = 2.5 is raised to 5 and halved to 2.5, whereas scaling first would end
  // at 5.
  const Case cases[] = {{0.1f, 1, -5.0f}, {1, 1, -25.0f}, {2, 1, -50.0f}, {0, 1, -25.0f}, {1, 0.2f, -5.0f},
                        {0.1f, 0.5f, -2.5f}};
  smoke::SmokeParams::ColliderSlot slot{};
  slot.velocityBoost = 1.5f;
  for (const Case& c : cases) {
    const auto m = zScaled(c.zRow);
    const MeshEmitParams p = smoke::buildNativeLayerColliderEmitParams(slot, m.data(), c.unitScale);
    EXPECT_FLOAT_EQ(p.minDistance, c.minDistance) << c.zRow << " " << c.unitScale;
    EXPECT_EQ(p.emit, 0);
    EXPECT_EQ(p.collide, 1);
    // The slot's one boost value feeds both the mesh velocity scale and the collision push.
    EXPECT_EQ(p.meshVelocityScale, 1.5f);
    EXPECT_EQ(p.collisionPush, 1.5f);
    // Smoke and temperature are the same for all colliders here; the fill writes zeros for them
    // into a collision block.
    EXPECT_EQ(p.smoke, 1.0f);
    EXPECT_EQ(p.temperature, 2.0f);
    EXPECT_EQ(p.coupleRateVelocity, 3.0f);
  }
}

TEST(FillMeshEmitter, EmissionBlockCarriesMeshAndSettings) {
  MeshInstance m = freshInstance();
  // Column-major: the translation (5, 6, 7) sits in elements 12 to 14.
  const float M[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
  smoke::fillMeshEmitter(m, quad(), M, emitting());
  ASSERT_TRUE(m.emissionActive);
  EXPECT_FALSE(m.collisionActive);
  EXPECT_EQ(m.collision.enabled, 0u);
  const FlowEmitterMeshParams& b = m.emission;
  EXPECT_EQ(b.enabled, 1u);
  EXPECT_EQ(std::memcmp(&b.localToWorld, M, 64), 0);
  EXPECT_EQ(std::memcmp(&b.localToWorldVelocity, M, 64), 0);
  // The fill has already turned velocities into world space, so the solver must neither transform
  // nor scale them again.
  EXPECT_EQ(b.velocityIsWorldSpace, 1u);
  EXPECT_EQ(b.velocityScale, 1.0f);
  EXPECT_EQ(b.orientationLeftHanded, 0u);
  EXPECT_EQ(b.minDistance, -2.0f);
  EXPECT_EQ(b.maxDistance, 0.5f);
  EXPECT_EQ(b.smoke, 0.5f);
  EXPECT_EQ(b.temperature, 3.0f);
  EXPECT_EQ(b.coupleRateSmoke, 4.0f);
  EXPECT_EQ(b.coupleRateTemperature, 5.0f);
  EXPECT_EQ(b.coupleRateVelocity, 0.0f);  // nothing moves the fluid: no velocities, zero velocity
  EXPECT_EQ(b.applyPostPressure, 0u);
  EXPECT_EQ(b.isPhysicsCollision, 0u);
  // The block points into the record's own array and does not own it. The record must therefore
  // outlive the block's use, and resizing the array would leave the pointer stale.
  EXPECT_EQ(b.meshPositions, m.positions.data());
  // Counts are in elements, not floats or bytes: four vertices, six indices and two faces.
  EXPECT_EQ(b.meshPositionsCount, 4u);
  EXPECT_EQ(b.meshFaceVertexIndicesCount, 6u);
  EXPECT_EQ(b.meshFaceVertexCountsCount, 2u);
  EXPECT_EQ(b.meshVelocities, nullptr);
  EXPECT_EQ(b.meshVelocitiesCount, 0u);
  EXPECT_EQ(b.meshPositionsVersion, 1u);
  EXPECT_EQ(m.faceVertexCounts, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(b.layer, FlowEmitterMeshParams_default.layer);  // unnamed fields keep the session's values
  EXPECT_EQ(b.allocateMask, FlowEmitterMeshParams_default.allocateMask);

  // A constant velocity is enough of a source to bring the velocity rate back from 0 to the given
  // 6, without any per-vertex velocities.
  MeshEmitParams moving = emitting();
  moving.velocity[1] = 4.0f;
  smoke::fillMeshEmitter(m, quad(), M, moving);
  EXPECT_EQ(m.emission.coupleRateVelocity, 6.0f);
  EXPECT_EQ(m.emission.velocity.y, 4.0f);
}

TEST(FillMeshEmitter, FuelFollowsSlotUnlessGiven) {
  struct Case {
    int slot;
    bool explicitFuel;
    float fuel, rate;
  };
  // Without explicit fuel, slot 2 gives 1 and slot 0 gives 0, both at the smoke rate of 4.
  // Explicit fuel wins over the slot and brings its own rate, 7.
  const Case cases[] = {{2, false, 1.0f, 4.0f}, {0, false, 0.0f, 4.0f}, {2, true, 0.3f, 7.0f}};
  for (const Case& c : cases) {
    MeshInstance m = freshInstance();
    MeshEmitParams p = emitting();
    p.slotIndex = c.slot;
    p.explicitFuel = c.explicitFuel;
    p.fuel = 0.3f;
    p.coupleRateFuel = 7.0f;
    smoke::fillMeshEmitter(m, quad(), kIdentity, p);
    EXPECT_FLOAT_EQ(m.emission.fuel, c.fuel) << c.slot << c.explicitFuel;
    EXPECT_EQ(m.emission.coupleRateFuel, c.rate);
  }
}

TEST(FillMeshEmitter, CollisionBlockPushesOnly) {
  struct Case {
    float push, coupleRate;
  };
  // A push of 2 couples at 40, while zero and negative pushes couple at 0. The push itself still
  // reaches physicsVelocityScale unchanged, -1 included.
  const Case cases[] = {{2.0f, 40.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}};
  for (const Case& c : cases) {
    MeshInstance m = freshInstance();
    MeshEmitParams p = emitting();
    p.emit = 0;
    p.collide = 1;
    p.collisionPush = c.push;
    p.normalVelocity = 9.0f;  // the push along normals belongs to emission only
    MeshFrame f = quad();
    // Usable normals together with a normal speed of 9 would produce velocities if the emission
    // push leaked into the collision block.
    f.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    smoke::fillMeshEmitter(m, f, kIdentity, p);
    EXPECT_FALSE(m.emissionActive);
    EXPECT_EQ(m.emission.enabled, 0u);
    EXPECT_TRUE(m.emissionVelocities.empty());
    EXPECT_TRUE(m.collisionVelocities.empty());
    ASSERT_TRUE(m.collisionActive);
    const FlowEmitterMeshParams& b = m.collision;
    EXPECT_EQ(b.enabled, 1u);
    EXPECT_EQ(b.physicsVelocityScale, c.push);
    EXPECT_EQ(b.coupleRateVelocity, c.coupleRate);
    // A collider adds nothing to the fluid: its smoke, temperature and fuel are zero although the
    // settings carry smoke 0.5 and temperature 3.
    EXPECT_EQ(b.smoke, 0.0f);
    EXPECT_EQ(b.temperature, 0.0f);
    EXPECT_EQ(b.fuel, 0.0f);
    EXPECT_EQ(b.coupleRateSmoke, 0.0f);
    EXPECT_EQ(b.applyPostPressure, 1u);
    EXPECT_EQ(b.isPhysicsCollision, 1u);
    EXPECT_EQ(b.minDistance, -2.0f);
    EXPECT_EQ(b.meshPositionsCount, 4u);
  }
}

TEST(FillMeshEmitter, VelocitiesFromFrameAndNormals) {
  MeshInstance m = freshInstance();
  MeshEmitParams p = emitting();
  p.collide = 1;
  p.meshVelocityScale = 2.0f;
  p.normalVelocity = 3.0f;
  MeshFrame f = quad();
  f.velocities = {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0};
  f.normals = {0, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0, 1};  // vertex 1 has no usable normal
  // Rotates x to y and y to -x, scales by 10 and moves: velocities take only the 3x3.
  const float M[16] = {0, 10, 0, 0, -10, 0, 0, 0, 0, 0, 10, 0, 100, 200, 300, 1};
  smoke::fillMeshEmitter(m, f, M, p);
  struct V {
    float x, y, z;
  };
  // Vertex 0: the velocity (1, 0, 0) doubled and put through the matrix is (0, 20, 0). Its normal
  // (0, 0, 2) is normalised, multiplied by 3 and scaled by the matrix to (0, 0, 30). The sum is
  // (0, 20, 30). Vertex 1 gets no push, and vertex 2 shows that a normal of length 5 pushes no
  // harder.
  const V emission[] = {{0, 20, 30}, {-20, 0, 0}, {0, 0, 30}, {-20, 20, 30}};
  // The same frame velocities without the push along the normals.
  const V collision[] = {{0, 20, 0}, {-20, 0, 0}, {0, 0, 0}, {-20, 20, 0}};
  ASSERT_EQ(m.emissionVelocities.size(), 4u);
  ASSERT_EQ(m.collisionVelocities.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(m.emissionVelocities[i].x, emission[i].x) << i;
    EXPECT_FLOAT_EQ(m.emissionVelocities[i].y, emission[i].y) << i;
    EXPECT_FLOAT_EQ(m.emissionVelocities[i].z, emission[i].z) << i;
    EXPECT_FLOAT_EQ(m.collisionVelocities[i].x, collision[i].x) << i;
    EXPECT_FLOAT_EQ(m.collisionVelocities[i].y, collision[i].y) << i;
    EXPECT_FLOAT_EQ(m.collisionVelocities[i].z, collision[i].z) << i;
  }
  EXPECT_EQ(m.emission.meshVelocities, m.emissionVelocities.data());
  EXPECT_EQ(m.emission.meshVelocitiesCount, 4u);
  EXPECT_EQ(m.collision.meshVelocities, m.collisionVelocities.data());
  EXPECT_EQ(m.emission.coupleRateVelocity, 6.0f);

  // Attribute arrays of the wrong length are not velocity sources.
  f.velocities.pop_back();
  f.normals.push_back(0);
  smoke::fillMeshEmitter(m, f, M, p);
  EXPECT_TRUE(m.emissionVelocities.empty());
  EXPECT_TRUE(m.collisionVelocities.empty());
}

TEST(FillMeshEmitter, VersionFollowsContentNotPlacement) {
  MeshInstance m = freshInstance();
  smoke::fillMeshEmitter(m, quad(), kIdentity, emitting());
  EXPECT_EQ(m.version, 1u);
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, 0, 0, 1};
  // The same mesh under another matrix: the block takes the new placement, but the version stays,
  // since geometry arrays did not change.
  smoke::fillMeshEmitter(m, quad(), moved, emitting());
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.emission.localToWorld.w.x, 50.0f);
  MeshFrame f = quad();
  f.positions[0] = 1;
  smoke::fillMeshEmitter(m, f, moved, emitting());
  EXPECT_EQ(m.version, 2u);
  // The versions in the block follow the record's counter, so the index version rises as well
  // although just a position changed.
  EXPECT_EQ(m.emission.meshPositionsVersion, 2u);
  EXPECT_EQ(m.emission.meshFaceVertexIndicesVersion, 2u);

  // The hash covers positions then indices (no velocities here): a first fill still counts.
  MeshInstance fresh = freshInstance();
  const MeshFrame q = quad();
  // The indices are hashed as the 32-bit signed values the record stores, not as the frame's
  // unsigned array.
  const std::vector<int32_t> idx(q.indices.begin(), q.indices.end());
  std::uint64_t h = smoke::changeHashBytes(smoke::kChangeHashBasis, q.positions.data(), q.positions.size() * 4);
  // Plants the very hash the fill is about to compute. Comparing hashes alone would find no change
  // and leave the version at its starting value, so a first fill has to be recognised separately.
  fresh.contentHash = smoke::changeHashBytes(h, idx.data(), idx.size() * 4);
  smoke::fillMeshEmitter(fresh, q, kIdentity, emitting());
  EXPECT_EQ(fresh.version, 1u);
  EXPECT_EQ(fresh.contentHash, smoke::changeHashBytes(h, idx.data(), idx.size() * 4));
}

TEST(FillMeshEmitter, MirroredMatrixFlipsOrientationInBothBlocks) {
  MeshInstance m = freshInstance();
  MeshEmitParams p = emitting();
  p.collide = 1;
  p.numSubSteps = 0;  // at least one sub-step
  // A negative x scale makes the determinant negative, which reverses the triangles' winding.
  const float mirrored[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  smoke::fillMeshEmitter(m, quad(), mirrored, p);
  EXPECT_EQ(m.emission.orientationLeftHanded, 1u);
  EXPECT_EQ(m.collision.orientationLeftHanded, 1u);
  EXPECT_EQ(m.emission.numSubSteps, 1u);
  p.numSubSteps = 4;
  // Refilling with the identity must clear the flag: it is derived anew on each fill, not merely
  // set.
  smoke::fillMeshEmitter(m, quad(), kIdentity, p);
  EXPECT_EQ(m.emission.orientationLeftHanded, 0u);
  EXPECT_EQ(m.collision.numSubSteps, 4u);
}

TEST(FillMeshEmitter, UnusableFramesDisableBothBlocksAndKeepTheRest) {
  MeshInstance m = freshInstance();
  MeshEmitParams p = emitting();
  p.collide = 1;
  // A good fill first, so that the failing ones below have data and a version to preserve.
  smoke::fillMeshEmitter(m, quad(), kIdentity, p);
  ASSERT_EQ(m.version, 1u);

  MeshFrame noTriangles = quad();
  noTriangles.indices.clear();
  noTriangles.triangleCount = 0;
  MeshFrame badOnly = quad();
  // Index 4 spoils the first triangle and 7 the second, so filtering leaves none.
  badOnly.indices = {0, 1, 4, 7, 2, 3};  // every triangle reaches past the four vertices
  MeshFrame noVertices;
  MeshEmitParams neither = p;
  neither.emit = neither.collide = 0;
  const std::pair<MeshFrame, MeshEmitParams> cases[] = {{noTriangles, p}, {badOnly, p}, {noVertices, p}, {quad(), neither}};
  for (const auto& [frame, params] : cases) {
    // Works on a copy, so each case starts from the same filled record.
    MeshInstance c = m;
    smoke::fillMeshEmitter(c, frame, kIdentity, params);
    EXPECT_FALSE(c.emissionActive);
    EXPECT_FALSE(c.collisionActive);
    EXPECT_EQ(c.emission.enabled, 0u);
    EXPECT_EQ(c.collision.enabled, 0u);
    // An unusable frame switches the blocks off but keeps arrays and version, so the stored
    // version still describes the stored geometry.
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.faceVertexIndices.size(), 6u);
  }

  // Clearing has the same effect as an unusable frame: both blocks go off, geometry and version
  // remain.
  smoke::clearMeshEmitter(m);
  EXPECT_FALSE(m.emissionActive);
  EXPECT_FALSE(m.collisionActive);
  EXPECT_EQ(m.emission.enabled, 0u);
  EXPECT_EQ(m.collision.enabled, 0u);
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.positions.size(), 4u);
}

TEST(FillMeshEmitter, TrianglesOutsideTheVerticesAreDropped) {
  MeshInstance m = freshInstance();
  MeshFrame f = quad();
  // The second triangle uses index 4 and the fourth 0xFFFFFFFF. As a signed number the latter is
  // -1 and would pass a plain upper-bound test, so the range has to be checked on the unsigned
  // value.
  f.indices = {0, 1, 2, 0, 2, 4, 0, 2, 3, 0xFFFFFFFFu, 1, 2};
  f.triangleCount = 4;
  smoke::fillMeshEmitter(m, f, kIdentity, emitting());
  EXPECT_EQ(m.faceVertexIndices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(m.faceVertexCounts.size(), 2u);
  EXPECT_EQ(m.emission.meshFaceVertexCountsCount, 2u);

  // Counts larger than the arrays hold: only what is really there is used.
  f = quad();
  // The frame claims 9 vertices and 5 triangles but holds 4 and 2; trusting the claims would read
  // past both arrays.
  f.vertexCount = 9;
  f.triangleCount = 5;
  smoke::fillMeshEmitter(m, f, kIdentity, emitting());
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.faceVertexIndices.size(), 6u);
}

// A solid layer that moves 100 px along x during the first second: the emitter's velocities
// are the motion between the two layer matrices.
TEST(FillMeshEmitter, LayerMeshVelocitiesFromMotion) {
  const std::string layers =
      R"({"name": "Card", "kind": "solid", "source": {"color": [1, 0, 0], "size": [40, 30]},
     "transform": {"position": {"keyframes": [{"time": 0, "value": [0, 0, 0]}, {"time": 1, "value": [100, 0, 0]}]}}},)";
  scene_test::SceneHost h(scene_test::compText(layers, "Card"));
  smoke::resetLayerGeomTessCache();
  MeshFrame before, now;
  float prev[16], cur[16];
  std::uint64_t hash = 0;
  // Linear motion puts the layer at x = 50 and x = 60, so the two matrices lie 10 px apart.
  const A_Time t0 = h.at(0.5), t1 = h.at(0.6);
  PF_InData in = h.in(0.6);
  ASSERT_TRUE(smoke::sampleLayerMesh(&in, scene_test::kPlugin, scene_test::kPick, 10, before, prev, hash, &t0));
  ASSERT_TRUE(smoke::sampleLayerMesh(&in, scene_test::kPlugin, scene_test::kPick, 10, now, cur, hash, &t1));

  smoke::SmokeParams::EmitterSlot slot = layerSlot(10, 0);
  // No push along the normals, so the motion is the sole source of velocity.
  slot.meshOutwardPush = 0;
  MeshEmitParams p = smoke::buildNativeLayerEmitParams(slot, cur, 0, false, 0, 0, 1);
  // Passed as a plain pointer, so the earlier matrix must stay alive until the fill has run.
  p.prevLayerToWorld = prev;
  // Turns the 10 px moved between the samples 0.1 seconds apart into 100 px per second.
  p.motionVelocityScale = 10.0f;  // per second at 10 frames a second
  MeshInstance m = freshInstance();
  smoke::fillMeshEmitter(m, now, cur, p);
  ASSERT_TRUE(m.emissionActive);
  ASSERT_EQ(m.emissionVelocities.size(), now.vertexCount);
  for (const FlowFloat3& v : m.emissionVelocities) {
    EXPECT_NEAR(v.x, 100.0f, 1e-2f);
    EXPECT_NEAR(v.y, 0.0f, 1e-3f);
    EXPECT_NEAR(v.z, 0.0f, 1e-3f);
  }
  // The slot's velocity strength, 13, is kept because there are now velocities to couple.
  EXPECT_EQ(m.emission.coupleRateVelocity, 13.0f);
}

}  // namespace

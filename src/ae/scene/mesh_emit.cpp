// The emit and collide settings of layer-driven slots, and one mesh record filled from a frame
// with its matrix, emission and collision (a mirroring matrix flips the winding).
#include "src/ae/scene/mesh_emit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/helpers/change_hash.h"

namespace smoke {

namespace {

// Length of the matrix's z row, the layer's depth scale; 1 when degenerate.
float rowTwoScale(const float m[16]) {
  const float len = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
  return len > 1e-6f ? len : 1.0f;
}

// u times the upper-left 3x3 of a row-vector matrix.
FlowFloat3 carry(const float m[16], const float* u) {
  return {u[0] * m[0] + u[1] * m[4] + u[2] * m[8], u[0] * m[1] + u[1] * m[5] + u[2] * m[9],
          u[0] * m[2] + u[1] * m[6] + u[2] * m[10]};
}

FlowFloat3 place(const float m[16], const float* q) {
  const FlowFloat3 v = carry(m, q);
  return {v.x + m[12], v.y + m[13], v.z + m[14]};
}

void addScaled(FlowFloat3& to, const FlowFloat3& v, float s) {
  to.x += v.x * s;
  to.y += v.y * s;
  to.z += v.z * s;
}

void disableBlocks(MeshInstance& m) {
  m.emission.enabled = 0;
  m.collision.enabled = 0;
  m.emissionActive = false;
  m.collisionActive = false;
}

// The vertices a frame really holds: its count, unless its positions are shorter.
std::uint32_t usableVertices(const alembic::MeshFrame& f) {
  return std::uint32_t(std::min<std::size_t>(f.vertexCount, f.positions.size() / 3));
}

std::size_t listedTriangles(const alembic::MeshFrame& f) {
  return std::min<std::size_t>(f.triangleCount, f.indices.size() / 3);
}

bool triangleInRange(const std::uint32_t* t, std::uint32_t vertices) {
  return t[0] < vertices && t[1] < vertices && t[2] < vertices;
}

std::size_t countValidTriangles(const alembic::MeshFrame& f, std::uint32_t vertices) {
  std::size_t n = 0;
  for (std::size_t t = 0; t < listedTriangles(f); ++t) n += triangleInRange(&f.indices[3 * t], vertices);
  return n;
}

// Copies the in-range triangles: an index past the vertices would read outside the GPU arrays.
void copyValidTriangles(const alembic::MeshFrame& f, std::uint32_t vertices, std::vector<std::int32_t>& out) {
  out.clear();
  for (std::size_t t = 0; t < listedTriangles(f); ++t) {
    const std::uint32_t* tri = &f.indices[3 * t];
    if (!triangleInRange(tri, vertices)) continue;
    out.insert(out.end(), {std::int32_t(tri[0]), std::int32_t(tri[1]), std::int32_t(tri[2])});
  }
}

struct VelocitySources {
  bool motion = false;
  bool frame = false;
  bool normal = false;
};

VelocitySources velocitySources(const alembic::MeshFrame& f, std::uint32_t vertices, const MeshEmitParams& p) {
  VelocitySources s;
  s.motion = p.motionVelocityScale != 0.0f && p.prevLayerToWorld != nullptr;
  s.frame = f.velocities.size() == std::size_t(3) * vertices;
  s.normal = p.normalVelocity != 0.0f && f.normals.size() == std::size_t(3) * vertices;
  return s;
}

// Per-vertex velocities in world space: motion between the two matrices, the frame's own
// velocities and, for emission, the push along the normal.
void buildVelocities(const alembic::MeshFrame& f, std::uint32_t vertices, const float M[16],
                     const MeshEmitParams& p, VelocitySources s, std::vector<FlowFloat3>& out) {
  out.resize(vertices);
  for (std::uint32_t i = 0; i < vertices; ++i) {
    FlowFloat3 v{0.0f, 0.0f, 0.0f};
    const float* q = &f.positions[3 * std::size_t(i)];
    if (s.motion) {
      const FlowFloat3 now = place(M, q);
      const FlowFloat3 before = place(p.prevLayerToWorld, q);
      v = {(now.x - before.x) * p.motionVelocityScale, (now.y - before.y) * p.motionVelocityScale,
           (now.z - before.z) * p.motionVelocityScale};
    }
    if (s.frame) addScaled(v, carry(M, &f.velocities[3 * std::size_t(i)]), p.meshVelocityScale);
    if (s.normal) {
      const float* n = &f.normals[3 * std::size_t(i)];
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (len > 1e-8f) addScaled(v, carry(M, n), p.normalVelocity / len);
    }
    out[i] = v;
  }
}

template <typename T>
std::uint64_t hashArray(std::uint64_t h, const std::vector<T>& v) {
  return changeHashBytes(h, v.data(), v.size() * sizeof(T));
}

void updateVersion(MeshInstance& m) {
  std::uint64_t h = hashArray(kChangeHashBasis, m.positions);
  h = hashArray(h, m.faceVertexIndices);
  h = hashArray(h, m.emissionVelocities);
  h = hashArray(h, m.collisionVelocities);
  if (m.version == 0 || h != m.contentHash) {
    m.version += 1;
    m.contentHash = h;
  }
}

FlowFloat4x4 toFlow(const float m[16]) {
  FlowFloat4x4 out;
  std::memcpy(&out, m, sizeof out);
  return out;
}

bool mirrors(const float m[16]) {
  const float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                    m[2] * (m[4] * m[9] - m[5] * m[8]);
  return det < 0.0f;
}

// What both blocks share: placement, orientation, sweep, band and the mesh arrays.
void setCommon(FlowEmitterMeshParams& b, const MeshInstance& m, const float M[16], const MeshEmitParams& p,
               const std::vector<FlowFloat3>& velocities) {
  b.localToWorld = toFlow(M);
  b.localToWorldVelocity = toFlow(M);
  b.velocityIsWorldSpace = 1;
  b.velocityScale = 1.0f;
  b.orientationLeftHanded = mirrors(M) ? 1 : 0;
  b.numSubSteps = FlowUint(std::max(p.numSubSteps, 1));
  b.minDistance = p.minDistance;
  b.maxDistance = p.maxDistance;
  b.meshPositions = m.positions.data();
  b.meshPositionsCount = m.positions.size();
  b.meshPositionsVersion = m.version;
  b.meshFaceVertexIndices = m.faceVertexIndices.data();
  b.meshFaceVertexIndicesCount = m.faceVertexIndices.size();
  b.meshFaceVertexIndicesVersion = m.version;
  b.meshFaceVertexCounts = m.faceVertexCounts.data();
  b.meshFaceVertexCountsCount = m.faceVertexCounts.size();
  b.meshFaceVertexCountsVersion = m.version;
  b.meshVelocities = velocities.empty() ? nullptr : velocities.data();
  b.meshVelocitiesCount = velocities.size();
  b.meshVelocitiesVersion = m.version;
}

void setEmission(MeshInstance& m, const float M[16], const MeshEmitParams& p) {
  FlowEmitterMeshParams& b = m.emission;
  setCommon(b, m, M, p, m.emissionVelocities);
  b.enabled = 1;
  b.smoke = p.smoke;
  b.temperature = p.temperature;
  b.velocity = {p.velocity[0], p.velocity[1], p.velocity[2]};
  b.coupleRateSmoke = p.coupleRateSmoke;
  b.coupleRateTemperature = p.coupleRateTemperature;
  b.fuel = p.explicitFuel ? p.fuel : p.smoke * float(p.slotIndex);
  b.coupleRateFuel = p.explicitFuel ? p.coupleRateFuel : p.coupleRateSmoke;
  const bool still = m.emissionVelocities.empty() && p.velocity[0] == 0.0f && p.velocity[1] == 0.0f &&
                     p.velocity[2] == 0.0f;
  b.coupleRateVelocity = still ? 0.0f : p.coupleRateVelocity;
  b.physicsVelocityScale = 0.0f;
  b.applyPostPressure = 0;
  b.isPhysicsCollision = 0;
  m.emissionActive = true;
}

void setCollision(MeshInstance& m, const float M[16], const MeshEmitParams& p) {
  FlowEmitterMeshParams& b = m.collision;
  setCommon(b, m, M, p, m.collisionVelocities);
  b.enabled = 1;
  b.smoke = b.temperature = b.fuel = 0.0f;
  b.velocity = {0.0f, 0.0f, 0.0f};
  b.coupleRateSmoke = b.coupleRateTemperature = b.coupleRateFuel = 0.0f;
  b.physicsVelocityScale = p.collisionPush;
  b.coupleRateVelocity = p.collisionPush > 0.0f ? 20.0f * p.collisionPush : 0.0f;
  b.applyPostPressure = 1;
  b.isPhysicsCollision = 1;
  m.collisionActive = true;
}

}  // namespace

MeshEmitParams buildNativeLayerEmitParams(const SmokeParams::EmitterSlot& slot, const float layerToWorld[16],
                                          int slotIndex, bool explicitFuel, float fuel, float coupleRateFuel,
                                          float unitScale) {
  MeshEmitParams p;
  p.emit = slot.meshEmitSmoke != 0;
  p.collide = slot.meshCollidePush != 0;
  p.smoke = slot.smoke;
  p.temperature = slot.temperature;
  p.coupleRateSmoke = slot.smokeStrength;
  p.coupleRateTemperature = slot.temperatureStrength;
  p.coupleRateVelocity = slot.velocityStrength;
  p.slotIndex = slotIndex;
  p.explicitFuel = explicitFuel;
  p.fuel = fuel;
  p.coupleRateFuel = coupleRateFuel;
  p.normalVelocity = slot.meshOutwardPush;
  p.numSubSteps = 1;
  p.collisionPush = slot.meshPushStrength;
  // The floors of the shell and of the collider's reach are in pixels, taken before the unit scale.
  const float depth = std::max(slot.meshExtrudeDepth, 2.0f) * unitScale * 0.2f * rowTwoScale(layerToWorld);
  p.minDistance = -std::max(depth, slot.meshSurfaceThickness * unitScale);
  p.maxDistance = 0.5f;
  return p;
}

MeshEmitParams buildNativeLayerColliderEmitParams(const SmokeParams::ColliderSlot& slot,
                                                  const float layerToWorld[16], float unitScale) {
  MeshEmitParams p;
  p.emit = 0;
  p.collide = 1;
  p.smoke = 1.0f;
  p.temperature = 2.0f;
  p.coupleRateSmoke = p.coupleRateTemperature = p.coupleRateVelocity = 3.0f;
  p.meshVelocityScale = slot.velocityBoost;
  p.collisionPush = slot.velocityBoost;
  p.numSubSteps = 1;
  p.minDistance = -std::max(25.0f * rowTwoScale(layerToWorld), 5.0f) * unitScale;
  p.maxDistance = 0.5f;
  return p;
}

float layerSlabDepth(const SmokeParams& p, int emitterSlot) {
  const float px = emitterSlot >= 0 ? p.emitters[emitterSlot].meshExtrudeDepth : 50.0f;
  return px * unitLengthScale(p);
}

void fillMeshEmitter(MeshInstance& m, const alembic::MeshFrame& f, const float M[16], const MeshEmitParams& p) {
  const std::uint32_t vertices = usableVertices(f);
  if ((!p.emit && !p.collide) || vertices == 0 || countValidTriangles(f, vertices) == 0) {
    disableBlocks(m);
    return;
  }
  // Mesh arrays, resized in place so their storage is reused between frames.
  m.positions.resize(vertices);
  std::memcpy(m.positions.data(), f.positions.data(), std::size_t(vertices) * sizeof(FlowFloat3));
  copyValidTriangles(f, vertices, m.faceVertexIndices);
  m.faceVertexCounts.assign(m.faceVertexIndices.size() / 3, 3);

  const VelocitySources s = velocitySources(f, vertices, p);
  if (p.emit && (s.motion || s.frame || s.normal))
    buildVelocities(f, vertices, M, p, s, m.emissionVelocities);
  else
    m.emissionVelocities.clear();
  if (p.collide && (s.motion || s.frame))
    buildVelocities(f, vertices, M, p, {s.motion, s.frame, false}, m.collisionVelocities);
  else
    m.collisionVelocities.clear();
  updateVersion(m);

  if (p.emit) {
    setEmission(m, M, p);
  } else {
    m.emission.enabled = 0;
    m.emissionActive = false;
  }
  if (p.collide) {
    setCollision(m, M, p);
  } else {
    m.collision.enabled = 0;
    m.collisionActive = false;
  }
}

void clearMeshEmitter(MeshInstance& m) { disableBlocks(m); }

}  // namespace smoke

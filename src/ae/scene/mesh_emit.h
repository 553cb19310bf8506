// Mesh emitters and colliders: the settings with which a mesh feeds the solver's mesh emitter,
// built for layer-driven slots, and the fill of one session mesh record from a mesh frame.
#pragma once

#include <cstdint>

#include "src/ae/engine/session_instances.h"
#include "src/ae/models/mesh_frame.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

struct MeshEmitParams {
  std::uint8_t emit = 0;
  std::uint8_t collide = 0;
  float smoke = 0.0f;
  float temperature = 0.0f;
  float velocity[3] = {0.0f, 0.0f, 0.0f};  // world space
  const float* prevLayerToWorld = nullptr;  // 16 floats one frame earlier; borrowed for one fill
  float motionVelocityScale = 0.0f;         // motion velocity only when non-zero and a matrix is set
  float coupleRateSmoke = 0.0f;
  float coupleRateTemperature = 0.0f;
  float coupleRateVelocity = 0.0f;
  std::int32_t slotIndex = 0;
  std::uint8_t explicitFuel = 0;  // otherwise fuel is smoke x slot index at the smoke rate
  float fuel = 0.0f;
  float coupleRateFuel = 0.0f;
  float meshVelocityScale = 0.0f;
  float normalVelocity = 0.0f;  // outward push along the vertex normal
  std::int32_t numSubSteps = 1;
  float collisionPush = 0.0f;
  float minDistance = 0.0f;  // inner edge of the shell, negative inside
  float maxDistance = 0.5f;
};

// The shell's pixel lengths (extrusion, thickness, the collider's reach) are taken times
// `unitScale` (`unitLengthScale` of the frame's record), as the cells are: a small composition
// keeps the shell a few cells thick instead of many blocks.
MeshEmitParams buildNativeLayerEmitParams(const SmokeParams::EmitterSlot& slot, const float layerToWorld[16],
                                          int slotIndex, bool explicitFuel, float fuel, float coupleRateFuel,
                                          float unitScale);
MeshEmitParams buildNativeLayerColliderEmitParams(const SmokeParams::ColliderSlot& slot,
                                                  const float layerToWorld[16], float unitScale);

// The thickness of the slab a picked layer becomes: emitter slot k's "Extrude Depth (px)", or
// 50 px for a collider slot (k < 0), times the record's unit length scale like the cells.
float layerSlabDepth(const SmokeParams& params, int emitterSlot);

// Writes the mesh, its velocities and both solver blocks into the record. Triangles with an
// index outside the frame's vertices are dropped; with none left both blocks are disabled.
void fillMeshEmitter(MeshInstance& instance, const alembic::MeshFrame& frame, const float localToWorld[16],
                     const MeshEmitParams& params);

// Disables both blocks; arrays, version and hash stay.
void clearMeshEmitter(MeshInstance& instance);

}  // namespace smoke

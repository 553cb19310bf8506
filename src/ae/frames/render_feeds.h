// What the render path puts into the live session before a frame is simulated: the slots' meshes
// as mesh emitters and colliders, the colliders' velocities, and for the rendered frame the
// hold-out depth and the CPU overlays drawn over it. The replay, the target frame and the
// whole-composition bake all feed through these, under the engine lock.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_pixels.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/scene/mesh_emit.h"

namespace smoke {

using SlotModels = PreRenderData::EmitterModel[4];

// Frame time for mesh motion: time step / time scale when both are at least 1, else 1/30 s.
float meshMotionDt(int32_t timeStep, uint32_t timeScale);

// Frame f's matrix of a layer mesh, and the one before it (frame 0 has no earlier frame, so both
// are entry 0); with no sequence both are the model's own matrix.
const float* currentMatrixOf(const PreRenderData::EmitterModel& m, int32_t f);
const float* previousMatrixOf(const PreRenderData::EmitterModel& m, int32_t f);

// Model-file matrices: placed by the host layer when it has one, else around the model's box.
void emitterMeshL2W(const SmokeParams::EmitterSlot& slot, const std::string& path, bool hasLayerMatrix,
                    const float layerToWorld[16], const alembic::MeshFrame& mesh, float out[16]);
void buildColliderMeshL2W(const SmokeParams::ColliderSlot& slot, const std::string& path, bool hasLayerMatrix,
                          const float layerToWorld[16], const alembic::MeshFrame& mesh, float out[16]);

// `unitScale` is `unitLengthScale` of the frame's record: the shells' pixel lengths follow the cells.
void feedNativeLayerEmitter(FlowSession& session, const SmokeParams::EmitterSlot& slot, int slotIndex,
                            const alembic::MeshFrame& mesh, const float current[16], const float* previous,
                            bool explicitFuel, float dt, float fuel, float fuelCouplingRate, float unitScale);
void feedColliderMeshBake(FlowSession& session, const SmokeParams::ColliderSlot& slot, int slotIndex,
                          const std::string& path, bool hasLayerMatrix, const float layerToWorld[16], double time,
                          float unitScale);

// Emitter records 0..3 and collider records 4..7 from the models of frame f (null: none).
void feedMeshEmitters(FlowSession& session, const SmokeParams& params, double time, int32_t f,
                      const SlotModels* models, float dt);
void feedMeshColliders(FlowSession& session, const SmokeParams& params, double time, int32_t f,
                       const SlotModels* models, float dt);

// The colliders' velocities from their positions in this and the previous frame; without a
// previous record the parameters one frame step earlier are read from the host.
void updateColliderVelocities(FlowSession& session, int32_t f, const SmokeParams& params,
                              const SmokeParams* previous, float dt, PF_InData* in_data, int32_t frameStep);

void setupMeshHoldoutFrame(FlowSession& session, const SmokeParams& params, const SlotModels& emitters,
                           const SlotModels& colliders, const CamData& camera, unsigned compWidth,
                           unsigned compHeight, int outWidth, int outHeight, double time);

// The particle preview over the volume and the slots' mesh displays, drawn after the frame.
void drawRenderOverlays(PF_EffectWorld* output, PF_PixelFormat format, const CamData& camera, unsigned compWidth,
                        unsigned compHeight, const SmokeParams& params, const FlowSession& session,
                        const PreRenderData* pre);

namespace resolve {
// Every enabled emitter plays a NanoVDB file (and at least one is enabled).
bool pureVdbPlayback(const SmokeParams& params);
// The last frame p <= `frame` such that frames 0..p are all pure NanoVDB playback, or -1. Up to
// p nothing was simulated that a frame could carry on: each of those frames is its files alone.
int32_t lastPurePlaybackFrame(int32_t frame, const std::function<SmokeParams(int32_t)>& paramsAt);
}  // namespace resolve

}  // namespace smoke

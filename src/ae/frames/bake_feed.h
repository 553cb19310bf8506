// What the bake puts into the live session before each baked frame: the same feeds the render
// path gives its target frame, so a baked frame is simulated from the same inputs.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_engine.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/sim_hash.h"
#include "src/ae/params/smoke_params.h"

namespace velmoran {

// Mesh emitters and colliders from the frame's sampled slots, the NanoVDB slots, the mesh
// hold-out at full size, and the collider velocities against `previous` (the parameters of the
// frame before; null at frame 0). `in` carries the frame's time. Callers hold the engine lock.
void feedBakeFrame(smoke::FlowSession& session, PF_InData* in, const PreRenderData& frame,
                   const smoke::SmokeParams* previous, int32_t frameStep);

// Before frame `frame` is fed: a frame of a pure volume playback opening (frames 0..frame play
// volume files alone) starts from a fresh grid and skips the frames before, as a render of it
// does, so a baked frame is the same as the rendered one. Callers hold the engine lock.
void startBakeFrame(smoke::FlowEngine& engine, smoke::FlowSession& session, int32_t frame,
                    const smoke::ParamsAtFrame& paramsAt);

}  // namespace velmoran

// What the bake puts into the live session before each baked frame: the same feeds the render
// path gives its target frame, so a baked frame is simulated from the same inputs.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/params/smoke_params.h"

namespace velmoran {

// Mesh emitters and colliders from the frame's sampled slots, the NanoVDB slots, the mesh
// hold-out at full size, and the collider velocities against `previous` (the parameters of the
// frame before; null at frame 0). `in` carries the frame's time. Callers hold the engine lock.
void feedBakeFrame(smoke::FlowSession& session, PF_InData* in, const PreRenderData& frame,
                   const smoke::SmokeParams* previous, int32_t frameStep);

}  // namespace velmoran

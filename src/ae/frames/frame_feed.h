// A frame's way into the engine: its request, built once from what the render call knows, and the
// inputs the live session takes before the frame is simulated.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/render/engine_seam.h"

namespace velmoran {

// The request of frame `frame`: the call's time step and scale, and the view clip of `planes`
// (null: none) with the "Culling Margin" taken of `outputHeight`. Nothing to restore or capture;
// the request points into its arguments, which outlive it.
smoke::FrameRequest frameRequestOf(smoke::FlowSession* session, PF_InData* in, const smoke::SmokeParams& params,
                                   const CamData& camera, const std::vector<smoke::GpuLight>& lights, int32_t frame,
                                   uint64_t simHash, const float* planes, int outputHeight);

// What the session takes before frame `frame` is simulated: the mesh emitters and colliders from
// the slots' sampled meshes (null: none), the NanoVDB slots, and the collider velocities against
// `previous` (the parameters of the frame before; null at frame 0). `in` carries the call's time
// step and scale. Callers hold the engine lock.
void feedFrameInputs(smoke::FlowSession& session, PF_InData* in, const smoke::SmokeParams& params, int32_t frame,
                     const smoke::SlotModels* emitters, const smoke::SlotModels* colliders,
                     const smoke::SmokeParams* previous, int32_t frameStep);

// The host's answer to "stop?", asked between the frames of a render or replay; without a call
// record or an abort callback the work goes on.
PF_Err askAbort(PF_InData* in);

}  // namespace velmoran

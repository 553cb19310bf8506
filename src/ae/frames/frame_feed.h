// A frame's way into the engine: its inputs and request, built once from the pre-render data
// for the render and the bake alike, and the inputs the live session takes before the frame is
// simulated.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/render_feeds.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/render/engine_seam.h"

namespace velmoran {

// What a frame's render reads of it; the frame's request points into it.
struct FrameInputs {
  int32_t frame = 0;
  smoke::SmokeParams params{};
  CamData cam{};
  std::vector<smoke::GpuLight> lights;
  uint64_t simHash = 0;
  uint64_t camHash = 0;
  float planes[24] = {};
  bool hasPlanes = false;
};

// The inputs of the frame `pre` describes. Without pre-render data: frame 0 with the default
// parameters, their own hash, the default camera and one ambient light, and no view clip. A
// draft (`draft.draft`) lowers the shadow quality and the ray-march step to the draft's.
FrameInputs frameInputsOf(const PreRenderData* pre, const DraftDecision& draft = {});

// The request of `inputs`' frame: the call's time step and scale, and the view clip of its
// planes (none without) with the "Culling Margin" taken of `outputHeight`. Nothing to restore or
// capture; the request points into `inputs`, which outlive it.
smoke::FrameRequest frameRequestOf(smoke::FlowSession* session, PF_InData* in, const FrameInputs& inputs,
                                   int outputHeight);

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

// Pre-render: what identifies a frame's result and everything render needs for it, computed
// once per request and handed to render through the host.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/frames/pre_render_data.h"
#include "src/ae/frames/sim_hash.h"

namespace velmoran {

// The frame number and time of a call: N = current time / frame step (the local time step when
// positive, else the magnitude of the time step; frame 0 when both are 0).
struct FrameTime {
  int32_t frame = 0;
  int32_t step = 0;
  double seconds = 0;
};
FrameTime frameTimeOf(const PF_InData& in_data);

// Whether the effect layer's rotation turned an emitter velocity, and the rotation it used.
struct FrameRotation {
  bool rotated = false;
  float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Everything a frame's render needs and its result is identified by, at the call's current
// time: frame number, cameras and frustum, parameters with the emitter velocities turned by the
// effect layer, the slots' mesh sources, the chained hashes, the lights. Pre-render and the
// whole-composition bake both build their frames through it, so a baked frame is the frame a
// live render makes. `earlier` (optional) gives frame k's parameters for the hash chains, for a
// caller that already holds them; `out` may be null (no state diagnostics then).
FrameRotation gatherFrameInputs(PF_InData* in_data, PF_OutData* out_data, PreRenderData& data,
                                const smoke::ParamsAtFrame* earlier = nullptr);

}  // namespace velmoran

// The live half of the render call, under the engine lock: the particle preview, the fast path
// (the session already stands at the frame), the restore of a cached snapshot and the replay.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/pre_render_data.h"

class Renderer;

namespace velmoran {

// What the render call knows of its frame, from pre-render (or the defaults without it).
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
FrameInputs frameInputsOf(const PreRenderData* pre);

struct LiveFrame {
  PF_InData* in;
  const PreRenderData* pre;
  smoke::FlowSession* session;
  Renderer* renderer;
  PF_EffectWorld* input;
  PF_EffectWorld* output;
  PF_PixelFormat format;
  const FrameInputs* fi;
  DraftDecision draft;
  std::chrono::steady_clock::time_point started;
};

// Produces the frame into the output; the caller holds the engine lock. A render the engine could
// not finish draws the render-error plate. Returns the host's code when the user cancelled.
PF_Err renderLiveFrame(const LiveFrame& frame);

}  // namespace velmoran

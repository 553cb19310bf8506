// The live half of the render call, under the engine lock: the particle preview, the fast path
// (the session already stands at the frame), the restore of a cached snapshot and the replay.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ae/api/pf_effect.h"
#include "src/ae/engine/flow_session.h"
#include "src/ae/frames/camera_draft.h"
#include "src/ae/frames/frame_feed.h"
#include "src/ae/frames/pre_render_data.h"

class Renderer;

namespace velmoran {

struct LiveFrame {
  PF_InData* in;
  const PreRenderData* pre;
  smoke::FlowSession* session;
  Renderer* renderer;
  PF_EffectWorld* output;
  PF_PixelFormat format;
  const FrameInputs* fi;
  DraftDecision draft;
  std::chrono::steady_clock::time_point started;
  PF_OutData* out = nullptr;  // where a frame that failed is reported to the host
};

// A frame the effect could not produce: the plate with `plate`'s lines in the output, and the
// host asked to show "Velmoran: frame F not rendered: <why>" as an error, so that a render of
// final frames stops instead of writing the plate as a frame. The call still succeeds, so a
// viewer shows the plate.
void showFrameError(PF_OutData* out, PF_EffectWorld* output, PF_PixelFormat format, int32_t frame,
                    const std::vector<std::string>& plate, const std::string& why);

// A bake begins: frames it misses later are warned of again (a few, then no more until the
// next bake).
void resetBakeMissWarnings();

// Produces the frame into the output; the caller holds the engine lock. A render the engine could
// not finish draws the render-error plate. Returns the host's code when the user cancelled.
PF_Err renderLiveFrame(const LiveFrame& frame);

}  // namespace velmoran

// Pre-render: what identifies a frame's result and everything render needs for it, computed
// once per request and handed to render through the host.
#pragma once

#include <cstdint>

#include "platform/ae/api/pf_effect.h"

namespace velmoran {

// The frame number and time of a call: N = current time / frame step (the local time step when
// positive, else the magnitude of the time step; frame 0 when both are 0).
struct FrameTime {
  int32_t frame = 0;
  int32_t step = 0;
  double seconds = 0;
};
FrameTime frameTimeOf(const PF_InData& in_data);

}  // namespace velmoran

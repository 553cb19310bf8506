// One frame through the two-pass render protocol: pre-render with the output request, then
// render with the checked-out layers and the output world; the pre-render data is freed with
// the effect's deleter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ae/host/effect_instance.h"
#include "platform/ae/host/world.h"

namespace aehost {

struct FrameRender {
  PF_Err err = PF_Err_NONE;
  std::string failedStep;  // "pre-render" or "render" when err is set
  // The message of a render that succeeded but asked the host to show an error: the effect
  // could not produce the frame (it may have drawn a plate saying so instead).
  std::string displayedError;
  std::shared_ptr<World> output;
  std::vector<int32_t> checkoutIds;  // checkouts made in pre-render, in order
  int unbalancedCheckins = 0;        // check-ins of layers not checked out
  std::vector<uint8_t> guidMix;      // bytes mixed into the frame's cache identity
  bool preRenderData = false;        // the effect handed data from pre-render to render
};

// Renders the frame at `time` (host units) at the depth 8, 16 or 32.
FrameRender renderFrame(EffectInstance& fx, int32_t time, int depth);

PF_PixelFormat formatForDepth(int depth);

}  // namespace aehost

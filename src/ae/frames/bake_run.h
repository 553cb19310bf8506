// The whole-composition bake: one effect instance simulates its composition from frame 0 to the
// last frame in order, renders every frame into a scratch world and stores it in the bake frame
// files, so that a later render (of any frame, in any order) is served from disk. Started by the
// private command of the effect's dispatch, on the host's main thread.
#pragma once

#include <cstdint>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_pixels.h"

namespace velmoran {

// Frames of a composition `duration` long at `frameStep` units of `timeScale` per frame:
// truncated, and 1 when below 2, when the duration's scale is 0 or when the composition's item
// was not found.
int32_t bakeFrameCount(const A_Time& duration, bool itemFound, uint32_t timeScale, int32_t frameStep);

// The bake's pixel layout for the project's depth; float when the depth is not known.
struct BakePixels {
  PF_PixelFormat format = PF_PixelFormat_ARGB128;
  int32_t bytesPerPixel = 16;
};
BakePixels bakePixelsForDepth(bool depthKnown, AEGP_ProjBitDepth depth);

// Bakes every frame of the composition that holds the effect's layer; no result, every outcome
// is logged. Holds the engine lock from obtaining the live session to the end.
void runBake(PF_InData* in_data, PF_OutData* out_data);

}  // namespace velmoran

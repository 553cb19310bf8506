// The scene records the renderer reads each frame: the composition camera and the frame's lights.
// Both are hashed and uploaded as raw bytes, so their layouts are fixed and padding is explicit.
// The host-side readers fill them and the frame path, engine and renderer read them, so they
// live apart from all of those and include nothing of theirs.
#pragma once

#include <cstdint>

#include "src/ae/records/gpu_light.h"

// The composition camera of a frame. Rows of `camToWorld` (row-major): 0 the image-right axis,
// 1 the image-down axis, 2 the backward axis (the negated viewing direction), 3 the position.
// Zero-fill the whole record before setting fields: frame keys hash its bytes.
struct CamData {
  float camToWorld[16];
  float fovY;        // vertical field of view, radians
  float aspect;      // width / height of the caller's pixel grid (the camera build ignores it)
  int32_t isOrtho;   // non-zero: orthographic camera
  uint32_t pad0;     // always 0, so that the 80 hashed bytes are all defined
};
static_assert(sizeof(CamData) == 80, "CamData is hashed as 80 bytes");

namespace smoke {

// Light kinds, stored as floats in `ti_fs_fd[0]`.
enum GpuLightKind : int { kLightParallel = 0, kLightSpot = 1, kLightPoint = 2, kLightAmbient = 3, kLightEnvironment = 4 };

inline constexpr unsigned kMaxFrameLights = 16;

}  // namespace smoke

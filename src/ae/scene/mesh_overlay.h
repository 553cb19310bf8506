// CPU previews of a slot's mesh: the overlay drawn over the rendered frame so the user sees where
// the mesh sits (flat-lit, wireframe with hidden lines removed, or both), and the hold-out depth
// image the ray march stops at.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/pf_pixels.h"
#include "src/ae/records/scene_records.h"

namespace smoke {

// Values of "Model Display".
enum MeshDisplayMode : int { kMeshDisplayOff = 0, kMeshDisplayWire = 1, kMeshDisplayShaded = 2, kMeshDisplayShadedWire = 3 };

// Draws the mesh (local positions, 3 floats a vertex; three indices a triangle) carried by
// `localToWorld` (row-vector layout) into `out`, in composition pixels scaled to the buffer.
void drawMeshOverlay(PF_EffectWorld* out, PF_PixelFormat pixelFormat, const CamData& cam, unsigned compWidth,
                     unsigned compHeight, const std::vector<float>& positions, const std::vector<std::int32_t>& indices,
                     const float localToWorld[16], float red, float green, float blue, int mode);

// `depth` becomes outWidth x outHeight distances from the camera position to the nearest mesh
// surface through each pixel, 1e30 where no mesh covers it.
void rasterizeMeshHoldoutDepth(const CamData& cam, unsigned compWidth, unsigned compHeight, int outWidth,
                               int outHeight, const std::vector<float>& positions,
                               const std::vector<std::int32_t>& indices, const float localToWorld[16],
                               std::vector<float>& depth);

}  // namespace smoke

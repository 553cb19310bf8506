// The lights of a frame: the composition's light layers, or the effect's manual sun and
// ambient light, as the renderer's GpuLight records; and their change hash.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ae/api/aegp_types.h"
#include "platform/ae/api/pf_effect.h"
#include "src/ae/params/smoke_params.h"
#include "src/ae/records/gpu_light.h"

namespace smoke {

// "Use AE Light" on: the composition's lights, or one white ambient light of intensity 0.5
// when it has none; off: the manual lights. Null time: the call's current time.
std::vector<GpuLight> gatherFrameLights(PF_InData* in_data, const SmokeParams& params, const A_Time* time);

// The video-active parallel, spot, point and ambient light layers, top first, at most 16.
std::vector<GpuLight> fetchCompLights(PF_InData* in_data, const A_Time* time);

// A parallel light travelling against `direction` (when it has a length), then an ambient light.
// Each pointer addresses three floats.
std::vector<GpuLight> buildManualLights(const float* direction, float intensity, const float* colour,
                                        float ambientIntensity, const float* ambientColour);

// Change hash of the light count (four little-endian bytes) and every light's 80 bytes.
std::uint64_t hashLights(const std::vector<GpuLight>& lights);

}  // namespace smoke

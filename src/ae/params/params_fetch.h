// Reading the effect's parameters, as the host evaluates them at one time, into the flat record.
#pragma once

#include "platform/ae/api/pf_effect.h"
#include "src/ae/params/smoke_params.h"

namespace smoke {

// Checks out every parameter that feeds the record at `time` (host units, scale
// in_data->time_scale) with `timeStep`, over the built-in defaults. A failed checkout keeps the
// field's default; there is no error result. A missing colour or handle suite raises
// AEGP_MissingSuiteError.
SmokeParams FetchAtTime(PF_InData* in_data, int time, int timeStep);

// The factor frames at `time` put on the lengths set in pixels (radii, sizes, half-sizes, the
// height and tube of an emitter) before they reach the world: World Scale, times the layer's
// height over the Reference Height when Auto-Scale to Comp is on. `unitLengthScale` of the record
// FetchAtTime reads, for callers that show those lengths where the frame puts them.
float fetchLengthScale(PF_InData* in_data, int time, int timeStep);

// The time at which 3-D models are sampled: time / scale, plus the host's frame step / scale
// times the offset (in frames) when both are non-zero. 0 for a time scale of 0.
float modelTimeAt(int time, uint32_t timeScale, int hostTimeStep, float offsetFrames);

}  // namespace smoke

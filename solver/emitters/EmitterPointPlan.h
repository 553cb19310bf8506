// How the point emitter cuts its work: samples per chunk within the device's storage binding
// limit, the reduce counts of a chunk and its batches of at most 32768 workgroups
// (internal to solver/emitters).
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowTypes.h"

namespace FlowEmitters
{
// The largest per-sample buffer holds a vec4 per sample; no binding may exceed the device's
// storage binding limit (128 MiB here, the WebGPU default).
inline constexpr FlowUint64 kMaxStorageBindingBytes = 128ull << 20;
inline constexpr FlowUint64 kMaxSamplesPerChunk = kMaxStorageBindingBytes / 16u;
// A point's attributes take at most 21 words of the array buffer (three float3 arrays, twelve
// scalars); a chunk's slice of them is uploaded and bound as one buffer.
inline constexpr FlowUint64 kMaxPointsPerChunk = kMaxStorageBindingBytes / (21u * 4u);

struct EmitterPointBatch
{
    FlowUint first; // first workgroup (entry of 128) of the batch
    FlowUint count;
};

struct EmitterPointPlan
{
    FlowUint samples = 0u;
    FlowUint reduceCount1 = 0u;
    FlowUint reduceCount2 = 0u;
    FlowUint reduceCount3 = 0u;
    FlowArray<EmitterPointBatch> pointBatches;
    FlowArray<EmitterPointBatch> reduce2Batches;
    FlowArray<EmitterPointBatch> reduce3Batches;
};

// Points per chunk for P samples per point: every point when they fit, else as many as fit
// under both limits.
FlowUint64 pointsPerChunk(FlowUint64 pointCount, FlowUint P);

// The plan of one chunk of `samples` samples (at most kMaxSamplesPerChunk).
void planSamples(FlowUint samples, EmitterPointPlan* plan);
} // namespace FlowEmitters

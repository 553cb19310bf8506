// The point emit operator's instance and the routines of its source files (internal to
// solver/emitters): EmitterPoint.cpp (create, destroy, execute, streaming), EmitterPointSplat.cpp
// (one record on the direct path) and EmitterPointInterpolate.cpp (voxel interpolation).
#pragma once

#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/EmitterPointMark.h"
#include "solver/emitters/EmitterPointPlan.h"
#include "solver/emitters/FlowArrayBuffer.h"
#include "solver/emitters/FlowEmitterPoint.h"
#include "solver/emitters/FlowRadixSort.h"

#include <cstddef>

namespace FlowEmitters
{
// Shares the point emitter's instance, its constant records and its entry points between the
// routines that splat and interpolate. An accepted record is cut into chunks of points; a chunk
// gets one EmitterPointCS_Params per point batch, and a substep gets one
// EmitterPointCS_SubStepParams used by all its batches. EmitterPoint_interpolate works on the
// value texture and coverage weight that the splats write. The enumerators index arrays of the
// instance, so their order and the closing counts matter.
enum EmitterPointPipeline : FlowUint
{
    ePoint1,
    ePoint2,
    ePoint3,
    ePoint4,
    eReduce1,
    eReduce2,
    eReduce3,
    eScan1,
    eScan2,
    eScan3,
    eInterpolatePrepass,
    eInterpolateDownsample,
    eInterpolatePropagate,
    eInterpolateUpsample,
    ePipelineCount
};

// Target and rate sums are stored interleaved (target at 2i, rate at 2i + 1), so each level's
// pair is one binding.
enum EmitterPointBufferRole : FlowUint
{
    // Sized at 16 bytes per sample, with 4 for eKeyLow. The later roles hold one entry per reduced
    // group: 32 bytes for sums, 4 for weights, 8 for keys.
    eOldValue,
    eKeyLow,
    // The three levels of a kind must stay consecutive, because the splat code reaches level l as
    // eReduceSums1 + l, and does the same for the other kinds.
    eReduceSums1,
    eReduceSums2,
    eReduceSums3,
    eReduceWeight1,
    eReduceWeight2,
    eReduceWeight3,
    eScanSums1,
    eScanSums2,
    eScanSums3,
    eScanWeight1,
    eScanWeight2,
    eScanWeight3,
    eKey1,
    eKey2,
    eKey3,
    eBufferCount
};

using EmitterPointDeviceBuffer = FlowEmitters::GrowableBuffer;

// Uploaded byte for byte, so field order and padding are an agreement with the shaders. Ranges and
// reduce counts change per chunk, the three block offsets per batch, and the rest stays constant
// for a record.
struct EmitterPointCS_Params
{
    FlowUint pointBlockIdxOffset;
    FlowUint reduce2BlockIdxOffset;
    FlowUint reduce3BlockIdxOffset;
    FlowUint velocityIsWorldSpace;
    FlowSparseLevelParams table;
    FlowSparseLevelParams tableCoarse;
    FlowFloat4x4 localToWorld;         // column by column
    FlowFloat4x4 localToWorldVelocity; // column by column
    FlowFloat4 defaultTargetValue;
    FlowFloat4 defaultCoupleRate;
    FlowFloat4 targetValueScale;
    int layerAndLevel;
    FlowUint defaultAllocateMask;
    FlowUint allocateMaskCount;
    FlowUint needsSrgbConversion;
    FlowFloat3 vidxToWorld;
    float deltaTime;
    FlowFloat3 worldToVidx;
    FlowUint isVelocity;
    // Ranges are (word offset, element count). A float3 counts as one element, so 300 words of
    // positions give a count of 100.
    FlowUint2 range_positions;
    FlowUint2 range_velocities;
    FlowUint2 range_divergences;
    FlowUint2 range_temperatures;
    FlowUint2 range_fuels;
    FlowUint2 range_burns;
    FlowUint2 range_smokes;
    FlowUint2 range_coupleRateVelocities;
    FlowUint2 range_coupleRateDivergences;
    FlowUint2 range_coupleRateTemperatures;
    FlowUint2 range_coupleRateFuels;
    FlowUint2 range_coupleRateBurns;
    FlowUint2 range_coupleRateSmokes;
    FlowUint2 range_colors;
    FlowFloat3 velocityToDensityBlockScale;
    FlowUint anyStreamingClearEnabled;
    FlowUint reduceCount1;
    FlowUint reduceCount2;
    FlowUint reduceCount3;
    FlowUint enableInterpolation;
    FlowUint voxelsPerPoint;
    // Kept as two scalars: the pair starts at offset 708, which is not a multiple of 8, the
    // alignment that a two-component vector needs in std140 and WGSL layouts.
    FlowUint range_widths_offset;
    FlowUint range_widths_count;
    FlowUint pad3;
};
// Pins the layout at the group boundaries, so that an inserted or resized field stops the build
// instead of shifting what the shaders read.
static_assert(sizeof(EmitterPointCS_Params) == 720);
static_assert(offsetof(EmitterPointCS_Params, tableCoarse) == 176);
static_assert(offsetof(EmitterPointCS_Params, localToWorld) == 336);
static_assert(offsetof(EmitterPointCS_Params, defaultTargetValue) == 464);
static_assert(offsetof(EmitterPointCS_Params, layerAndLevel) == 512);
static_assert(offsetof(EmitterPointCS_Params, vidxToWorld) == 528);
static_assert(offsetof(EmitterPointCS_Params, range_positions) == 560);
static_assert(offsetof(EmitterPointCS_Params, range_colors) == 664);
static_assert(offsetof(EmitterPointCS_Params, velocityToDensityBlockScale) == 672);
static_assert(offsetof(EmitterPointCS_Params, reduceCount1) == 688);
static_assert(offsetof(EmitterPointCS_Params, range_widths_offset) == 708);

// Rewritten for each substep and bound at slot 1 beside the batch record at slot 0.
struct EmitterPointCS_SubStepParams
{
    FlowUint subStepIdx;
    FlowUint numSubSteps;
    float subStepDeltaTime;
    float subStepAccumDeltaTime;
    FlowFloat3 defaultVelocity;
    float totalDeltaTime;
    float velocityScale;
    float pad1, pad2, pad3;
};
static_assert(sizeof(EmitterPointCS_SubStepParams) == 48);

struct EmitterPointStreaming
{
    FlowUint64 lastUpdateCount = 0u;
    FlowUint64 committedIdentity = 0u;
    FlowUint64 startedIdentity = 0u;
    FlowUint64 lastStreamingVersion = 0u;
    FlowUint64 windowBegin = 0u;
    FlowUint64 windowEnd = 0u;
    FlowUint64 nextWindowStart = 0u;
    bool newStream = false;
    bool streamFinished = false;
};

struct EmitterPoint
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipelines[ePipelineCount] = {};
    StreamingClearKernels clear;
    FlowSampler* sampler = nullptr;
    FlowUploadBuffer batchConstants;
    FlowUploadBuffer substepConstants;
    FlowUploadBuffer interpolationConstants;
    FlowUploadBuffer layerBuffer;
    FlowArrayBuffer arrayBuffer;
    // Indexed by EmitterPointBufferRole and reused by later chunks and records, so a pass must not
    // expect contents from an earlier chunk.
    EmitterPointDeviceBuffer buffers[eBufferCount];
    FlowRadixSortInterface sortInterface{};
    FlowRadixSort* sort = nullptr;
    EmitterPointStreaming streaming;
    EmitterPointPlan plan;
    // Rebuilt for each chunk; entry k belongs to point batch k and also serves batch k of the
    // reduce lists.
    FlowArray<FlowBufferTransient*> batchRecords;
    FlowArray<FlowBufferTransient*> markRecords;
};

// What one call of the single-emitter routine needs besides the record.
struct EmitterPointCall
{
    const FlowEmitterPointPinsIn* in;
    const FlowSparseLevelParams* valueLevel;
    // Dereferenced for every accepted record, even when there is no coarse density texture, so it
    // must point to a level.
    const FlowSparseLevelParams* coarseLevel;
    bool isVelocity;
    bool anyStreamingClear;
};

// Overwrites op->plan and op->batchRecords, so neither survives from one record to the next.
void EmitterPoint_executeSingleEmitter(EmitterPoint* op, const EmitterPointCall& call,
                                       const FlowEmitterPointParams& record);

// The device buffer of a role, grown to at least `bytes` and registered for this frame.
FlowBufferTransient* deviceBuffer(EmitterPoint* op, FlowContext* context, EmitterPointBufferRole role,
                                  FlowUint64 bytes);

void EmitterPoint_interpolate(EmitterPoint* op, const FlowEmitterPointPinsIn* in,
                              const FlowEmitterPointFeedback& feedback, bool anyEmitted);
} // namespace FlowEmitters

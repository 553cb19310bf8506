// Pins of the point emit and allocate operators, the feedback record the allocator hands its
// emit operator, and their getters. The grid fills its own pins views and converts them into
// these records by field name; the feedback travels as an opaque pointer value.
#pragma once

#include "solver/emitters/FlowEmitterPointParams.h"
#include "solver/ops/FlowOp.h"

// Written by the allocate operator once per simulated frame; its arrays stay valid until the
// operator's next execute. The emit operator reads it, and reports streaming progress back
// through reportUpdate(userdata, a, b).
struct FlowEmitterPointFeedback
{
    FlowUint64 updateCount;
    FlowUint64 allocationVersion;
    FlowBool32 anyStreaming;
    FlowBool32 anyNonStreaming;
    FlowBool32 anyStreamingClear;
    FlowBool32 anyInterpolation;
    const FlowUint64* instanceLuids;
    FlowUint64 instanceLuidCount;
    const FlowUint* instanceBatches;
    FlowUint64 instanceBatchCount;
    const FlowUint64* instanceVersions;
    FlowUint64 instanceVersionCount;
    const FlowEmitterPointParams* const* instanceParams;
    FlowUint64 instanceParamCount;
    const FlowUint* instanceStreaming;
    FlowUint64 instanceStreamingCount;
    const FlowUint* layerInterpolation; // one entry per layer of the sparse layout
    FlowUint64 layerInterpolationCount;
    void* userdata;
    void (*reportUpdate)(void* userdata, FlowUint64 a, FlowUint64 b);
};

struct FlowEmitterPointPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowEmitterPointParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterPointParams* const* densityParams;
    FlowUint64 densityParamCount;
    const FlowPointsParams* const* pointsParams; // not read by the emit operator
    FlowUint64 pointsParamCount;
    FlowSparseTexture value;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture coarseDensity; // its texture may be null
    FlowBool32 isPostPressure;
    const FlowEmitterPointFeedback* feedback;
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingPointsVersion;
    FlowUint64 streamingNanoVdbVersion;
};

struct FlowEmitterPointPinsOut
{
    FlowSparseTexture value;
    FlowSparseTexture voxelWeight;
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingPointsVersion;
};

struct FlowEmitterPointAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseSimParams sparseSimParams;
    float deltaTime;
    const FlowEmitterPointParams* const* params;
    FlowUint64 paramCount;
    const FlowPointsParams* const* pointsParams;
    FlowUint64 pointsParamCount;
    FlowUint3 baseBlockDimBits;
};

struct FlowEmitterPointAllocatePinsOut
{
    const FlowInt4* locations; // owned by the operator, valid until its next execute
    FlowUint64 locationCount;
    const FlowEmitterPointFeedback* feedback;
};

FLOW_REFLECT_DECLARE(FlowEmitterPointPinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterPointPinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterPointAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterPointAllocatePinsOut);

FlowOpInterface* FlowOp_EmitterPoint_getOpInterface();
FlowOpInterface* FlowOp_EmitterPointAllocate_getOpInterface();

// Reports streaming progress to the allocate operator behind userdata (null is ignored).
void EmitterPointAllocate_reportUpdate(void* userdata, FlowUint64 a, FlowUint64 b);

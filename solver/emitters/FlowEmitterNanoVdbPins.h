// Pins of the NanoVDB emit and allocate operators and the feedback record that the allocation
// hands to the emitter in the same frame. The grid fills its own views and converts them into
// these records by field name; the feedback travels as one opaque pointer.
#pragma once

#include "solver/emitters/FlowEmitterNanoVdbParams.h"
#include "solver/ops/FlowOp.h"

typedef void (*FlowEmitterNanoVdbReportUpdate_t)(void* userdata, FlowUint64 completedVersion,
                                                  FlowUint64 pendingVersion);

// Filled by the allocation; one entry per instance in each array, valid until its next execute.
struct FlowEmitterNanoVdbFeedback
{
    FlowUint64 updateCount;
    FlowUint64 allocationVersion; // changes whenever an instance's locations change or one goes
    FlowBool32 anyStreaming;
    FlowBool32 anyNonStreaming;
    FlowBool32 anyStreamingClear;
    FlowUint64 pendingAssetCount;
    const FlowUint64* instanceLuids;
    const FlowUint* instanceFlags;
    const FlowUint64* instanceVersions;
    const FlowEmitterNanoVdbParams* const* instanceParams;
    const FlowUint* instanceStreaming;
    FlowUint64 instanceCount;
    void* userdata;
    FlowEmitterNanoVdbReportUpdate_t reportUpdate;
};

struct FlowEmitterNanoVdbPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    float deltaTime;
    const FlowEmitterNanoVdbParams* const* velocityParams;
    FlowUint64 velocityParamCount;
    const FlowEmitterNanoVdbParams* const* densityParams;
    FlowUint64 densityParamCount;
    FlowSparseTexture value;
    FlowSparseTexture voxelWeight;
    FlowSparseTexture coarseDensity;
    FlowBool32 isPostPressure;
    const FlowEmitterNanoVdbFeedback* feedback;
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingPointsVersion;
    FlowUint64 streamingNanoVdbVersion;
};

struct FlowEmitterNanoVdbPinsOut
{
    FlowSparseTexture value;
    FlowSparseTexture voxelWeight;
    FlowUint64 streamingVersion;
    FlowUint64 streamingFinishedVersion;
    FlowUint64 streamingNanoVdbVersion;
};

struct FlowEmitterNanoVdbAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseSimParams sparseSimParams;
    float deltaTime;
    const FlowEmitterNanoVdbParams* const* params;
    FlowUint64 paramCount;
    const FlowVolumeParams* const* volumeParams;
    FlowUint64 volumeParamCount;
    const FlowNanoVdbAssetParams* const* nanoVdbAssetParams;
    FlowUint64 nanoVdbAssetParamCount;
};

struct FlowEmitterNanoVdbAllocatePinsOut
{
    const FlowInt4* locations;
    FlowUint64 locationCount;
    const FlowEmitterNanoVdbFeedback* feedback;
};

FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbPinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbPinsOut);
FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowEmitterNanoVdbAllocatePinsOut);

FlowOpInterface* FlowOp_EmitterNanoVdb_getOpInterface();
FlowOpInterface* FlowOp_EmitterNanoVdbAllocate_getOpInterface();

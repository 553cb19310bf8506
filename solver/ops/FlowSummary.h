// The summary and block-allocation operators: at the end of a frame the summary reduces every
// active block to a mask (smoke in either x half, neighbours to request) and copies it to
// CPU-readable memory; the allocation operator of a later frame turns the newest completed copy
// into block requests. The allocation operator hands out a feedback record through which the
// summary registers itself. Also the ring of readback buffers that carries the copies.
#pragma once

#include "solver/ops/FlowOp.h"
#include "solver/ops/FlowSummaryParams.h"
#include "solver/runtime/FlowArray.h"

// Links the two operators: data points at the allocation operator's slot for the summary.
struct FlowSummaryFeedback
{
    void* data;
};

struct FlowSummaryPinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSummaryFeedback feedback;
    FlowSparseTexture velocity;
    FlowSparseTexture densityCoarse; // density at the velocity's block level
    const FlowSummaryAllocateParams* const* params; // one per layer
    FlowUint64 paramCount;
};

struct FlowSummaryPinsOut
{
    FlowUint unused;
};

struct FlowSummaryAllocatePinsIn
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowSparseSimParams sparseSimParams;
    const FlowSummaryAllocateParams* const* params;
    FlowUint64 paramCount;
};

struct FlowSummaryAllocatePinsOut
{
    FlowSummaryFeedback feedback;
    const FlowInt4* locations; // valid until the operator's next execute
    FlowUint64 locationCount;
};

FLOW_REFLECT_DECLARE(FlowSummaryPinsIn);
FLOW_REFLECT_DECLARE(FlowSummaryPinsOut);
FLOW_REFLECT_DECLARE(FlowSummaryAllocatePinsIn);
FLOW_REFLECT_DECLARE(FlowSummaryAllocatePinsOut);

FlowOpInterface* FlowOp_Summary_getOpInterface();
// Makes the summaries read back so far count as made before a clear: after a state restore they
// describe another state, so the next allocation takes none of them, as in a new grid.
void FlowSummary_forgetReadbacks(FlowOp* summaryOp);
FlowOpInterface* FlowOp_SummaryAllocate_getOpInterface();

// ---- readback ring ----

struct FlowReadbackBufferEntry
{
    FlowBuffer* buffer;
    FlowUint64 bufferSizeInBytes;
    FlowUint isActive;
    FlowUint64 completedFrame;       // getCurrentFrame at the copy
    FlowUint64 completedGlobalFrame; // getCurrentGlobalFrame at the copy
    FlowUint64 version;
    FlowUint64 validNumBytes;
};

struct FlowReadbackBuffer
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowUint64 version = 0u;  // copies made so far
    FlowUint holdCount = 0u;  // non-zero: replaced buffers wait on deferredBuffers for the owner
    FlowArray<FlowReadbackBufferEntry, 8u> entries;
    FlowArray<FlowUint64, 8u> activeQueue; // entry indices, oldest first
    FlowArray<FlowBuffer*, 8u> deferredBuffers;
};

struct FlowReadbackBufferCopyRange
{
    FlowUint64 srcOffset;
    FlowUint64 numBytes;
};

// Copies ranges of src into a free entry of the ring; outVersion (may be null) gets the copy's version.
void FlowReadbackBuffer_copyN(FlowContext* context, FlowReadbackBuffer* readback, FlowUint64 numBytes,
                              FlowBufferTransient* src, const FlowReadbackBufferCopyRange* ranges,
                              FlowUint64 rangeCount, FlowUint64* outVersion);

// Retires all but the newest completed copy: with c leading entries completed by frame
// lastCompleted, the oldest max(c, 1) - 1 leave the queue. Returns the head entry or null.
FlowReadbackBufferEntry* FlowReadbackBuffer_retire(FlowReadbackBuffer* readback, FlowUint64 lastCompleted);

// Destroys every entry buffer and every deferred buffer (the owner's part of teardown).
void FlowReadbackBuffer_destroyBuffers(FlowContext* context, FlowReadbackBuffer* readback);

// ---- records of the summary kernel ----

struct SummaryCS_GlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint locationOffset;
    FlowUint layerCount;
    FlowUint anyNeighborAllocation;
    FlowUint anyEnabled;
    FlowUint pad1;
    FlowUint pad2;
    FlowUint pad3;
    FlowSparseLevelParams table; // velocity's block level
};
static_assert(sizeof(SummaryCS_GlobalParams) == 192);
static_assert(offsetof(SummaryCS_GlobalParams, anyEnabled) == 16 && offsetof(SummaryCS_GlobalParams, table) == 32);

struct SummaryCS_LayerParams
{
    float smokeThreshold;
    float speedThresholdMinSmoke;
    float speedThreshold;
    FlowUint enableNeighborAllocation;
    FlowUint forceClear;
    int layerAndLevel;
    FlowUint enabled;
    FlowUint pad3;
    FlowFloat3 blockSizeWorld;
    float pad4;
};
static_assert(sizeof(SummaryCS_LayerParams) == 48);
static_assert(offsetof(SummaryCS_LayerParams, forceClear) == 16 && offsetof(SummaryCS_LayerParams, enabled) == 24);
static_assert(offsetof(SummaryCS_LayerParams, blockSizeWorld) == 32);

// Block mask bits of the summary result.
enum FlowSummaryMask : FlowUint
{
    eFlowSummaryMask_lowSmoke = 0x1,
    eFlowSummaryMask_highSmoke = 0x2,
    eFlowSummaryMask_xMinus = 0x4,
    eFlowSummaryMask_xPlus = 0x8,
    eFlowSummaryMask_yMinus = 0x10,
    eFlowSummaryMask_yPlus = 0x20,
    eFlowSummaryMask_zMinus = 0x40,
    eFlowSummaryMask_zPlus = 0x80
};

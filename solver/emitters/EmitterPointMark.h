// The streaming-clear passes that the point and NanoVDB emitters share: zero the coverage
// weight when a stream starts, clear the channel where no streamed splat landed when it ends,
// and rebuild the coarse density from the cleared channel. Each pass runs over the value
// level's blocks in batches of at most 32768, one batch record each (internal to solver/emitters).
#pragma once

#include "solver/emitters/EmitterCommon.h"

#include <cstddef>

namespace FlowEmitters
{
// Batch record of EmitterPointMarkCS, EmitterPointClearMarkedCS and EmitterPointClearDownsampleCS.
struct EmitterPointMarkCS_Params
{
    FlowSparseLevelParams table;       // the value level
    FlowSparseLevelParams tableCoarse; // the coarse level (the value level without a coarse texture)
    FlowFloat3 velocityToDensityBlockScale;
    FlowUint blockIdxOffset;
};
static_assert(sizeof(EmitterPointMarkCS_Params) == 336);
static_assert(offsetof(EmitterPointMarkCS_Params, tableCoarse) == 160);
static_assert(offsetof(EmitterPointMarkCS_Params, velocityToDensityBlockScale) == 320);
static_assert(offsetof(EmitterPointMarkCS_Params, blockIdxOffset) == 332);

// The three kernels; created and destroyed together.
struct StreamingClearKernels
{
    FlowComputePipeline* mark = nullptr;
    FlowComputePipeline* clearMarked = nullptr;
    FlowComputePipeline* clearDownsample = nullptr;
};
void StreamingClearKernels_create(StreamingClearKernels* kernels, const FlowContextInterface* ci,
                                  FlowContext* context);
void StreamingClearKernels_destroy(StreamingClearKernels* kernels, const FlowContextInterface* ci,
                                   FlowContext* context);

// Value level block dimension over coarse level block dimension, per axis.
FlowFloat3 blockScale(const FlowSparseLevelParams& value, const FlowSparseLevelParams& coarse);

// One record per batch of the value level's blocks (table, tableCoarse, the block scale and the
// batch's first block), mapped through a constant upload buffer; out is emptied first.
void uploadMarkRecords(FlowContext* context, FlowUploadBuffer* constants, const FlowSparseLevelParams& value,
                       const FlowSparseLevelParams& coarse, FlowArray<FlowBufferTransient*>* out);

// Weight 0 for every voxel of the value level's blocks.
void dispatchMark(const FlowContextInterface* ci, FlowContext* context, const StreamingClearKernels& kernels,
                  const FlowArray<FlowBufferTransient*>& records, const FlowSparseLevelParams& value,
                  FlowBufferTransient* blockTable, FlowTextureTransient* voxelWeight);
// (0, 0, 0, 0) wherever the weight stayed below 15/16.
void dispatchClearMarked(const FlowContextInterface* ci, FlowContext* context, const StreamingClearKernels& kernels,
                         const FlowArray<FlowBufferTransient*>& records, const FlowSparseLevelParams& value,
                         FlowBufferTransient* blockTable, FlowTextureTransient* voxelWeight,
                         FlowTextureTransient* valueTexture);
// The coarse texture from the value texture: batches over the value level's blocks, threads in
// the coarse level's layout.
void dispatchClearDownsample(const FlowContextInterface* ci, FlowContext* context,
                             const StreamingClearKernels& kernels, const FlowArray<FlowBufferTransient*>& records,
                             const FlowSparseLevelParams& value, const FlowSparseLevelParams& coarse,
                             FlowBufferTransient* blockTable,
                             FlowTextureTransient* valueTexture, FlowSampler* sampler,
                             FlowTextureTransient* coarseTexture);
} // namespace FlowEmitters

// Pieces every per-block operator shares: pipelines made from embedded kernels, compute passes
// from binding lists, level-sized textures, and the cutting of a level's blocks into dispatch
// batches, each with its own constant record.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/sparse/FlowSparse.h"

// One batch of a per-block pass: its constant record, first block and block count.
struct FlowDispatchBatch
{
    FlowBufferTransient* globalsTransient;
    FlowUint blockIdxOffset;
    FlowUint blockCount;
};

typedef FlowArray<FlowDispatchBatch, 8u> FlowDispatchBatches;

// A dispatch covers at most this many blocks (one workgroup row per block).
inline constexpr FlowUint kFlowOpBatchBlocks = 32768u;

struct FlowOpBinding
{
    FlowUint type; // FlowDescriptorType
    FlowUint binding;
    FlowDescriptorResource resource;
};

inline FlowOpBinding flowOpBindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer)
{
    return {type, binding, {buffer, nullptr, nullptr}};
}

inline FlowOpBinding flowOpBindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture)
{
    return {type, binding, {nullptr, texture, nullptr}};
}

inline FlowOpBinding flowOpBindSampler(FlowUint binding, FlowSampler* sampler)
{
    return {eFlowDescriptorType_sampler, binding, {nullptr, nullptr, sampler}};
}

// The kernel <shaderName>.wgsl as a pipeline; bindingTypes[i] is the descriptor type of binding i.
FlowComputePipeline* flowOpCreatePipeline(FlowContext* context, const FlowContextInterface* ci,
                                          const char* shaderName, const FlowUint* bindingTypes,
                                          FlowUint bindingCount);

void flowOpDestroyPipeline(FlowContext* context, const FlowContextInterface* ci, FlowComputePipeline** pipeline);

// Records one compute pass labelled with the kernel's name.
void flowOpAddPass(FlowContext* context, const FlowContextInterface* ci, FlowComputePipeline* pipeline,
                   const char* label, FlowUint3 gridDim, const FlowOpBinding* bindings, FlowUint bindingCount);

// The level record a grid texture lives on, or null.
const FlowSparseLevelParams* flowOpLevelOf(const FlowSparseTexture& texture);

FlowUint3 flowOpBlockDim(const FlowSparseLevelParams& level);

// Workgroups of 128 threads: enough along x for one block, one row per block of the batch.
FlowUint3 flowOpBlockGrid(const FlowSparseLevelParams& level, FlowUint blockCount);
// Kernels whose thread walks a run of cells along x: the run is at most `cellsPerThread` (1 when
// 0) and the block's width, as the kernels derive it; the grid covers a block in runs.
FlowUint flowOpCellRun(const FlowSparseLevelParams& level, FlowUint cellsPerThread);
FlowUint3 flowOpRunGrid(const FlowSparseLevelParams& level, FlowUint blockCount, FlowUint cellsPerThread);

// A frame transient covering the level's pool: {3D, sampled and storage, format, dim, 1 mip}.
FlowTextureTransient* flowOpLevelTexture(FlowContext* context, const FlowContextInterface* ci, FlowUint format,
                                         const FlowSparseLevelParams& level);

// The texture record with another texture in it.
inline FlowSparseTexture flowOpWithTexture(const FlowSparseTexture& record, FlowTextureTransient* texture)
{
    FlowSparseTexture out = record;
    out.textureTransient = texture;
    return out;
}

// Cuts blocks [0, blockCount) into batches; each batch's record is `globals` with its first block
// index written into the record's first word, mapped from and unmapped in place into `upload`.
void flowOpMakeBatches(FlowContext* context, FlowUploadBuffer* upload, FlowUint blockCount, const void* globals,
                       FlowUint64 globalsSize, FlowDispatchBatches* out);

// Maps `count` records of `stride` bytes (at least one), zero-filled; null without memory.
void* flowOpMapRecords(FlowContext* context, FlowUploadBuffer* upload, FlowUint64 count, FlowUint64 stride);

// Tears an operator's upload buffer down (every version and the device buffer).
void flowOpDestroyUpload(FlowContext* context, FlowUploadBuffer* upload);

// A device buffer that grows in powers of two from 65536 bytes and is registered once per frame.
struct FlowOpBufferRecord
{
    const FlowContextInterface* contextInterface = nullptr;
    FlowUint usageFlags = 0u;
    FlowUint structureStride = 0u;
    FlowBuffer* buffer = nullptr;
    FlowUint64 sizeInBytes = 0u;
    FlowBufferTransient* transient = nullptr;
    FlowUint64 transientFrame = ~FlowUint64(0u);
};

// Holds at least numBytes and returns this frame's transient (null without memory).
FlowBufferTransient* flowOpEnsureBuffer(FlowContext* context, FlowOpBufferRecord* record, FlowUint64 numBytes);
void flowOpDestroyBuffer(FlowContext* context, FlowOpBufferRecord* record);

// What the drawing operators share: pipelines made from embedded kernels, one compute pass from
// a binding list, per-block dispatch batches and the two samplers.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowContext.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "solver/sparse/FlowSparse.h"

#include <initializer_list>

namespace FlowRender
{
// Descriptor type, binding number and the resource bound there.
struct Binding
{
    FlowUint type;
    FlowUint binding;
    FlowDescriptorResource resource;
};

Binding bindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer);
Binding bindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture);
Binding bindSampler(FlowUint binding, FlowSampler* sampler);

// A pipeline from the kernel file "<name>.wgsl" (text length plus the terminating zero).
FlowComputePipeline* createPipeline(const FlowContextInterface* ci, FlowContext* context, const char* name);

void addPass(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline, FlowUint3 gridDim,
             std::initializer_list<Binding> bindings, const char* label);

// The volume sampler (clamp, linear) and the colour-map sampler (clamp, linear).
FlowSampler* createVolumeSampler(const FlowContextInterface* ci, FlowContext* context);
FlowSampler* createColormapSampler(const FlowContextInterface* ci, FlowContext* context);

// One dispatch batch of a per-block pass: its constants, first block and block count.
struct DispatchBatch
{
    FlowBufferTransient* constants;
    FlowUint blockIdxOffset;
    FlowUint blockCount;
};
using DispatchBatches = FlowArray<DispatchBatch, 8u>;

inline constexpr FlowUint kBatchBlocks = 32768u;

// The per-batch record of the per-block drawing passes: first block, the ratio of the fine to
// the coarse level's block dimensions per axis (so that the kernels do not assume 2), then two
// level records.
struct BatchParams
{
    FlowUint blockIdxOffset;
    float levelRatio[3];
    FlowSparseLevelParams table;
    FlowSparseLevelParams otherTable;
};
static_assert(sizeof(BatchParams) == 336);

// Cuts `blockCount` blocks into batches, each with its own uploaded BatchParams.
void makeBatches(FlowContext* context, FlowUploadBuffer* constants, FlowUint blockCount,
                 const FlowSparseLevelParams& table, const FlowSparseLevelParams& otherTable, FlowFloat3 levelRatio,
                 DispatchBatches& out);

// The operator's own copy of the caller's context interface, matched by name.
void copyContextInterface(FlowContextInterface* dst, const FlowContextInterface* src);

// A 2D texture transient (sampled and storage) of one mip level.
FlowTextureTransient* texture2D(const FlowContextInterface* ci, FlowContext* context, FlowUint format,
                                FlowUint width, FlowUint height);

// A texture transient with the shape of a level of a sparse texture and the given format.
FlowTextureTransient* levelTexture(const FlowContextInterface* ci, FlowContext* context,
                                   const FlowSparseLevelParams& level, FlowUint format);

// Block dimension of a level per axis.
FlowUint3 blockDim(const FlowSparseLevelParams& level);

// Ratio of the density level's block dimension to the coarse level's, per axis (at least 1):
// the shadow and debug volume map between the two levels by it.
FlowFloat3 levelRatio(const FlowSparseLevelParams& fine, const FlowSparseLevelParams& coarse);

void releaseUploadBuffer(FlowContext* context, FlowUploadBuffer* buffer);
} // namespace FlowRender

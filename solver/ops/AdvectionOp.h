// The GPU objects every advection operator holds: its kernels, one linear clamp-to-edge sampler,
// the per-batch globals upload and the per-layer record upload.
#pragma once

#include "solver/ops/FlowOpKernels.h"

inline constexpr FlowUint kAdvectionMaxPipelines = 4u;

struct AdvectionKernel
{
    const char* shaderName;
    const FlowUint* bindingTypes;
    FlowUint bindingCount;
    // Cells one thread walks along x, at most (1 when 0); the kernel takes the same run length.
    FlowUint cellsPerThread = 0u;
};

struct AdvectionOp
{
    FlowContextInterface contextInterface;
    const AdvectionKernel* kernels;
    FlowUint kernelCount;
    FlowComputePipeline* pipelines[kAdvectionMaxPipelines];
    FlowSampler* sampler;
    FlowUploadBuffer globalsUpload;
    FlowUploadBuffer layerUpload;
    FlowDispatchBatches batches;
};

// Copies the interface, creates the kernels, the sampler and both upload buffers.
void advectionOpCreate(AdvectionOp* op, const FlowContextInterface* contextInterface, FlowContext* context,
                       const AdvectionKernel* kernels, FlowUint kernelCount, FlowUint layerStride);

// Releases every GPU object of the operator (it stays allocated).
void advectionOpRelease(AdvectionOp* op, FlowContext* context);

// One pass of kernel `id` per batch; bindings[0] receives each batch's globals.
void advectionOpAddPasses(FlowContext* context, AdvectionOp* op, FlowUint id, const FlowSparseLevelParams& level,
                          FlowOpBinding* bindings, FlowUint bindingCount);

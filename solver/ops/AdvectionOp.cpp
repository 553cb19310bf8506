// Creating, releasing and dispatching the GPU objects an advection operator holds.
#include "solver/ops/AdvectionOp.h"

// Gives the advection operators a common life cycle: create builds pipelines, sampler and upload
// buffers, addPasses dispatches one kernel over the current batches, and release gives the objects
// back. All three work through the interface copied into the operator at creation. The kernel
// table is kept by pointer, so it must outlive the operator. Batches must be built by the caller
// before passes are added.
void advectionOpCreate(AdvectionOp* op, const FlowContextInterface* contextInterface, FlowContext* context,
                       const AdvectionKernel* kernels, FlowUint kernelCount, FlowUint layerStride)
{
    FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, contextInterface,
                          contextInterface->interfaceReflectDataType);
    const FlowContextInterface* ci = &op->contextInterface;
    op->kernels = kernels;
    op->kernelCount = kernelCount < kAdvectionMaxPipelines ? kernelCount : kAdvectionMaxPipelines;
    for (FlowUint i = 0u; i < op->kernelCount; i++)
    {
        op->pipelines[i] = flowOpCreatePipeline(context, ci, kernels[i].shaderName, kernels[i].bindingTypes,
                                                kernels[i].bindingCount);
    }
    const FlowSamplerDesc samplerDesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                         eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
    op->sampler = ci->createSampler(context, &samplerDesc);
    FlowUploadBuffer_init(&op->globalsUpload, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // The layer records are read as a structured buffer and need their record size as stride; the
    // globals are bound as a constant buffer and pass 0.
    FlowUploadBuffer_init(&op->layerUpload, ci, eFlowBufferUsage_constantBuffer | eFlowBufferUsage_structuredBuffer,
                          0u, layerStride);
}

void advectionOpRelease(AdvectionOp* op, FlowContext* context)
{
    const FlowContextInterface* ci = &op->contextInterface;
    flowOpDestroyUpload(context, &op->globalsUpload);
    flowOpDestroyUpload(context, &op->layerUpload);
    if (op->sampler != nullptr)
    {
        ci->destroySampler(context, op->sampler);
    }
    // Cleared so that a repeated release skips the sampler.
    op->sampler = nullptr;
    for (FlowUint i = 0u; i < op->kernelCount; i++)
    {
        flowOpDestroyPipeline(context, ci, &op->pipelines[i]);
    }
}

// An empty batch list adds no pass. The id must be below the operator's kernelCount, as it indexes
// pipelines and kernels unchecked.
void advectionOpAddPasses(FlowContext* context, AdvectionOp* op, FlowUint id, const FlowSparseLevelParams& level,
                          FlowOpBinding* bindings, FlowUint bindingCount)
{
    for (const FlowDispatchBatch& b : op->batches)
    {
        // Overwrites the empty first entry callers leave in their array, so slot 0 must be
        // reserved for the globals in each kernel's binding list.
        bindings[0] = flowOpBindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.globalsTransient);
        flowOpAddPass(context, &op->contextInterface, op->pipelines[id], op->kernels[id].shaderName,
                      flowOpRunGrid(level, b.blockCount, op->kernels[id].cellsPerThread), bindings, bindingCount);
    }
}

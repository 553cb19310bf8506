// The shared operator pieces: pipelines from the embedded kernels, passes from binding lists,
// block and dispatch grid sizes, level textures, batch and record uploads, pooled buffers.
#include "solver/ops/FlowOpKernels.h"
#include "solver/shaders/FlowShaders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

// Provides the common steps of a GPU operator: building a pipeline from embedded shader text,
// sizing dispatches, uploading constants and records, and adding passes. Binding i of a pipeline
// takes the i-th listed type, so the binding numbers later given to flowOpAddPass must follow that
// order. Upload helpers map, fill and unmap before a pass uses the transient. Pooled buffers
// outlive a frame, while their transient handles are renewed when the frame changes.
FlowComputePipeline* flowOpCreatePipeline(FlowContext* context, const FlowContextInterface* ci,
                                          const char* shaderName, const FlowUint* bindingTypes,
                                          FlowUint bindingCount)
{
    const std::string_view text = FlowShaders::shaderSource(std::string(shaderName) + ".wgsl");
    FlowBindingDesc descs[16] = {};
    // The descriptor array holds 16 entries; bindings past that are dropped without an error.
    const FlowUint count = std::min(bindingCount, 16u);
    for (FlowUint i = 0u; i < count; i++)
    {
        descs[i].type = bindingTypes[i];
        descs[i].binding = i;
        descs[i].descriptorCount = 1u;
    }
    FlowComputePipelineDesc desc{};
    desc.numBindingDescs = count;
    desc.bindingDescs = descs;
    desc.bytecode = text.data();
    // A view's size leaves out the terminator, so one is added to include it. Text that was not
    // found or is empty gives size 0.
    desc.bytecodeSizeInBytes = text.empty() ? 0u : text.size() + 1u; // the embedded text ends in a zero
    return ci->createComputePipeline(context, &desc);
}

// Takes the address of the handle so it can be nulled, which makes a second call do nothing.
void flowOpDestroyPipeline(FlowContext* context, const FlowContextInterface* ci, FlowComputePipeline** pipeline)
{
    if (*pipeline != nullptr)
    {
        ci->destroyComputePipeline(context, *pipeline);
    }
    *pipeline = nullptr;
}

// writes and resources are parallel arrays: entry i of one belongs to entry i of the other. As in
// pipeline creation, at most 16 bindings are used.
void flowOpAddPass(FlowContext* context, const FlowContextInterface* ci, FlowComputePipeline* pipeline,
                   const char* label, FlowUint3 gridDim, const FlowOpBinding* bindings, FlowUint bindingCount)
{
    FlowDescriptorWrite writes[16] = {};
    FlowDescriptorResource resources[16] = {};
    const FlowUint count = std::min(bindingCount, 16u);
    for (FlowUint i = 0u; i < count; i++)
    {
        writes[i].type = bindings[i].type;
        writes[i].binding = bindings[i].binding;
        resources[i] = bindings[i].resource;
    }
    FlowPassComputeParams params{};
    params.pipeline = pipeline;
    params.gridDim = gridDim;
    params.descriptorWriteCount = count;
    params.descriptorWrites = writes;
    params.resources = resources;
    params.debugLabel = label;
    ci->addPassCompute(context, &params);
}

// Returns null when there is no level array or the index is out of range, so callers must check.
// The result points into the texture's level array and is valid only as long as that array.
const FlowSparseLevelParams* flowOpLevelOf(const FlowSparseTexture& texture)
{
    const FlowSparseParams& sp = texture.sparseParams;
    if (sp.levels == nullptr || texture.levelIdx >= sp.levelCount)
    {
        return nullptr;
    }
    return &sp.levels[texture.levelIdx];
}

FlowUint3 flowOpBlockDim(const FlowSparseLevelParams& level)
{
    return {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
}

// Divides the threads by 128, rounding up: 4096 threads give 32 groups in x, and 100 still give 1.
// Blocks are spread along y.
FlowUint3 flowOpBlockGrid(const FlowSparseLevelParams& level, FlowUint blockCount)
{
    return {(level.threadsPerBlock + 127u) >> 7u, blockCount, 1u};
}

// Clamps the run between 1 and the block's width in cells. The lower bound keeps flowOpRunGrid
// from dividing by zero.
FlowUint flowOpCellRun(const FlowSparseLevelParams& level, FlowUint cellsPerThread)
{
    return std::max(1u, std::min(cellsPerThread, level.blockDimLessOne.x + 1u));
}

// With 4096 threads per block, a width of 32 and 8 cells per thread, 512 threads remain and need 4
// groups. The first division drops any remainder, so the run should divide threadsPerBlock evenly.
FlowUint3 flowOpRunGrid(const FlowSparseLevelParams& level, FlowUint blockCount, FlowUint cellsPerThread)
{
    return {(level.threadsPerBlock / flowOpCellRun(level, cellsPerThread) + 127u) >> 7u, blockCount, 1u};
}

FlowTextureTransient* flowOpLevelTexture(FlowContext* context, const FlowContextInterface* ci, FlowUint format,
                                         const FlowSparseLevelParams& level)
{
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    // Both usages are needed because one pass writes the texture as storage and later ones can
    // sample it.
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = format;
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;
    return ci->getTextureTransient(context, &desc);
}

// Every globals record must start with a 32-bit block offset and be at least that large. Old
// batches are cleared first, and zero blocks leave the list empty.
void flowOpMakeBatches(FlowContext* context, FlowUploadBuffer* upload, FlowUint blockCount, const void* globals,
                       FlowUint64 globalsSize, FlowDispatchBatches* out)
{
    out->clear();
    for (FlowUint offset = 0u; offset < blockCount; offset += kFlowOpBatchBlocks)
    {
        FlowBufferTransient* transient = nullptr;
        auto* mapped = static_cast<unsigned char*>(FlowUploadBuffer_map(context, upload, globalsSize));
        if (mapped != nullptr)
        {
            std::memcpy(mapped, globals, globalsSize);
            // Must follow the full copy, which would otherwise overwrite the offset with the value
            // in globals.
            std::memcpy(mapped, &offset, sizeof(offset)); // blockIdxOffset leads every record
            transient = FlowUploadBuffer_unmap(context, upload);
        }
        // A batch is added even if mapping failed, with a null transient, so the list still covers
        // all blocks.
        out->pushBack({transient, offset, std::min(kFlowOpBatchBlocks, blockCount - offset)});
    }
}

// Returns zeroed memory, or null on failure; the caller fills it and unmaps the same upload
// buffer. A count of 0 still reserves one record.
void* flowOpMapRecords(FlowContext* context, FlowUploadBuffer* upload, FlowUint64 count, FlowUint64 stride)
{
    const FlowUint64 numBytes = std::max<FlowUint64>(count, 1u) * stride;
    void* mapped = FlowUploadBuffer_map(context, upload, numBytes);
    if (mapped != nullptr)
    {
        std::memset(mapped, 0, numBytes);
    }
    return mapped;
}

void flowOpDestroyUpload(FlowContext* context, FlowUploadBuffer* upload)
{
    FlowUploadBuffer_destroyBuffers(context, upload);
    upload->buffers.clear();
    upload->bufferSizes.clear();
}

// Grows but never shrinks. Growing destroys the old buffer without copying, so its contents are
// lost.
FlowBufferTransient* flowOpEnsureBuffer(FlowContext* context, FlowOpBufferRecord* r, FlowUint64 numBytes)
{
    const FlowContextInterface* ci = r->contextInterface;
    if (r->buffer == nullptr || r->sizeInBytes < numBytes)
    {
        flowOpDestroyBuffer(context, r);
        FlowBufferDesc desc{};
        desc.usageFlags = r->usageFlags;
        desc.structureStride = r->structureStride;
        desc.sizeInBytes = FlowUploadBuffer_sizeFor(numBytes);
        r->buffer = ci->createBuffer(context, eFlowMemoryType_device, &desc);
        // Keeps the allocated size rather than the requested one, so a later request that fits
        // reuses the buffer. A failed creation records 0.
        r->sizeInBytes = r->buffer != nullptr ? desc.sizeInBytes : 0u;
    }
    const FlowUint64 frame = ci->getCurrentFrame(context);
    // A transient serves only the frame it was registered in. A newly created buffer also gets
    // here, since flowOpDestroyBuffer nulled the old handle.
    if (r->buffer != nullptr && (r->transient == nullptr || r->transientFrame != frame))
    {
        r->transient = ci->registerBufferAsTransient(context, r->buffer);
        r->transientFrame = frame;
    }
    return r->buffer != nullptr ? r->transient : nullptr;
}

void flowOpDestroyBuffer(FlowContext* context, FlowOpBufferRecord* r)
{
    if (r->buffer != nullptr)
    {
        r->contextInterface->destroyBuffer(context, r->buffer);
    }
    r->buffer = nullptr;
    r->sizeInBytes = 0u;
    r->transient = nullptr;
    // The largest 64-bit value marks that no frame is registered. The interface, usage flags and
    // stride are kept, so flowOpEnsureBuffer can build the buffer again.
    r->transientFrame = ~FlowUint64(0u);
}

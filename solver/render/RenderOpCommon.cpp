// Pipelines, passes, batches and samplers shared by the drawing operators.
#include "solver/render/RenderOpCommon.h"
#include "solver/shaders/FlowShaders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace FlowRender
{
// The resource holds a buffer, a texture and a sampler pointer in that order. Each of the three
// helpers sets its own one and leaves the others null.
Binding bindBuffer(FlowUint type, FlowUint binding, FlowBufferTransient* buffer)
{
    return {type, binding, {buffer, nullptr, nullptr}};
}

Binding bindTexture(FlowUint type, FlowUint binding, FlowTextureTransient* texture)
{
    return {type, binding, {nullptr, texture, nullptr}};
}

Binding bindSampler(FlowUint binding, FlowSampler* sampler)
{
    return {eFlowDescriptorType_sampler, binding, {nullptr, nullptr, sampler}};
}

// The size counts one byte beyond the text, so the embedded source must be followed by a
// terminating zero. An unknown or empty source that comes back as empty text is passed on with
// size 0.
FlowComputePipeline* createPipeline(const FlowContextInterface* ci, FlowContext* context, const char* name)
{
    const std::string_view text = FlowShaders::shaderSource(std::string(name) + ".wgsl");
    FlowComputePipelineDesc desc{};
    desc.bytecode = text.data();
    desc.bytecodeSizeInBytes = text.empty() ? 0u : text.size() + 1u;
    return ci->createComputePipeline(context, &desc);
}

// Turns the binding list into two parallel arrays, where entry i of the resources belongs to entry
// i of the writes. The binding number is carried in the write and need not equal i.
void addPass(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline, FlowUint3 gridDim,
             std::initializer_list<Binding> bindings, const char* label)
{
    FlowDescriptorWrite writes[16] = {};
    FlowDescriptorResource resources[16] = {};
    FlowUint count = 0u;
    for (const Binding& b : bindings)
    {
        // The local arrays hold 16 entries; bindings after the sixteenth are left out of the pass.
        if (count == 16u)
        {
            break;
        }
        writes[count].type = b.type;
        writes[count].binding = b.binding;
        resources[count] = b.resource;
        count++;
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

namespace
{
// One address mode serves all three axes, and filtering is linear.
FlowSampler* createSampler(const FlowContextInterface* ci, FlowContext* context, FlowUint mode)
{
    const FlowSamplerDesc desc = {mode, mode, mode, eFlowSamplerFilterMode_linear};
    return ci->createSampler(context, &desc);
}
} // namespace

// Border addressing: a lookup outside the texture takes the border colour instead of repeating the
// edge texel.
FlowSampler* createVolumeSampler(const FlowContextInterface* ci, FlowContext* context)
{
    return createSampler(ci, context, eFlowSamplerAddressMode_border);
}

// Clamp addressing: a coordinate outside 0 to 1 takes the colour at the nearest end of the map.
FlowSampler* createColormapSampler(const FlowContextInterface* ci, FlowContext* context)
{
    return createSampler(ci, context, eFlowSamplerAddressMode_clamp);
}

// Replaces the contents of out. 70000 blocks give the offsets 0, 32768 and 65536 with counts of
// 32768, 32768 and 4464; zero blocks give no batch.
void makeBatches(FlowContext* context, FlowUploadBuffer* constants, FlowUint blockCount,
                 const FlowSparseLevelParams& table, const FlowSparseLevelParams& otherTable, FlowFloat3 levelRatio,
                 DispatchBatches& out)
{
    out.clear();
    for (FlowUint offset = 0u; offset < blockCount; offset += kBatchBlocks)
    {
        BatchParams* p = static_cast<BatchParams*>(FlowUploadBuffer_map(context, constants, sizeof(BatchParams)));
        // A failed map ends the cutting, and out keeps the batches made so far, so the list may
        // cover fewer than blockCount blocks.
        if (p == nullptr)
        {
            return;
        }
        std::memset(p, 0, sizeof(BatchParams));
        p->blockIdxOffset = offset;
        p->levelRatio[0] = levelRatio.x;
        p->levelRatio[1] = levelRatio.y;
        p->levelRatio[2] = levelRatio.z;
        p->table = table;
        p->otherTable = otherTable;
        // Each batch maps and unmaps the upload buffer once and keeps the transient it gets back.
        // The last batch takes what remains.
        out.pushBack({FlowUploadBuffer_unmap(context, constants), offset, std::min(kBatchBlocks, blockCount - offset)});
    }
}

// The source brings its own reflection type, so its layout may differ from the one this code was
// built with.
void copyContextInterface(FlowContextInterface* dst, const FlowContextInterface* src)
{
    FlowReflectCopyByName(dst, &FlowContextInterface_FlowReflectDataType, src, src->interfaceReflectDataType);
}

FlowTextureTransient* texture2D(const FlowContextInterface* ci, FlowContext* context, FlowUint format,
                                FlowUint width, FlowUint height)
{
    // Both usages are set so that one pass can write the texture as storage and a later one can
    // sample it.
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_2d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = 1u;
    desc.mipLevels = 1u;
    return ci->getTextureTransient(context, &desc);
}

FlowTextureTransient* levelTexture(const FlowContextInterface* ci, FlowContext* context,
                                   const FlowSparseLevelParams& level, FlowUint format)
{
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = format;
    // The size is the level's whole texture in texels, not the dimension of one block.
    desc.width = level.dim.x;
    desc.height = level.dim.y;
    desc.depth = level.dim.z;
    desc.mipLevels = 1u;
    return ci->getTextureTransient(context, &desc);
}

FlowUint3 blockDim(const FlowSparseLevelParams& level)
{
    return {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
}

FlowFloat3 levelRatio(const FlowSparseLevelParams& fine, const FlowSparseLevelParams& coarse)
{
    const FlowUint3 f = blockDim(fine);
    const FlowUint3 c = blockDim(coarse);
    // Never below 1: 16 over 8 gives 2, while 8 over 16 is raised from 0.5 to 1. A zero divisor,
    // which blockDim yields only when the stored value plus one wraps round, also gives 1.
    auto ratio = [](FlowUint a, FlowUint b) { return b == 0u ? 1.f : std::max(1.f, float(a) / float(b)); };
    return {ratio(f.x, c.x), ratio(f.y, c.y), ratio(f.z, c.z)};
}

void releaseUploadBuffer(FlowContext* context, FlowUploadBuffer* buffer)
{
    FlowUploadBuffer_destroyBuffers(context, buffer);
}
} // namespace FlowRender

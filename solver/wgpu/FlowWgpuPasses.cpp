// Compute and copy passes of the WebGPU backend, recorded into the one frame encoder in call
// order. A pass that cannot be resolved or validated records nothing, so it cannot invalidate
// the frame's command buffer.
#include "solver/wgpu/FlowWgpuContext.h"
#include "solver/wgpu/FlowWgpuCopyChecks.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace FlowWgpu
{
namespace
{

// Labels already printed for FLOW_LOG_PASSES; freed at process exit.
std::vector<std::string>& printedPassLabels()
{
    // Built on the first call and kept across frames and contexts, so a label is printed once per
    // process. The strings are copies and do not depend on the callers' label pointers.
    static std::vector<std::string> labels;
    return labels;
}

// Counts passes, not lines: a logged pass takes one from it however many textures it binds. All
// contexts share it, and at zero the texture log goes silent.
int gTexBindBudget = 120;

// Selects the writes that resolve through a buffer transient, constant buffers included. Whether
// the shader may write to the buffer is a separate question, answered by writesResource.
bool isBufferWrite(FlowUint type)
{
    return type == eFlowDescriptorType_constantBuffer || type == eFlowDescriptorType_structuredBuffer ||
           type == eFlowDescriptorType_buffer || type == eFlowDescriptorType_rwStructuredBuffer ||
           type == eFlowDescriptorType_rwBuffer;
}

bool isTextureWrite(FlowUint type)
{
    return type == eFlowDescriptorType_texture || type == eFlowDescriptorType_rwTexture;
}

// Follows the transient to the texture behind it, or gives null when there is none yet. The device
// handle inside is not tested here, so callers check the texture or view they need.
Texture* textureOf(FlowTextureTransient* transient)
{
    if (transient == nullptr || cast(transient)->texture == nullptr)
    {
        return nullptr;
    }
    return cast(cast(transient)->texture);
}

// Unlike textureOf this also tests the device handle, so a non-null result can be bound or copied
// without another check.
Buffer* bufferOf(FlowBufferTransient* transient)
{
    if (transient == nullptr || cast(transient)->buffer == nullptr)
    {
        return nullptr;
    }
    Buffer* b = cast(cast(transient)->buffer);
    return b->buffer != nullptr ? b : nullptr;
}

void logTextureBindings(const Context* ctx, const FlowPassComputeParams* params)
{
    if (!ctx->switches.logTexBind || params->debugLabel == nullptr || gTexBindBudget <= 0)
    {
        return;
    }
    for (FlowUint i = 0u; i < params->descriptorWriteCount; i++)
    {
        const FlowDescriptorWrite& w = params->descriptorWrites[i];
        if (!isTextureWrite(w.type))
        {
            continue;
        }
        // Resources run parallel to the descriptor writes: entry i of one belongs to entry i of
        // the other. An unresolved texture is still logged, with null pointers, which shows the
        // cause when the pass is refused afterwards.
        Texture* t = params->resources != nullptr ? textureOf(params->resources[i].textureTransient) : nullptr;
        std::fprintf(stderr, "[flow/tx] %s bind=%u type=%s tex=%p view=%p\n", params->debugLabel, w.binding,
                     w.type == eFlowDescriptorType_rwTexture ? "RW" : "RO",
                     t != nullptr ? static_cast<void*>(t->texture) : nullptr,
                     t != nullptr ? static_cast<void*>(t->view) : nullptr);
    }
    // Taken once per labelled pass, also when the pass binds no texture.
    gTexBindBudget--;
}

void logPass(const Context* ctx, const FlowPassComputeParams* params)
{
    if (!ctx->switches.logPasses || params->debugLabel == nullptr)
    {
        return;
    }
    std::vector<std::string>& labels = printedPassLabels();
    // Compares the text, not the pointer, so equal labels from different places count as one. The
    // grid printed is therefore that of the first pass with the label; later sizes are not shown.
    for (const std::string& label : labels)
    {
        if (label == params->debugLabel)
        {
            return;
        }
    }
    labels.emplace_back(params->debugLabel);
    std::fprintf(stderr, "[flow/pass] %s  (grid %ux%ux%u)\n", params->debugLabel, params->gridDim.x,
                 params->gridDim.y, params->gridDim.z);
}

// A uniform binding covers the record the transient was asked for, never more than the device
// allows in one uniform binding (pooled and upload buffers are often larger than their record).
FlowUint64 uniformBindingSize(const Context* ctx, const BufferTransient* t, const Buffer* b)
{
    // The transient's own size goes through the same rounding as an allocation. A transient
    // without a size falls back to the whole buffer.
    FlowUint64 size = t->desc.sizeInBytes != 0u ? allocatedBufferSize(t->desc.sizeInBytes) : b->allocatedSize;
    if (size > b->allocatedSize)
    {
        size = b->allocatedSize;
    }
    FlowUint64 limit = ctx->limits.maxUniformBufferBindingSize;
    // A limit of zero or the undefined value means that none is known, and the size is then left
    // as it is.
    if (limit != 0u && limit != WGPU_LIMIT_U64_UNDEFINED && size > limit)
    {
        // Rounds down to a multiple of 16, so the clamped size stays within the limit: 65535
        // becomes 65520, and 65536 stays as it is.
        size = limit & ~FlowUint64(15u);
    }
    return size;
}

// Fills entries from the writes; false (after its message) at the first unresolved write.
bool buildEntries(const Context* ctx, const FlowPassComputeParams* params, std::vector<WGPUBindGroupEntry>& entries,
                  std::vector<FlowUint64>& serials)
{
    // The vectors are reused from pass to pass; clearing removes the previous pass's bindings but
    // keeps the memory.
    entries.clear();
    serials.clear();
    for (FlowUint i = 0u; i < params->descriptorWriteCount; i++)
    {
        const FlowDescriptorWrite& w = params->descriptorWrites[i];
        const FlowDescriptorResource* r = params->resources != nullptr ? &params->resources[i] : nullptr;
        // Starts zeroed, so only the member for this kind of binding is non-null. usagesCompatible
        // relies on that to tell buffers from textures.
        WGPUBindGroupEntry e{};
        e.binding = w.binding;
        if (isBufferWrite(w.type))
        {
            Buffer* b = r != nullptr ? bufferOf(r->bufferTransient) : nullptr;
            if (b == nullptr)
            {
                std::fprintf(stderr, "[flow/error] addPassCompute: unresolved buffer at binding %u\n", w.binding);
                return false;
            }
            e.buffer = b->buffer;
            // Each kind of binding adds exactly one serial, so serials and entries stay parallel
            // for cachedBindGroup.
            serials.push_back(b->serial);
            e.offset = 0u;
            // Only constant buffers are cut down to their record. The other kinds bind the whole
            // allocation, which is why two bindings of one buffer always overlap.
            e.size = w.type == eFlowDescriptorType_constantBuffer
                         ? uniformBindingSize(ctx, cast(r->bufferTransient), b)
                         : b->allocatedSize;
        }
        else if (isTextureWrite(w.type))
        {
            // The binding needs the view, so a texture without one counts as unresolved here.
            Texture* t = r != nullptr ? textureOf(r->textureTransient) : nullptr;
            if (t == nullptr || t->view == nullptr)
            {
                std::fprintf(stderr, "[flow/error] addPassCompute: unresolved texture at binding %u\n", w.binding);
                return false;
            }
            e.textureView = t->view;
            serials.push_back(t->serial);
        }
        else if (w.type == eFlowDescriptorType_sampler)
        {
            Sampler* s = r != nullptr && r->sampler != nullptr ? cast(r->sampler) : nullptr;
            if (s == nullptr || s->sampler == nullptr)
            {
                std::fprintf(stderr, "[flow/error] addPassCompute: unresolved sampler at binding %u\n", w.binding);
                return false;
            }
            e.sampler = s->sampler;
            serials.push_back(s->serial);
        }
        else
        {
            // An unknown type refuses the pass instead of being skipped, since a skipped write
            // would leave a binding of the pipeline unfilled.
            std::fprintf(stderr, "[flow/error] addPassCompute: unhandled descriptor type %d\n", int(w.type));
            return false;
        }
        // No write is skipped on the way here, so entry i still belongs to descriptor write i.
        // usagesCompatible looks up the types by that index.
        entries.push_back(e);
    }
    return true;
}

bool gridWithinLimits(const Context* ctx, const FlowPassComputeParams* params)
{
    // The limit applies to each axis on its own, not to the product: with a limit of 65535 a grid
    // of 65535x2x1 passes and 65536x1x1 is refused.
    FlowUint limit = ctx->limits.maxComputeWorkgroupsPerDimension;
    if (limit == 0u || limit == WGPU_LIMIT_U32_UNDEFINED)
    {
        return true;
    }
    const FlowUint3& g = params->gridDim;
    if (g.x <= limit && g.y <= limit && g.z <= limit)
    {
        return true;
    }
    std::fprintf(stderr, "[flow/error] addPassCompute: grid %ux%ux%u of \"%s\" exceeds the device limit %u\n", g.x, g.y,
                 g.z, params->debugLabel != nullptr ? params->debugLabel : "flow pass", limit);
    return false;
}

// Picks the read-write kinds, the only ones through which a shader can change a resource.
bool writesResource(FlowUint type)
{
    return type == eFlowDescriptorType_rwStructuredBuffer || type == eFlowDescriptorType_rwBuffer ||
           type == eFlowDescriptorType_rwTexture;
}

// One dispatch may not write a resource that it also uses through another binding; WebGPU
// would reject the whole frame for it. That holds for a buffer at two read-write bindings too:
// the device refuses writable bindings whose ranges overlap, and passes bind whole buffers.
bool usagesCompatible(const FlowPassComputeParams* params, const std::vector<WGPUBindGroupEntry>& entries)
{
    // Compares each pair once, whatever the order of its bindings. The cost grows with the square
    // of the number of bindings.
    for (std::size_t i = 0u; i < entries.size(); i++)
    {
        for (std::size_t j = i + 1u; j < entries.size(); j++)
        {
            FlowUint ti = params->descriptorWrites[i].type;
            FlowUint tj = params->descriptorWrites[j].type;
            // Two read-only bindings may share a resource, so a pair matters only if at least one
            // side writes.
            if (!writesResource(ti) && !writesResource(tj))
            {
                continue;
            }
            // The null tests are needed because two texture entries both have a null buffer and
            // would otherwise count as the same one. Samplers have neither member set and never
            // conflict.
            bool sameBuffer = entries[i].buffer != nullptr && entries[i].buffer == entries[j].buffer;
            bool sameTexture = entries[i].textureView != nullptr && entries[i].textureView == entries[j].textureView;
            if (sameBuffer || sameTexture)
            {
                std::fprintf(stderr,
                             "[flow/error] addPassCompute: \"%s\" writes the resource of binding %u while binding "
                             "%u uses it too\n",
                             params->debugLabel != nullptr ? params->debugLabel : "flow pass", entries[i].binding,
                             entries[j].binding);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Resolves and checks everything first and records last, so each early return leaves the frame
// encoder without a trace of the pass. The order matters: the entries must be built before they
// can be compared, and the bind group comes after the cheaper checks.
void addPassCompute(FlowContext* context, const FlowPassComputeParams* params)
{
    if (context == nullptr || params == nullptr)
    {
        return;
    }
    Context* ctx = cast(context);
    // Both logs run before the checks, so a pass that is refused below can still show up in them.
    logTextureBindings(ctx, params);
    logPass(ctx, params);
    ComputePipeline* pipeline = params->pipeline != nullptr ? cast(params->pipeline) : nullptr;
    if (pipeline == nullptr || pipeline->pipeline == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCompute: null pipeline\n");
        return;
    }
    if (!gridWithinLimits(ctx, params))
    {
        return;
    }
    // Static to save an allocation per pass, and per thread so that two recording threads do not
    // fill the same vectors. Their contents are valid only until this thread's next call.
    static thread_local std::vector<WGPUBindGroupEntry> entries;
    static thread_local std::vector<FlowUint64> serials;
    if (!buildEntries(ctx, params, entries, serials))
    {
        return;
    }
    const char* label = params->debugLabel;

    if (!usagesCompatible(params, entries))
    {
        return;
    }

    // A bind group that does not match the pipeline's layout would invalidate the frame's
    // command buffer, so it is checked before anything is recorded. A pass without bindings is
    // checked the same way (its pipeline must need none) and then records no bind group.
    char message[1024] = {};
    // Entries and serials go in together and have to describe the same bindings in the same order.
    // On failure the result is null and the message holds the reason to print.
    WGPUBindGroup group = cachedBindGroup(ctx, pipeline, label, entries, serials, message, sizeof(message));
    if (group == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCompute: bindings of \"%s\" do not match its pipeline: %s\n",
                     label != nullptr ? label : "flow pass", message);
        return;
    }

    WGPUComputePassDescriptor passDesc{};
    passDesc.label = wgpuStr(label != nullptr ? label : "flow pass");
    // Nothing below returns early, so a pass that is begun is also ended. An open pass would block
    // further recording on the frame encoder.
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(frameEncoder(ctx), &passDesc);
    wgpuComputePassEncoderSetPipeline(pass, pipeline->pipeline);
    if (!entries.empty())
    {
        // Everything is bound in group 0, without dynamic offsets.
        wgpuComputePassEncoderSetBindGroup(pass, 0u, group, 0u, nullptr);
    }
    wgpuComputePassEncoderDispatchWorkgroups(pass, params->gridDim.x, params->gridDim.y, params->gridDim.z);
    // The pass has to be ended before its encoder is released; releasing alone does not close it.
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
    // Only a group that was really recorded is queued. For a pass without bindings the group
    // served the layout check alone.
    if (!entries.empty())
    {
        ctx->pendingBindGroups.pushBack(group);
    }
}

// Works on transients that already have their buffers. As with the compute pass, a refusal prints
// one line and records nothing, and the rest of the frame goes on.
void addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params)
{
    if (context == nullptr || params == nullptr)
    {
        return;
    }
    Buffer* src = bufferOf(params->src);
    Buffer* dst = bufferOf(params->dst);
    if (src == nullptr || dst == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCopyBuffer: unresolved src or dst\n");
        return;
    }
    // Checked ahead of the ranges because a buffer without the copy-source usage cannot be read by
    // a copy at any offset.
    if (!checkCopySource("addPassCopyBuffer", *src))
    {
        return;
    }
    // An out-of-range copy would invalidate the whole frame; it is refused here instead.
    if (params->srcOffset + params->numBytes > src->allocatedSize ||
        params->dstOffset + params->numBytes > dst->allocatedSize ||
        ((params->srcOffset | params->dstOffset | params->numBytes) & 3u) != 0u)
    {
        // Reached for misaligned copies as well as overlong ones: offsets and size must be
        // multiples of 4. Joining the three with OR tests them at once: 8, 12 and 6 give 14, whose
        // low two bits are not zero.
        std::fprintf(stderr, "[flow/error] addPassCopyBuffer: %llu bytes from %llu to %llu do not fit (%llu -> %llu)\n",
                     (unsigned long long)params->numBytes, (unsigned long long)params->srcOffset,
                     (unsigned long long)params->dstOffset, (unsigned long long)src->allocatedSize,
                     (unsigned long long)dst->allocatedSize);
        return;
    }
    Context* ctx = cast(context);
    wgpuCommandEncoderCopyBufferToBuffer(frameEncoder(ctx), src->buffer, params->srcOffset, dst->buffer,
                                         params->dstOffset, params->numBytes);
    // Comes after the copy is recorded, so a refused copy is never noted as a write to the buffer.
    noteReadbackWrite(ctx, dst);
}

namespace
{

// Names one mip level and a start point in it. For a 2D array the z of the origin is the first
// layer.
WGPUTexelCopyTextureInfo textureInfo(const Texture* t, FlowUint mip, const FlowUint3& origin)
{
    WGPUTexelCopyTextureInfo info{};
    info.texture = t->texture;
    info.mipLevel = mip;
    info.origin = WGPUOrigin3D{origin.x, origin.y, origin.z};
    info.aspect = WGPUTextureAspect_All;
    return info;
}

// The pitches pass through unchanged, so an undefined stride reaches the device as undefined. The
// row pitch is in bytes and the depth pitch in rows.
WGPUTexelCopyBufferInfo bufferInfo(const Buffer* b, FlowUint64 offset, FlowUint rowPitch, FlowUint depthPitch)
{
    WGPUTexelCopyBufferInfo info{};
    info.buffer = b->buffer;
    info.layout.offset = offset;
    info.layout.bytesPerRow = rowPitch;
    info.layout.rowsPerImage = depthPitch;
    return info;
}

} // namespace

void addPassCopyBufferToTexture(FlowContext* context, const FlowPassCopyBufferToTextureParams* params)
{
    if (context == nullptr || params == nullptr)
    {
        return;
    }
    Buffer* src = bufferOf(params->src);
    Texture* dst = textureOf(params->dst);
    // Only the texture needs a second test of its handle, since bufferOf has already done that for
    // the buffer.
    if (src == nullptr || dst == nullptr || dst->texture == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCopyBufferToTexture: unresolved src or dst\n");
        return;
    }
    // Filled by position, so the order must follow the fields of BufferTextureCopy. Row pitch,
    // depth pitch and mip level share one type, and swapping them would still compile.
    BufferTextureCopy check{params->bufferOffset,    params->bufferRowPitch, params->bufferDepthPitch,
                            params->textureMipLevel, params->textureOffset,  params->textureExtent};
    // The usage is tested before the layout, and the second check is skipped when the first fails,
    // so one refused copy prints one line.
    if (!checkCopySource("addPassCopyBufferToTexture", *src) ||
        !checkBufferTextureCopy("addPassCopyBufferToTexture", *src, *dst, check))
    {
        return;
    }
    // Built from the same parameters as the record checked above. A change to one has to be made
    // in the other, or the check no longer covers what is recorded.
    WGPUTexelCopyBufferInfo source = bufferInfo(src, params->bufferOffset, params->bufferRowPitch,
                                                params->bufferDepthPitch);
    WGPUTexelCopyTextureInfo destination = textureInfo(dst, params->textureMipLevel, params->textureOffset);
    WGPUExtent3D size{params->textureExtent.x, params->textureExtent.y, params->textureExtent.z};
    // The destination is a texture, so no readback note follows as it does for the copies into a
    // buffer.
    wgpuCommandEncoderCopyBufferToTexture(frameEncoder(cast(context)), &source, &destination, &size);
}

// The mirror image of addPassCopyBufferToTexture: same parameters and same layout rules, with the
// buffer as the side that is written.
void addPassCopyTextureToBuffer(FlowContext* context, const FlowPassCopyTextureToBufferParams* params)
{
    if (context == nullptr || params == nullptr)
    {
        return;
    }
    Texture* src = textureOf(params->src);
    Buffer* dst = bufferOf(params->dst);
    if (src == nullptr || src->texture == nullptr || dst == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCopyTextureToBuffer: unresolved src or dst\n");
        return;
    }
    BufferTextureCopy check{params->bufferOffset,    params->bufferRowPitch, params->bufferDepthPitch,
                            params->textureMipLevel, params->textureOffset,  params->textureExtent};
    // The buffer goes first in the arguments although it is the destination here; the layout check
    // does not depend on the direction. The copy-source test is left out because it concerns only
    // buffers that are read.
    if (!checkBufferTextureCopy("addPassCopyTextureToBuffer", *dst, *src, check))
    {
        return;
    }
    WGPUTexelCopyTextureInfo source = textureInfo(src, params->textureMipLevel, params->textureOffset);
    WGPUTexelCopyBufferInfo destination = bufferInfo(dst, params->bufferOffset, params->bufferRowPitch,
                                                     params->bufferDepthPitch);
    WGPUExtent3D size{params->textureExtent.x, params->textureExtent.y, params->textureExtent.z};
    Context* ctx = cast(context);
    wgpuCommandEncoderCopyTextureToBuffer(frameEncoder(ctx), &source, &destination, &size);
    // The buffer has new contents once the frame runs, so it is noted just as in
    // addPassCopyBuffer.
    noteReadbackWrite(ctx, dst);
}

// Copies between two textures without a buffer layout, so there are no pitches or offsets to
// check, only the two regions, the formats and a possible overlap.
void addPassCopyTexture(FlowContext* context, const FlowPassCopyTextureParams* params)
{
    if (context == nullptr || params == nullptr)
    {
        return;
    }
    Texture* src = textureOf(params->src);
    Texture* dst = textureOf(params->dst);
    // Both handles are tested because textureOf can return a texture object whose device handle is
    // null.
    if (src == nullptr || src->texture == nullptr || dst == nullptr || dst->texture == nullptr)
    {
        std::fprintf(stderr, "[flow/error] addPassCopyTexture: unresolved src or dst\n");
        return;
    }
    if (!checkTextureCopy("addPassCopyTexture", *src, params->srcMipLevel, params->srcOffset, *dst,
                          params->dstMipLevel, params->dstOffset, params->extent))
    {
        return;
    }
    WGPUTexelCopyTextureInfo source = textureInfo(src, params->srcMipLevel, params->srcOffset);
    WGPUTexelCopyTextureInfo destination = textureInfo(dst, params->dstMipLevel, params->dstOffset);
    // One size in texels serves both sides, so the copy cannot scale. Going from one mip level to
    // another moves an equally large region.
    WGPUExtent3D size{params->extent.x, params->extent.y, params->extent.z};
    wgpuCommandEncoderCopyTextureToTexture(frameEncoder(cast(context)), &source, &destination, &size);
}

} // namespace FlowWgpu

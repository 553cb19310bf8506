// The WebGPU backend's context: creation and destruction, the one frame encoder, submission,
// frame counters, the release of destroyed resources, the log callback, the interface table and
// the handle accessors.
#include "solver/wgpu/FlowWgpuContext.h"

#include "platform/webgpu/webgpu_ext.h"
#include "solver/runtime/EnvSwitch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FlowWgpu
{

// Passes record into one command encoder that frameEncoder opens on first use, and flush finishes
// it, submits it under error scopes and settles the bookkeeping tied to it, so the next recording
// starts on a new encoder. FlowContextWgpu_beginFrame flushes before it recycles pools and ages
// bind groups, then advances the frame counters; releasing destroyed resources and destroying the
// context flush first too. The solver reaches the backend through the function table, while the
// host drives frames and reads raw WebGPU handles through the extern "C" functions. Log lines go
// to stderr, info lines only when FLOW_VERBOSE is on.
void defaultLogPrint(FlowLogLevel level, const char* format, ...)
{
    // Read once per process; later changes of the variable have no effect.
    static const bool verbose = velmoran::envSwitchOn("FLOW_VERBOSE");
    const char* name = "info";
    if (level == eFlowLogLevel_error)
    {
        // Errors and warnings print whatever the verbose switch says; only the info level is
        // filtered. A level outside these three is printed under the name "info".
        name = "error";
    }
    else if (level == eFlowLogLevel_warning)
    {
        name = "warning";
    }
    else if (level == eFlowLogLevel_info && !verbose)
    {
        return;
    }
    // One fprintf per line keeps lines of concurrent writers whole.
    char text[2048];
    va_list args;
    va_start(args, format);
    // Output longer than 2047 characters is cut, and the text stays null-terminated.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The newline is added here, so a format that already ends in one leaves a blank line in the
    // log.
    std::fprintf(stderr, "[flow/%s] %s\n", name, text);
}

// Returns the open frame's encoder, creating it on demand. The context keeps ownership, and flush
// releases the encoder, so a caller must ask again after anything that may flush instead of
// holding on to the pointer.
WGPUCommandEncoder frameEncoder(Context* ctx)
{
    if (ctx->frameEncoder == nullptr)
    {
        WGPUCommandEncoderDescriptor desc{};
        desc.label = wgpuStr("flow frame enc");
        ctx->frameEncoder = wgpuDeviceCreateCommandEncoder(ctx->device, &desc);
    }
    return ctx->frameEncoder;
}

void flush(Context* ctx)
{
    // No encoder means nothing was recorded since the last flush, so a second flush in a row costs
    // nothing and submits nothing.
    if (ctx->frameEncoder == nullptr)
    {
        return;
    }
    // One invalid command poisons the whole command buffer; such a frame is dropped with a
    // message instead of being handed to the queue, and the next frame starts clean.
    char message[1024] = {};
    WGPUCommandBufferDescriptor desc{};
    desc.label = wgpuStr("flow frame cmd");
    pushErrorScope(ctx);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(ctx->frameEncoder, &desc);
    // The pop stands first in the condition so that it runs even when finish returned null: each
    // push needs its own pop, or later scopes would pair up wrongly. The null check alone would
    // not do, because WebGPU can return a non-null command buffer that is invalid.
    bool finished = popErrorScope(ctx, message, sizeof(message)) && commands != nullptr;
    bool submitted = false;
    if (finished)
    {
        // The submission gets a scope of its own, since a command buffer that finished without
        // error can still be refused by the queue, for example when it uses a buffer that has been
        // destroyed or is still mapped.
        pushErrorScope(ctx);
        wgpuQueueSubmit(ctx->queue, 1u, &commands);
        submitted = popErrorScope(ctx, message, sizeof(message));
        if (!submitted)
        {
            std::fprintf(stderr, "[flow/error] flush: the queue rejected the frame: %s\n", message);
        }
    }
    else
    {
        // The message buffer starts zeroed, so this prints an empty reason, not stray bytes, if
        // finish returned null without a captured error.
        std::fprintf(stderr, "[flow/error] flush: frame not submitted, its commands failed validation: %s\n",
                     message);
    }
    // Readbacks that this frame was to fill report failure until a later frame fills them.
    for (Buffer* b : ctx->encoderReadbacks)
    {
        // The flag is written in both directions: a submitted frame clears a mark left by an
        // earlier dropped one. If frame 5 is dropped and frame 6 copies into the same buffer and
        // is submitted, the flag goes 1, then 0.
        b->writtenByDroppedFrame = submitted ? 0u : 1u;
    }
    ctx->encoderReadbacks.clear();
    if (commands != nullptr)
    {
        wgpuCommandBufferRelease(commands);
    }
    // A finished encoder cannot record again. Setting the pointer to null makes the next
    // frameEncoder call open a new one, and must happen on the failure path as well, so this sits
    // outside the branches.
    wgpuCommandEncoderRelease(ctx->frameEncoder);
    ctx->frameEncoder = nullptr;

    // The bind-group cache owns the groups; it drops them only between frames.
    for (WGPUBindGroupLayout layout : ctx->pendingBindGroupLayouts)
    {
        // Unlike the groups, the layouts are references held by this list, so each is released
        // once before the list is cleared.
        wgpuBindGroupLayoutRelease(layout);
    }
    ctx->pendingBindGroups.clear();
    ctx->pendingBindGroupLayouts.clear();
}

namespace
{

void getContextConfig(FlowContext*, FlowContextConfig* config)
{
    // The configuration is reported as all zeros whatever the context is; a null destination is
    // ignored.
    if (config != nullptr)
    {
        std::memset(config, 0, sizeof(*config));
    }
}

FlowBool32 isFeatureSupported(FlowContext*, FlowContextFeature feature)
{
    return feature == 1u ? 1u : 0u;
}

FlowUint64 getCurrentFrame(FlowContext* context)
{
    return context != nullptr ? cast(context)->currentFrame : 0u;
}

FlowUint64 getLastFrameCompleted(FlowContext* context)
{
    return context != nullptr ? cast(context)->lastFrameCompleted : 0u;
}

FlowLogPrint_t getLogPrint(FlowContext*)
{
    return defaultLogPrint;
}

// Runs the tasks one after another on the calling thread, in index order, and returns when the
// last has ended. A task that waits for a later index would therefore never finish. A count of
// zero calls nothing.
void executeTasks(FlowContext*, FlowUint taskCount, FlowUint, FlowContextTask_t task, void* userdata)
{
    if (task == nullptr)
    {
        return;
    }
    for (FlowUint i = 0u; i < taskCount; i++)
    {
        task(i, 0u, nullptr, userdata);
    }
}

// ---- fixed answers: WebGPU has no aliasing, no lookup by id and no interop ----

FlowBufferTransient* aliasBufferTransient(FlowContext*, FlowBufferTransient*, FlowFormat, FlowUint)
{
    return nullptr;
}

FlowTextureTransient* aliasTextureTransient(FlowContext*, FlowTextureTransient* transient, FlowFormat format)
{
    static int logBudget = 8;
    // The budget is shared by the whole process and only drops while the variable is set, so at
    // most eight lines appear; the ninth call returns null silently.
    if (velmoran::envSet("FLOW_LOG_ALIAS") && logBudget > 0)
    {
        logBudget--;
        std::fprintf(stderr, "[flow/alias] aliasTex transient=%p newFmt=%d\n", static_cast<void*>(transient),
                     int(format));
    }
    return nullptr;
}

FlowBufferTransient* getBufferTransientById(FlowContext*, FlowUint64)
{
    return nullptr;
}

FlowTextureTransient* getTextureTransientById(FlowContext*, FlowUint64)
{
    return nullptr;
}

void getBufferExternalHandle(FlowContext*, FlowBuffer*, FlowInteropHandle*)
{
}

void closeBufferExternalHandle(FlowContext*, FlowBuffer*, const FlowInteropHandle*)
{
}

FlowBuffer* createBufferFromExternalHandle(FlowContext*, const FlowBufferDesc*, const FlowInteropHandle*)
{
    return nullptr;
}

FlowContextInterface gInterface;

} // namespace

} // namespace FlowWgpu

using namespace FlowWgpu;

// Fills the one static table and returns its address. Repeated calls write the same entries and
// give the same pointer, so the caller must not free it, and a change made to an entry is undone
// by the next call.
extern "C" FlowContextInterface* FlowGetContextInterface_wgpu()
{
    FlowContextInterface& t = gInterface;
    t.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    t.getContextConfig = FlowWgpu::getContextConfig;
    t.isFeatureSupported = FlowWgpu::isFeatureSupported;
    t.getCurrentFrame = FlowWgpu::getCurrentFrame;
    t.getLastFrameCompleted = FlowWgpu::getLastFrameCompleted;
    // The global counters are answered by the per-context functions, so both pairs report the same
    // numbers for a given context.
    t.getCurrentGlobalFrame = FlowWgpu::getCurrentFrame;
    t.getLastGlobalFrameCompleted = FlowWgpu::getLastFrameCompleted;
    t.getLogPrint = FlowWgpu::getLogPrint;
    t.executeTasks = FlowWgpu::executeTasks;
    t.createBuffer = FlowWgpu::createBuffer;
    t.destroyBuffer = FlowWgpu::destroyBuffer;
    t.getBufferTransient = FlowWgpu::getBufferTransient;
    t.registerBufferAsTransient = FlowWgpu::registerBufferAsTransient;
    t.aliasBufferTransient = FlowWgpu::aliasBufferTransient;
    t.enqueueAcquireBuffer = FlowWgpu::enqueueAcquireBuffer;
    t.getAcquiredBuffer = FlowWgpu::getAcquiredBuffer;
    t.mapBuffer = FlowWgpu::mapBuffer;
    t.unmapBuffer = FlowWgpu::unmapBuffer;
    t.getBufferTransientById = FlowWgpu::getBufferTransientById;
    t.getBufferExternalHandle = FlowWgpu::getBufferExternalHandle;
    t.closeBufferExternalHandle = FlowWgpu::closeBufferExternalHandle;
    t.createBufferFromExternalHandle = FlowWgpu::createBufferFromExternalHandle;
    t.createTexture = FlowWgpu::createTexture;
    t.destroyTexture = FlowWgpu::destroyTexture;
    t.getTextureTransient = FlowWgpu::getTextureTransient;
    t.registerTextureAsTransient = FlowWgpu::registerTextureAsTransient;
    t.aliasTextureTransient = FlowWgpu::aliasTextureTransient;
    t.enqueueAcquireTexture = FlowWgpu::enqueueAcquireTexture;
    t.getAcquiredTexture = FlowWgpu::getAcquiredTexture;
    t.getTextureTransientById = FlowWgpu::getTextureTransientById;
    t.createSampler = FlowWgpu::createSampler;
    t.getDefaultSampler = FlowWgpu::getDefaultSampler;
    t.destroySampler = FlowWgpu::destroySampler;
    t.createComputePipeline = FlowWgpu::createComputePipeline;
    t.destroyComputePipeline = FlowWgpu::destroyComputePipeline;
    t.addPassCompute = FlowWgpu::addPassCompute;
    t.addPassCopyBuffer = FlowWgpu::addPassCopyBuffer;
    t.addPassCopyBufferToTexture = FlowWgpu::addPassCopyBufferToTexture;
    t.addPassCopyTextureToBuffer = FlowWgpu::addPassCopyTextureToBuffer;
    t.addPassCopyTexture = FlowWgpu::addPassCopyTexture;
    t.mapBufferBytes = FlowWgpu::mapBufferBytes;
    return &t;
}

// Returns null without a device and a queue. The context takes no reference on either and destroy
// releases neither, so the caller must keep both alive until FlowContextWgpu_destroy has returned.
extern "C" FlowContext* FlowContextWgpu_create(WGPUDevice device, WGPUQueue queue)
{
    if (device == nullptr || queue == nullptr)
    {
        return nullptr;
    }
    // The parentheses matter: they zero the plain members, so the frame counters, the encoder, the
    // cache pointers and the instance start as 0 or null, which the lazy creation and the null
    // checks rely on.
    Context* ctx = new Context();
    ctx->device = device;
    ctx->queue = queue;
    // Callbacks of this device (error scopes, compilation info, maps) arrive through the
    // instance's event processing.
    WGPUAdapter adapter = wgpuDeviceGetAdapter(device);
    if (adapter != nullptr)
    {
        // The adapter is needed only to reach the instance and is released at once. The instance
        // reference is kept for the context's lifetime; without an adapter it stays null and
        // destroy skips its release.
        ctx->instance = wgpuAdapterGetInstance(adapter);
        wgpuAdapterRelease(adapter);
    }
    if (wgpuDeviceGetLimits(device, &ctx->limits) != WGPUStatus_Success)
    {
        // A failed query leaves zeros, not partly written limits.
        ctx->limits = WGPULimits{};
    }
    ctx->limits.nextInChain = nullptr;
    ctx->switches.logTexBind = velmoran::envSet("FLOW_LOG_TEX_BIND");
    ctx->switches.logPasses = velmoran::envSet("FLOW_LOG_PASSES");
    ctx->switches.logTex = velmoran::envSet("FLOW_LOG_TEX");
    // A missing feature is only reported; the context is still created and returned.
    if (!wgpuDeviceHasFeature(device, WGPUFeatureName_Float32Filterable))
    {
        // Without it every linear sample of an r32float or rgba32float texture fails validation.
        std::fprintf(stderr,
                     "[flow/error] FlowContextWgpu_create: the device lacks the required feature "
                     "float32-filterable (the rescale, advection and ray-march passes sample 32-bit float "
                     "textures linearly)\n");
    }
    return handle<FlowContext>(ctx);
}

extern "C" void FlowContextWgpu_flush(FlowContext* context)
{
    if (context != nullptr)
    {
        flush(cast(context));
    }
}

extern "C" void FlowContextWgpu_beginFrame(FlowContext* context)
{
    if (context == nullptr)
    {
        return;
    }
    Context* ctx = cast(context);
    // The flush comes first because the next two calls recycle transients and drop bind groups
    // that the open encoder may still refer to.
    flush(ctx);
    recycleFrame(ctx);
    ageBindGroups(ctx);
    // Nothing waits at a frame boundary: the closed frame counts as complete at once, and CPU
    // readers wait explicitly in the readback map.
    ctx->lastFrameCompleted = ctx->currentFrame;
    // After this call the completed frame is one behind the current one: the first call turns
    // current 0, completed 0 into current 1, completed 0, and the second into 2 and 1.
    ctx->currentFrame++;
}

extern "C" void FlowContextWgpu_releaseDestroyed(FlowContext* context)
{
    if (context == nullptr)
    {
        return;
    }
    Context* ctx = cast(context);
    // Submits what was recorded first, so that the empty submission below comes after any commands
    // that used the destroyed resources.
    flush(ctx);
    // With nothing recorded there is nothing to flush: an empty submission marks the point after
    // the destroys that the device frees them at.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(ctx->device, nullptr);
    WGPUCommandBuffer commands = encoder != nullptr ? wgpuCommandEncoderFinish(encoder, nullptr) : nullptr;
    if (commands != nullptr)
    {
        wgpuQueueSubmit(ctx->queue, 1u, &commands);
        wgpuCommandBufferRelease(commands);
    }
    if (encoder != nullptr)
    {
        wgpuCommandEncoderRelease(encoder);
    }
    wgpuExtDevicePoll(ctx->device, 1u);
    // The count restarts here, so FlowContextWgpu_getDestroyedBytes reports only what was
    // destroyed after this call.
    ctx->destroyedBytes = 0u;
}

extern "C" FlowUint64 FlowContextWgpu_getDestroyedBytes(FlowContext* context)
{
    return context != nullptr ? cast(context)->destroyedBytes : 0u;
}

extern "C" void FlowContextWgpu_destroy(FlowContext* context)
{
    if (context == nullptr)
    {
        return;
    }
    Context* ctx = cast(context);
    // Must precede the teardown below: flush uses the error scopes and writes to readback buffers
    // listed in the context.
    flush(ctx);
    // The driver compiles a kernel at its first dispatch, on its own threads: the work this
    // context submitted ends before it goes, so no compile of its outlives it (or the process).
    wgpuExtDevicePoll(ctx->device, 1u);
    destroyPools(ctx);
    for (BufferAcquire* acquire : ctx->openBufferAcquires)
    {
        // These acquires were enqueued but not consumed, so the context still owns their records.
        // Only the record is freed here, not the resource it points to.
        delete acquire;
    }
    for (TextureAcquire* acquire : ctx->openTextureAcquires)
    {
        delete acquire;
    }
    destroyScopeRequest(ctx);
    destroyBindGroupCache(ctx);
    // Settling the compiles still running ahead processes the instance's events: it goes last.
    destroyPipelineCache(ctx);
    if (ctx->instance != nullptr)
    {
        // Released after the pipeline cache, whose teardown still processes this instance's
        // events.
        wgpuInstanceRelease(ctx->instance);
    }
    delete ctx;
}

// Returns the raw handle without adding a reference, as the accessors below do: the caller must
// not release it, and it is good only while the owning record keeps it.
extern "C" WGPUComputePipeline FlowContextWgpu_getComputePipelineHandle(FlowComputePipeline* pipeline)
{
    return pipeline != nullptr ? cast(pipeline)->pipeline : nullptr;
}

extern "C" WGPUTexture FlowContextWgpu_getTextureHandle(FlowTexture* texture)
{
    return texture != nullptr ? cast(texture)->texture : nullptr;
}

extern "C" WGPUTextureView FlowContextWgpu_getTextureView(FlowTexture* texture)
{
    return texture != nullptr ? cast(texture)->view : nullptr;
}

extern "C" WGPUBuffer FlowContextWgpu_getBufferHandle(FlowBuffer* buffer)
{
    return buffer != nullptr ? cast(buffer)->buffer : nullptr;
}

namespace
{

// Goes from the transient to the record of the texture behind it. A transient can be without one,
// for instance after its texture was destroyed and forgetPooledTexture detached it, so callers
// must handle null.
Texture* transientTexture(FlowTextureTransient* transient)
{
    if (transient == nullptr || cast(transient)->texture == nullptr)
    {
        return nullptr;
    }
    return cast(cast(transient)->texture);
}

Buffer* transientBuffer(FlowBufferTransient* transient)
{
    if (transient == nullptr || cast(transient)->buffer == nullptr)
    {
        return nullptr;
    }
    return cast(cast(transient)->buffer);
}

} // namespace

extern "C" WGPUTexture FlowContextWgpu_getTransientTexture(FlowTextureTransient* transient)
{
    Texture* texture = transientTexture(transient);
    return texture != nullptr ? texture->texture : nullptr;
}

extern "C" WGPUTextureView FlowContextWgpu_getTransientTextureView(FlowTextureTransient* transient)
{
    Texture* texture = transientTexture(transient);
    return texture != nullptr ? texture->view : nullptr;
}

extern "C" WGPUBuffer FlowContextWgpu_getTransientBufferHandle(FlowBufferTransient* transient)
{
    Buffer* buffer = transientBuffer(transient);
    return buffer != nullptr ? buffer->buffer : nullptr;
}

extern "C" FlowUint64 FlowContextWgpu_getTransientBufferSize(FlowBufferTransient* transient)
{
    Buffer* buffer = transientBuffer(transient);
    // This is the size in the backing buffer's own description, not the transient's and not the
    // separately kept allocated size.
    return buffer != nullptr ? buffer->desc.sizeInBytes : 0u;
}

extern "C" FlowUint FlowContextWgpu_getTransientTextureFormat(FlowTextureTransient* transient)
{
    Texture* texture = transientTexture(transient);
    // The value is the WebGPU format, not a FlowFormat code; 0 means there is no texture behind
    // the transient.
    return texture != nullptr ? texture->wgpuFormat : 0u;
}

extern "C" FlowUint FlowContextWgpu_getTransientTextureWidth(FlowTextureTransient* transient)
{
    Texture* texture = transientTexture(transient);
    return texture != nullptr ? texture->desc.width : 0u;
}

extern "C" FlowUint FlowContextWgpu_getTransientTextureHeight(FlowTextureTransient* transient)
{
    Texture* texture = transientTexture(transient);
    return texture != nullptr ? texture->desc.height : 0u;
}

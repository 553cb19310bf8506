// The recording context's resource slots: what is answered at once, what is recorded, and how
// each recorded creation and lifetime command replays.
#include "solver/runtime/FlowContextOptInternal.h"

#include <cstring>

namespace FlowContextOptDefault
{
namespace
{

// ---- immediate slots ----

void getContextConfig(FlowContext* context, FlowContextConfig* config)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.getContextConfig != nullptr)
    {
        opt->backendInterface.getContextConfig(opt->backendContext, config);
    }
}

FlowBool32 isFeatureSupported(FlowContext* context, FlowContextFeature feature)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.isFeatureSupported == nullptr)
    {
        return 0u;
    }
    return opt->backendInterface.isFeatureSupported(opt->backendContext, feature);
}

FlowUint64 getCurrentFrame(FlowContext* context)
{
    return cast(context)->currentFrame;
}

FlowUint64 getLastFrameCompleted(FlowContext* context)
{
    return cast(context)->lastFrameCompleted;
}

FlowUint64 getCurrentGlobalFrame(FlowContext* context)
{
    ContextOpt* opt = cast(context);
    return opt->backendInterface.getCurrentFrame(opt->backendContext);
}

FlowUint64 getLastGlobalFrameCompleted(FlowContext* context)
{
    ContextOpt* opt = cast(context);
    return opt->backendInterface.getLastFrameCompleted(opt->backendContext);
}

FlowLogPrint_t getLogPrint(FlowContext* context)
{
    ContextOpt* opt = cast(context);
    return opt->backendInterface.getLogPrint != nullptr ? opt->backendInterface.getLogPrint(opt->backendContext)
                                                        : nullptr;
}

void executeTasks(FlowContext* context, FlowUint taskCount, FlowUint taskGranularity, FlowContextTask_t task,
                  void* userdata)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.executeTasks != nullptr)
    {
        opt->backendInterface.executeTasks(opt->backendContext, taskCount, taskGranularity, task, userdata);
        return;
    }
    if (opt->threadPool == nullptr)
    {
        opt->threadPool = opt->threadPoolInterface.create(0u, 0u);
        opt->threadCount = opt->threadPoolInterface.getThreadCount(opt->threadPool);
    }
    opt->threadPoolInterface.execute(opt->threadPool, taskCount, taskGranularity, task, userdata);
}

// ---- buffers ----

struct BufferCmd
{
    Buffer* buffer;
};

void replayCreateBuffer(ContextOpt* opt, void* p, int)
{
    Buffer* b = static_cast<BufferCmd*>(p)->buffer;
    // A buffer mapped before this replay already has its virtual.
    ensureVirtual(opt, b);
}

FlowBuffer* createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc)
{
    ContextOpt* opt = cast(context);
    Buffer* b = opt->buffers.allocateBackPointer();
    *b = Buffer{memoryType, *desc, nullptr};
    int index = 0;
    recordCommand<BufferCmd>(opt, "createBuffer", replayCreateBuffer, &index)->buffer = b;
    return handle<FlowBuffer>(b);
}

void replayDestroyBuffer(ContextOpt* opt, void* p, int)
{
    Buffer* b = static_cast<BufferCmd*>(p)->buffer;
    releaseVirtual(opt, b->bufferVirtual);
    b->bufferVirtual = nullptr;
}

void destroyBuffer(FlowContext* context, FlowBuffer* buffer)
{
    int index = 0;
    recordCommand<BufferCmd>(cast(context), "destroyBuffer", replayDestroyBuffer, &index)->buffer = cast(buffer);
}

struct BufferTransientCmd
{
    BufferTransient* transient;
    BufferTransient* source;
    Buffer* buffer;
    BufferAcquire* acquire;
    FlowBufferDesc desc;
};

void replayGetBufferTransient(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<BufferTransientCmd*>(p);
    cmd->transient->bufferVirtual = newBufferVirtual(opt, eFlowMemoryType_device, cmd->desc);
    if (index == cmd->transient->lastUse)
    {
        releaseTransient(opt, cmd->transient); // never used: no backend memory at all
    }
}

FlowBufferTransient* getBufferTransient(FlowContext* context, const FlowBufferDesc* desc)
{
    ContextOpt* opt = cast(context);
    BufferTransient* t = newBufferTransient(opt);
    int index = 0;
    auto* cmd = recordCommand<BufferTransientCmd>(opt, "getBufferTransient", replayGetBufferTransient, &index);
    cmd->transient = t;
    cmd->desc = *desc;
    t->lastUse = index;
    return handle<FlowBufferTransient>(t);
}

void replayRegisterBuffer(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<BufferTransientCmd*>(p);
    BufferVirtual* v = cmd->buffer != nullptr ? cmd->buffer->bufferVirtual : nullptr;
    cmd->transient->bufferVirtual = v;
    if (v != nullptr)
    {
        v->refCount++;
    }
    if (index == cmd->transient->lastUse)
    {
        releaseTransient(opt, cmd->transient);
    }
}

FlowBufferTransient* registerBufferAsTransient(FlowContext* context, FlowBuffer* buffer)
{
    ContextOpt* opt = cast(context);
    BufferTransient* t = newBufferTransient(opt);
    int index = 0;
    auto* cmd = recordCommand<BufferTransientCmd>(opt, "registerBufferAsTransient", replayRegisterBuffer, &index);
    cmd->transient = t;
    cmd->buffer = cast(buffer);
    t->lastUse = index;
    return handle<FlowBufferTransient>(t);
}

void replayAliasBuffer(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<BufferTransientCmd*>(p);
    BufferTransient* t = cmd->transient;
    BufferTransient* src = cmd->source;
    t->bufferVirtual = src->bufferVirtual;
    if (t->bufferVirtual != nullptr)
    {
        t->bufferVirtual->refCount++;
    }
    else if (src->backendTransient != nullptr && opt->backendInterface.aliasBufferTransient != nullptr)
    {
        t->backendTransient = opt->backendInterface.aliasBufferTransient(
            opt->backendContext, src->backendTransient, FlowFormat(t->aliasFormat), FlowUint(t->aliasStride));
    }
    if (index == t->lastUse)
    {
        releaseTransient(opt, t);
    }
    if (index == src->lastUse)
    {
        releaseTransient(opt, src);
    }
}

FlowBufferTransient* aliasBufferTransient(FlowContext* context, FlowBufferTransient* buffer, FlowFormat format,
                                          FlowUint structureStride)
{
    ContextOpt* opt = cast(context);
    BufferTransient* t = newBufferTransient(opt);
    t->aliasFormat = format;
    t->aliasStride = int(structureStride);
    int index = 0;
    auto* cmd = recordCommand<BufferTransientCmd>(opt, "aliasBufferTransient", replayAliasBuffer, &index);
    cmd->transient = t;
    cmd->source = cast(buffer);
    t->lastUse = index;
    raiseLastUse(cmd->source, index);
    return handle<FlowBufferTransient>(t);
}

void replayEnqueueAcquireBuffer(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<BufferTransientCmd*>(p);
    cmd->acquire->bufferVirtual = cmd->source->bufferVirtual;
    if (cmd->acquire->bufferVirtual != nullptr)
    {
        cmd->acquire->bufferVirtual->refCount++;
    }
    if (index == cmd->source->lastUse)
    {
        releaseTransient(opt, cmd->source);
    }
}

FlowBufferAcquire* enqueueAcquireBuffer(FlowContext* context, FlowBufferTransient* buffer)
{
    ContextOpt* opt = cast(context);
    BufferAcquire* a = opt->bufferAcquires.allocateBackPointer();
    a->bufferVirtual = nullptr;
    int index = 0;
    auto* cmd = recordCommand<BufferTransientCmd>(opt, "enqueueAcquireBuffer", replayEnqueueAcquireBuffer, &index);
    cmd->acquire = a;
    cmd->source = cast(buffer);
    raiseLastUse(cmd->source, index);
    return handle<FlowBufferAcquire>(a);
}

void replayGetAcquiredBuffer(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<BufferTransientCmd*>(p);
    BufferVirtual* v = cmd->acquire->bufferVirtual;
    // A map before this flush gave the buffer a stand-in virtual of its own; the acquired
    // memory replaces it, and the stand-in is let go instead of staying in use for good.
    if (cmd->buffer->bufferVirtual != nullptr && cmd->buffer->bufferVirtual != v)
    {
        releaseVirtual(opt, cmd->buffer->bufferVirtual);
    }
    cmd->buffer->bufferVirtual = v;
    cmd->acquire->bufferVirtual = nullptr;
    if (v != nullptr)
    {
        cmd->buffer->memoryType = v->memoryType;
        cmd->buffer->desc = v->desc;
    }
}

FlowBool32 getAcquiredBuffer(FlowContext* context, FlowBufferAcquire* acquire, FlowBuffer** outBuffer)
{
    ContextOpt* opt = cast(context);
    Buffer* b = opt->buffers.allocateBackPointer();
    *b = Buffer{eFlowMemoryType_device, FlowBufferDesc{}, nullptr};
    int index = 0;
    auto* cmd = recordCommand<BufferTransientCmd>(opt, "getAcquiredBuffer", replayGetAcquiredBuffer, &index);
    cmd->buffer = b;
    cmd->acquire = cast(acquire);
    if (outBuffer != nullptr)
    {
        *outBuffer = handle<FlowBuffer>(b);
    }
    return 1u;
}

// Map, unmap and the external handles act at once on the buffer's backend memory.
FlowBuffer* backendBufferOf(ContextOpt* opt, FlowBuffer* buffer)
{
    if (buffer == nullptr)
    {
        return nullptr;
    }
    BufferVirtual* v = ensureVirtual(opt, cast(buffer));
    bindBuffer(opt, v, 0u, -1, nullptr);
    return v->backend != nullptr ? v->backend->buffer : nullptr;
}

void* mapBuffer(FlowContext* context, FlowBuffer* buffer)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    return backend != nullptr ? opt->backendInterface.mapBuffer(opt->backendContext, backend) : nullptr;
}

void* mapBufferBytes(FlowContext* context, FlowBuffer* buffer, FlowUint64 numBytes)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    if (backend == nullptr)
    {
        return nullptr;
    }
    if (opt->backendInterface.mapBufferBytes != nullptr)
    {
        return opt->backendInterface.mapBufferBytes(opt->backendContext, backend, numBytes);
    }
    return opt->backendInterface.mapBuffer(opt->backendContext, backend);
}

void unmapBuffer(FlowContext* context, FlowBuffer* buffer)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    if (backend != nullptr)
    {
        opt->backendInterface.unmapBuffer(opt->backendContext, backend);
    }
}

void getBufferExternalHandle(FlowContext* context, FlowBuffer* buffer, FlowInteropHandle* dstHandle)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    if (backend != nullptr && opt->backendInterface.getBufferExternalHandle != nullptr)
    {
        opt->backendInterface.getBufferExternalHandle(opt->backendContext, backend, dstHandle);
    }
}

void closeBufferExternalHandle(FlowContext* context, FlowBuffer* buffer, const FlowInteropHandle* srcHandle)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    if (backend != nullptr && opt->backendInterface.closeBufferExternalHandle != nullptr)
    {
        opt->backendInterface.closeBufferExternalHandle(opt->backendContext, backend, srcHandle);
    }
}

FlowBuffer* createBufferFromExternalHandle(FlowContext* context, const FlowBufferDesc* desc,
                                           const FlowInteropHandle* interopHandle)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.createBufferFromExternalHandle == nullptr)
    {
        return nullptr;
    }
    FlowBuffer* backend = opt->backendInterface.createBufferFromExternalHandle(opt->backendContext, desc, interopHandle);
    if (backend == nullptr)
    {
        return nullptr;
    }
    Buffer* b = opt->buffers.allocateBackPointer();
    *b = Buffer{eFlowMemoryType_device, *desc, nullptr};
    bindBuffer(opt, ensureVirtual(opt, b), 0u, -1, backend);
    return handle<FlowBuffer>(b);
}

FlowBufferTransient* getBufferTransientById(FlowContext* context, FlowUint64 transientId)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.getBufferTransientById == nullptr)
    {
        return nullptr;
    }
    FlowBufferTransient* backend = opt->backendInterface.getBufferTransientById(opt->backendContext, transientId);
    return backend != nullptr ? importBuffer(opt, backend) : nullptr;
}

// ---- textures ----

struct TextureCmd
{
    Texture* texture;
    TextureTransient* transient;
    TextureTransient* source;
    TextureAcquire* acquire;
    FlowTextureDesc desc;
};

void replayCreateTexture(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    cmd->texture->textureVirtual = newTextureVirtual(opt, cmd->desc);
}

FlowTexture* createTexture(FlowContext* context, const FlowTextureDesc* desc)
{
    ContextOpt* opt = cast(context);
    Texture* t = opt->textures.allocateBackPointer();
    t->textureVirtual = nullptr;
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "createTexture", replayCreateTexture, &index);
    cmd->texture = t;
    cmd->desc = *desc;
    return handle<FlowTexture>(t);
}

void replayDestroyTexture(ContextOpt* opt, void* p, int)
{
    Texture* t = static_cast<TextureCmd*>(p)->texture;
    releaseVirtual(opt, t->textureVirtual);
    t->textureVirtual = nullptr;
}

void destroyTexture(FlowContext* context, FlowTexture* texture)
{
    int index = 0;
    recordCommand<TextureCmd>(cast(context), "destroyTexture", replayDestroyTexture, &index)->texture = cast(texture);
}

void replayGetTextureTransient(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    cmd->transient->textureVirtual = newTextureVirtual(opt, cmd->desc);
    if (index == cmd->transient->lastUse)
    {
        releaseTransient(opt, cmd->transient);
    }
}

FlowTextureTransient* getTextureTransient(FlowContext* context, const FlowTextureDesc* desc)
{
    ContextOpt* opt = cast(context);
    TextureTransient* t = newTextureTransient(opt);
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "getTextureTransient", replayGetTextureTransient, &index);
    cmd->transient = t;
    cmd->desc = *desc;
    t->lastUse = index;
    return handle<FlowTextureTransient>(t);
}

void replayRegisterTexture(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    TextureVirtual* v = cmd->texture != nullptr ? cmd->texture->textureVirtual : nullptr;
    cmd->transient->textureVirtual = v;
    if (v != nullptr)
    {
        v->refCount++;
    }
    if (index == cmd->transient->lastUse)
    {
        releaseTransient(opt, cmd->transient);
    }
}

FlowTextureTransient* registerTextureAsTransient(FlowContext* context, FlowTexture* texture)
{
    ContextOpt* opt = cast(context);
    TextureTransient* t = newTextureTransient(opt);
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "registerTextureAsTransient", replayRegisterTexture, &index);
    cmd->transient = t;
    cmd->texture = cast(texture);
    t->lastUse = index;
    return handle<FlowTextureTransient>(t);
}

void replayAliasTexture(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    TextureTransient* t = cmd->transient;
    TextureTransient* src = cmd->source;
    t->textureVirtual = src->textureVirtual;
    if (t->textureVirtual != nullptr)
    {
        t->textureVirtual->refCount++;
    }
    else if (src->backendTransient != nullptr && opt->backendInterface.aliasTextureTransient != nullptr)
    {
        t->backendTransient = opt->backendInterface.aliasTextureTransient(opt->backendContext, src->backendTransient,
                                                                          FlowFormat(t->aliasFormat));
    }
    if (t->textureVirtual == nullptr && t->backendTransient == nullptr)
    {
        // No alias from the backend: the handle already given out stands for the source itself.
        t->backendTransient = src->backendTransient;
    }
    if (index == t->lastUse)
    {
        releaseTransient(opt, t);
    }
    if (index == src->lastUse)
    {
        releaseTransient(opt, src);
    }
}

FlowTextureTransient* aliasTextureTransient(FlowContext* context, FlowTextureTransient* texture, FlowFormat format)
{
    ContextOpt* opt = cast(context);
    TextureTransient* t = newTextureTransient(opt);
    t->aliasFormat = format;
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "aliasTextureTransient", replayAliasTexture, &index);
    cmd->transient = t;
    cmd->source = cast(texture);
    t->lastUse = index;
    raiseLastUse(cmd->source, index);
    return handle<FlowTextureTransient>(t);
}

void replayEnqueueAcquireTexture(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    cmd->acquire->textureVirtual = cmd->source->textureVirtual;
    if (cmd->acquire->textureVirtual != nullptr)
    {
        cmd->acquire->textureVirtual->refCount++;
    }
    if (index == cmd->source->lastUse)
    {
        releaseTransient(opt, cmd->source);
    }
}

FlowTextureAcquire* enqueueAcquireTexture(FlowContext* context, FlowTextureTransient* texture)
{
    ContextOpt* opt = cast(context);
    TextureAcquire* a = opt->textureAcquires.allocateBackPointer();
    a->textureVirtual = nullptr;
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "enqueueAcquireTexture", replayEnqueueAcquireTexture, &index);
    cmd->acquire = a;
    cmd->source = cast(texture);
    raiseLastUse(cmd->source, index);
    return handle<FlowTextureAcquire>(a);
}

void replayGetAcquiredTexture(ContextOpt*, void* p, int)
{
    auto* cmd = static_cast<TextureCmd*>(p);
    cmd->texture->textureVirtual = cmd->acquire->textureVirtual;
    cmd->acquire->textureVirtual = nullptr;
}

FlowBool32 getAcquiredTexture(FlowContext* context, FlowTextureAcquire* acquire, FlowTexture** outTexture)
{
    ContextOpt* opt = cast(context);
    Texture* t = opt->textures.allocateBackPointer();
    t->textureVirtual = nullptr;
    int index = 0;
    auto* cmd = recordCommand<TextureCmd>(opt, "getAcquiredTexture", replayGetAcquiredTexture, &index);
    cmd->texture = t;
    cmd->acquire = cast(acquire);
    if (outTexture != nullptr)
    {
        *outTexture = handle<FlowTexture>(t);
    }
    return 1u;
}

FlowTextureTransient* getTextureTransientById(FlowContext* context, FlowUint64 transientId)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.getTextureTransientById == nullptr)
    {
        return nullptr;
    }
    FlowTextureTransient* backend = opt->backendInterface.getTextureTransientById(opt->backendContext, transientId);
    return backend != nullptr ? importTexture(opt, backend) : nullptr;
}

// ---- samplers and pipelines ----

struct SamplerCmd
{
    Sampler* sampler;
    FlowSamplerDesc desc;
};

void replayCreateSampler(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<SamplerCmd*>(p);
    for (SamplerBackend* s : opt->samplerBackends)
    {
        if (std::memcmp(&s->desc, &cmd->desc, sizeof(FlowSamplerDesc)) == 0)
        {
            s->userCount++;
            cmd->sampler->backend = s;
            return;
        }
    }
    SamplerBackend* s = opt->samplerBackends.allocateBackPointer();
    *s = SamplerBackend{1, cmd->desc, opt->backendInterface.createSampler(opt->backendContext, &cmd->desc)};
    cmd->sampler->backend = s;
}

FlowSampler* createSampler(FlowContext* context, const FlowSamplerDesc* desc)
{
    ContextOpt* opt = cast(context);
    Sampler* s = opt->samplers.allocateBackPointer();
    s->backend = nullptr;
    int index = 0;
    auto* cmd = recordCommand<SamplerCmd>(opt, "createSampler", replayCreateSampler, &index);
    cmd->sampler = s;
    cmd->desc = *desc;
    return handle<FlowSampler>(s);
}

FlowSampler* getDefaultSampler(FlowContext* context)
{
    ContextOpt* opt = cast(context);
    if (opt->defaultSampler == nullptr)
    {
        FlowSamplerDesc desc{eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                             eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_point};
        opt->defaultSampler = createSampler(context, &desc);
    }
    return opt->defaultSampler;
}

void replayDestroySampler(ContextOpt*, void* p, int)
{
    Sampler* s = static_cast<SamplerCmd*>(p)->sampler;
    if (s->backend != nullptr)
    {
        s->backend->userCount--; // backend samplers live until the context is destroyed
        s->backend = nullptr;
    }
}

void destroySampler(FlowContext* context, FlowSampler* sampler)
{
    int index = 0;
    recordCommand<SamplerCmd>(cast(context), "destroySampler", replayDestroySampler, &index)->sampler = cast(sampler);
}

struct PipelineCmd
{
    ComputePipeline* pipeline;
    FlowComputePipelineDesc desc;
};

void replayCreateComputePipeline(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<PipelineCmd*>(p);
    ComputePipelineBackend* b = opt->computePipelineBackends.allocateBackPointer();
    b->pipeline = opt->backendInterface.createComputePipeline(opt->backendContext, &cmd->desc);
    cmd->pipeline->backend = b;
}

FlowComputePipeline* createComputePipeline(FlowContext* context, const FlowComputePipelineDesc* desc)
{
    ContextOpt* opt = cast(context);
    ComputePipeline* pipeline = opt->computePipelines.allocateBackPointer();
    pipeline->backend = nullptr;
    int index = 0;
    auto* cmd = recordCommand<PipelineCmd>(opt, "createComputePipeline", replayCreateComputePipeline, &index);
    cmd->pipeline = pipeline;
    cmd->desc = *desc;
    // The WGSL text stays the caller's; the binding list is copied.
    cmd->desc.bindingDescs = copyArray(opt, desc->bindingDescs, desc->numBindingDescs);
    return handle<FlowComputePipeline>(pipeline);
}

void replayDestroyComputePipeline(ContextOpt*, void* p, int)
{
    static_cast<PipelineCmd*>(p)->pipeline->backend = nullptr; // backend kept until context destruction
}

void destroyComputePipeline(FlowContext* context, FlowComputePipeline* pipeline)
{
    int index = 0;
    recordCommand<PipelineCmd>(cast(context), "destroyComputePipeline", replayDestroyComputePipeline, &index)
        ->pipeline = cast(pipeline);
}

} // namespace

void fillContextInterface(FlowContextInterface* t)
{
    t->interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    t->getContextConfig = getContextConfig;
    t->isFeatureSupported = isFeatureSupported;
    t->getCurrentFrame = getCurrentFrame;
    t->getLastFrameCompleted = getLastFrameCompleted;
    t->getCurrentGlobalFrame = getCurrentGlobalFrame;
    t->getLastGlobalFrameCompleted = getLastGlobalFrameCompleted;
    t->getLogPrint = getLogPrint;
    t->executeTasks = executeTasks;
    t->createBuffer = createBuffer;
    t->destroyBuffer = destroyBuffer;
    t->getBufferTransient = getBufferTransient;
    t->registerBufferAsTransient = registerBufferAsTransient;
    t->aliasBufferTransient = aliasBufferTransient;
    t->enqueueAcquireBuffer = enqueueAcquireBuffer;
    t->getAcquiredBuffer = getAcquiredBuffer;
    t->mapBuffer = mapBuffer;
    t->unmapBuffer = unmapBuffer;
    t->mapBufferBytes = mapBufferBytes;
    t->getBufferTransientById = getBufferTransientById;
    t->getBufferExternalHandle = getBufferExternalHandle;
    t->closeBufferExternalHandle = closeBufferExternalHandle;
    t->createBufferFromExternalHandle = createBufferFromExternalHandle;
    t->createTexture = createTexture;
    t->destroyTexture = destroyTexture;
    t->getTextureTransient = getTextureTransient;
    t->registerTextureAsTransient = registerTextureAsTransient;
    t->aliasTextureTransient = aliasTextureTransient;
    t->enqueueAcquireTexture = enqueueAcquireTexture;
    t->getAcquiredTexture = getAcquiredTexture;
    t->getTextureTransientById = getTextureTransientById;
    t->createSampler = createSampler;
    t->getDefaultSampler = getDefaultSampler;
    t->destroySampler = destroySampler;
    t->createComputePipeline = createComputePipeline;
    t->destroyComputePipeline = destroyComputePipeline;
    fillPassSlots(t);
}

} // namespace FlowContextOptDefault

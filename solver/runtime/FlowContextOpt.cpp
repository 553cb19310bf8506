// The recording context's lifecycle: creation, flush (replay and clean-up), destruction, and
// the opt interface table.
#include "solver/runtime/FlowContextOptInternal.h"

namespace FlowContextOptDefault
{
namespace
{

// Single table handed out for all recording contexts. getContext refills it on each request, and
// the FlowContext handle passed along with it is what tells one context from another.
FlowContextInterface gContextInterface;

// Returns null for a null backend table. The backend context is stored as a plain pointer and is
// not destroyed by destroy, so it has to outlive the recording context, whose final flush still
// calls into it.
FlowContextOpt* create(const FlowContextInterface* backendInterface, FlowContext* backendContext)
{
    if (backendInterface == nullptr)
    {
        return nullptr;
    }
    // The parentheses matter: value-initialisation zeroes the plain members, and destroy relies on
    // threadPool and defaultSampler being null when they were never set.
    ContextOpt* opt = new ContextOpt();
    opt->stringPool = FlowStringPoolCreate();
    const FlowThreadPoolInterface* threadPool = FlowGetThreadPoolInterface();
    // Members are matched by name through the source's own description, so the two tables need not
    // share one layout. The copy has the layout of the local struct, which is why the next
    // statement points it at the local description.
    FlowReflectCopyByName(&opt->threadPoolInterface, &FlowThreadPoolInterface_FlowReflectDataType, threadPool,
                          threadPool->interfaceReflectDataType);
    opt->threadPoolInterface.interfaceReflectDataType = &FlowThreadPoolInterface_FlowReflectDataType;
    FlowReflectCopyByName(&opt->backendInterface, &FlowContextInterface_FlowReflectDataType, backendInterface,
                          backendInterface->interfaceReflectDataType);
    opt->backendInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    opt->backendContext = backendContext;
    // Frame 1 counts as completed from the start and recording begins in frame 2, so the current
    // frame is ahead of the completed one before the first flush.
    opt->currentFrame = 2u;
    opt->lastFrameCompleted = 1u;
    opt->minLifetime = 240u;
    return handle<FlowContextOpt>(opt);
}

void getContext(FlowContextOpt* contextOpt, FlowContextInterface** pContextInterface, FlowContext** pContext)
{
    if (pContextInterface != nullptr)
    {
        fillContextInterface(&gContextInterface);
        *pContextInterface = &gContextInterface;
    }
    if (pContext != nullptr)
    {
        *pContext = handle<FlowContext>(contextOpt);
    }
}

// Translates backend progress into own frame numbers. With pairs (5, 10) and (6, 11) and backend
// frame 10 completed, lastFrameCompleted becomes 5 and (6, 11) waits for a later flush. It has to
// run before currentFrame is advanced, because the pair it appends describes the frame just
// replayed.
void updateFrameMap(ContextOpt* opt)
{
    const FlowContextInterface& be = opt->backendInterface;
    opt->frameMap.pushBack(FramePair{opt->currentFrame, be.getCurrentFrame(opt->backendContext)});
    FlowUint64 backendCompleted = be.getLastFrameCompleted(opt->backendContext);
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < opt->frameMap.size; i++)
    {
        FramePair pair = opt->frameMap[i];
        if (pair.backendFrame <= backendCompleted)
        {
            opt->lastFrameCompleted = pair.ownFrame;
        }
        else
        {
            // Compacts in place: kept never exceeds i, so a write cannot overwrite a pair that is
            // still to be read.
            opt->frameMap[kept++] = pair;
        }
    }
    opt->frameMap.size = kept;
}

void flush(FlowContextOpt* contextOpt)
{
    if (contextOpt == nullptr)
    {
        return;
    }
    ContextOpt* opt = cast(contextOpt);
    // 1. The exports of the previous flush give their extra reference back.
    for (BufferVirtual* v : opt->exportedBufferVirtuals)
    {
        // Released before the replay starts, so the commands of this flush can already reuse the
        // memory.
        releaseVirtual(opt, v);
    }
    for (TextureVirtual* v : opt->exportedTextureVirtuals)
    {
        releaseVirtual(opt, v);
    }
    opt->exportedBufferVirtuals.clear();
    opt->exportedTextureVirtuals.clear();

    // 2. Replay in recording order. The list may not grow during replay.
    for (FlowUint64 i = 0u; i < opt->commands.size; i++)
    {
        // The index handed to the replay function equals the one recordCommand wrote for this
        // command, so numbers noted while recording still fit during replay.
        Command command = opt->commands[i];
        command.replay(opt, command.params, int(i));
    }

    // 3-5. Own transients and the arena die here; dead objects are recycled.
    opt->commands.clear();
    // Transient handles end with the flush in which they were recorded. Their records go back to
    // the array for the next recording and must not be used afterwards.
    opt->bufferTransients.clear();
    opt->textureTransients.clear();
    recycleObjects(opt);
    // The parameter blocks live in this arena, so it is reset only after the replay has finished
    // and the command list is empty.
    FlowStringPoolReset(opt->stringPool);

    // 6-8. Frame completion, delayed destruction of idle backend memory, next frame.
    updateFrameMap(opt);
    // Needs the lastFrameCompleted that updateFrameMap has just brought up to date.
    freeIdleBackends(opt);
    opt->currentFrame++;
}

void destroy(FlowContextOpt* contextOpt)
{
    if (contextOpt == nullptr)
    {
        return;
    }
    ContextOpt* opt = cast(contextOpt);
    if (opt->defaultSampler != nullptr)
    {
        // Goes through the recording table, not the backend's, because the default sampler is a
        // handle of this context. It comes ahead of the last flush so that whatever the call
        // records is still replayed.
        FlowContextInterface table{};
        fillContextInterface(&table);
        table.destroySampler(handle<FlowContext>(opt), opt->defaultSampler);
        opt->defaultSampler = nullptr;
    }
    flush(contextOpt);
    // The last flush keeps memory that is still within minLifetime, so what remains is destroyed
    // here regardless of age.
    destroyBackends(opt);
    if (opt->threadPool != nullptr)
    {
        opt->threadPoolInterface.destroy(opt->threadPool);
    }
    FlowStringPoolDestroy(opt->stringPool);
    delete opt;
}

FlowBufferTransient* importBackendBufferTransient(FlowContextOpt* contextOpt, FlowBufferTransient* backendTransient)
{
    return contextOpt != nullptr ? importBuffer(cast(contextOpt), backendTransient) : nullptr;
}

FlowTextureTransient* importBackendTextureTransient(FlowContextOpt* contextOpt,
                                                    FlowTextureTransient* backendTransient)
{
    return contextOpt != nullptr ? importTexture(cast(contextOpt), backendTransient) : nullptr;
}

// The result is written during a later flush, not on return, so pBackendTransient must still point
// to valid storage then.
void exportBufferTransient(FlowContextOpt* contextOpt, FlowBufferTransient* transient,
                           FlowBufferTransient** pBackendTransient)
{
    if (contextOpt != nullptr)
    {
        exportBuffer(cast(contextOpt), transient, pBackendTransient);
    }
}

void exportTextureTransient(FlowContextOpt* contextOpt, FlowTextureTransient* transient,
                            FlowTextureTransient** pBackendTransient)
{
    if (contextOpt != nullptr)
    {
        exportTexture(cast(contextOpt), transient, pBackendTransient);
    }
}

// Takes effect at the next flush, also for memory that is already idle, since the age test reads
// the value each time. Zero lets an idle resource go as soon as its last active frame has
// completed.
void setResourceMinLifetime(FlowContextOpt* contextOpt, FlowUint64 minLifetime)
{
    if (contextOpt != nullptr)
    {
        cast(contextOpt)->minLifetime = minLifetime;
    }
}

FlowContextOptInterface gOptInterface;

} // namespace
} // namespace FlowContextOptDefault

// A new slot in the struct needs an entry here, so that copies by name find it, and an assignment
// in FlowGetContextOptInterface.
#define FLOW_REFLECT_TYPE FlowContextOptInterface
FLOW_REFLECT_BEGIN(FlowContextOptInterface)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getContext, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(flush, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(importBackendBufferTransient, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(importBackendTextureTransient, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(exportBufferTransient, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(exportTextureTransient, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(setResourceMinLifetime, 0u, nullptr)
FLOW_REFLECT_END(FlowContextOptInterface, nullptr)
#undef FLOW_REFLECT_TYPE

FlowContextOptInterface* FlowGetContextOptInterface()
{
    using namespace FlowContextOptDefault;
    FlowContextOptInterface& t = gOptInterface;
    t.interfaceReflectDataType = &FlowContextOptInterface_FlowReflectDataType;
    t.create = create;
    t.destroy = destroy;
    t.getContext = getContext;
    t.flush = flush;
    t.importBackendBufferTransient = importBackendBufferTransient;
    t.importBackendTextureTransient = importBackendTextureTransient;
    t.exportBufferTransient = exportBufferTransient;
    t.exportTextureTransient = exportTextureTransient;
    t.setResourceMinLifetime = setResourceMinLifetime;
    return &t;
}

void FlowContextOpt_getRawBackend(FlowContextOpt* contextOpt, FlowContextInterface** outInterface,
                                  FlowContext** outContext)
{
    using namespace FlowContextOptDefault;
    // The table returned lies inside the opt, so the pointer is good only until destroy.
    ContextOpt* opt = contextOpt != nullptr ? cast(contextOpt) : nullptr;
    if (outInterface != nullptr)
    {
        *outInterface = opt != nullptr ? &opt->backendInterface : nullptr;
    }
    if (outContext != nullptr)
    {
        *outContext = opt != nullptr ? opt->backendContext : nullptr;
    }
}

FlowTexture* FlowContextOpt_accessBackendTexture(const void* textureHandle)
{
    using namespace FlowContextOptDefault;
    if (textureHandle == nullptr)
    {
        return nullptr;
    }
    // Texture and TextureTransient both begin with their virtual.
    const TextureVirtual* v = *static_cast<const TextureVirtual* const*>(textureHandle);
    // The binding changes during replay: a virtual has no backend before its first bind, and a
    // released transient has no virtual. The answer therefore depends on when the question is
    // asked.
    if (v == nullptr || v->backend == nullptr)
    {
        return nullptr;
    }
    return v->backend->texture;
}

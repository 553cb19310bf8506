// The recording context's passes, exports and imports: recorded with copies of their
// parameters, replayed on the backend with every own handle resolved to backend memory, and
// each transient released after its last use.
#include "solver/runtime/FlowContextOptInternal.h"

namespace FlowContextOptDefault
{
namespace
{

// The backend pointer is filled in when createSampler replays and cleared when destroySampler
// replays, so this gives the right answer only during a replay. A null handle or a sampler without
// a backend yields null.
FlowSampler* resolveSampler(FlowSampler* sampler)
{
    if (sampler == nullptr || cast(sampler)->backend == nullptr)
    {
        return nullptr;
    }
    return cast(sampler)->backend->sampler;
}

// Works like resolveSampler: a pipeline whose destroy command has already replayed resolves to
// null, although its handle still exists.
FlowComputePipeline* resolvePipeline(FlowComputePipeline* pipeline)
{
    if (pipeline == nullptr || cast(pipeline)->backend == nullptr)
    {
        return nullptr;
    }
    return cast(pipeline)->backend->pipeline;
}

// A transient named several times by one pass is released once.
template <class T>
void releaseAfter(ContextOpt* opt, T* t, int index)
{
    // The mark makes a second call for the same transient fail the comparison. With index 7 and
    // one transient as both source and destination, the first call finds 7 == 7 and releases, and
    // the second finds -2. The mark is written after the release, so releaseTransient must leave
    // the record itself in place.
    if (t != nullptr && t->lastUse == index)
    {
        releaseTransient(opt, t);
        t->lastUse = -2; // released
    }
}

// ---- compute ----

void replayCompute(ContextOpt* opt, void* p, int index)
{
    auto* params = static_cast<FlowPassComputeParams*>(p);
    // The scratch array belongs to the context and is reused by each compute pass, so its content
    // is valid only within one replay.
    FlowArray<FlowDescriptorResource>& resources = opt->scratchResources;
    resources.clear();
    for (FlowUint i = 0u; i < params->descriptorWriteCount; i++)
    {
        const FlowDescriptorResource& own = params->resources[i];
        FlowDescriptorResource backend{};
        backend.bufferTransient = resolve(opt, own.bufferTransient != nullptr ? cast(own.bufferTransient) : nullptr);
        backend.textureTransient =
            resolve(opt, own.textureTransient != nullptr ? cast(own.textureTransient) : nullptr);
        backend.sampler = resolveSampler(own.sampler);
        resources.pushBack(backend);
    }
    // The recorded parameters keep the own handles, because the release loop below still needs
    // them; only this copy gets backend handles.
    FlowPassComputeParams backendParams = *params;
    backendParams.pipeline = resolvePipeline(params->pipeline);
    // Taken after the loop, when no further pushBack can move the array.
    backendParams.resources = resources.data;
    opt->backendInterface.addPassCompute(opt->backendContext, &backendParams);
    // Runs only once every resource is resolved and the pass has been handed to the backend, so no
    // transient is let go while this same pass still needs it.
    for (FlowUint i = 0u; i < params->descriptorWriteCount; i++)
    {
        const FlowDescriptorResource& own = params->resources[i];
        releaseAfter(opt, own.bufferTransient != nullptr ? cast(own.bufferTransient) : nullptr, index);
        releaseAfter(opt, own.textureTransient != nullptr ? cast(own.textureTransient) : nullptr, index);
    }
}

void addPassCompute(FlowContext* context, const FlowPassComputeParams* params)
{
    ContextOpt* opt = cast(context);
    int index = 0;
    // recordCommand returns storage for the parameters and writes the command's position to index,
    // which is the number that lastUse is compared with at replay.
    auto* copy = recordCommand<FlowPassComputeParams>(opt, "addPassCompute", replayCompute, &index);
    *copy = *params;
    // Both arrays are copied because the caller's may be gone by the time the pass replays. They
    // run in parallel: entry i of one belongs to entry i of the other, and one count serves both.
    copy->descriptorWrites = copyArray(opt, params->descriptorWrites, params->descriptorWriteCount);
    copy->resources = copyArray(opt, params->resources, params->descriptorWriteCount);
    // Without resources the count drops to zero, so neither the loop below nor the two in
    // replayCompute reads through a null array.
    if (copy->resources == nullptr)
    {
        copy->descriptorWriteCount = 0u;
    }
    // Keeps each transient alive up to this pass. One created by command 3 and used by passes 5
    // and 9 ends with lastUse 9, so the replay of 5 leaves it alone and the replay of 9 releases
    // it.
    for (FlowUint i = 0u; i < copy->descriptorWriteCount; i++)
    {
        const FlowDescriptorResource& r = copy->resources[i];
        raiseLastUse(r.bufferTransient != nullptr ? cast(r.bufferTransient) : nullptr, index);
        raiseLastUse(r.textureTransient != nullptr ? cast(r.textureTransient) : nullptr, index);
    }
}

// ---- copies ----

BufferTransient* own(FlowBufferTransient* h)
{
    return h != nullptr ? cast(h) : nullptr;
}

// Overloaded on the handle type, so that the copy templates can treat src and dst alike whether
// they are buffers or textures.
TextureTransient* own(FlowTextureTransient* h)
{
    return h != nullptr ? cast(h) : nullptr;
}

// Every copy record ends in (src, dst, debugLabel); the same replay serves all four.
template <class Params, void (*FlowContextInterface::*slot)(FlowContext*, const Params*)>
void replayCopy(ContextOpt* opt, void* p, int index)
{
    auto* params = static_cast<Params*>(p);
    // Copies all fields, then swaps in backend handles for src and dst; the remaining fields reach
    // the backend as recorded.
    Params backendParams = *params;
    backendParams.src = resolve(opt, own(params->src));
    backendParams.dst = resolve(opt, own(params->dst));
    (opt->backendInterface.*slot)(opt->backendContext, &backendParams);
    // Uses the recorded handles, not the resolved ones, since lastUse lives on the context's own
    // transients.
    releaseAfter(opt, own(params->src), index);
    releaseAfter(opt, own(params->dst), index);
}

// The backend slot is a template argument, so replayCopy<Params, slot> is a plain function that
// can be recorded without storing the slot in the command.
template <class Params, void (*FlowContextInterface::*slot)(FlowContext*, const Params*)>
void recordCopy(FlowContext* context, const Params* params, const char* name)
{
    ContextOpt* opt = cast(context);
    int index = 0;
    auto* copy = recordCommand<Params>(opt, name, replayCopy<Params, slot>, &index);
    *copy = *params;
    raiseLastUse(own(copy->src), index);
    raiseLastUse(own(copy->dst), index);
}

void addPassCopyBuffer(FlowContext* context, const FlowPassCopyBufferParams* params)
{
    recordCopy<FlowPassCopyBufferParams, &FlowContextInterface::addPassCopyBuffer>(context, params,
                                                                                   "addPassCopyBuffer");
}

void addPassCopyBufferToTexture(FlowContext* context, const FlowPassCopyBufferToTextureParams* params)
{
    recordCopy<FlowPassCopyBufferToTextureParams, &FlowContextInterface::addPassCopyBufferToTexture>(
        context, params, "addPassCopyBufferToTexture");
}

void addPassCopyTextureToBuffer(FlowContext* context, const FlowPassCopyTextureToBufferParams* params)
{
    recordCopy<FlowPassCopyTextureToBufferParams, &FlowContextInterface::addPassCopyTextureToBuffer>(
        context, params, "addPassCopyTextureToBuffer");
}

void addPassCopyTexture(FlowContext* context, const FlowPassCopyTextureParams* params)
{
    recordCopy<FlowPassCopyTextureParams, &FlowContextInterface::addPassCopyTexture>(context, params,
                                                                                     "addPassCopyTexture");
}

// ---- exports and imports ----

struct ExportBufferCmd
{
    BufferTransient* transient;
    // Points at the caller's variable. It is written during the replay, so it must stay valid
    // until then and holds no result before.
    FlowBufferTransient** out;
};

void replayExportBuffer(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<ExportBufferCmd*>(p);
    BufferTransient* t = cmd->transient;
    // A transient that stands directly for a backend transient is exported as it is; it has no
    // virtual to keep alive.
    FlowBufferTransient* backend = t->backendTransient;
    if (backend == nullptr && t->bufferVirtual != nullptr)
    {
        backend = bindBuffer(opt, t->bufferVirtual, t->aliasFormat, t->aliasStride, nullptr);
        // Keeps the memory and its content until the start of the next flush.
        t->bufferVirtual->refCount++;
        opt->exportedBufferVirtuals.pushBack(t->bufferVirtual);
    }
    *cmd->out = backend;
    // Comes after the extra reference is taken, so that releasing the last use here cannot end the
    // exported memory.
    releaseAfter(opt, t, index);
}

struct ExportTextureCmd
{
    TextureTransient* transient;
    FlowTextureTransient** out;
};

void replayExportTexture(ContextOpt* opt, void* p, int index)
{
    auto* cmd = static_cast<ExportTextureCmd*>(p);
    TextureTransient* t = cmd->transient;
    FlowTextureTransient* backend = t->backendTransient;
    if (backend == nullptr && t->textureVirtual != nullptr)
    {
        // Follows the buffer order: bind, add the reference for the exported list, and only then
        // release. Textures have an alias format but no stride.
        backend = bindTexture(opt, t->textureVirtual, t->aliasFormat);
        t->textureVirtual->refCount++;
        opt->exportedTextureVirtuals.pushBack(t->textureVirtual);
    }
    *cmd->out = backend;
    releaseAfter(opt, t, index);
}

// An import holds its reference from the call; this command gives it back when no later pass
// uses the imported transient.
void replayImportBuffer(ContextOpt* opt, void* p, int index)
{
    // The command's payload is the transient pointer itself, hence the double pointer.
    releaseAfter(opt, *static_cast<BufferTransient**>(p), index);
}

void replayImportTexture(ContextOpt* opt, void* p, int index)
{
    releaseAfter(opt, *static_cast<TextureTransient**>(p), index);
}

} // namespace

void exportBuffer(ContextOpt* opt, FlowBufferTransient* transient, FlowBufferTransient** out)
{
    // A null transient is answered at once and nothing is recorded. Otherwise out must be a valid
    // pointer, because the replay writes through it unchecked.
    if (transient == nullptr)
    {
        if (out != nullptr)
        {
            *out = nullptr;
        }
        return;
    }
    int index = 0;
    auto* cmd = recordCommand<ExportBufferCmd>(opt, "exportBufferTransient", replayExportBuffer, &index);
    cmd->transient = cast(transient);
    cmd->out = out;
    raiseLastUse(cmd->transient, index);
}

void exportTexture(ContextOpt* opt, FlowTextureTransient* transient, FlowTextureTransient** out)
{
    if (transient == nullptr)
    {
        if (out != nullptr)
        {
            *out = nullptr;
        }
        return;
    }
    int index = 0;
    auto* cmd = recordCommand<ExportTextureCmd>(opt, "exportTextureTransient", replayExportTexture, &index);
    cmd->transient = cast(transient);
    cmd->out = out;
    raiseLastUse(cmd->transient, index);
}

FlowBufferTransient* importBuffer(ContextOpt* opt, FlowBufferTransient* backendTransient)
{
    if (backendTransient == nullptr)
    {
        return nullptr;
    }
    BufferTransient* t = newBufferTransient(opt);
    // Looks for memory this context exported itself. A match shares the existing virtual, so
    // passes on the import and on the original transient refer to the same memory.
    for (BufferVirtual* v : opt->exportedBufferVirtuals)
    {
        if (v->backend != nullptr && v->backend->transient == backendTransient)
        {
            t->bufferVirtual = v;
            // Counted now and not at replay, because the exported list gives up its own reference
            // at the start of the next flush, before this import's command runs.
            v->refCount++;
            break;
        }
    }
    if (t->bufferVirtual == nullptr)
    {
        t->backendTransient = backendTransient; // passes use it directly
    }
    int index = 0;
    *recordCommand<BufferTransient*>(opt, "importBackendBufferTransient", replayImportBuffer, &index) = t;
    // Starts at the import's own command; each later pass that uses the transient raises it.
    t->lastUse = index;
    return handle<FlowBufferTransient>(t);
}

FlowTextureTransient* importTexture(ContextOpt* opt, FlowTextureTransient* backendTransient)
{
    if (backendTransient == nullptr)
    {
        return nullptr;
    }
    TextureTransient* t = newTextureTransient(opt);
    // Same search as in importBuffer, over the exported textures, with the reference again taken
    // at the call.
    for (TextureVirtual* v : opt->exportedTextureVirtuals)
    {
        if (v->backend != nullptr && v->backend->transient == backendTransient)
        {
            t->textureVirtual = v;
            v->refCount++;
            break;
        }
    }
    if (t->textureVirtual == nullptr)
    {
        t->backendTransient = backendTransient;
    }
    int index = 0;
    *recordCommand<TextureTransient*>(opt, "importBackendTextureTransient", replayImportTexture, &index) = t;
    t->lastUse = index;
    return handle<FlowTextureTransient>(t);
}

// Sets only the pass slots; fillContextInterface sets the others and calls this at its end.
void fillPassSlots(FlowContextInterface* t)
{
    t->addPassCompute = addPassCompute;
    t->addPassCopyBuffer = addPassCopyBuffer;
    t->addPassCopyBufferToTexture = addPassCopyBufferToTexture;
    t->addPassCopyTextureToBuffer = addPassCopyTextureToBuffer;
    t->addPassCopyTexture = addPassCopyTexture;
}

} // namespace FlowContextOptDefault

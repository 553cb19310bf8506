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
    // If the backend lacks this slot, config is left untouched, so the caller should initialise it
    // beforehand.
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.getContextConfig != nullptr)
    {
        opt->backendInterface.getContextConfig(opt->backendContext, config);
    }
}

// A backend without this query reports each feature as unsupported.
FlowBool32 isFeatureSupported(FlowContext* context, FlowContextFeature feature)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.isFeatureSupported == nullptr)
    {
        return 0u;
    }
    return opt->backendInterface.isFeatureSupported(opt->backendContext, feature);
}

// This and getLastFrameCompleted return the recording context's own counters, while the two
// "global" functions below ask the backend. The two sets of numbers should not be compared with
// each other.
FlowUint64 getCurrentFrame(FlowContext* context)
{
    return cast(context)->currentFrame;
}

FlowUint64 getLastFrameCompleted(FlowContext* context)
{
    return cast(context)->lastFrameCompleted;
}

// The backend slot is called without a null check, so a backend must provide it; the same goes for
// getLastFrameCompleted.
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

// Runs at once and is not recorded. The backend's own task execution is preferred, and the
// context's thread pool serves only when the backend has none.
void executeTasks(FlowContext* context, FlowUint taskCount, FlowUint taskGranularity, FlowContextTask_t task,
                  void* userdata)
{
    ContextOpt* opt = cast(context);
    if (opt->backendInterface.executeTasks != nullptr)
    {
        opt->backendInterface.executeTasks(opt->backendContext, taskCount, taskGranularity, task, userdata);
        return;
    }
    // The pool is created on first need and kept for later calls, so a context whose backend runs
    // tasks itself creates none here. The thread count is read back from the pool that was
    // actually made.
    if (opt->threadPool == nullptr)
    {
        opt->threadPool = opt->threadPoolInterface.create(0u, 0u);
        opt->threadCount = opt->threadPoolInterface.getThreadCount(opt->threadPool);
    }
    opt->threadPoolInterface.execute(opt->threadPool, taskCount, taskGranularity, task, userdata);
}

// ---- what buffers and textures share ----

// One resource kind's records and calls, so that each lifetime command is written once below.
struct BufferKind
{
    using Object = Buffer;
    using Transient = BufferTransient;
    using Acquire = BufferAcquire;
    using Virtual = BufferVirtual;
    using Desc = FlowBufferDesc;
    using Handle = FlowBuffer;
    using TransientHandle = FlowBufferTransient;
    using AcquireHandle = FlowBufferAcquire;
    // A pointer to member, through which transientById reads the right slot of the backend's table
    // for this kind.
    static constexpr auto byIdSlot = &FlowContextInterface::getBufferTransientById;
    // The commands' names, for diagnostics.
    static constexpr const char* kDestroy = "destroyBuffer";
    static constexpr const char* kGetTransient = "getBufferTransient";
    static constexpr const char* kRegister = "registerBufferAsTransient";
    static constexpr const char* kEnqueueAcquire = "enqueueAcquireBuffer";
    static constexpr const char* kGetAcquired = "getAcquiredBuffer";

    // Returns a reference, so the shared templates can both read and replace the virtual of an
    // object, a transient or an acquire without knowing the field's name.
    static Virtual*& virtualOf(Object* o) { return o->bufferVirtual; }
    static Virtual*& virtualOf(Transient* t) { return t->bufferVirtual; }
    static Virtual*& virtualOf(Acquire* a) { return a->bufferVirtual; }
    static Transient* newTransient(ContextOpt* opt) { return newBufferTransient(opt); }
    // A transient buffer is always device memory.
    static Virtual* newVirtual(ContextOpt* opt, const Desc& desc)
    {
        return newBufferVirtual(opt, eFlowMemoryType_device, desc);
    }
    static Acquire* newAcquire(ContextOpt* opt) { return opt->bufferAcquires.allocateBackPointer(); }
    static Object* newObject(ContextOpt* opt)
    {
        // The memory type and empty description are placeholders; adoptAcquired replaces them with
        // those of the acquired memory during the replay.
        Buffer* b = opt->buffers.allocateBackPointer();
        *b = Buffer{eFlowMemoryType_device, FlowBufferDesc{}, nullptr};
        return b;
    }
    static TransientHandle* import(ContextOpt* opt, TransientHandle* t) { return importBuffer(opt, t); }

    // Reached from replayAlias only when the source has no virtual, as with an imported transient
    // that stands directly for backend memory. The backend then has to make the view with the new
    // format and stride.
    static void aliasBackend(ContextOpt* opt, Transient* t, const Transient* src)
    {
        if (src->backendTransient != nullptr && opt->backendInterface.aliasBufferTransient != nullptr)
        {
            t->backendTransient = opt->backendInterface.aliasBufferTransient(
                opt->backendContext, src->backendTransient, FlowFormat(t->aliasFormat), FlowUint(t->aliasStride));
        }
    }

    static void adoptAcquired(ContextOpt* opt, Buffer* b, BufferVirtual* v)
    {
        // A map before this flush gave the buffer a stand-in virtual of its own; the acquired
        // memory replaces it, and the stand-in is let go instead of staying in use for good.
        if (b->bufferVirtual != nullptr && b->bufferVirtual != v)
        {
            // The check against v matters: releasing the virtual that is being adopted would drop
            // the very reference the buffer takes over.
            releaseVirtual(opt, b->bufferVirtual);
        }
        b->bufferVirtual = v;
        // From here on the buffer describes the memory it really has. With a null v it keeps its
        // earlier type and description and has no virtual.
        if (v != nullptr)
        {
            b->memoryType = v->memoryType;
            b->desc = v->desc;
        }
    }
};

// Must offer the same member names as BufferKind, since the templates below use either one. A
// texture differs in having no memory type and no stride, and it cannot be mapped.
struct TextureKind
{
    using Object = Texture;
    using Transient = TextureTransient;
    using Acquire = TextureAcquire;
    using Virtual = TextureVirtual;
    using Desc = FlowTextureDesc;
    using Handle = FlowTexture;
    using TransientHandle = FlowTextureTransient;
    using AcquireHandle = FlowTextureAcquire;
    static constexpr auto byIdSlot = &FlowContextInterface::getTextureTransientById;
    static constexpr const char* kDestroy = "destroyTexture";
    static constexpr const char* kGetTransient = "getTextureTransient";
    static constexpr const char* kRegister = "registerTextureAsTransient";
    static constexpr const char* kEnqueueAcquire = "enqueueAcquireTexture";
    static constexpr const char* kGetAcquired = "getAcquiredTexture";

    static Virtual*& virtualOf(Object* o) { return o->textureVirtual; }
    static Virtual*& virtualOf(Transient* t) { return t->textureVirtual; }
    static Virtual*& virtualOf(Acquire* a) { return a->textureVirtual; }
    static Transient* newTransient(ContextOpt* opt) { return newTextureTransient(opt); }
    static Virtual* newVirtual(ContextOpt* opt, const Desc& desc) { return newTextureVirtual(opt, desc); }
    static Acquire* newAcquire(ContextOpt* opt) { return opt->textureAcquires.allocateBackPointer(); }
    static Object* newObject(ContextOpt* opt)
    {
        Texture* t = opt->textures.allocateBackPointer();
        // Stays null until the replay of createTexture or getAcquiredTexture attaches a virtual.
        t->textureVirtual = nullptr;
        return t;
    }
    static TransientHandle* import(ContextOpt* opt, TransientHandle* t) { return importTexture(opt, t); }

    static void aliasBackend(ContextOpt* opt, Transient* t, const Transient* src)
    {
        if (src->backendTransient != nullptr && opt->backendInterface.aliasTextureTransient != nullptr)
        {
            t->backendTransient = opt->backendInterface.aliasTextureTransient(opt->backendContext, src->backendTransient,
                                                                              FlowFormat(t->aliasFormat));
        }
        if (t->backendTransient == nullptr)
        {
            // No alias from the backend: the handle already given out stands for the source itself.
            t->backendTransient = src->backendTransient;
        }
    }

    // Nothing needs releasing here: textures have no map call that could have given this one a
    // virtual before the replay.
    static void adoptAcquired(ContextOpt*, Texture* t, TextureVirtual* v) { t->textureVirtual = v; }
};

// One record type serves the lifetime commands of a kind. Each recorder sets only the fields its
// own replay reads, for example just object for a destroy, so a replay must not rely on any other
// field.
template <class K>
struct ResourceCmd
{
    typename K::Object* object;
    typename K::Transient* transient;
    typename K::Transient* source;
    typename K::Acquire* acquire;
    typename K::Desc desc;
};

// The pointer is untyped, so K must be the kind the command was recorded with; the two kinds'
// records have different layouts.
template <class K>
ResourceCmd<K>* cmdOf(void* p)
{
    return static_cast<ResourceCmd<K>*>(p);
}

// The replay that used a transient last lets it go.
template <class T>
void releaseAfterLastUse(ContextOpt* opt, T* t, int index)
{
    // Unlike releaseAfter in the passes, this leaves no released mark, so a replay must not pass
    // the same transient twice. replayAlias passes two, but its alias is newly created and so
    // cannot be its own source.
    if (index == t->lastUse)
    {
        releaseTransient(opt, t);
    }
}

// Each holder of a virtual, be it object, transient or acquire, counts as one user, and
// releaseVirtual is the counterpart. A null virtual is accepted, because a source may have none.
template <class V>
void addUser(V* v)
{
    if (v != nullptr)
    {
        v->refCount++;
    }
}

// Gives up only the object's own reference. Transients and acquires taken from it earlier hold
// references of their own, so the memory outlives the object while they need it. Clearing the
// field makes later replays see an object without memory.
template <class K>
void replayDestroy(ContextOpt* opt, void* p, int)
{
    typename K::Object* o = cmdOf<K>(p)->object;
    releaseVirtual(opt, K::virtualOf(o));
    K::virtualOf(o) = nullptr;
}

// The slots below serve both kinds: the table takes e.g. destroyResource<BufferKind>.
template <class K>
void destroyResource(FlowContext* context, typename K::Handle* resource)
{
    // Recorded instead of done at once, so that it keeps its place among the other commands. If a
    // resource is registered by command 4 and destroyed by command 6, the transient has taken its
    // reference before the object gives up its own.
    int index = 0;
    recordCommand<ResourceCmd<K>>(cast(context), K::kDestroy, replayDestroy<K>, &index)->object = cast(resource);
}

template <class K>
void replayGetTransient(ContextOpt* opt, void* p, int index)
{
    ResourceCmd<K>* cmd = cmdOf<K>(p);
    K::virtualOf(cmd->transient) = K::newVirtual(opt, cmd->desc);
    releaseAfterLastUse(opt, cmd->transient, index); // never used: no backend memory at all
}

// The handle can be used in further calls at once, although its virtual comes into being only when
// the command replays. The description is copied into the command, so the caller's need not last
// that long.
template <class K>
typename K::TransientHandle* getTransient(FlowContext* context, const typename K::Desc* desc)
{
    ContextOpt* opt = cast(context);
    typename K::Transient* t = K::newTransient(opt);
    int index = 0;
    ResourceCmd<K>* cmd = recordCommand<ResourceCmd<K>>(opt, K::kGetTransient, replayGetTransient<K>, &index);
    cmd->transient = t;
    cmd->desc = *desc;
    t->lastUse = index;
    return handle<typename K::TransientHandle>(t);
}

template <class K>
void replayRegister(ContextOpt* opt, void* p, int index)
{
    ResourceCmd<K>* cmd = cmdOf<K>(p);
    // Read at replay and not at the call: a resource created earlier in the same flush gets its
    // virtual only once its creation command has replayed. If the object has been destroyed by
    // then, the transient is left without a virtual.
    typename K::Virtual* v = cmd->object != nullptr ? K::virtualOf(cmd->object) : nullptr;
    K::virtualOf(cmd->transient) = v;
    addUser(v);
    releaseAfterLastUse(opt, cmd->transient, index);
}

template <class K>
typename K::TransientHandle* registerAsTransient(FlowContext* context, typename K::Handle* resource)
{
    ContextOpt* opt = cast(context);
    typename K::Transient* t = K::newTransient(opt);
    int index = 0;
    ResourceCmd<K>* cmd = recordCommand<ResourceCmd<K>>(opt, K::kRegister, replayRegister<K>, &index);
    cmd->transient = t;
    cmd->object = cast(resource);
    // A transient that no later command uses is released by the registration itself, which takes
    // back the reference that replayRegister has just added.
    t->lastUse = index;
    return handle<typename K::TransientHandle>(t);
}

template <class K>
void replayAlias(ContextOpt* opt, void* p, int index)
{
    ResourceCmd<K>* cmd = cmdOf<K>(p);
    typename K::Transient* t = cmd->transient;
    typename K::Transient* src = cmd->source;
    // The alias shares the source's memory. Only the format and stride stored on the transient
    // differ, and they are applied when the memory is bound for a use.
    K::virtualOf(t) = K::virtualOf(src);
    if (K::virtualOf(t) != nullptr)
    {
        // The alias needs its own reference before the releases below. If this command is the
        // source's last use, the source lets go here while the alias may still be needed by later
        // passes.
        K::virtualOf(t)->refCount++;
    }
    else
    {
        K::aliasBackend(opt, t, src);
    }
    releaseAfterLastUse(opt, t, index);
    releaseAfterLastUse(opt, src, index);
}

// `t` carries the alias format (and stride) already.
template <class K>
void recordAlias(ContextOpt* opt, typename K::Transient* t, typename K::Transient* source, const char* name)
{
    int index = 0;
    ResourceCmd<K>* cmd = recordCommand<ResourceCmd<K>>(opt, name, replayAlias<K>, &index);
    cmd->transient = t;
    cmd->source = source;
    t->lastUse = index;
    // The source has to last only until this command, because from then on the alias holds the
    // memory itself.
    raiseLastUse(cmd->source, index);
}

// The acquire takes a reference of its own, so the content survives the source transient, which
// may be released on the last line here.
template <class K>
void replayEnqueueAcquire(ContextOpt* opt, void* p, int index)
{
    ResourceCmd<K>* cmd = cmdOf<K>(p);
    K::virtualOf(cmd->acquire) = K::virtualOf(cmd->source);
    addUser(K::virtualOf(cmd->acquire));
    releaseAfterLastUse(opt, cmd->source, index);
}

template <class K>
typename K::AcquireHandle* enqueueAcquire(FlowContext* context, typename K::TransientHandle* source)
{
    ContextOpt* opt = cast(context);
    typename K::Acquire* a = K::newAcquire(opt);
    // Until the enqueue command replays, the acquire holds no virtual.
    K::virtualOf(a) = nullptr;
    int index = 0;
    ResourceCmd<K>* cmd = recordCommand<ResourceCmd<K>>(opt, K::kEnqueueAcquire, replayEnqueueAcquire<K>, &index);
    cmd->acquire = a;
    cmd->source = cast(source);
    // Keeps the source alive up to this command even when no pass uses it after its creation.
    raiseLastUse(cmd->source, index);
    return handle<typename K::AcquireHandle>(a);
}

template <class K>
void replayGetAcquired(ContextOpt* opt, void* p, int)
{
    ResourceCmd<K>* cmd = cmdOf<K>(p);
    K::adoptAcquired(opt, cmd->object, K::virtualOf(cmd->acquire));
    // The reference moves from the acquire to the object, so the count stays as it is. Clearing
    // the field makes the acquire give its memory away once only.
    K::virtualOf(cmd->acquire) = nullptr;
}

// Returns an object and 1 at once, without waiting for anything; the memory is attached when the
// command replays. The result therefore says nothing about whether the data is ready. The command
// must be recorded after the enqueue that fills the acquire, and handles give that order, since
// the acquire comes from enqueueAcquire.
template <class K>
FlowBool32 getAcquired(FlowContext* context, typename K::AcquireHandle* acquire, typename K::Handle** out)
{
    ContextOpt* opt = cast(context);
    typename K::Object* o = K::newObject(opt);
    int index = 0;
    ResourceCmd<K>* cmd = recordCommand<ResourceCmd<K>>(opt, K::kGetAcquired, replayGetAcquired<K>, &index);
    cmd->object = o;
    cmd->acquire = cast(acquire);
    // The object is created and adopts the memory even when the caller passes no out pointer.
    if (out != nullptr)
    {
        *out = handle<typename K::Handle>(o);
    }
    return 1u;
}

// The lookup runs at once on the backend, and a found transient is wrapped by an import, so each
// successful call yields a new transient of this context. A missing slot or an unknown id gives
// null.
template <class K>
typename K::TransientHandle* transientById(FlowContext* context, FlowUint64 transientId)
{
    ContextOpt* opt = cast(context);
    const auto byId = opt->backendInterface.*K::byIdSlot;
    if (byId == nullptr)
    {
        return nullptr;
    }
    typename K::TransientHandle* backend = byId(opt->backendContext, transientId);
    return backend != nullptr ? K::import(opt, backend) : nullptr;
}

// ---- buffers ----

void replayCreateBuffer(ContextOpt* opt, void* p, int)
{
    // A buffer mapped before this replay already has its virtual.
    ensureVirtual(opt, cmdOf<BufferKind>(p)->object);
}

// The memory type and description go into the Buffer record itself, not the command, so that
// ensureVirtual can build the virtual from them even if the buffer is mapped before the creation
// replays.
FlowBuffer* createBuffer(FlowContext* context, FlowMemoryType memoryType, const FlowBufferDesc* desc)
{
    ContextOpt* opt = cast(context);
    Buffer* b = opt->buffers.allocateBackPointer();
    *b = Buffer{memoryType, *desc, nullptr};
    int index = 0;
    recordCommand<ResourceCmd<BufferKind>>(opt, "createBuffer", replayCreateBuffer, &index)->object = b;
    return handle<FlowBuffer>(b);
}

FlowBufferTransient* aliasBufferTransient(FlowContext* context, FlowBufferTransient* buffer, FlowFormat format,
                                          FlowUint structureStride)
{
    ContextOpt* opt = cast(context);
    BufferTransient* t = newBufferTransient(opt);
    // Both fields are needed at replay, when the backend may be asked for the alias, and later
    // when the shared virtual is bound.
    t->aliasFormat = format;
    t->aliasStride = int(structureStride);
    recordAlias<BufferKind>(opt, t, cast(buffer), "aliasBufferTransient");
    return handle<FlowBufferTransient>(t);
}

// Map, unmap and the external handles act at once on the buffer's backend memory.
FlowBuffer* backendBufferOf(ContextOpt* opt, FlowBuffer* buffer)
{
    if (buffer == nullptr)
    {
        return nullptr;
    }
    BufferVirtual* v = ensureVirtual(opt, cast(buffer));
    // Called for its effect on v->backend; the transient it returns is not needed. If no backend
    // memory results, the next line gives null and the callers skip their backend call.
    bindBuffer(opt, v, 0u, -1, nullptr);
    return v->backend != nullptr ? v->backend->buffer : nullptr;
}

// Not recorded, so the map takes effect before the passes still waiting for the flush, whatever
// order the calls were made in.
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
    // numBytes is only passed on when the backend has the slot. Otherwise the plain map is used
    // and the value is dropped.
    if (opt->backendInterface.mapBufferBytes != nullptr)
    {
        return opt->backendInterface.mapBufferBytes(opt->backendContext, backend, numBytes);
    }
    return opt->backendInterface.mapBuffer(opt->backendContext, backend);
}

// Reaches the same backend buffer as the map did, because the buffer keeps its virtual between the
// two calls.
void unmapBuffer(FlowContext* context, FlowBuffer* buffer)
{
    ContextOpt* opt = cast(context);
    FlowBuffer* backend = backendBufferOf(opt, buffer);
    if (backend != nullptr)
    {
        opt->backendInterface.unmapBuffer(opt->backendContext, backend);
    }
}

// dstHandle stays unwritten when there is no backend buffer or the backend lacks this slot, and
// nothing is reported to the caller.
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
    // The backend buffer is created first, so that a failure returns null before any record is
    // allocated in this context.
    FlowBuffer* backend = opt->backendInterface.createBufferFromExternalHandle(opt->backendContext, desc, interopHandle);
    if (backend == nullptr)
    {
        return nullptr;
    }
    Buffer* b = opt->buffers.allocateBackPointer();
    *b = Buffer{eFlowMemoryType_device, *desc, nullptr};
    // Passing the backend buffer as the last argument binds the virtual to that existing memory;
    // the other callers pass null there. All is done at once, so no creation command is recorded.
    bindBuffer(opt, ensureVirtual(opt, b), 0u, -1, backend);
    return handle<FlowBuffer>(b);
}

// ---- textures ----

void replayCreateTexture(ContextOpt* opt, void* p, int)
{
    ResourceCmd<TextureKind>* cmd = cmdOf<TextureKind>(p);
    // The virtual is created unconditionally, unlike for a buffer, which may already have one from
    // an early map.
    cmd->object->textureVirtual = newTextureVirtual(opt, cmd->desc);
}

FlowTexture* createTexture(FlowContext* context, const FlowTextureDesc* desc)
{
    ContextOpt* opt = cast(context);
    Texture* t = TextureKind::newObject(opt);
    int index = 0;
    ResourceCmd<TextureKind>* cmd =
        recordCommand<ResourceCmd<TextureKind>>(opt, "createTexture", replayCreateTexture, &index);
    cmd->object = t;
    // The description travels in the command, since the virtual built from it does not exist
    // before the replay.
    cmd->desc = *desc;
    return handle<FlowTexture>(t);
}

FlowTextureTransient* aliasTextureTransient(FlowContext* context, FlowTextureTransient* texture, FlowFormat format)
{
    ContextOpt* opt = cast(context);
    TextureTransient* t = newTextureTransient(opt);
    // Set on the new transient before it is recorded; the source keeps its own format.
    t->aliasFormat = format;
    recordAlias<TextureKind>(opt, t, cast(texture), "aliasTextureTransient");
    return handle<FlowTextureTransient>(t);
}

// ---- samplers and pipelines ----

struct SamplerCmd
{
    // Destroy commands use this record too, but set only the sampler and leave desc unused.
    Sampler* sampler;
    FlowSamplerDesc desc;
};

void replayCreateSampler(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<SamplerCmd*>(p);
    // Samplers with the same description share one backend sampler. The first creates an entry
    // with userCount 1, the second raises it to 2, and after both are destroyed the entry stays at
    // 0, ready to be found again by a later creation.
    for (SamplerBackend* s : opt->samplerBackends)
    {
        // Compares raw bytes, so padding would count as well. Descriptions that are equal in
        // meaning but differ in some byte simply get separate backend samplers.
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
    // Null until the creation replays; resolveSampler relies on this to recognise a sampler
    // without backend.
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
    // Created on the first call and then shared by all callers of this context. It should not be
    // passed to destroySampler: the cached handle would still be returned here, but with no
    // backend behind it.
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
    // A second destroy of the same sampler finds null and does nothing, so userCount is not
    // lowered twice for one user.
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
    // As with samplers, a destroy command sets only this field and leaves desc unused.
    ComputePipeline* pipeline;
    FlowComputePipelineDesc desc;
};

void replayCreateComputePipeline(ContextOpt* opt, void* p, int)
{
    auto* cmd = static_cast<PipelineCmd*>(p);
    // Pipelines are not shared by description as samplers are: each creation gets a backend
    // pipeline of its own.
    ComputePipelineBackend* b = opt->computePipelineBackends.allocateBackPointer();
    // The description is read here for the first time, so the WGSL text it points to must still be
    // valid when the command replays.
    b->pipeline = opt->backendInterface.createComputePipeline(opt->backendContext, &cmd->desc);
    cmd->pipeline->backend = b;
}

FlowComputePipeline* createComputePipeline(FlowContext* context, const FlowComputePipelineDesc* desc)
{
    ContextOpt* opt = cast(context);
    ComputePipeline* pipeline = opt->computePipelines.allocateBackPointer();
    // Passes can be recorded with this handle straight away, because resolvePipeline looks up the
    // backend only at replay, after the creation command has run.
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
    // Passes recorded before the destroy have already been replayed with the backend pipeline,
    // while passes recorded after it resolve to null.
    static_cast<PipelineCmd*>(p)->pipeline->backend = nullptr; // backend kept until context destruction
}

void destroyComputePipeline(FlowContext* context, FlowComputePipeline* pipeline)
{
    int index = 0;
    recordCommand<PipelineCmd>(cast(context), "destroyComputePipeline", replayDestroyComputePipeline, &index)
        ->pipeline = cast(pipeline);
}

} // namespace

// The optional slots are set even if the backend lacks them, since each function checks the
// backend when called. A non-null slot in this table is therefore no sign of backend support.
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
    t->destroyBuffer = destroyResource<BufferKind>;
    t->getBufferTransient = getTransient<BufferKind>;
    t->registerBufferAsTransient = registerAsTransient<BufferKind>;
    t->aliasBufferTransient = aliasBufferTransient;
    t->enqueueAcquireBuffer = enqueueAcquire<BufferKind>;
    t->getAcquiredBuffer = getAcquired<BufferKind>;
    t->mapBuffer = mapBuffer;
    t->unmapBuffer = unmapBuffer;
    t->mapBufferBytes = mapBufferBytes;
    t->getBufferTransientById = transientById<BufferKind>;
    t->getBufferExternalHandle = getBufferExternalHandle;
    t->closeBufferExternalHandle = closeBufferExternalHandle;
    t->createBufferFromExternalHandle = createBufferFromExternalHandle;
    t->createTexture = createTexture;
    t->destroyTexture = destroyResource<TextureKind>;
    t->getTextureTransient = getTransient<TextureKind>;
    t->registerTextureAsTransient = registerAsTransient<TextureKind>;
    t->aliasTextureTransient = aliasTextureTransient;
    t->enqueueAcquireTexture = enqueueAcquire<TextureKind>;
    t->getAcquiredTexture = getAcquired<TextureKind>;
    t->getTextureTransientById = transientById<TextureKind>;
    t->createSampler = createSampler;
    t->getDefaultSampler = getDefaultSampler;
    t->destroySampler = destroySampler;
    t->createComputePipeline = createComputePipeline;
    t->destroyComputePipeline = destroyComputePipeline;
    fillPassSlots(t);
}

} // namespace FlowContextOptDefault

// Records of the recording context, shared by its source files.
#pragma once

#include "solver/runtime/FlowArray.h"
#include "solver/runtime/FlowContextOpt.h"
#include "solver/runtime/FlowStringPool.h"
#include "solver/runtime/FlowThreadPool.h"

#include <new>

namespace FlowContextOptDefault
{

// Marks a record without a registered transient. It differs from any frame number in practice, so
// the comparison in bindBuffer and bindTexture leads to a fresh registration.
inline constexpr FlowUint64 kNoFrame = ~FlowUint64(0u);

// One backend allocation together with its reuse state. Virtuals borrow it one after another; when
// inUse is false, the next virtual with the same memory type and description may take it over.
struct BufferBackend
{
    bool inUse;
    // Counted in own frames and compared with lastFrameCompleted, whereas transientFrame below is
    // counted in backend frames. The two must not be mixed.
    FlowUint64 lastActiveFrame;
    FlowMemoryType memoryType;
    FlowBufferDesc desc;
    FlowBuffer* buffer;               // backend buffer
    // Cached for a single backend frame; once the backend has moved on, bindBuffer registers the
    // buffer again.
    FlowBufferTransient* transient;   // backend transient of transientFrame
    FlowUint64 transientFrame;
};

struct TextureBackend
{
    bool inUse;
    FlowUint64 lastActiveFrame;
    FlowTextureDesc desc;
    FlowTexture* texture;
    FlowTextureTransient* transient;
    FlowUint64 transientFrame;
    bool spare; // kept beyond minLifetime as the spare of a texture in use (set at each flush)
};

// A buffer as the recording sees it, without memory until the first bind. It starts with one
// reference, and dropping the last one sets the backend record free and clears the pointer to it.
struct BufferVirtual
{
    int refCount;
    FlowMemoryType memoryType;
    FlowBufferDesc desc;
    BufferBackend* backend;
};

struct TextureVirtual
{
    int refCount;
    FlowTextureDesc desc; // normalised
    TextureBackend* backend;
};

struct SamplerBackend
{
    int userCount;
    FlowSamplerDesc desc;
    FlowSampler* sampler;
};

struct ComputePipelineBackend
{
    FlowComputePipeline* pipeline;
};

// Memory type and description are kept here as well, so that ensureVirtual can build a virtual on
// demand.
struct Buffer
{
    FlowMemoryType memoryType;
    FlowBufferDesc desc;
    BufferVirtual* bufferVirtual;
};

// Texture and TextureTransient both begin with the virtual (FlowContextOpt_accessBackendTexture).
struct Texture
{
    TextureVirtual* textureVirtual;
};

// Leads to memory in one of two ways: a raw import carries a backend transient, which resolve
// returns as it is, while otherwise the virtual is bound when resolve is called.
struct BufferTransient
{
    BufferVirtual* bufferVirtual;
    FlowBufferTransient* backendTransient; // raw imports
    // Format and stride are passed to bindBuffer, which returns the unaliased transient only if
    // both are at their none values.
    FlowUint aliasFormat;                  // 0 = none
    int aliasStride;                       // -1 = none
    // Index of a command. Starting at -1, below every valid index, lets the first raiseLastUse
    // take effect even for command 0.
    int lastUse;                           // -1 = none
};

struct TextureTransient
{
    TextureVirtual* textureVirtual;
    FlowTextureTransient* backendTransient;
    FlowUint aliasFormat;
    int lastUse;
};

// A record whose virtual has been cleared counts as dead and is recycled at the end of the flush.
struct BufferAcquire
{
    BufferVirtual* bufferVirtual;
};

struct TextureAcquire
{
    TextureVirtual* textureVirtual;
};

struct Sampler
{
    SamplerBackend* backend;
};

struct ComputePipeline
{
    ComputePipelineBackend* backend;
};

struct ContextOpt;
// params is the block reserved by recordCommand, so the function has to cast it to the same type
// that was recorded with it.
typedef void (*ReplayFunction)(ContextOpt* opt, void* params, int index);

// Does not own params: the block lies in the arena and is gone once flush resets it.
struct Command
{
    const char* name; // diagnostics only
    void* params;
    ReplayFunction replay;
};

// Ties an own frame to the backend frame that was current when it was flushed, since the two
// counters run independently.
struct FramePair
{
    FlowUint64 ownFrame;
    FlowUint64 backendFrame;
};

struct ContextOpt
{
    FlowStringPool* stringPool;
    FlowThreadPoolInterface threadPoolInterface;
    FlowThreadPool* threadPool;
    FlowUint threadCount;
    FlowUint64 currentFrame;
    FlowUint64 lastFrameCompleted;
    // Holds the flushed frames whose backend frame had not completed at the last check.
    FlowArray<FramePair> frameMap;
    FlowUint64 minLifetime;
    FlowContextInterface backendInterface;
    FlowContext* backendContext;

    // These arrays hold pointers, so compacting them moves the pointers and leaves the records at
    // their addresses. Handles are those addresses and stay valid for live objects.
    FlowArrayPointer<BufferVirtual> bufferVirtuals;
    FlowArrayPointer<TextureVirtual> textureVirtuals;
    FlowArrayPointer<BufferBackend> bufferBackends;
    FlowArrayPointer<TextureBackend> textureBackends;
    FlowArrayPointer<SamplerBackend> samplerBackends;
    FlowArrayPointer<ComputePipelineBackend> computePipelineBackends;
    FlowArrayPointer<Buffer> buffers;
    FlowArrayPointer<BufferTransient> bufferTransients;
    FlowArrayPointer<BufferAcquire> bufferAcquires;
    FlowArrayPointer<Texture> textures;
    FlowArrayPointer<TextureTransient> textureTransients;
    FlowArrayPointer<TextureAcquire> textureAcquires;
    FlowArrayPointer<Sampler> samplers;
    FlowArrayPointer<ComputePipeline> computePipelines;

    FlowArray<Command> commands;
    // Each entry stands for one extra reference, given back at the start of the following flush.
    FlowArray<BufferVirtual*> exportedBufferVirtuals;
    FlowArray<TextureVirtual*> exportedTextureVirtuals;
    FlowSampler* defaultSampler;

    // Replay scratch, reused from pass to pass.
    FlowArray<FlowDescriptorResource> scratchResources;
};

// ---- handle casts ----
inline ContextOpt* cast(FlowContext* p) { return reinterpret_cast<ContextOpt*>(p); }
// Handles are record addresses in disguise, with no check of any kind. A handle made by the
// backend must not be passed to these casts, and a record must not be passed to the backend as if
// it were a backend object.
inline ContextOpt* cast(FlowContextOpt* p) { return reinterpret_cast<ContextOpt*>(p); }
inline Buffer* cast(FlowBuffer* p) { return reinterpret_cast<Buffer*>(p); }
inline Texture* cast(FlowTexture* p) { return reinterpret_cast<Texture*>(p); }
inline Sampler* cast(FlowSampler* p) { return reinterpret_cast<Sampler*>(p); }
inline ComputePipeline* cast(FlowComputePipeline* p) { return reinterpret_cast<ComputePipeline*>(p); }
inline BufferTransient* cast(FlowBufferTransient* p) { return reinterpret_cast<BufferTransient*>(p); }
inline TextureTransient* cast(FlowTextureTransient* p) { return reinterpret_cast<TextureTransient*>(p); }
inline BufferAcquire* cast(FlowBufferAcquire* p) { return reinterpret_cast<BufferAcquire*>(p); }
inline TextureAcquire* cast(FlowTextureAcquire* p) { return reinterpret_cast<TextureAcquire*>(p); }

template <class Handle, class Record>
Handle* handle(Record* p)
{
    return reinterpret_cast<Handle*>(p);
}

// Reserves a zeroed parameter block in the arena and appends its command; returns the block
// and writes the command's index.
template <class P>
P* recordCommand(ContextOpt* opt, const char* name, ReplayFunction replay, int* index)
{
    void* memory = FlowStringPoolAllocate(opt->stringPool, sizeof(P));
    // The braces give the zeroed block. No destructor is run when the arena is reset, so P should
    // hold plain data and no owning members.
    P* params = new (memory) P{};
    *index = int(opt->commands.size);
    // The index was read from size just before this append, so it is the position the command
    // gets: with three commands recorded, the new one is number 3.
    opt->commands.pushBack(Command{name, params, replay});
    return params;
}

// Copies count elements into the arena (null for none).
template <class T>
T* copyArray(ContextOpt* opt, const T* items, FlowUint64 count)
{
    if (items == nullptr || count == 0u)
    {
        return nullptr;
    }
    // Gives the recorded command its own copy, so the caller's array may change or vanish before
    // the flush. The elements are assigned into raw memory, which suits plain types only.
    T* copy = reinterpret_cast<T*>(FlowStringPoolAllocate(opt->stringPool, sizeof(T) * count));
    for (FlowUint64 i = 0u; i < count; i++)
    {
        copy[i] = items[i];
    }
    return copy;
}

// Keeps the highest index seen, whatever the order of calls: uses at 3, 7 and 5 leave 7. A null
// transient is accepted, so optional bindings need no test by the caller.
inline void raiseLastUse(BufferTransient* t, int index)
{
    if (t != nullptr && t->lastUse < index)
    {
        t->lastUse = index;
    }
}

inline void raiseLastUse(TextureTransient* t, int index)
{
    if (t != nullptr && t->lastUse < index)
    {
        t->lastUse = index;
    }
}

// ---- object lifetimes (FlowContextOptObjects.cpp) ----
BufferVirtual* newBufferVirtual(ContextOpt* opt, FlowMemoryType memoryType, const FlowBufferDesc& desc);
TextureVirtual* newTextureVirtual(ContextOpt* opt, const FlowTextureDesc& desc);
FlowTextureDesc normalisedTextureDesc(const FlowTextureDesc& desc);
// Gives up one reference. The caller must not use its pointer afterwards unless it holds another
// one.
void releaseVirtual(ContextOpt* opt, BufferVirtual* v);
void releaseVirtual(ContextOpt* opt, TextureVirtual* v);
// Gives up the transient's reference and forgets the virtual, after which resolve finds no virtual
// to bind.
void releaseTransient(ContextOpt* opt, BufferTransient* t);
void releaseTransient(ContextOpt* opt, TextureTransient* t);
BufferTransient* newBufferTransient(ContextOpt* opt);
TextureTransient* newTextureTransient(ContextOpt* opt);
// Binds the virtual to backend memory (reusing a free backend record of the same description)
// and returns this backend frame's transient of it, aliased when asked.
FlowBufferTransient* bindBuffer(ContextOpt* opt, BufferVirtual* v, FlowUint aliasFormat, int aliasStride,
                                FlowBuffer* givenBuffer);
FlowTextureTransient* bindTexture(ContextOpt* opt, TextureVirtual* v, FlowUint aliasFormat);
// A null result means there is nothing to bind or the backend supplied no resource, so replay code
// has to expect it.
FlowBufferTransient* resolve(ContextOpt* opt, BufferTransient* t);
FlowTextureTransient* resolve(ContextOpt* opt, TextureTransient* t);
// The buffer's virtual, created on the spot (refCount 1) when it has none yet.
BufferVirtual* ensureVirtual(ContextOpt* opt, Buffer* buffer);
// Recycles dead objects and destroys backend memory unused for minLifetime frames.
void recycleObjects(ContextOpt* opt);
// Call it after the frame completion has been updated; ages are measured against that value.
void freeIdleBackends(ContextOpt* opt);
void destroyBackends(ContextOpt* opt);

// ---- the context slots (FlowContextOptSlots.cpp, FlowContextOptPasses.cpp) ----
void fillContextInterface(FlowContextInterface* table);
void fillPassSlots(FlowContextInterface* table);
FlowBufferTransient* importBuffer(ContextOpt* opt, FlowBufferTransient* backendTransient);
FlowTextureTransient* importTexture(ContextOpt* opt, FlowTextureTransient* backendTransient);
void exportBuffer(ContextOpt* opt, FlowBufferTransient* transient, FlowBufferTransient** out);
void exportTexture(ContextOpt* opt, FlowTextureTransient* transient, FlowTextureTransient** out);

} // namespace FlowContextOptDefault

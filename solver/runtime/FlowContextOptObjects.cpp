// Virtual resources of the recording context and their binding to backend memory: reference
// counts, reuse of released backend records, recycling of dead objects and the delayed
// destruction of idle backend resources.
#include "solver/runtime/FlowContextOptInternal.h"

#include <utility>

namespace FlowContextOptDefault
{
namespace
{

// Exact equality, size included: a free buffer of 2048 bytes does not serve a request for 1024.
// The memory type is not part of the description and is compared separately in bindBuffer.
bool sameBufferDesc(const FlowBufferDesc& a, const FlowBufferDesc& b)
{
    return a.usageFlags == b.usageFlags && a.format == b.format && a.structureStride == b.structureStride &&
           a.sizeInBytes == b.sizeInBytes;
}

// Expects normalised descriptions on both sides; otherwise a 2d texture given with depth 0 would
// not match the same texture given with depth 1.
bool sameTextureDesc(const FlowTextureDesc& a, const FlowTextureDesc& b)
{
    return a.textureType == b.textureType && a.usageFlags == b.usageFlags && a.format == b.format &&
           a.width == b.width && a.height == b.height && a.depth == b.depth && a.mipLevels == b.mipLevels &&
           a.auxValue.x == b.auxValue.x && a.auxValue.y == b.auxValue.y && a.auxValue.z == b.auxValue.z &&
           a.auxValue.w == b.auxValue.w;
}

// Keeps the live objects at the front, in order; the dead ones stay beyond size for reuse.
template <class T, class IsLive>
void compact(FlowArrayPointer<T>& array, IsLive isLive)
{
    // Swapping keeps every pointer in the storage exactly once, where overwriting would lose the
    // dead ones. With A dead and B and C live, the order A, B, C becomes B, A, C and then B, C, A,
    // with size 2.
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < array.size; i++)
    {
        if (isLive(array[i]))
        {
            std::swap(array[kept], array[i]);
            kept++;
        }
    }
    array.size = kept;
}

} // namespace

BufferVirtual* newBufferVirtual(ContextOpt* opt, FlowMemoryType memoryType, const FlowBufferDesc& desc)
{
    // The record may be a recycled one with old contents, so every field is overwritten. The
    // single reference belongs to the caller, and no memory is attached until bindBuffer.
    BufferVirtual* v = opt->bufferVirtuals.allocateBackPointer();
    *v = BufferVirtual{1, memoryType, desc, nullptr};
    return v;
}

// Brings different spellings of the same texture to one form, so that sameTextureDesc can match
// them. A 1d texture with height 5, depth 7 and no mip levels becomes height 1, depth 1 and one
// level; a 2d texture keeps its height.
FlowTextureDesc normalisedTextureDesc(const FlowTextureDesc& desc)
{
    FlowTextureDesc d = desc;
    if (d.textureType == eFlowTextureType_1d)
    {
        d.height = 1u;
    }
    if (d.textureType == eFlowTextureType_1d || d.textureType == eFlowTextureType_2d)
    {
        d.depth = 1u;
    }
    if (d.mipLevels == 0u)
    {
        d.mipLevels = 1u;
    }
    return d;
}

TextureVirtual* newTextureVirtual(ContextOpt* opt, const FlowTextureDesc& desc)
{
    TextureVirtual* v = opt->textureVirtuals.allocateBackPointer();
    *v = TextureVirtual{1, normalisedTextureDesc(desc), nullptr};
    return v;
}

namespace
{
template <class Virtual>
void releaseVirtualOf(ContextOpt* opt, Virtual* v)
{
    if (v == nullptr)
    {
        return;
    }
    v->refCount--;
    // A virtual that was never bound has no backend record to hand back, hence the second test.
    if (v->refCount <= 0 && v->backend != nullptr)
    {
        // Free for the very next command of this flush.
        v->backend->inUse = false;
        // Stamped at release, so the idle time counts from the end of the last use and not from
        // the bind.
        v->backend->lastActiveFrame = opt->currentFrame;
        // With no backend and no references left, the virtual now counts as dead for
        // recycleObjects. The pointer must go, because the record may belong to another virtual by
        // the next command.
        v->backend = nullptr;
    }
}
} // namespace

void releaseVirtual(ContextOpt* opt, BufferVirtual* v) { releaseVirtualOf(opt, v); }

void releaseVirtual(ContextOpt* opt, TextureVirtual* v) { releaseVirtualOf(opt, v); }

void releaseTransient(ContextOpt* opt, BufferTransient* t)
{
    if (t != nullptr && t->bufferVirtual != nullptr)
    {
        releaseVirtual(opt, t->bufferVirtual);
        // Clearing the pointer makes a repeated release harmless: the second call finds no virtual
        // and drops no further reference.
        t->bufferVirtual = nullptr;
    }
}

void releaseTransient(ContextOpt* opt, TextureTransient* t)
{
    if (t != nullptr && t->textureVirtual != nullptr)
    {
        releaseVirtual(opt, t->textureVirtual);
        t->textureVirtual = nullptr;
    }
}

BufferTransient* newBufferTransient(ContextOpt* opt)
{
    // Starts with neither import nor virtual; the caller fills in one of them. Recycled records
    // carry values of an earlier frame, so the full reset is needed.
    BufferTransient* t = opt->bufferTransients.allocateBackPointer();
    *t = BufferTransient{nullptr, nullptr, 0u, -1, -1};
    return t;
}

TextureTransient* newTextureTransient(ContextOpt* opt)
{
    TextureTransient* t = opt->textureTransients.allocateBackPointer();
    *t = TextureTransient{nullptr, nullptr, 0u, -1};
    return t;
}

// Attaches a backend record if the virtual has none, makes sure the record holds a buffer, then
// returns the transient for the current backend frame. A givenBuffer skips the search for a free
// record and is put into a new one; from then on it is destroyed like the buffers created here.
FlowBufferTransient* bindBuffer(ContextOpt* opt, BufferVirtual* v, FlowUint aliasFormat, int aliasStride,
                                FlowBuffer* givenBuffer)
{
    const FlowContextInterface& be = opt->backendInterface;
    if (v->backend == nullptr)
    {
        BufferBackend* chosen = nullptr;
        for (FlowUint64 i = 0u; givenBuffer == nullptr && i < opt->bufferBackends.size; i++)
        {
            BufferBackend* b = opt->bufferBackends[i];
            // The first free match wins. Since a release clears inUse at once, two transients
            // whose uses do not overlap can share one buffer within a single flush.
            if (!b->inUse && b->memoryType == v->memoryType && sameBufferDesc(b->desc, v->desc))
            {
                chosen = b;
                break;
            }
        }
        if (chosen == nullptr)
        {
            // May return a record that freeIdle reset earlier, so it is filled in completely.
            chosen = opt->bufferBackends.allocateBackPointer();
            *chosen = BufferBackend{false, 0u, v->memoryType, v->desc, nullptr, nullptr, kNoFrame};
        }
        chosen->inUse = true;
        chosen->lastActiveFrame = opt->currentFrame;
        v->backend = chosen;
    }
    BufferBackend* b = v->backend;
    // Reached by new records and by records whose earlier creation gave null. A reused record
    // normally still has its buffer and skips this.
    if (b->buffer == nullptr)
    {
        b->buffer = givenBuffer != nullptr ? givenBuffer : be.createBuffer(opt->backendContext, b->memoryType, &b->desc);
        b->transient = nullptr;
        b->transientFrame = kNoFrame;
    }
    // The record stays attached to the virtual, so the next bind tries the creation again.
    if (b->buffer == nullptr)
    {
        return nullptr;
    }
    FlowUint64 backendFrame = be.getCurrentFrame(opt->backendContext);
    // Transients last for one backend frame. Two binds in backend frame 10 share one registration,
    // while the first bind in frame 11 registers the buffer anew.
    if (b->transient == nullptr || b->transientFrame != backendFrame)
    {
        b->transient = be.registerBufferAsTransient(opt->backendContext, b->buffer);
        b->transientFrame = backendFrame;
    }
    // Either field is enough to ask for an alias. The alias is not cached, so each such bind calls
    // the backend again, and a backend without the slot yields null here, unlike bindTexture,
    // which falls back to the plain transient.
    if (aliasFormat != 0u || aliasStride != -1)
    {
        return be.aliasBufferTransient != nullptr
                   ? be.aliasBufferTransient(opt->backendContext, b->transient, FlowFormat(aliasFormat),
                                             FlowUint(aliasStride))
                   : nullptr;
    }
    return b->transient;
}

// Follows the same steps as bindBuffer, without a memory type or a supplied resource. The
// description in v is already normalised, which the search below depends on.
FlowTextureTransient* bindTexture(ContextOpt* opt, TextureVirtual* v, FlowUint aliasFormat)
{
    const FlowContextInterface& be = opt->backendInterface;
    if (v->backend == nullptr)
    {
        TextureBackend* chosen = nullptr;
        for (FlowUint64 i = 0u; i < opt->textureBackends.size; i++)
        {
            TextureBackend* t = opt->textureBackends[i];
            // The spare flag is deliberately no obstacle: a spare is a free record like the
            // others, and taking it here is what it is kept for.
            if (!t->inUse && sameTextureDesc(t->desc, v->desc))
            {
                chosen = t;
                break;
            }
        }
        if (chosen == nullptr)
        {
            chosen = opt->textureBackends.allocateBackPointer();
            *chosen = TextureBackend{false, 0u, v->desc, nullptr, nullptr, kNoFrame, false};
        }
        chosen->inUse = true;
        chosen->lastActiveFrame = opt->currentFrame;
        v->backend = chosen;
    }
    TextureBackend* t = v->backend;
    if (t->texture == nullptr)
    {
        t->texture = be.createTexture(opt->backendContext, &t->desc);
        t->transient = nullptr;
        t->transientFrame = kNoFrame;
    }
    if (t->texture == nullptr)
    {
        return nullptr;
    }
    FlowUint64 backendFrame = be.getCurrentFrame(opt->backendContext);
    // As with buffers, the registration is renewed once per backend frame and shared by the binds
    // within it.
    if (t->transient == nullptr || t->transientFrame != backendFrame)
    {
        t->transient = be.registerTextureAsTransient(opt->backendContext, t->texture);
        t->transientFrame = backendFrame;
    }
    if (aliasFormat != 0u && be.aliasTextureTransient != nullptr)
    {
        // A backend without format views gives no alias: readers then take the texture itself,
        // since the recorded handle was already handed out as valid.
        FlowTextureTransient* alias =
            be.aliasTextureTransient(opt->backendContext, t->transient, FlowFormat(aliasFormat));
        return alias != nullptr ? alias : t->transient;
    }
    return t->transient;
}

// Binding happens here, at the moment of use, and not when the transient is recorded. A call
// earlier than needed would hold memory that other transients could still share.
FlowBufferTransient* resolve(ContextOpt* opt, BufferTransient* t)
{
    if (t == nullptr)
    {
        return nullptr;
    }
    // A raw import already is a backend transient, so it is returned without touching the records
    // or the alias fields.
    if (t->backendTransient != nullptr)
    {
        return t->backendTransient;
    }
    return t->bufferVirtual != nullptr ? bindBuffer(opt, t->bufferVirtual, t->aliasFormat, t->aliasStride, nullptr)
                                       : nullptr;
}

FlowTextureTransient* resolve(ContextOpt* opt, TextureTransient* t)
{
    if (t == nullptr)
    {
        return nullptr;
    }
    if (t->backendTransient != nullptr)
    {
        return t->backendTransient;
    }
    return t->textureVirtual != nullptr ? bindTexture(opt, t->textureVirtual, t->aliasFormat) : nullptr;
}

// The one reference of a new virtual belongs to the buffer; users that keep the virtual longer
// need a reference of their own.
BufferVirtual* ensureVirtual(ContextOpt* opt, Buffer* buffer)
{
    if (buffer->bufferVirtual == nullptr)
    {
        buffer->bufferVirtual = newBufferVirtual(opt, buffer->memoryType, buffer->desc);
    }
    return buffer->bufferVirtual;
}

void recycleObjects(ContextOpt* opt)
{
    // A virtual stays while it is bound or referenced, whereas the handle records below stay while
    // their pointer is set. A recycled record is handed out again under the same address, so an
    // old handle would then refer to a new object.
    compact(opt->bufferVirtuals, [](BufferVirtual* v) { return v->backend != nullptr || v->refCount > 0; });
    compact(opt->textureVirtuals, [](TextureVirtual* v) { return v->backend != nullptr || v->refCount > 0; });
    compact(opt->bufferAcquires, [](BufferAcquire* a) { return a->bufferVirtual != nullptr; });
    compact(opt->textureAcquires, [](TextureAcquire* a) { return a->textureVirtual != nullptr; });
    compact(opt->buffers, [](Buffer* b) { return b->bufferVirtual != nullptr; });
    compact(opt->textures, [](Texture* t) { return t->textureVirtual != nullptr; });
    compact(opt->samplers, [](Sampler* s) { return s->backend != nullptr; });
    // Destroyed pipelines drop their backend; recycling their records keeps the array bounded.
    compact(opt->computePipelines, [](ComputePipeline* p) { return p->backend != nullptr; });
}

namespace
{

// Destroys idle resources and compacts the array in one pass. The callback has two roles, chosen
// by its flag, so the same loop serves buffers and textures.
template <class Record, class Destroy>
void freeIdle(ContextOpt* opt, FlowArrayPointer<Record>& records, const char* format, Destroy destroy)
{
    // The log is optional at both levels: the backend may lack the slot or return no print
    // function.
    FlowLogPrint_t logPrint =
        opt->backendInterface.getLogPrint != nullptr ? opt->backendInterface.getLogPrint(opt->backendContext) : nullptr;
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < records.size; i++)
    {
        Record* r = records[i];
        // All three conditions must hold: free, holding a resource that may go, and old enough.
        // With lastActiveFrame 10 and minLifetime 240, the record is freed once lastFrameCompleted
        // reaches 250. Measuring against completed frames rather than recorded ones keeps memory
        // until the backend is done with the frame that last used it.
        bool idle = !r->inUse && destroy(r, false) &&
                    opt->lastFrameCompleted >= r->lastActiveFrame + opt->minLifetime;
        if (idle)
        {
            if (logPrint != nullptr)
            {
                logPrint(eFlowLogLevel_info, format, int(i));
            }
            // The record itself survives, emptied by the callback. Not counting it in kept lets
            // later live records swap past it, so it ends up beyond size.
            destroy(r, true);
        }
        else
        {
            // Freed records move behind the live ones, where the next allocation reuses them.
            std::swap(records[kept], records[i]);
            kept++;
        }
    }
    records.size = kept;
}

} // namespace

// An idle texture whose description matches a texture in use is that texture's spare: the next
// layout change resamples into it instead of into a new texture, whose first use costs many
// times a full copy. Each texture in use keeps at most one spare, for as long as the context
// lives; idle textures of descriptions no longer in use expire after minLifetime frames.
void markTextureSpares(ContextOpt* opt)
{
    FlowArrayPointer<TextureBackend>& all = opt->textureBackends;
    for (FlowUint64 i = 0u; i < all.size; i++)
    {
        TextureBackend* t = all[i];
        // Recomputed from nothing at each flush, because textures may have been bound or released
        // since the last one.
        t->spare = false;
        if (t->inUse || t->texture == nullptr)
        {
            continue;
        }
        FlowUint64 inUse = 0u;
        FlowUint64 spares = 0u;
        for (FlowUint64 j = 0u; j < all.size; j++)
        {
            // Records without a texture count for neither side: they are no use to a later bind as
            // a spare and need none themselves.
            if (j == i || all[j]->texture == nullptr || !sameTextureDesc(all[j]->desc, t->desc))
            {
                continue;
            }
            inUse += all[j]->inUse ? 1u : 0u;
            // Textures in use count wherever they stand, but spares only before i: those flags
            // were set in this pass, while the ones behind i still date from the previous flush.
            spares += j < i && all[j]->spare ? 1u : 0u;
        }
        // With two textures in use and three idle ones of the same description, the first two idle
        // ones see 0 and 1 spares and are kept; the third sees 2, is not below 2, and may expire.
        t->spare = spares < inUse;
    }
}

void freeIdleBackends(ContextOpt* opt)
{
    const FlowContextInterface& be = opt->backendInterface;
    // destroy(record, false) asks whether the record holds a backend resource; (record, true)
    // destroys it and resets the record.
    freeIdle(opt, opt->bufferBackends, "ContextOpt : freeing buffer %d", [&](BufferBackend* b, bool doIt) {
        if (!doIt)
        {
            // A record without a buffer answers no, so freeIdle keeps it in place and never passes
            // a null buffer to the backend.
            return b->buffer != nullptr;
        }
        be.destroyBuffer(opt->backendContext, b->buffer);
        *b = BufferBackend{false, 0u, eFlowMemoryType_device, FlowBufferDesc{}, nullptr, nullptr, kNoFrame};
        return true;
    });
    // Must come before the texture pass, whose callback reads the flags, and after the replay,
    // which settles which textures are in use.
    markTextureSpares(opt);
    freeIdle(opt, opt->textureBackends, "ContextOpt : freeing texture %d", [&](TextureBackend* t, bool doIt) {
        if (!doIt)
        {
            // A spare answers as if it held nothing, which exempts it from the age test however
            // long it lies idle.
            return t->texture != nullptr && !t->spare;
        }
        be.destroyTexture(opt->backendContext, t->texture);
        *t = TextureBackend{false, 0u, FlowTextureDesc{}, nullptr, nullptr, kNoFrame, false};
        return true;
    });
}

// Final clean-up, without regard to inUse, age or spare. Clearing each pointer makes a second call
// find nothing to destroy.
void destroyBackends(ContextOpt* opt)
{
    const FlowContextInterface& be = opt->backendInterface;
    for (BufferBackend* b : opt->bufferBackends)
    {
        if (b->buffer != nullptr)
        {
            be.destroyBuffer(opt->backendContext, b->buffer);
            b->buffer = nullptr;
        }
    }
    // Spares go here too, since their exemption holds only in freeIdleBackends.
    for (TextureBackend* t : opt->textureBackends)
    {
        if (t->texture != nullptr)
        {
            be.destroyTexture(opt->backendContext, t->texture);
            t->texture = nullptr;
        }
    }
    // freeIdleBackends does not cover samplers or pipelines, so those still held at the end are
    // destroyed here.
    for (SamplerBackend* s : opt->samplerBackends)
    {
        if (s->sampler != nullptr)
        {
            be.destroySampler(opt->backendContext, s->sampler);
            s->sampler = nullptr;
        }
    }
    // Recycling a ComputePipeline record leaves the backend's entry in this array, so the pipeline
    // behind it is still found and destroyed.
    for (ComputePipelineBackend* p : opt->computePipelineBackends)
    {
        if (p->pipeline != nullptr)
        {
            be.destroyComputePipeline(opt->backendContext, p->pipeline);
            p->pipeline = nullptr;
        }
    }
}

} // namespace FlowContextOptDefault

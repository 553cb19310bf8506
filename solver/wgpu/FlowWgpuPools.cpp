// Transient pools of the WebGPU backend: per-frame transient records, reuse of pooled device
// resources, budget and idle eviction, acquires, and the pool controls.
#include "solver/runtime/EnvSwitch.h"
#include "solver/wgpu/FlowWgpuContext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FlowWgpu
{
namespace
{

// Hands out a transient record that belongs to the current frame. It reuses one that recycleFrame
// returned to the free list and allocates only when that list is empty, so the number of records
// settles at the largest count a frame has needed. Callers fill in the resource and description
// afterwards.
template <class T>
T* takeRecord(FlowArray<T*>& freeList, FlowArray<T*>& frameList)
{
    T* record = nullptr;
    if (freeList.size > 0u)
    {
        record = freeList[--freeList.size]; // last in, first out
    }
    else
    {
        // A recycled record still carries the resource and description of its previous use. The
        // reset after this branch clears them for both paths, so callers start from default
        // values.
        record = new T();
    }
    *record = T{};
    // The frame list is how recycleFrame finds the record again. A record sits in either the frame
    // list or the free list, not both, which is what lets destroyPools delete the contents of each
    // without deleting a record twice.
    frameList.pushBack(record);
    return record;
}

// Closes the gap by shifting later elements down one slot, so order is preserved. The index must
// be below the size: on an empty array the unsigned decrement would wrap. References and pointers
// to elements at or after the index refer to different elements afterwards.
template <class T>
void removeAt(FlowArray<T>& array, FlowUint64 index)
{
    for (FlowUint64 i = index + 1u; i < array.size; i++)
    {
        array[i - 1u] = array[i];
    }
    array.size--;
}

// Removes the first match only and tells whether there was one. The acquire functions rely on that
// result as a membership test: it decides whether a handle is still open and whether the pool
// still owns a resource.
template <class T, class V>
bool removeValue(FlowArray<T>& array, V value)
{
    for (FlowUint64 i = 0u; i < array.size; i++)
    {
        if (array[i] == value)
        {
            removeAt(array, i);
            return true;
        }
    }
    return false;
}

template <class T, class V>
bool contains(const FlowArray<T>& array, V value)
{
    for (const T& item : array)
    {
        if (item == value)
        {
            return true;
        }
    }
    return false;
}

// Linear scan over the acquires that were enqueued but not yet collected. It keeps eviction away
// from a buffer in the time between enqueueAcquireBuffer and getAcquiredBuffer, when its transient
// count may already have dropped to zero.
bool hasOpenAcquire(Context* ctx, FlowBuffer* buffer)
{
    for (BufferAcquire* acquire : ctx->openBufferAcquires)
    {
        if (acquire->buffer == buffer)
        {
            return true;
        }
    }
    return false;
}

bool hasOpenAcquire(Context* ctx, FlowTexture* texture)
{
    for (TextureAcquire* acquire : ctx->openTextureAcquires)
    {
        if (acquire->texture == texture)
        {
            return true;
        }
    }
    return false;
}

// Evictable: owned by the pool, unused this frame, and not waiting to be handed to an acquirer.
template <class Entry>
bool evictable(Context* ctx, const Entry& e)
{
    return e.poolOwned != 0u && e.transientCount == 0u && e.resource != nullptr && !hasOpenAcquire(ctx, e.resource);
}

// Decides whether an entry may back a new transient. The frame test is strict: an entry stamped in
// frame 12 cannot be handed out again before frame 13, even if its transient count is zero. The
// resource pointer is not tested here, so callers check it themselves.
template <class Entry>
bool available(const Context* ctx, const Entry& e)
{
    return e.poolOwned != 0u && e.transientCount == 0u && e.lastUsedFrame < ctx->currentFrame;
}

bool sameTextureShape(const FlowTextureDesc& a, const FlowTextureDesc& b)
{
    // auxValue is not part of a pooled texture's identity.
    return a.textureType == b.textureType && a.usageFlags == b.usageFlags && a.format == b.format &&
           a.width == b.width && a.height == b.height && a.depth == b.depth && a.mipLevels == b.mipLevels;
}

// Destroys the least recently used entries until the total fits the budget. The byte total is
// taken by reference because each destroy lowers it; a copy would never change and the loop would
// empty the pool of all it can evict. Example at frame 10 with budget 150: three entries of 100
// bytes, last used in frames 4, 6 and 9. Frame 4 goes (200 left), then frame 6 (100 left), and the
// loop stops.
template <class Entry, class Destroy>
void evictToBudget(Context* ctx, FlowArray<Entry>& pool, const FlowUint64& bytes, FlowUint64 budget, Destroy destroy)
{
    // A budget of zero means no limit.
    while (budget != 0u && bytes > budget)
    {
        Entry* oldest = nullptr;
        for (Entry& e : pool)
        {
            // Entries used in the current frame are spared even when nothing counts them any more.
            // On equal frames the earlier entry in the pool wins, because the comparison is
            // strict.
            if (evictable(ctx, e) && e.lastUsedFrame < ctx->currentFrame &&
                (oldest == nullptr || e.lastUsedFrame < oldest->lastUsedFrame))
            {
                oldest = &e;
            }
        }
        // Everything left is in use, acquired or awaiting an acquirer. The pool then stays above
        // its budget, since the budget is a target and not a hard cap.
        if (oldest == nullptr)
        {
            return;
        }
        // The pool shifts its entries during this call, so the pointer to the oldest one must not
        // be used afterwards. The next pass searches again from the start.
        destroy(oldest->resource); // removes the entry and its bytes
    }
}

// Runs after a new resource has joined a pool. Buffers and textures are measured against separate
// budgets, so excess in one does not evict from the other.
void runBudgetEviction(Context* ctx)
{
    FlowContext* context = handle<FlowContext>(ctx);
    evictToBudget(ctx, ctx->bufferPool, ctx->bufferPoolBytes, ctx->bufferPoolBudget,
                  [&](FlowBuffer* b) { destroyBuffer(context, b); });
    evictToBudget(ctx, ctx->texturePool, ctx->texturePoolBytes, ctx->texturePoolBudget,
                  [&](FlowTexture* t) { destroyTexture(context, t); });
}

// Reads the variable on each call, so a changed value applies from the next idle check. Unset,
// non-numeric, zero and negative values all give 300 frames; parsing stops at the first non-digit,
// so "120x" gives 120.
FlowUint64 idleFrameLimit()
{
    const char* value = std::getenv("FLOW_POOL_IDLE_FRAMES");
    long long limit = value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
    return limit > 0 ? FlowUint64(limit) : 300u;
}

// Destroys the collected resources after the walk, so the pools are not changed under it.
template <class Collect>
void destroyCollected(Context* ctx, Collect collect, std::size_t* bufferCount, std::size_t* textureCount)
{
    FlowArray<FlowBuffer*> buffers;
    FlowArray<FlowTexture*> textures;
    for (const Context::PooledBuffer& e : ctx->bufferPool)
    {
        if (evictable(ctx, e) && collect(e.lastUsedFrame))
        {
            buffers.pushBack(e.resource);
        }
    }
    for (const Context::PooledTexture& e : ctx->texturePool)
    {
        if (evictable(ctx, e) && collect(e.lastUsedFrame))
        {
            textures.pushBack(e.resource);
        }
    }
    FlowContext* context = handle<FlowContext>(ctx);
    for (FlowBuffer* b : buffers)
    {
        destroyBuffer(context, b);
    }
    for (FlowTexture* t : textures)
    {
        destroyTexture(context, t);
    }
    *bufferCount = std::size_t(buffers.size);
    *textureCount = std::size_t(textures.size);
}

// Destroys resources that have gone unused for longer than the idle limit. The check is made on
// every 60th frame only, which spares the other frames the pool walk and the environment lookup.
void idleEviction(Context* ctx)
{
    if (ctx->currentFrame % 60u != 0u)
    {
        return;
    }
    FlowUint64 limit = idleFrameLimit();
    // Without this return the subtraction below would wrap to a huge threshold in early frames and
    // every evictable resource would count as idle.
    if (ctx->currentFrame < limit)
    {
        return;
    }
    // Example with limit 300 at frame 600: the threshold is 300, so a resource last used in frame
    // 299 is destroyed and one last used in frame 300 stays.
    FlowUint64 threshold = ctx->currentFrame - limit;
    std::size_t buffers = 0u;
    std::size_t textures = 0u;
    destroyCollected(ctx, [&](FlowUint64 lastUsed) { return lastUsed < threshold; }, &buffers, &textures);
    if ((buffers != 0u || textures != 0u) && velmoran::envSet("FLOW_LOG_POOL"))
    {
        std::fprintf(stderr, "[flow/pool/lru] frame=%llu evicted buf=%zu tex=%zu (idleFrames=%llu)\n",
                     (unsigned long long)ctx->currentFrame, buffers, textures, (unsigned long long)limit);
    }
}

// Counts entries whose ownership has passed to a caller. They stay listed in the pool, and in its
// byte total, until the resource is destroyed.
template <class Entry>
std::size_t acquiredCount(const FlowArray<Entry>& pool)
{
    std::size_t count = 0u;
    for (const Entry& e : pool)
    {
        count += e.poolOwned == 0u ? 1u : 0u;
    }
    return count;
}

// The returned pointer points into the pool array, so it is good only until an entry is added or
// removed. Null means the pool does not know the resource, as with a registered external one.
template <class Entry, class Resource>
Entry* entryOf(FlowArray<Entry>& pool, Resource* resource)
{
    for (Entry& e : pool)
    {
        if (e.resource == resource)
        {
            return &e;
        }
    }
    return nullptr;
}

// Undoes one count taken by a get or register call. Acquired entries are skipped, and the test for
// zero keeps the unsigned count from wrapping.
template <class Entry, class Resource>
void releaseTransientCount(FlowArray<Entry>& pool, Resource* resource)
{
    for (Entry& e : pool)
    {
        if (e.resource == resource && e.poolOwned != 0u && e.transientCount != 0u)
        {
            e.transientCount--;
            return;
        }
    }
}

} // namespace

// Returns a transient backed by a pooled buffer, creating one if none fits. The search takes the
// first fit, not the best: usage, format and stride must match, while the size only has to be
// large enough. A request for 1000 bytes may therefore be served by a 4096-byte buffer that comes
// earlier in the pool than one of exactly 1000.
FlowBufferTransient* getBufferTransient(FlowContext* context, const FlowBufferDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    FlowBuffer* found = nullptr;
    for (Context::PooledBuffer& e : ctx->bufferPool)
    {
        if (!available(ctx, e) || e.resource == nullptr)
        {
            continue;
        }
        const FlowBufferDesc& have = cast(e.resource)->desc;
        if (have.usageFlags == desc->usageFlags && have.format == desc->format &&
            have.structureStride == desc->structureStride && have.sizeInBytes >= desc->sizeInBytes)
        {
            // The count was zero, as available demands, so this transient is the sole holder.
            // Later registrations of the same buffer add to it.
            e.transientCount = 1u;
            e.lastUsedFrame = ctx->currentFrame;
            found = e.resource;
            break;
        }
    }
    if (found == nullptr)
    {
        found = createBuffer(context, eFlowMemoryType_device, desc);
        if (found == nullptr)
        {
            return nullptr;
        }
        // Two lists are kept for different purposes: this one records what the pool must destroy,
        // while the pool array below drives reuse and eviction. An acquire removes the buffer from
        // this list but leaves its pool entry.
        ctx->poolCreatedBuffers.pushBack(found);
        ctx->bufferPool.pushBack({found, cast(found)->allocatedSize, ctx->currentFrame, 1u, 1u});
        ctx->bufferPoolBytes += cast(found)->allocatedSize;
        // The new entry already has a transient count of one and the current frame stamp, so it
        // cannot be chosen as the victim. Running this before the entry is added would ignore its
        // size.
        runBudgetEviction(ctx);
    }
    BufferTransient* t = takeRecord(ctx->freeBufferTransients, ctx->frameBufferTransients);
    t->buffer = found;
    // Stores the description that was asked for, not that of the buffer found, so the size
    // recorded here can be smaller than the real one.
    t->desc = *desc;
    return handle<FlowBufferTransient>(t);
}

// Works like getBufferTransient, except that a texture must match in every compared property; a
// larger one is not accepted in place of a smaller one.
FlowTextureTransient* getTextureTransient(FlowContext* context, const FlowTextureDesc* desc)
{
    if (context == nullptr || desc == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    FlowTexture* found = nullptr;
    for (Context::PooledTexture& e : ctx->texturePool)
    {
        if (available(ctx, e) && e.resource != nullptr && sameTextureShape(cast(e.resource)->desc, *desc))
        {
            e.transientCount = 1u;
            e.lastUsedFrame = ctx->currentFrame;
            found = e.resource;
            break;
        }
    }
    if (found == nullptr)
    {
        found = createTexture(context, desc);
        if (found == nullptr)
        {
            return nullptr;
        }
        ctx->poolCreatedTextures.pushBack(found);
        ctx->texturePool.pushBack({found, cast(found)->byteSize, ctx->currentFrame, 1u, 1u});
        ctx->texturePoolBytes += cast(found)->byteSize;
        runBudgetEviction(ctx);
    }
    TextureTransient* t = takeRecord(ctx->freeTextureTransients, ctx->frameTextureTransients);
    t->texture = found;
    t->desc = *desc;
    return handle<FlowTextureTransient>(t);
}

// Wraps an existing buffer in a transient for this frame without taking ownership. Since no size
// is requested, the transient takes the buffer's own description.
FlowBufferTransient* registerBufferAsTransient(FlowContext* context, FlowBuffer* buffer)
{
    if (context == nullptr || buffer == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    BufferTransient* t = takeRecord(ctx->freeBufferTransients, ctx->frameBufferTransients);
    t->buffer = buffer;
    t->desc = cast(buffer)->desc;
    Context::PooledBuffer* e = entryOf(ctx->bufferPool, buffer);
    // Only a buffer the pool owns needs its use counted, because only those can be evicted or
    // handed out again. Each registration adds one, and recycleFrame takes one off per record, so
    // registering a buffer twice in a frame balances out.
    if (e != nullptr && e->poolOwned != 0u)
    {
        e->transientCount++;
        e->lastUsedFrame = ctx->currentFrame;
    }
    return handle<FlowBufferTransient>(t);
}

FlowTextureTransient* registerTextureAsTransient(FlowContext* context, FlowTexture* texture)
{
    if (context == nullptr || texture == nullptr)
    {
        return nullptr;
    }
    Context* ctx = cast(context);
    TextureTransient* t = takeRecord(ctx->freeTextureTransients, ctx->frameTextureTransients);
    t->texture = texture;
    t->desc = cast(texture)->desc;
    Context::PooledTexture* e = entryOf(ctx->texturePool, texture);
    if (e != nullptr && e->poolOwned != 0u)
    {
        e->transientCount++;
        e->lastUsedFrame = ctx->currentFrame;
    }
    return handle<FlowTextureTransient>(t);
}

// Opens a request to take the buffer out of the pool; ownership does not move until
// getAcquiredBuffer.
FlowBufferAcquire* enqueueAcquireBuffer(FlowContext* context, FlowBufferTransient* transient)
{
    if (context == nullptr || transient == nullptr || cast(transient)->buffer == nullptr)
    {
        return nullptr;
    }
    // Keeps the buffer, not the transient, because the transient record may be reused for
    // something else once its frame has been recycled.
    BufferAcquire* acquire = new BufferAcquire{cast(transient)->buffer};
    cast(context)->openBufferAcquires.pushBack(acquire);
    return handle<FlowBufferAcquire>(acquire);
}

FlowTextureAcquire* enqueueAcquireTexture(FlowContext* context, FlowTextureTransient* transient)
{
    if (context == nullptr || transient == nullptr || cast(transient)->texture == nullptr)
    {
        return nullptr;
    }
    TextureAcquire* acquire = new TextureAcquire{cast(transient)->texture};
    cast(context)->openTextureAcquires.pushBack(acquire);
    return handle<FlowTextureAcquire>(acquire);
}

// Completes an acquire. On success the caller owns the buffer and must destroy it; every failing
// path returns zero with the output, if given, set to null. If two acquires were opened for one
// buffer, the first to be collected gets it and the second fails.
FlowBool32 getAcquiredBuffer(FlowContext* context, FlowBufferAcquire* acquire, FlowBuffer** outBuffer)
{
    if (outBuffer != nullptr)
    {
        *outBuffer = nullptr;
    }
    if (context == nullptr || acquire == nullptr)
    {
        return 0u;
    }
    Context* ctx = cast(context);
    BufferAcquire* record = cast(acquire);
    // The handle is compared by address before anything is read through it, so a handle that was
    // already consumed is turned away without touching its deleted record.
    if (!removeValue(ctx->openBufferAcquires, record))
    {
        return 0u; // not an open acquire of this context (already consumed)
    }
    FlowBuffer* buffer = record->buffer;
    // The record is used up whether or not the transfer below succeeds, so a failed acquire cannot
    // be retried with the same handle.
    delete record;
    // Only a buffer the pool still owns may change hands; anything else (a registered buffer,
    // one already acquired, one destroyed meanwhile) has an owner that will destroy it.
    if (buffer == nullptr || !removeValue(ctx->poolCreatedBuffers, buffer))
    {
        std::fprintf(stderr, "[flow/error] getAcquiredBuffer: buffer %p is not owned by the transient pool\n",
                     static_cast<void*>(buffer));
        return 0u;
    }
    Context::PooledBuffer* e = entryOf(ctx->bufferPool, buffer);
    if (e != nullptr)
    {
        // From here on both available and evictable reject the entry. Its bytes still count
        // towards the pool total until the buffer is destroyed.
        e->poolOwned = 0u;
    }
    if (outBuffer != nullptr)
    {
        *outBuffer = buffer;
    }
    return 1u;
}

// Follows the same steps and ownership rules as getAcquiredBuffer.
FlowBool32 getAcquiredTexture(FlowContext* context, FlowTextureAcquire* acquire, FlowTexture** outTexture)
{
    if (outTexture != nullptr)
    {
        *outTexture = nullptr;
    }
    if (context == nullptr || acquire == nullptr)
    {
        return 0u;
    }
    Context* ctx = cast(context);
    TextureAcquire* record = cast(acquire);
    if (!removeValue(ctx->openTextureAcquires, record))
    {
        return 0u;
    }
    FlowTexture* texture = record->texture;
    delete record;
    if (texture == nullptr || !removeValue(ctx->poolCreatedTextures, texture))
    {
        std::fprintf(stderr, "[flow/error] getAcquiredTexture: texture %p is not owned by the transient pool\n",
                     static_cast<void*>(texture));
        return 0u;
    }
    Context::PooledTexture* e = entryOf(ctx->texturePool, texture);
    if (e != nullptr)
    {
        e->poolOwned = 0u;
    }
    if (outTexture != nullptr)
    {
        *outTexture = texture;
    }
    return 1u;
}

// Removes every trace of a buffer that is being destroyed: ownership list, pool entry, byte total,
// and the pointers held by transients and acquires. A buffer the pool never saw passes through
// harmlessly, as it may still have been registered as a transient.
void forgetPooledBuffer(Context* ctx, FlowBuffer* buffer)
{
    removeValue(ctx->poolCreatedBuffers, buffer);
    for (FlowUint64 i = 0u; i < ctx->bufferPool.size; i++)
    {
        Context::PooledBuffer& e = ctx->bufferPool[i];
        if (e.resource != buffer)
        {
            continue;
        }
        // This only reports; the removal goes ahead regardless, and the affected transients have
        // their buffer set to null below.
        if (velmoran::envSet("FLOW_LOG_POOL") && ctx->frameBufferTransients.size != 0u && e.transientCount != 0u)
        {
            std::fprintf(stderr,
                         "[flow/pool/warn] destroyBuffer called with transientCount=%u on buffer=%p — live "
                         "transients will dangle\n",
                         e.transientCount, static_cast<void*>(buffer));
        }
        // Must come before removeAt, which moves the next entry into the slot that e refers to.
        // The subtraction stops at zero because a wrapped total would exceed any budget and set
        // off needless eviction.
        ctx->bufferPoolBytes = ctx->bufferPoolBytes > e.sizeInBytes ? ctx->bufferPoolBytes - e.sizeInBytes : 0u;
        removeAt(ctx->bufferPool, i);
        break;
    }
    // This frame's transients and open acquires must not keep the freed record's address.
    for (BufferTransient* t : ctx->frameBufferTransients)
    {
        if (t->buffer == buffer)
        {
            t->buffer = nullptr;
        }
    }
    for (BufferAcquire* acquire : ctx->openBufferAcquires)
    {
        if (acquire->buffer == buffer)
        {
            // A later getAcquiredBuffer sees the null and fails instead of handing out a destroyed
            // buffer.
            acquire->buffer = nullptr;
        }
    }
}

// Texture counterpart of forgetPooledBuffer, with the same order: subtract the bytes first, then
// remove the entry, then clear the pointers.
void forgetPooledTexture(Context* ctx, FlowTexture* texture)
{
    removeValue(ctx->poolCreatedTextures, texture);
    for (FlowUint64 i = 0u; i < ctx->texturePool.size; i++)
    {
        Context::PooledTexture& e = ctx->texturePool[i];
        if (e.resource != texture)
        {
            continue;
        }
        if (velmoran::envSet("FLOW_LOG_POOL") && ctx->frameTextureTransients.size != 0u && e.transientCount != 0u)
        {
            std::fprintf(stderr,
                         "[flow/pool/warn] destroyTexture called with transientCount=%u on texture=%p — live "
                         "transients will dangle\n",
                         e.transientCount, static_cast<void*>(texture));
        }
        ctx->texturePoolBytes = ctx->texturePoolBytes > e.sizeInBytes ? ctx->texturePoolBytes - e.sizeInBytes : 0u;
        removeAt(ctx->texturePool, i);
        break;
    }
    for (TextureTransient* t : ctx->frameTextureTransients)
    {
        if (t->texture == texture)
        {
            t->texture = nullptr;
        }
    }
    for (TextureAcquire* acquire : ctx->openTextureAcquires)
    {
        if (acquire->texture == texture)
        {
            acquire->texture = nullptr;
        }
    }
}

// Ends the life of the frame's transients: each one gives back its count and its record returns to
// the free list. Transient handles from the frame must not be used after this, since takeRecord
// may give the same record to another request.
void recycleFrame(Context* ctx)
{
    for (BufferTransient* t : ctx->frameBufferTransients)
    {
        // Null when the buffer was destroyed during the frame; its pool entry went with it, so
        // there is no count to give back.
        if (t->buffer != nullptr)
        {
            releaseTransientCount(ctx->bufferPool, t->buffer);
        }
        ctx->freeBufferTransients.pushBack(t);
    }
    ctx->frameBufferTransients.clear();
    for (TextureTransient* t : ctx->frameTextureTransients)
    {
        if (t->texture != nullptr)
        {
            releaseTransientCount(ctx->texturePool, t->texture);
        }
        ctx->freeTextureTransients.pushBack(t);
    }
    ctx->frameTextureTransients.clear();

    if (velmoran::envSet("FLOW_LOG_POOL"))
    {
        std::fprintf(stderr, "[flow/pool] frame=%llu pool buf=%zu (acquired=%zu) tex=%zu (acquired=%zu) freeBT=%zu freeTT=%zu\n",
                     (unsigned long long)ctx->currentFrame, std::size_t(ctx->bufferPool.size),
                     acquiredCount(ctx->bufferPool), std::size_t(ctx->texturePool.size),
                     acquiredCount(ctx->texturePool), std::size_t(ctx->freeBufferTransients.size),
                     std::size_t(ctx->freeTextureTransients.size));
    }
    // Comes last because eviction skips entries with a transient count, and those counts were only
    // released above.
    idleEviction(ctx);
}

void destroyPools(Context* ctx)
{
    for (BufferTransient* t : ctx->frameBufferTransients)
    {
        delete t;
    }
    for (BufferTransient* t : ctx->freeBufferTransients)
    {
        delete t;
    }
    for (TextureTransient* t : ctx->frameTextureTransients)
    {
        delete t;
    }
    for (TextureTransient* t : ctx->freeTextureTransients)
    {
        delete t;
    }
    ctx->frameBufferTransients.clear();
    ctx->freeBufferTransients.clear();
    ctx->frameTextureTransients.clear();
    ctx->freeTextureTransients.clear();
    // Acquired resources belong to their callers and are not in the pool-created lists.
    for (FlowBuffer* b : ctx->poolCreatedBuffers)
    {
        // No context is passed here, and the lists being walked are emptied by hand after the
        // loops, together with the byte totals.
        destroyBuffer(nullptr, b);
    }
    for (FlowTexture* t : ctx->poolCreatedTextures)
    {
        destroyTexture(nullptr, t);
    }
    ctx->poolCreatedBuffers.clear();
    ctx->poolCreatedTextures.clear();
    ctx->bufferPool.clear();
    ctx->texturePool.clear();
    ctx->bufferPoolBytes = 0u;
    ctx->texturePoolBytes = 0u;
    destroySampler(handle<FlowContext>(ctx), ctx->defaultSampler);
    ctx->defaultSampler = nullptr;
}

} // namespace FlowWgpu

using namespace FlowWgpu;

// Only stores the limits, in bytes; zero turns a limit off. Nothing is evicted here: a lower
// budget takes effect the next time a transient request has to create a resource.
extern "C" void FlowContextWgpu_setPoolBudget(FlowContext* context, FlowUint64 bufferBudget, FlowUint64 textureBudget)
{
    if (context != nullptr)
    {
        cast(context)->bufferPoolBudget = bufferBudget;
        cast(context)->texturePoolBudget = textureBudget;
    }
}

extern "C" void FlowContextWgpu_drainPools(FlowContext* context)
{
    if (context == nullptr)
    {
        return;
    }
    Context* ctx = cast(context);
    flush(ctx);
    std::size_t buffers = 0u;
    std::size_t textures = 0u;
    // The predicate accepts any age, but evictable still applies. Resources held by a transient,
    // acquired by a caller or waiting in an open acquire survive, so the pools are not necessarily
    // empty afterwards.
    destroyCollected(ctx, [](FlowUint64) { return true; }, &buffers, &textures);
    if (velmoran::envSet("FLOW_LOG_POOL"))
    {
        std::fprintf(stderr, "[flow/pool/drain] frame=%llu evicted buf=%zu tex=%zu (now bytes buf=%llu tex=%llu)\n",
                     (unsigned long long)ctx->currentFrame, buffers, textures,
                     (unsigned long long)ctx->bufferPoolBytes, (unsigned long long)ctx->texturePoolBytes);
    }
}

// Each output is optional, and a null context reports zeros. Bytes and counts include acquired
// resources that their callers have not yet destroyed.
extern "C" void FlowContextWgpu_getPoolStats(FlowContext* context, FlowUint64* bufferBytes, FlowUint64* textureBytes,
                                             FlowUint* bufferCount, FlowUint* textureCount)
{
    Context* ctx = context != nullptr ? cast(context) : nullptr;
    if (bufferBytes != nullptr)
    {
        *bufferBytes = ctx != nullptr ? ctx->bufferPoolBytes : 0u;
    }
    if (textureBytes != nullptr)
    {
        *textureBytes = ctx != nullptr ? ctx->texturePoolBytes : 0u;
    }
    if (bufferCount != nullptr)
    {
        *bufferCount = ctx != nullptr ? FlowUint(ctx->bufferPool.size) : 0u;
    }
    if (textureCount != nullptr)
    {
        *textureCount = ctx != nullptr ? FlowUint(ctx->texturePool.size) : 0u;
    }
}

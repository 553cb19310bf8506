// What the CPU snapshots keep between captures: per context and field a readback and an upload
// staging buffer, and the CPU slabs of destroyed snapshots, so that a capture or a restore in
// steady state touches no fresh memory.
#include "solver/grid/GridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstdlib>
#include <vector>

namespace FlowGridSimple
{
namespace
{
constexpr FlowUint64 kStagingGranule = 64u * 1024u;
// Recycled slabs are kept up to this many bytes in all, or up to the slabs of the largest
// capture when that is more, beyond that freed: recycling serves the steady state where one
// snapshot is destroyed for each one captured, and a capture whose slabs are not kept writes
// fresh memory, which costs many times the copy.
constexpr FlowUint64 kSlabPoolBytes = 64u * 1024u * 1024u;
constexpr std::size_t kSlabPoolCount = 32u;

struct StagingSlot
{
    FlowContext* context;
    FlowUint field;
    FlowMemoryType memoryType;
    FlowBuffer* buffer;
    FlowUint64 byteSize;
    bool lent;
};

struct Slab
{
    void* data;
    FlowUint64 capacity;
};

std::mutex gStagingMutex;
std::mutex gSlabMutex;
FlowUint64 gLargestCaptureBytes = 0u; // under gSlabMutex

// Never destroyed, as the snapshot buffer pool: an engine torn down at exit still drains them.
std::vector<StagingSlot>& slots()
{
    static auto* list = new std::vector<StagingSlot>();
    return *list;
}

std::vector<Slab>& slabs()
{
    static auto* list = new std::vector<Slab>();
    return *list;
}

FlowUint64 pooledSlabBytes()
{
    FlowUint64 bytes = 0u;
    for (const Slab& s : slabs())
    {
        bytes += s.capacity;
    }
    return bytes;
}

// Half again the old size, at least `need`, in whole granules.
FlowUint64 grownSize(FlowUint64 need, FlowUint64 old)
{
    FlowUint64 size = old + old / 2u > need ? old + old / 2u : need;
    return (size + kStagingGranule - 1u) / kStagingGranule * kStagingGranule;
}

// An upload staging buffer is only a copy source, so that the CPU writes it in place (the
// backend maps it for writing); a readback one only a copy destination.
FlowBuffer* createStaging(FlowContext* context, FlowMemoryType memoryType, FlowUint64 size)
{
    const FlowUint usage =
        memoryType == eFlowMemoryType_upload ? eFlowBufferUsage_bufferCopySrc : eFlowBufferUsage_bufferCopyDst;
    FlowBufferDesc desc{usage, 0u, 0u, size};
    return FlowGetContextInterface_wgpu()->createBuffer(context, memoryType, &desc);
}

void lend(const StagingSlot& slot, SnapshotPool* pool)
{
    pool->buffer = slot.buffer;
    pool->bufferByteSize = slot.byteSize;
    pool->memoryType = slot.memoryType;
    pool->contextInterface = FlowGetContextInterface_wgpu();
    pool->context = slot.context;
}
} // namespace

bool staging_take(FlowContext* backendContext, FlowUint field, FlowMemoryType memoryType, FlowUint64 need,
                  SnapshotPool* pool)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    std::unique_lock<std::mutex> lock(gStagingMutex);
    StagingSlot* slot = nullptr;
    for (StagingSlot& s : slots())
    {
        if (s.context == backendContext && s.field == field && s.memoryType == memoryType)
        {
            slot = &s;
        }
    }
    if (slot != nullptr && slot->lent)
    {
        lock.unlock();
        return snapPool_take(backendContext, memoryType, need, pool);
    }
    if (slot == nullptr)
    {
        slots().push_back({backendContext, field, memoryType, nullptr, 0u, false});
        slot = &slots().back();
    }
    if (slot->buffer == nullptr || slot->byteSize < need)
    {
        const FlowUint64 size = grownSize(need, slot->byteSize);
        FlowBuffer* grown = createStaging(backendContext, memoryType, size);
        if (grown == nullptr)
        {
            return false; // the old buffer stays for smaller needs
        }
        if (slot->buffer != nullptr)
        {
            ci->destroyBuffer(backendContext, slot->buffer);
        }
        slot->buffer = grown;
        slot->byteSize = size;
    }
    slot->lent = true;
    lend(*slot, pool);
    return true;
}

void staging_release(SnapshotPool* pool)
{
    if (pool->buffer == nullptr)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gStagingMutex);
        for (StagingSlot& s : slots())
        {
            if (s.buffer == pool->buffer && s.context == pool->context)
            {
                s.lent = false;
                pool->buffer = nullptr;
                pool->contextInterface = nullptr;
                pool->context = nullptr;
                return;
            }
        }
    }
    snapPool_release(pool);
}

void drainStaging(FlowContext* context)
{
    std::vector<StagingSlot> removed;
    {
        std::lock_guard<std::mutex> lock(gStagingMutex);
        std::vector<StagingSlot> kept;
        for (const StagingSlot& s : slots())
        {
            (context == nullptr || s.context == context ? removed : kept).push_back(s);
        }
        slots().swap(kept);
    }
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    for (const StagingSlot& s : removed)
    {
        if (s.buffer != nullptr)
        {
            ci->destroyBuffer(s.context, s.buffer);
        }
    }
}

FlowUint64 stagingBytes(FlowContext* context)
{
    std::lock_guard<std::mutex> lock(gStagingMutex);
    FlowUint64 bytes = 0u;
    for (const StagingSlot& s : slots())
    {
        bytes += context == nullptr || s.context == context ? s.byteSize : 0u;
    }
    return bytes;
}

void* slabTake(FlowUint64 need, FlowUint64* capacity)
{
    {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        std::vector<Slab>& list = slabs();
        long best = -1;
        for (std::size_t i = 0u; i < list.size(); i++)
        {
            // A slab more than twice the need would hold memory a larger field could use.
            if (list[i].capacity >= need && list[i].capacity / 2u <= need &&
                (best < 0 || list[i].capacity < list[std::size_t(best)].capacity))
            {
                best = long(i);
            }
        }
        if (best >= 0)
        {
            const Slab s = list[std::size_t(best)];
            list.erase(list.begin() + best);
            *capacity = s.capacity;
            return s.data;
        }
    }
    void* data = std::malloc(std::size_t(need != 0u ? need : 1u));
    *capacity = data != nullptr ? need : 0u;
    return data;
}

void slabGive(void* data, FlowUint64 capacity)
{
    if (data == nullptr)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        std::vector<Slab>& list = slabs();
        const FlowUint64 bound = gLargestCaptureBytes > kSlabPoolBytes ? gLargestCaptureBytes : kSlabPoolBytes;
        if (list.size() < kSlabPoolCount && pooledSlabBytes() + capacity <= bound)
        {
            list.push_back({data, capacity});
            return;
        }
    }
    std::free(data);
}

void slabNoteCapture(FlowUint64 bytes)
{
    std::lock_guard<std::mutex> lock(gSlabMutex);
    gLargestCaptureBytes = bytes > gLargestCaptureBytes ? bytes : gLargestCaptureBytes;
}

void slabDrain()
{
    std::vector<Slab> removed;
    {
        std::lock_guard<std::mutex> lock(gSlabMutex);
        removed.swap(slabs());
        gLargestCaptureBytes = 0u;
    }
    for (const Slab& s : removed)
    {
        std::free(s.data);
    }
}

FlowUint64 slabPooledBytes()
{
    std::lock_guard<std::mutex> lock(gSlabMutex);
    return pooledSlabBytes();
}
} // namespace FlowGridSimple

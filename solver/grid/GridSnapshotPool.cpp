// The process-wide snapshot buffer pool: field buffers given back by finished snapshots, handed
// out again best-fit by size to later captures of the same context, at most 32 entries.
#include "solver/grid/GridSnapshot.h"
#include "solver/runtime/ByteUnits.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace FlowGridSimple
{
// Keeps GPU buffers of finished snapshots for reuse, so that a capture need not create one each
// time. snapPool_take asks snapPool_acquire for a pooled buffer and creates one when none fits;
// snapPool_release gives it back, and at the cap either evicts a smaller buffer or destroys the
// incoming one. The list holds free buffers only: a taken buffer belongs to the SnapshotPool that
// received it until release. The mutex guards the list, while release and drain destroy buffers
// after letting go of it. The FlowGrid_ functions also reach the staging buffers and CPU slabs.
std::mutex g_snapPoolMutex;
std::atomic<FlowUint64> g_simSnapshotPoolMaxByteSize{kDefaultSnapshotFieldCap};

namespace
{
// Counts entries of all contexts together, since they share one list.
constexpr std::size_t kPoolCapacity = 32u;
using velmoran::kMiB;

// Never destroyed: an engine torn down by a static destructor at exit still drains the pool.
std::vector<SnapPoolEntry>& entries()
{
    static auto* list = new std::vector<SnapPoolEntry>();
    return *list;
}

// Atomic because the callback can be set while another thread logs.
std::atomic<void (*)(const char*)> gLogSink{nullptr};

// A pool line goes to the sink when one is installed, else to the log print of the given
// interface and context at info level.
void poolLog(FlowContextInterface* contextInterface, FlowContext* context, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Lines longer than 511 characters are cut, as vsnprintf never writes past the buffer.
void poolLog(FlowContextInterface* contextInterface, FlowContext* context, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // Loaded once, so that a sink removed between the test and the call cannot turn into a call
    // through null.
    void (*sink)(const char*) = gLogSink.load();
    if (sink != nullptr)
    {
        sink(line);
        return;
    }
    if (contextInterface == nullptr || context == nullptr || contextInterface->getLogPrint == nullptr)
    {
        return;
    }
    FlowLogPrint_t logPrint = contextInterface->getLogPrint(context);
    if (logPrint != nullptr)
    {
        // The finished line goes through "%s" so that a percent sign in it is not read as a format
        // again.
        logPrint(eFlowLogLevel_info, "%s", line);
    }
}

// A null context matches every context of the interface, which is how drain and the byte count
// cover them all.
bool matches(const SnapPoolEntry& e, FlowContextInterface* contextInterface, FlowContext* context)
{
    return e.contextInterface == contextInterface && (context == nullptr || e.context == context);
}

// Upload and readback buffers serve only their own use (a CPU write, a CPU read); a capture
// into device memory can take any buffer a copy can write and read again.
bool serves(FlowMemoryType have, FlowMemoryType use)
{
    if (use == eFlowMemoryType_upload || use == eFlowMemoryType_readback)
    {
        return have == use;
    }
    return have != eFlowMemoryType_readback;
}

// Index of the smallest entry of (interface, context) with at least `need` bytes that serves
// `use` (any entry when anyUse); the first wins a tie. -1 when none.
long smallestFit(const std::vector<SnapPoolEntry>& list, FlowContextInterface* contextInterface,
                 FlowContext* context, FlowUint64 need, FlowMemoryType use, bool anyUse = false)
{
    long best = -1;
    for (std::size_t i = 0u; i < list.size(); i++)
    {
        const SnapPoolEntry& e = list[i];
        // With pooled sizes 8, 4 and 6 MB and a need of 5 MB, index 0 is chosen first, 4 MB is too
        // small, and 6 MB replaces 8 MB, giving index 2.
        if (e.contextInterface == contextInterface && e.context == context && e.byteSize >= need &&
            (anyUse || serves(e.memoryType, use)) && (best < 0 || e.byteSize < list[std::size_t(best)].byteSize))
        {
            best = long(i);
        }
    }
    return best;
}
} // namespace

// Too few names would still compile and leave null pointers at the end, so a new field needs its
// name here.
const char* const kSnapshotFieldNames[kSnapshotFieldCount] = {"velocity", "density", "coarseDensity",
                                                               "voxelWeightFine", "voxelWeightCoarse"};

FlowUint snapshotBytesPerWGPUFormat(FlowUint wgpuFormat)
{
    switch (wgpuFormat)
    {
    case WGPUTextureFormat_R8Unorm:
        return 1u;
    case WGPUTextureFormat_R16Float:
        return 2u;
    case WGPUTextureFormat_R32Float:
    case WGPUTextureFormat_RG16Float:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_BGRA8Unorm:
        return 4u;
    case WGPUTextureFormat_RG32Float:
    case WGPUTextureFormat_RGBA16Float:
        return 8u;
    // A format not listed counts as 16 bytes, the texel size of RGBA32Float, even when its real
    // texel is smaller.
    default:
        return 16u;
    }
}

// Goes straight to the context's log print and does not look at the pool's sink; without a context
// or a log print the message is dropped before it is formatted.
void snapshotLog(FlowContext* context, FlowLogLevel level, const char* format, ...)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowLogPrint_t logPrint = context != nullptr && ci->getLogPrint != nullptr ? ci->getLogPrint(context) : nullptr;
    if (logPrint == nullptr)
    {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    logPrint(level, "%s", line);
}

// A hit removes the entry from the list, so the caller owns the buffer afterwards. The entry
// copied to pEntry carries the real size and memory type, which can differ from what was asked
// for; on a miss pEntry is left as it was.
FlowBuffer* snapPool_acquire(FlowContextInterface* contextInterface, FlowContext* context, FlowUint64 need,
                             FlowMemoryType use, SnapPoolEntry* pEntry)
{
    std::lock_guard<std::mutex> lock(g_snapPoolMutex);
    std::vector<SnapPoolEntry>& list = entries();
    long best = smallestFit(list, contextInterface, context, need, use);
    if (best < 0)
    {
        poolLog(contextInterface, context, "[SNAP-POOL] acquire MISS need=%lluMB pool=%zu free (no fit)",
                static_cast<unsigned long long>(need / kMiB), list.size());
        return nullptr;
    }
    // Copied before the erase, which shifts the later entries down and would leave a reference
    // pointing at another one.
    SnapPoolEntry e = list[std::size_t(best)];
    list.erase(list.begin() + best);
    // Logged under the lock: the sink must not call back into the pool.
    poolLog(contextInterface, context, "[SNAP-POOL] acquire REUSE need=%lluMB got=%lluMB pool now %zu free",
            static_cast<unsigned long long>(need / kMiB), static_cast<unsigned long long>(e.byteSize / kMiB),
            list.size());
    if (pEntry != nullptr)
    {
        *pEntry = e;
    }
    return e.buffer;
}

// Takes ownership of the buffer out of the handle. A handle without buffer, interface or context
// is only cleared, so releasing the same handle twice pools the buffer once.
void snapPool_release(SnapshotPool* pool)
{
    if (pool->buffer == nullptr || pool->contextInterface == nullptr || pool->context == nullptr)
    {
        pool->buffer = nullptr;
        pool->contextInterface = nullptr;
        pool->context = nullptr;
        return;
    }
    SnapPoolEntry incoming{pool->buffer, pool->bufferByteSize, pool->contextInterface, pool->context,
                           pool->memoryType};
    pool->buffer = nullptr;
    pool->contextInterface = nullptr;
    pool->context = nullptr;

    bool dropIncoming = false;
    bool evicted = false;
    SnapPoolEntry victim{};
    std::size_t count = 0u;
    {
        std::lock_guard<std::mutex> lock(g_snapPoolMutex);
        std::vector<SnapPoolEntry>& list = entries();
        if (list.size() >= kPoolCapacity)
        {
            // Need 0 and anyUse make this the smallest entry of the same context, whatever its
            // memory type. Other contexts' buffers are not evicted: if they fill the pool, the
            // result is -1 and the incoming buffer is dropped.
            long smallest = smallestFit(list, incoming.contextInterface, incoming.context, 0u, incoming.memoryType, true);
            // With a smallest entry of 4 MB, an incoming 6 MB buffer evicts it and the pool stays
            // at 32 entries, while an incoming 4 MB buffer is dropped, since swapping equal sizes
            // gains nothing.
            if (smallest < 0 || list[std::size_t(smallest)].byteSize >= incoming.byteSize)
            {
                dropIncoming = true;
            }
            else
            {
                victim = list[std::size_t(smallest)];
                list.erase(list.begin() + smallest);
                evicted = true;
            }
        }
        if (!dropIncoming)
        {
            list.push_back(incoming);
        }
        // Read under the lock, because the log lines below are written after it is released.
        count = list.size();
    }
    if (dropIncoming)
    {
        poolLog(incoming.contextInterface, incoming.context,
                "[SNAP-POOL] release DROP-INCOMING size=%lluMB pool=%zu (cap, no smaller to evict)",
                static_cast<unsigned long long>(incoming.byteSize / kMiB), count);
        incoming.contextInterface->destroyBuffer(incoming.context, incoming.buffer);
        return;
    }
    poolLog(incoming.contextInterface, incoming.context, "[SNAP-POOL] release size=%lluMB pool now %zu free",
            static_cast<unsigned long long>(incoming.byteSize / kMiB), count);
    if (evicted)
    {
        poolLog(incoming.contextInterface, incoming.context, "[SNAP-POOL] release EVICT size=%lluMB (smaller than incoming)",
                static_cast<unsigned long long>(victim.byteSize / kMiB));
        victim.contextInterface->destroyBuffer(victim.context, victim.buffer);
    }
}

// Fills the handle only on success; when neither the pool nor createBuffer yields a buffer it
// returns false and leaves the handle untouched.
bool snapPool_take(FlowContext* backendContext, FlowMemoryType memoryType, FlowUint64 need, SnapshotPool* pool)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    SnapPoolEntry e{};
    FlowBuffer* buffer = snapPool_acquire(ci, backendContext, need, memoryType, &e);
    if (buffer == nullptr)
    {
        // Both copy directions are allowed, so that a capture can write the buffer and a later
        // copy can read it.
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst, 0u, 0u, need};
        buffer = ci->createBuffer(backendContext, memoryType, &desc);
        e = SnapPoolEntry{buffer, need, ci, backendContext, memoryType};
    }
    if (buffer == nullptr)
    {
        return false;
    }
    pool->buffer = buffer;
    // The real size, not the need: a reused buffer may be larger, and release must pool it under
    // its true size.
    pool->bufferByteSize = e.byteSize;
    pool->memoryType = e.memoryType;
    pool->contextInterface = ci;
    pool->context = backendContext;
    return true;
}
} // namespace FlowGridSimple

using namespace FlowGridSimple;

// A null context drains every context. Entries hold raw context pointers that are passed to
// destroyBuffer, so this has to run while those contexts still exist. Pool buffers that are
// currently taken are not in the list and stay with their holders.
void FlowGrid_drainSnapshotBufferPool(FlowContext* context)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    std::vector<SnapPoolEntry> removed;
    std::size_t before = 0u;
    {
        std::lock_guard<std::mutex> lock(g_snapPoolMutex);
        std::vector<SnapPoolEntry>& list = entries();
        before = list.size();
        std::vector<SnapPoolEntry> kept;
        for (const SnapPoolEntry& e : list)
        {
            (matches(e, ci, context) ? removed : kept).push_back(e);
        }
        list.swap(kept);
    }
    // Without a context to log to, the first removed entry lends its own; if nothing was removed
    // either, only an installed sink gets the line.
    FlowContext* logContext = context != nullptr ? context : (removed.empty() ? nullptr : removed[0].context);
    poolLog(ci, logContext, "[SNAP-POOL] drain ctx=%p destroying=%zu (was %zu)", static_cast<void*>(context),
            removed.size(), before);
    for (const SnapPoolEntry& e : removed)
    {
        e.contextInterface->destroyBuffer(e.context, e.buffer);
    }
    drainStaging(context);
    // Slabs are plain CPU memory not tied to a context, so they are all freed even when one
    // context is drained.
    slabDrain();
}

FlowUint64 FlowGrid_snapshotBufferPoolBytes(FlowContext* context)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    std::lock_guard<std::mutex> lock(g_snapPoolMutex);
    FlowUint64 bytes = 0u;
    for (const SnapPoolEntry& e : entries())
    {
        if (matches(e, ci, context))
        {
            bytes += e.byteSize;
        }
    }
    // This takes the staging mutex while the pool mutex is held, so no code may lock them the
    // other way round; staging_take and staging_release drop theirs before calling the pool. CPU
    // slabs are not part of the sum.
    return bytes + stagingBytes(context);
}

// Null removes the sink and sends lines to the context's log print again.
void FlowGrid_setSnapshotPoolLogCallback(void (*sink)(const char*))
{
    gLogSink.store(sink);
}

void FlowGrid_setSnapshotPoolMaxBytes(FlowUint64 maxBytes)
{
    // Zero restores the default cap instead of setting a cap of nothing.
    g_simSnapshotPoolMaxByteSize.store(maxBytes != 0u ? maxBytes : kDefaultSnapshotFieldCap);
}

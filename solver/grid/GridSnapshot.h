// Records of the simulation-state snapshots and the snapshot buffer pool (internal to
// solver/grid).
#pragma once

#include "solver/grid/FlowGridSnapshot.h"
#include "solver/grid/GridInternal.h"
#include "solver/sparse/FlowSparseCPUState.h"

#include <atomic>
#include <mutex>

namespace FlowGridSimple
{
inline constexpr FlowUint kSnapshotFieldCount = 5u;
inline constexpr FlowUint64 kDefaultSnapshotFieldCap = 0x10000000u; // 256 MiB
inline constexpr FlowUint64 kSnapshotTotalGuard = 0x80000000u;      // 2 GiB

// Pool order: velocity, density, coarseDensity, voxelWeightFine, voxelWeightCoarse.
extern const char* const kSnapshotFieldNames[kSnapshotFieldCount];
FlowTextureVariable* snapshotField(Grid* grid, FlowUint index);

// Where and how one field's active blocks lie in a compacted buffer.
struct SnapshotFieldLayout
{
    FlowTextureDesc textureDesc; // as captured, usage | 0x4 | 0x8, format replaced by `format`
    FlowFormat format;
    FlowUint3 blockDim;
    FlowUint numBlocks;
    FlowUint bytesPerTexel;
    FlowUint bytesPerBlock;
    FlowUint rowPitch; // bytes per row, a multiple of 256
    FlowUint64 byteSize;
};

// One captured field on the GPU.
struct SnapshotPool
{
    FlowBuffer* buffer = nullptr; // null when the field was not captured
    SnapshotFieldLayout layout{};
    FlowUint64 bufferByteSize = 0u; // the buffer's own size (a reused buffer may be larger)
    FlowMemoryType memoryType = eFlowMemoryType_device;
    bool heldData = false;          // the field held data that could not be captured
    FlowContextInterface* contextInterface = nullptr;
    FlowContext* context = nullptr;
};

// One captured field in CPU memory.
struct SnapshotPoolCPU
{
    void* data = nullptr; // byteSize bytes from malloc, or null
    SnapshotFieldLayout layout{};
};

struct SimSnapshot
{
    SnapshotPool pools[kSnapshotFieldCount];
    SparseCPUSnapshot sparse;
    FlowUint activeBlockCount = 0u;
    FlowUint64 layerParamsVersion = 0u;
    float timeAccumulator = 0.f;
    FlowUint64 byteSize = 0u;
};

} // namespace FlowGridSimple

struct FlowSimSnapshotCPU
{
    FlowGridSimple::SnapshotPoolCPU pools[FlowGridSimple::kSnapshotFieldCount];
    SparseCPUSnapshot sparse;
    FlowUint activeBlockCount = 0u;
    FlowUint64 layerParamsVersion = 0u;
    float timeAccumulator = 0.f;
    FlowUint64 byteSize = 0u;
};

namespace FlowGridSimple
{
// Bytes of the five fields plus the counted sparse arrays.
template <class Pools>
FlowUint64 snapshotByteSize(const Pools& pools, const SparseCPUSnapshot& s)
{
    FlowUint64 bytes = 0u;
    for (const auto& p : pools)
    {
        bytes += p.layout.byteSize;
    }
    bytes += 16u * (s.buckets.size + s.locations.size + s.slotLocations.size);
    bytes += 8u * (s.links.size + s.bucketRanges.size);
    bytes += 4u * (s.masks.size + s.slotActive.size + s.allocations.size);
    return bytes;
}

// Slot origin of a block from its packed allocation value.
inline FlowUint3 blockOrigin(FlowUint allocation, FlowUint3 blockDim)
{
    return FlowUint3{(allocation & 0x3FFu) * blockDim.x, ((allocation >> 10u) & 0x3FFu) * blockDim.y,
                     ((allocation >> 20u) & 0x3FFu) * blockDim.z};
}

inline bool blockInside(FlowUint3 origin, FlowUint3 blockDim, const FlowTextureDesc& desc)
{
    return FlowUint64(origin.x) + blockDim.x <= desc.width && FlowUint64(origin.y) + blockDim.y <= desc.height &&
           FlowUint64(origin.z) + blockDim.z <= desc.depth;
}

FlowUint snapshotBytesPerWGPUFormat(FlowUint wgpuFormat);

// Lines through the WebGPU interface's log print of `context`; dropped when it has none.
void snapshotLog(FlowContext* context, FlowLogLevel level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// ---- the snapshot buffer pool ----
struct SnapPoolEntry
{
    FlowBuffer* buffer;
    FlowUint64 byteSize;
    FlowContextInterface* contextInterface;
    FlowContext* context;
    FlowMemoryType memoryType; // only upload buffers can be written from the CPU by a restore
};

extern std::mutex g_snapPoolMutex;
extern std::atomic<FlowUint64> g_simSnapshotPoolMaxByteSize;

// The smallest pooled buffer of (interface, context) holding `need` bytes (an upload buffer
// when uploadOnly), removed from the pool; null when none fits. *pEntry receives its record.
FlowBuffer* snapPool_acquire(FlowContextInterface* contextInterface, FlowContext* context, FlowUint64 need,
                             bool uploadOnly, SnapPoolEntry* pEntry);
// Gives a field's buffer to the pool (or destroys it when the pool is full) and clears the
// field's buffer and owner.
void snapPool_release(SnapshotPool* pool);
// A pooled buffer for `need` bytes, else a new one of memoryType (device for a capture, upload
// for a restore), held by the field with its owner; false when none can be made.
bool snapPool_take(FlowContext* backendContext, FlowMemoryType memoryType, FlowUint64 need, SnapshotPool* pool);
} // namespace FlowGridSimple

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

// One captured field in CPU memory, packed (packField): every block row as one mask word per 32
// of its words (bit k set: word k is not zero) followed by its non-zero words. `layout` still
// describes the unpacked form, whose byteSize the snapshot's size counts.
struct SnapshotPoolCPU
{
    void* data = nullptr;     // a slab of packedBytes plus one word of slack (slabTake), or null
    FlowUint64 capacity = 0u; // the slab's own size
    FlowUint64 packedBytes = 0u;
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

// The smallest pooled buffer of (interface, context) holding `need` bytes that serves `use`,
// removed from the pool; null when none fits. *pEntry receives its record. Upload and readback
// uses take only buffers of their own memory type, device use any but a readback buffer.
FlowBuffer* snapPool_acquire(FlowContextInterface* contextInterface, FlowContext* context, FlowUint64 need,
                             FlowMemoryType use, SnapPoolEntry* pEntry);
// Gives a field's buffer to the pool (or destroys it when the pool is full) and clears the
// field's buffer and owner.
void snapPool_release(SnapshotPool* pool);
// A pooled buffer for `need` bytes, else a new one of memoryType (device for a capture, upload
// for a restore), held by the field with its owner; false when none can be made.
bool snapPool_take(FlowContext* backendContext, FlowMemoryType memoryType, FlowUint64 need, SnapshotPool* pool);

// ---- the staging of the CPU snapshots ----
// One readback and one upload buffer per context and field, kept across captures and restores:
// grown by half again when a field needs more, never shrunk. A staging buffer already lent out
// is replaced by one of the snapshot buffer pool. False when no buffer can be made.
bool staging_take(FlowContext* backendContext, FlowUint field, FlowMemoryType memoryType, FlowUint64 need,
                  SnapshotPool* pool);
// Gives a field's buffer back to its staging slot, or to the snapshot buffer pool when it came
// from there.
void staging_release(SnapshotPool* pool);
// Destroys the staging of `context` (of every context when null).
void drainStaging(FlowContext* context);
FlowUint64 stagingBytes(FlowContext* context);

// ---- the packed CPU form of a field ----
// Bytes of the packed form of a field mapped in the compacted layout.
FlowUint64 packedFieldBytes(const unsigned char* src, const SnapshotFieldLayout& l,
                            const FlowArray<FlowUint>& allocations);
// Packs the mapped field into dst (packedFieldBytes plus one word of slack). Texel bytes are kept
// exactly; row padding and blocks outside the texture are not kept.
void packField(unsigned char* dst, const unsigned char* src, const SnapshotFieldLayout& l,
               const FlowArray<FlowUint>& allocations);
// Writes the field back in the compacted layout (layout.byteSize bytes), padding and skipped
// blocks as zeros.
void unpackField(unsigned char* dst, const SnapshotPoolCPU& pool);

// ---- the CPU slabs ----
// A block of at least `need` bytes, recycled from destroyed snapshots when one fits; null when
// the memory cannot be had. *capacity receives its size.
void* slabTake(FlowUint64 need, FlowUint64* capacity);
// Keeps the slab for a later capture (within the recycling bound) or frees it.
void slabGive(void* data, FlowUint64 capacity);
// A capture whose slabs take `bytes` in all: the bound grows to keep that many (never shrinks
// until slabDrain).
void slabNoteCapture(FlowUint64 bytes);
// Frees the kept slabs and forgets the captures noted.
void slabDrain();
FlowUint64 slabPooledBytes();

// The GPU half of a capture: the fields' live blocks copied into buffers of `memoryType`
// (device: the snapshot buffer pool; readback: the staging, read back by the CPU half).
SimSnapshot* captureSimState(FlowGrid* grid, FlowContext* backendContext, FlowMemoryType memoryType);
} // namespace FlowGridSimple

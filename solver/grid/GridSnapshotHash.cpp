// Layout hashes of CPU snapshots: FNV-1a 64 over the layout parts of a snapshot (never the
// field data), so that two snapshots' layouts can be compared cheaply.
#include "solver/grid/GridSnapshot.h"

namespace FlowGridSimple
{
namespace
{
// Sums up a CPU snapshot as numbers that can be compared without touching its packed slabs.
// componentHashes runs five independent hashes over groups of the snapshot's members, and the two
// hash entry points either fold those five into one value or hand them out separately, so a
// mismatch can be narrowed to a group. The pool query returns raw layout numbers instead of a
// hash. The functions only read the snapshot and share no mutable state.
constexpr FlowUint64 kFnvBasis = 0x14650fb0739d0383ull;
constexpr FlowUint64 kFnvPrime = 0x100000001b3ull;

struct Fnv
{
    FlowUint64 hash = kFnvBasis;

    // Continues from the current hash, so the order of calls is part of the result; zero bytes
    // leave it unchanged.
    void bytes(const void* data, FlowUint64 count)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (FlowUint64 i = 0u; i < count; i++)
        {
            hash ^= p[i];
            hash *= kFnvPrime;
        }
    }

    template <class T>
    void value(const T& v)
    {
        // Hashes the object representation, so floats compare by bits: 0.f and -0.f give different
        // hashes.
        bytes(&v, sizeof(T));
    }

    template <class T, FlowUint64 N>
    void array(const FlowArray<T, N>& a)
    {
        bytes(a.data, a.size * sizeof(T));
    }
};

void componentHashes(const FlowSimSnapshotCPU& s, FlowUint64 (&out)[5])
{
    Fnv pools;
    for (const SnapshotPoolCPU& p : s.pools)
    {
        // Picked members only: a difference in format, rowPitch or textureDesc alone does not show
        // here.
        pools.value(p.layout.numBlocks);
        pools.value(p.layout.bytesPerBlock);
        pools.value(p.layout.byteSize);
        pools.value(p.layout.blockDim);
    }
    const SparseCPUSnapshot& sp = s.sparse;
    Fnv table;
    table.array(sp.buckets);
    table.array(sp.links);
    table.array(sp.locations);
    table.array(sp.masks);
    table.array(sp.layerInfos);
    table.value(sp.locationMin);
    table.value(sp.locationMax);
    table.value(sp.tableDimBits);
    table.value(sp.tableDimLessOne);
    table.value(sp.tableDim3);
    Fnv slots;
    slots.array(sp.slotLocations);
    slots.array(sp.slotActive);
    slots.array(sp.allocations);
    Fnv layers;
    layers.array(sp.layerParamIdx);
    layers.array(sp.layers);
    layers.array(sp.simLayers);
    layers.array(sp.levels);
    layers.array(sp.bucketRanges);
    Fnv scalars;
    scalars.value(s.activeBlockCount);
    scalars.value(s.layerParamsVersion);
    // Snapshots that differ only in accumulated time still differ in this component, and so in the
    // input of the combined hash.
    scalars.value(s.timeAccumulator);
    out[0] = pools.hash;
    out[1] = table.hash;
    out[2] = slots.hash;
    out[3] = layers.hash;
    out[4] = scalars.hash;
}
} // namespace
} // namespace FlowGridSimple

using namespace FlowGridSimple;

FlowUint64 FlowGrid_simSnapshotCPULayoutHash(const FlowSimSnapshotCPU* snapshot)
{
    if (snapshot == nullptr)
    {
        return 0u;
    }
    FlowUint64 components[5];
    componentHashes(*snapshot, components);
    Fnv all;
    all.bytes(components, sizeof(components));
    return all.hash;
}

void FlowGrid_simSnapshotCPULayoutComponentHashes(const FlowSimSnapshotCPU* snapshot, FlowUint64* out, FlowUint count)
{
    // Five slots are needed; with fewer, out is left untouched, not zeroed.
    if (out == nullptr || count <= 4u)
    {
        return;
    }
    for (FlowUint i = 0u; i < count; i++)
    {
        // Clears the whole range first: a null snapshot yields all zeros, and with count 8 slots 5
        // to 7 stay zero.
        out[i] = 0u;
    }
    if (snapshot != nullptr)
    {
        FlowUint64 components[5];
        componentHashes(*snapshot, components);
        for (FlowUint i = 0u; i < 5u; i++)
        {
            out[i] = components[i];
        }
    }
}

void FlowGrid_simSnapshotCPUPoolMeta(const FlowSimSnapshotCPU* snapshot, FlowUint poolIndex, FlowUint64* out,
                                     FlowUint count)
{
    if (out == nullptr || count <= 5u)
    {
        return;
    }
    for (FlowUint i = 0u; i < count; i++)
    {
        out[i] = 0u;
    }
    // A bad index is told from a short buffer by the zeros already written.
    if (snapshot == nullptr || poolIndex >= kSnapshotFieldCount)
    {
        return;
    }
    const SnapshotFieldLayout& l = snapshot->pools[poolIndex].layout;
    out[0] = l.numBlocks;
    out[1] = l.bytesPerBlock;
    out[2] = l.byteSize;
    out[3] = l.blockDim.x;
    out[4] = l.blockDim.y;
    out[5] = l.blockDim.z;
}

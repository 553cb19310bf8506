// CPU copies of the sparse layout for simulation-state snapshots.
#include "solver/sparse/FlowSparseCPUState.h"

#include "solver/sparse/SparseArrays.h"
#include "solver/sparse/SparseInternal.h"

using FlowSparseDefault::Sparse;
using FlowSparseDefault::SparseLayout;

namespace
{

// The fields shared by the snapshot and the sparse object, in table order: visit(snapshot field,
// sparse field) for each. Snap and Layout carry the constness of the copy direction.
template <class Snap, class Layout, class Idx, class Visit>
void forEachField(Snap& snap, Layout& l, Idx& sparseBufferIdx, Visit visit)
{
    // The reference takes its constness from Layout: read-only on export, writable on import. The
    // layout version is left out of the walk because export copies it as it is, while import
    // derives a new one.
    auto& t = l.locationTable;
    visit(snap.tableDimBits, t.tableDimBits);
    visit(snap.tableDimLessOne, t.tableDimLessOne);
    visit(snap.tableDim3, t.tableDim3);
    visit(snap.buckets, t.buckets);
    visit(snap.links, t.links);
    visit(snap.locations, t.locations);
    visit(snap.masks, t.masks);
    visit(snap.locationMin, t.locationMin);
    visit(snap.locationMax, t.locationMax);
    visit(snap.layerInfos, t.layerInfos);
    visit(snap.maxPoolDim, l.maxPoolDim);
    visit(snap.poolDimXY, l.poolDimXY);
    visit(snap.poolCapacity, l.poolCapacity);
    visit(snap.maxLocations, l.maxLocations);
    visit(snap.baseBlockDimBits, l.baseBlockDimBits);
    visit(snap.levelCount, l.levelCount);
    visit(snap.slotLocations, l.slotLocations);
    visit(snap.slotActive, l.slotActive);
    visit(snap.allocations, l.allocations);
    visit(snap.layerParamIdx, l.layerParamIdx);
    visit(snap.layers, l.layers);
    visit(snap.simLayers, l.simLayers);
    visit(snap.levels, l.levels);
    visit(snap.bucketRanges, l.bucketRanges);
    visit(snap.tableSizeInBytes, l.tableSizeInBytes);
    visit(snap.uploadSizeInBytes, l.uploadSizeInBytes);
    visit(snap.layersUpdateId, l.layersUpdateId);
    visit(snap.locationsUpdateId, l.locationsUpdateId);
    // Passed separately because this index lives in Sparse, not in SparseLayout.
    visit(snap.sparseBufferIdx, sparseBufferIdx);
}

// FlowArray fields are copied element-wise (they cannot be assigned), plain values assigned.
template <class T>
concept FlowArrayLike = requires(T a) {
    a.data;
    a.size;
    a.capacity;
    // Only checked for being valid; a requires expression does not run it.
    a.reserve(FlowUint64(0));
};

struct CopyField
{
    template <class D, class S>
    void operator()(D& dst, const S& src) const
    {
        // Chosen at compile time from the destination type, so the plain assignment is never
        // compiled for a FlowArray.
        if constexpr (FlowArrayLike<D>)
        {
            flowArrayCopy(dst, src);
        }
        else
        {
            dst = src;
        }
    }
};

} // namespace

// Does nothing if either pointer is null. Array storage already in the snapshot is reused, so
// repeated exports into one snapshot need few allocations.
void FlowSparse_exportCPUState(FlowSparse* sparse, SparseCPUSnapshot* snapshot)
{
    if (sparse == nullptr || snapshot == nullptr)
    {
        return;
    }
    Sparse* s = FlowSparseDefault::sparseOf(sparse);
    // Const references make the walk deduce read-only layout fields, so export cannot alter the
    // live layout.
    const SparseLayout& l = s->layout;
    const FlowUint& idx = s->sparseBufferIdx;
    forEachField(*snapshot, l, idx, [](auto& dst, const auto& src) { CopyField{}(dst, src); });
    snapshot->layoutVersion = s->layout.layoutVersion;
}

// Replaces the layout with the snapshot, then resets the bookkeeping that described the former
// layout, so that tables and plans are worked out afresh.
void FlowSparse_importCPUState(FlowSparse* sparse, const SparseCPUSnapshot* snapshot)
{
    if (sparse == nullptr || snapshot == nullptr)
    {
        return;
    }
    Sparse* s = FlowSparseDefault::sparseOf(sparse);
    SparseLayout& l = s->layout;
    // The same walk as export with the roles swapped: the snapshot field is now the source.
    forEachField(*snapshot, l, s->sparseBufferIdx, [](const auto& src, auto& dst) { CopyField{}(dst, src); });
    // The next layer update measures rescaling against the imported layers.
    flowArrayCopy(l.oldLayers, l.layers);
    flowArrayCopy(l.oldLevels, l.levels);
    // The new version exceeds both: snapshot 12 and current 9 give 13, snapshot 5 and current 9
    // give 10. Work cached under either older number then no longer matches.
    const FlowUint64 base = snapshot->layoutVersion > l.layoutVersion ? snapshot->layoutVersion : l.layoutVersion;
    l.layoutVersion = base + 1u;
    // The imported layout counts as the one this frame began with, so a move plan made earlier is
    // out of date.
    l.frameStartLayoutVersion = l.layoutVersion;
    // The layout version is at least 1 here, so 0 marks it as not uploaded.
    l.uploadedVersion = 0u;
    l.newList.clear();
    // A reset requested before the import belonged to the former layout and must not be applied to
    // this one.
    l.resetPending = 0u;
    l.resetMaxLocations = 0u;
    l.firstUpdate = 0u;
    l.lastNewLocationCount = 0u;
    l.rescaledLocations.clear();
    l.newLocationTable.reset();
    l.newLocationTable.layerInfos.clear();
    // Neither GPU table holds the imported layout until the next upload.
    s->sparseBufferVersions[0] = 0u;
    // With both versions at 0, movePlanKnown finds no table of the starting layout until one is
    // uploaded.
    s->sparseBufferVersions[1] = 0u;
}

// A null grid gives zero on all three axes.
FlowUint3 FlowSparse_accessMaxPoolDim(FlowSparse* sparse)
{
    return sparse != nullptr ? FlowSparseDefault::sparseOf(sparse)->layout.maxPoolDim : FlowUint3{0u, 0u, 0u};
}

// Fills the caller's own array, so later layout updates do not change the result.
void FlowSparse_accessAllocations(FlowSparse* sparse, FlowArray<FlowUint>* out)
{
    if (sparse == nullptr || out == nullptr)
    {
        return;
    }
    flowArrayCopy(*out, FlowSparseDefault::sparseOf(sparse)->layout.allocations);
}

// Copies the fields of forEachField plus layoutVersion, unchanged. A new snapshot field must be
// added to both lists. The two snapshots must be different objects: flowArrayCopy sets the
// destination size to 0 before it reads the source size, so copying onto itself would empty the
// arrays.
void copySparseSnapshot(SparseCPUSnapshot& dst, const SparseCPUSnapshot& src)
{
    const CopyField copy{};
    copy(dst.tableDimBits, src.tableDimBits);
    copy(dst.tableDimLessOne, src.tableDimLessOne);
    copy(dst.tableDim3, src.tableDim3);
    copy(dst.buckets, src.buckets);
    copy(dst.links, src.links);
    copy(dst.locations, src.locations);
    copy(dst.masks, src.masks);
    copy(dst.locationMin, src.locationMin);
    copy(dst.locationMax, src.locationMax);
    copy(dst.layerInfos, src.layerInfos);
    copy(dst.maxPoolDim, src.maxPoolDim);
    copy(dst.poolDimXY, src.poolDimXY);
    copy(dst.poolCapacity, src.poolCapacity);
    copy(dst.maxLocations, src.maxLocations);
    copy(dst.baseBlockDimBits, src.baseBlockDimBits);
    copy(dst.levelCount, src.levelCount);
    copy(dst.slotLocations, src.slotLocations);
    copy(dst.slotActive, src.slotActive);
    copy(dst.allocations, src.allocations);
    copy(dst.layerParamIdx, src.layerParamIdx);
    copy(dst.layers, src.layers);
    copy(dst.simLayers, src.simLayers);
    copy(dst.levels, src.levels);
    copy(dst.bucketRanges, src.bucketRanges);
    copy(dst.tableSizeInBytes, src.tableSizeInBytes);
    copy(dst.uploadSizeInBytes, src.uploadSizeInBytes);
    copy(dst.layoutVersion, src.layoutVersion);
    copy(dst.layersUpdateId, src.layersUpdateId);
    copy(dst.locationsUpdateId, src.locationsUpdateId);
    copy(dst.sparseBufferIdx, src.sparseBufferIdx);
}

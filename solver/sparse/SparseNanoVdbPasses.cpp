// NanoVDB export slots: build and upload the grids and caches, and record the statistics and
// leaf-pruning passes (whose shaders have no effect in this system).
#include "solver/sparse/SparseInternal.h"

#include <algorithm>
#include <cstring>

namespace FlowSparseDefault
{
namespace
{

// Builds NanoVDB bytes from the current CPU layout, uploads them as a grid buffer and a cache
// buffer, and records compute passes that bind such buffers. addPassesNanoVdb finds the state for
// its level and grid type in the list held by Sparse, rebuilds it and fills the params; the two
// recorders turn counts from such params into ranges of at most 32768 and add one dispatch per
// range. The states outlive a call, which keeps their upload buffers for the next one, and
// destroyNanoVdbStates must release those buffers before it deletes the states.
constexpr FlowUint kMaxBatch = 32768u;

struct SparseNanoVdbComputeStatsParams
{
    // In the statistics pass the slots stand for the leaf, lower, upper and grid ranges, in that
    // order; the pruning pass puts one lower-range offset in all four.
    FlowUint blockIdxOffset[4];
    FlowSparseNanoVdbParams nanoVdb;
};
// The offsets take 16 bytes, which leaves 160 for the params. If FlowSparseNanoVdbParams changes
// size, the build stops here and the constant record has to be matched up again.
static_assert(sizeof(SparseNanoVdbComputeStatsParams) == 176);

struct Range
{
    FlowUint offset;
    FlowUint count;
};

// Splits total into consecutive ranges that cover it once: 70000 gives {0, 32768}, {32768, 32768}
// and {65536, 4464}. A total of 0 leaves the list empty, so the callers record no pass for it.
void cutBatches(FlowUint total, FlowArray<Range, 8u>& out)
{
    out.clear();
    for (FlowUint offset = 0u; offset < total; offset += kMaxBatch)
    {
        out.pushBack({offset, std::min(kMaxBatch, total - offset)});
    }
}

SparseNanoVdb* findOrAddState(Sparse* s, FlowUint levelIdx, FlowUint gridType)
{
    for (SparseNanoVdb* state : s->nanoVdbs)
    {
        if (state->build.levelIdx == levelIdx && state->build.gridType == gridType)
        {
            return state;
        }
    }
    // A state kept in the list's spare capacity is reused as it is; its upload buffers are set.
    SparseNanoVdb* state = s->nanoVdbs.allocateBackPointer();
    // A null contextInterface marks a state whose upload buffers were never set up; a reused one
    // must skip this, since it may still hold buffers from its earlier use.
    if (state->gridUpload.contextInterface == nullptr)
    {
        FlowUploadBuffer_init(&state->gridUpload, &s->contextInterface, 0x42u, 0u, 4u);
        FlowUploadBuffer_init(&state->cacheUpload, &s->contextInterface, 0x42u, 0u, 4u);
    }
    // The key is set on both paths: a reused state would otherwise still answer to its old level
    // and grid type in the search above.
    state->build.levelIdx = levelIdx;
    state->build.gridType = gridType;
    return state;
}

// Maps numBytes of the upload buffer, fills them and returns the device-side buffer. When the map
// fails it returns null, which addPassesNanoVdb passes on through its output pointers.
FlowBufferTransient* uploadBytes(FlowContext* context, FlowUploadBuffer& ub, FlowUint64 numBytes,
                                 const SparseNanoVdbBuild& build, bool grid, const char* label)
{
    void* mapped = FlowUploadBuffer_map(context, &ub, numBytes);
    if (mapped == nullptr)
    {
        return nullptr;
    }
    if (grid)
    {
        std::memcpy(mapped, build.bytes.data, numBytes);
    }
    else
    {
        // The cache is written straight into the mapped memory, with no CPU copy in between;
        // numBytes must therefore cover what writeNanoVdbCache produces for this build.
        writeNanoVdbCache(build, mapped);
    }
    const FlowUploadBufferCopyRange range = {0u, numBytes};
    return FlowUploadBuffer_unmapDeviceN(context, &ub, &range, 1u, label);
}

} // namespace

// The early returns leave the output pointers as they were, so a caller that wants to detect
// "nothing built" must set its variables beforehand.
void addPassesNanoVdb(FlowContext* context, FlowSparse* sparse, FlowUint gridType, FlowUint levelIdx,
                      FlowSparseNanoVdbParams* params, FlowBufferTransient** pNanoVdbBuffer,
                      FlowBufferTransient** pCacheBuffer)
{
    Sparse* s = sparseOf(sparse);
    // A grid type the export does not write has no node layout: nothing is built, as for a
    // missing level.
    if (levelIdx >= s->layout.levels.size || s->layout.layers.size == 0u || !exportsGridType(gridType))
    {
        return;
    }
    SparseNanoVdb* state = findOrAddState(s, levelIdx, gridType);
    FlowSparseNanoVdbParams local{};
    // The build fills a local record, so the caller's params stay unchanged when it fails.
    if (!buildNanoVdb(state->build, s->layout, gridType, levelIdx, &local))
    {
        return;
    }
    if (params != nullptr)
    {
        *params = local;
    }
    // With an empty cache the caller still gets the params, but neither buffer is uploaded and
    // both buffer pointers keep their old values.
    if (local.cache_size == 0u)
    {
        return;
    }
    // The copy length is nanovdb_size_without_leaves, so build.bytes must hold at least that many
    // bytes.
    FlowBufferTransient* grid = uploadBytes(context, state->gridUpload, local.nanovdb_size_without_leaves, state->build,
                                            true, "SparseNanoVdbBufferUpload");
    FlowBufferTransient* cache = uploadBytes(context, state->cacheUpload, local.cache_size, state->build, false,
                                             "SparseNanoVdbCacheBufferUpload");
    if (pNanoVdbBuffer != nullptr)
    {
        *pNanoVdbBuffer = grid;
    }
    if (pCacheBuffer != nullptr)
    {
        *pCacheBuffer = cache;
    }
}

void addPassesNanoVdbComputeStats(FlowContext* context, FlowSparse* sparse, const FlowSparseNanoVdbParams* params,
                                  FlowBufferTransient* nanoVdbBuffer, FlowBufferTransient* cacheBuffer,
                                  FlowBufferTransient* targetNanoVdbBuffer)
{
    if (params == nullptr || nanoVdbBuffer == nullptr || cacheBuffer == nullptr || targetNanoVdbBuffer == nullptr)
    {
        return;
    }
    Sparse* s = sparseOf(sparse);
    FlowArray<Range, 8u> batches[4];
    cutBatches(params->list_leaf_count, batches[0]);
    cutBatches(params->list_lower_count, batches[1]);
    cutBatches(params->list_upper_count, batches[2]);
    cutBatches(params->grid_count, batches[3]);

    // One record per leaf batch index serves that batch index on every level.
    FlowArray<FlowBufferTransient*, 8u> constants;
    for (FlowUint64 i = 0u; i < batches[0].size; i++)
    {
        SparseNanoVdbComputeStatsParams record{};
        for (FlowUint level = 0u; level < 4u; level++)
        {
            // A level with fewer batches than the leaf level gets offset 0. With 70000 leaves and
            // 100 lower nodes, record 1 holds 32768 for the leaves and 0 for the lower nodes, and
            // no lower pass uses that record.
            record.blockIdxOffset[level] = i < batches[level].size ? batches[level][i].offset : 0u;
        }
        record.nanoVdb = *params;
        constants.pushBack(uploadConstants(context, s, &record, sizeof(record)));
    }
    const FlowUint zExtent = params->grid_type == 6u ? 4u : params->grid_type == 17u ? 5u : 1u;
    for (FlowUint level = 0u; level < 4u; level++)
    {
        // A level with more batches than the leaf level has no record for the extra ones; they
        // are not recorded.
        const FlowUint64 count = std::min(batches[level].size, constants.size);
        for (FlowUint64 i = 0u; i < count; i++)
        {
            const SparseBinding bindings[] = {
                bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants[i]),
                bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, cacheBuffer),
                bindBuffer(eFlowDescriptorType_rwStructuredBuffer, 2u, targetNanoVdbBuffer)};
            // The level is added to the first pipeline id, so the four statistics pipelines must
            // stay consecutive in the enum, in the order leaf, lower, upper, grid. The passes are
            // recorded in that order too.
            addComputePass(context, s, SparsePipelineId(eSparseNanoVdbComputeStats0CS + level),
                           {1u, batches[level][i].count, zExtent}, bindings, 3u);
        }
    }
}

void addPassesNanoVdbPruneLeaves(FlowContext* context, FlowSparse* sparse, const FlowSparseNanoVdbParams* params,
                                 FlowBufferTransient* nanoVdbBuffer, FlowBufferTransient* cacheBuffer,
                                 FlowBufferTransient* srcNanoVdbBuffer, FlowBufferTransient* targetNanoVdbBuffer)
{
    if (params == nullptr || nanoVdbBuffer == nullptr || cacheBuffer == nullptr || targetNanoVdbBuffer == nullptr)
    {
        return;
    }
    Sparse* s = sparseOf(sparse);
    // Without a separate source the grid buffer itself is the source, so the pass stays bindable.
    FlowBufferTransient* src = srcNanoVdbBuffer != nullptr ? srcNanoVdbBuffer : nanoVdbBuffer;
    FlowArray<Range, 8u> batches;
    // The pass is dispatched over lower nodes rather than leaves, so its batch count follows
    // list_lower_count.
    cutBatches(params->list_lower_count, batches);
    FlowArray<FlowBufferTransient*, 8u> constants;
    for (const Range& b : batches)
    {
        SparseNanoVdbComputeStatsParams record{};
        for (FlowUint& offset : record.blockIdxOffset)
        {
            offset = b.offset;
        }
        record.nanoVdb = *params;
        constants.pushBack(uploadConstants(context, s, &record, sizeof(record)));
    }
    for (FlowUint64 i = 0u; i < batches.size; i++)
    {
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants[i]),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, cacheBuffer),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, src),
                                          bindBuffer(eFlowDescriptorType_rwStructuredBuffer, 3u, targetNanoVdbBuffer)};
        addComputePass(context, s, eSparseNanoVdbPruneLeavesCS, {1u, batches[i].count, 1u}, bindings, 4u);
    }
}

void destroyNanoVdbStates(FlowContext* context, Sparse* s)
{
    // Goes through the capacity, not the size: entries beyond the size can be spare states that
    // still own upload buffers. Slots may be null or never set up, hence the two tests below.
    for (FlowUint64 i = 0u; i < s->nanoVdbs.capacity; i++)
    {
        SparseNanoVdb* state = s->nanoVdbs.data[i];
        if (state != nullptr && state->gridUpload.contextInterface != nullptr)
        {
            FlowUploadBuffer_destroyBuffers(context, &state->gridUpload);
            FlowUploadBuffer_destroyBuffers(context, &state->cacheUpload);
        }
    }
    s->nanoVdbs.deleteAll();
}

} // namespace FlowSparseDefault

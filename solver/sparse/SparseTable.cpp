// The GPU table: the CPU-built head goes up once per committed layout; SparseUploadCS copies it
// into both tables and SparseCS derives the per-level global and local lookups.
#include "solver/sparse/SparseInternal.h"

#include <algorithm>
#include <cstring>

namespace FlowSparseDefault
{
namespace
{

// Keeps the GPU copy of the sparse table in step with the CPU layout. addPasses compares the
// uploaded version with the layout version and, when they differ, writes the table head to an
// upload buffer, flips to the other of two table buffers and records two groups of passes: the
// first copies the head into a staging buffer and the new table, the second reads staging and
// completes the table. The getters pick between the two buffers by the shared index and the
// version stamped on each, so what they return depends on whether addPasses has already run.
constexpr FlowUint kMaxBatch = 32768u;

struct SparseShaderParams
{
    FlowUint uploadBlockIdxOffset;
    FlowUint sparseBlockIdxOffset;
    FlowUint uploadSizeInBytes;
    FlowUint pad3;
    FlowSparseLevelParams tableParams;
    // Indexed by level; addPasses fills at most 16 entries and leaves the unused ones zero.
    // tableParams above is a copy of level 0.
    FlowSparseLevelParams blockLevel[16];
};
// Four words take 16 bytes and the 17 level records 160 bytes each: 16 + 17 * 160 = 2736.
static_assert(sizeof(SparseShaderParams) == 2736);

struct Range
{
    FlowUint offset;
    FlowUint count;
};

// A total of 32768 gives one range, 32769 gives a second one of count 1, and 0 gives none, so that
// no empty dispatch is recorded.
void cutBatches(FlowUint total, FlowArray<Range, 8u>& out)
{
    out.clear();
    for (FlowUint offset = 0u; offset < total; offset += kMaxBatch)
    {
        out.pushBack({offset, std::min(kMaxBatch, total - offset)});
    }
}

// Writes bucket ranges, locations, layer indices, allocations and the new-block list.
FlowBufferTransient* uploadTableHead(FlowContext* context, Sparse* s)
{
    const SparseLayout& l = s->layout;
    const FlowLocationHashTable& table = l.locationTable;
    const FlowUint n = FlowUint(table.locations.size);
    // The offsets count 32-bit words, as they are added to a FlowUint pointer, while the upload
    // size and the copy lengths below are in bytes.
    const SparseTableOffsets o = computeTableOffsets(table.tableDim3, n, l.levelCount);
    FlowUint* words = static_cast<FlowUint*>(FlowUploadBuffer_map(context, &s->tableUpload, l.uploadSizeInBytes));
    if (words == nullptr)
    {
        return nullptr;
    }
    // Mapped memory may still hold an earlier upload; clearing it makes gaps and skipped sections
    // read as zero.
    std::memset(words, 0, l.uploadSizeInBytes);
    if (l.bucketRanges.size != 0u)
    {
        std::memcpy(words, l.bucketRanges.data, 8u * l.bucketRanges.size);
    }
    // All three copies use the location count, so layerParamIdx and allocations must have at least
    // one entry per location.
    if (n != 0u)
    {
        std::memcpy(words + o.locationOffset, table.locations.data, 16u * n);
        std::memcpy(words + o.layerParamIdxOffset, l.layerParamIdx.data, 4u * n);
        std::memcpy(words + o.allocationOffset, l.allocations.data, 4u * n);
    }
    if (l.newList.size != 0u)
    {
        std::memcpy(words + o.newListOffset, l.newList.data, 4u * l.newList.size);
    }
    return FlowUploadBuffer_unmap(context, &s->tableUpload);
}

} // namespace

FlowBufferTransient* getSparseBuffer(FlowContext* context, FlowSparse* sparse)
{
    Sparse* s = sparseOf(sparse);
    return registerBufferRecord(context, s->sparseBuffers[s->sparseBufferIdx]);
}

// The index is 0 or 1, so the exclusive or selects the buffer that addPasses will write next; its
// contents last until then.
FlowBufferTransient* getSparseBufferOld(FlowContext* context, FlowSparse* sparse)
{
    Sparse* s = sparseOf(sparse);
    return registerBufferRecord(context, s->sparseBuffers[s->sparseBufferIdx ^ 1u]);
}

// If no table was uploaded since the frame began, the current buffer still carries the frame's
// starting version and is the right one. After one upload that version sits in the other buffer,
// which is returned without a version check.
FlowBufferTransient* getSparseBufferOfPreviousFrame(FlowContext* context, FlowSparse* sparse)
{
    Sparse* s = sparseOf(sparse);
    const FlowUint64 previous = s->layout.frameStartLayoutVersion;
    if (s->sparseBufferVersions[s->sparseBufferIdx] == previous)
    {
        return getSparseBuffer(context, sparse);
    }
    return getSparseBufferOld(context, sparse);
}

void addPasses(FlowContext* context, FlowSparse* sparse, FlowBufferTransient** pBufferTransient)
{
    Sparse* s = sparseOf(sparse);
    SparseLayout& l = s->layout;
    // An unchanged layout records nothing and reuses the table that is already on the GPU.
    if (l.uploadedVersion == l.layoutVersion)
    {
        if (pBufferTransient != nullptr)
        {
            *pBufferTransient = getSparseBuffer(context, sparse);
        }
        return;
    }
    l.uploadedVersion = l.layoutVersion;
    FlowBufferTransient* head = uploadTableHead(context, s);

    FlowArray<Range, 8u> uploadBatches;
    FlowArray<Range, 8u> tableBatches;
    // One group covers 128 words, rounded up: 1000 bytes are 250 words, and (250 + 127) / 128
    // gives 2 groups.
    const FlowUint groups = (l.uploadSizeInBytes / 4u + 127u) / 128u;
    cutBatches(l.uploadSizeInBytes > 3u ? groups : 0u, uploadBatches);
    const FlowUint n = FlowUint(l.locationTable.locations.size);
    cutBatches(n, tableBatches);

    // Both pipelines share the constant records by batch index, so there must be as many as the
    // longer list has batches; the shorter list's offset is then 0 in the extra ones.
    const FlowUint batchCount = FlowUint(std::max(uploadBatches.size, tableBatches.size));
    FlowArray<FlowBufferTransient*, 8u> constants;
    for (FlowUint b = 0u; b < batchCount; b++)
    {
        SparseShaderParams params{};
        params.uploadBlockIdxOffset = b < uploadBatches.size ? uploadBatches[b].offset : 0u;
        params.sparseBlockIdxOffset = b < tableBatches.size ? tableBatches[b].offset : 0u;
        params.uploadSizeInBytes = l.uploadSizeInBytes;
        if (l.levels.size != 0u)
        {
            params.tableParams = l.levels[0];
        }
        for (FlowUint64 j = 0u; j < l.levels.size && j < 16u; j++)
        {
            params.blockLevel[j] = l.levels[j];
        }
        constants.pushBack(uploadConstants(context, s, &params, sizeof(params)));
    }

    // The new table goes to the other buffer; the one left holds the previous layout.
    s->sparseBufferIdx ^= 1u;
    // This stamp is what getSparseBufferOfPreviousFrame compares, so it must change together with
    // the index.
    s->sparseBufferVersions[s->sparseBufferIdx] = l.layoutVersion;
    SparseBufferRecord& current = s->sparseBuffers[s->sparseBufferIdx];
    ensureBufferRecord(context, s->tableStaging, l.uploadSizeInBytes);
    ensureBufferRecord(context, current, l.tableSizeInBytes);
    FlowBufferTransient* staging = registerBufferRecord(context, s->tableStaging);
    FlowBufferTransient* table = registerBufferRecord(context, current);

    // These passes come first because SparseCS reads the staging copy they write. It needs that
    // separate copy as its input, since the table itself is bound for writing in the same pass.
    for (FlowUint64 b = 0u; b < uploadBatches.size; b++)
    {
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants[b]),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, head),
                                          bindBuffer(eFlowDescriptorType_rwStructuredBuffer, 2u, staging),
                                          bindBuffer(eFlowDescriptorType_rwStructuredBuffer, 3u, table)};
        addComputePass(context, s, eSparseUploadCS, {uploadBatches[b].count, 1u, 1u}, bindings, 4u);
    }
    for (FlowUint64 b = 0u; b < tableBatches.size; b++)
    {
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants[b]),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, staging),
                                          bindBuffer(eFlowDescriptorType_rwStructuredBuffer, 2u, table)};
        // The dispatch spans levels by locations: 3 levels and 500 locations give 3 x 500 groups.
        addComputePass(context, s, eSparseCS, {l.levelCount, tableBatches[b].count, 1u}, bindings, 3u);
    }
    if (pBufferTransient != nullptr)
    {
        *pBufferTransient = table;
    }
}

} // namespace FlowSparseDefault

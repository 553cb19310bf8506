// Clearing and rescaling passes that the migration records for each field texture.
#include "solver/sparse/SparseInternal.h"

#include "solver/sparse/SparseArrays.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FlowSparseDefault
{
namespace
{

// Records the compute passes and texture copies that clear field textures, resample them or move
// their blocks when the block layout changes. The block passes take their level from the texture's
// own parameters, split its blocks into batches and upload one constant buffer per batch.
// Resampling and moving read old content through the previous frame's table and write through the
// texture's current one. Moving first copies whole slots where the old and new places are known,
// and its compute pass then finishes the aprons. Per-layer records tell the resampling and
// layer-clearing shaders which layers to zero and how large blocks were before.
constexpr FlowUint kBatchBlocks = 32768u;
// Equals the 16 x 16 x 16 block slots of the scratch texture in addInplaceRescale. The two must
// change together, or a batch would not fit the scratch.
constexpr FlowUint kInplaceBatchBlocks = 4096u;

// The padding puts the level parameters at byte 16, giving 16 + 160 = 176 bytes. The layout must
// match the shader's constant block.
struct SparseClearNewParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1, pad2, pad3;
    FlowSparseLevelParams tableParams;
};
static_assert(sizeof(SparseClearNewParams) == 176);

// Each three-part vector is padded to 16 bytes, as WGSL aligns such vectors to 16.
struct SparseClearTextureParams
{
    FlowInt3 clearOffset;
    int pad0;
    FlowInt3 clearExtent;
    int pad1;
};
static_assert(sizeof(SparseClearTextureParams) == 32);

// Sixteen bytes of header and two levels of 160 bytes each make 336.
struct SparseRescaleGlobalParams
{
    FlowUint blockIdxOffset;
    FlowUint pad1, pad2, pad3;
    FlowSparseLevelParams tableParams;
    FlowSparseLevelParams tableParamsOld;
};
static_assert(sizeof(SparseRescaleGlobalParams) == 336);

// One record per layer. The flag and the last float fill the fourth word after each vector, so
// records lie 32 bytes apart without gaps.
struct SparseRescaleLayerParams
{
    FlowFloat3 blockSizeWorld;
    FlowUint shouldClear;
    FlowFloat3 blockSizeWorldOld;
    float pad2;
};
static_assert(sizeof(SparseRescaleLayerParams) == 32);

// Laid out like SparseRescaleGlobalParams, except that the second word tells the shader whether
// copies have already moved the slots.
struct SparseMoveParams
{
    FlowUint blockIdxOffset;
    FlowUint interiorsCopied;
    FlowUint pad2, pad3;
    FlowSparseLevelParams tableParams;
    FlowSparseLevelParams tableParamsOld;
};
static_assert(sizeof(SparseMoveParams) == 336);

// Variant by channel count: 1 and 2 have their own shaders, everything else uses the 4 one.
SparsePipelineId variant(FlowUint channels, SparsePipelineId first)
{
    // Depends on the 1, 2 and 4 channel pipelines standing next to each other in the enum. Two
    // channels starting from eSparseClearNew1CS give eSparseClearNew2CS.
    return SparsePipelineId(first + (channels == 1u ? 0u : channels == 2u ? 1u : 2u));
}

FlowUint3 blockGrid(const FlowSparseLevelParams& level, FlowUint count)
{
    // Groups of 128 threads cover a block along x, rounded up: 4096 threads need 32 groups and 100
    // need 1. Each block takes one step in y, where batches of at most 32768 stay under WebGPU's
    // default limit of 65535 groups per dimension.
    return {(level.threadsPerBlock + 127u) / 128u, count, 1u};
}

// The resampling passes run one invocation per row of cells along x.
FlowUint3 rowGrid(const FlowSparseLevelParams& level, FlowUint count)
{
    // Shifting out the x bits leaves the number of rows. With 4096 threads and 4 x bits that is
    // 256 rows, so 2 groups.
    return {((level.threadsPerBlock >> level.blockDimBits.x) + 127u) / 128u, count, 1u};
}

// Splits `total` blocks into batches, writing each batch's constants before any pass.
template <class Params>
void makeBatches(FlowContext* context, Sparse* s, FlowUint total, FlowUint batchSize, Params params,
                 FlowArray<SparseBatch, 8u>& out)
{
    out.clear();
    // A total of 70000 with batches of 32768 gives offsets 0, 32768 and 65536, the last holding
    // 4464 blocks. A total of 0 gives no batch.
    for (FlowUint offset = 0u; offset < total; offset += batchSize)
    {
        // The parameters were passed by value, so the caller's copy keeps its own offset.
        params.blockIdxOffset = offset;
        out.pushBack({uploadConstants(context, s, &params, sizeof(params)), offset, std::min(batchSize, total - offset)});
    }
}

// The per-layer records of the resampling passes; with clearAll every layer is marked to clear.
FlowBufferTransient* uploadLayerRecords(FlowContext* context, Sparse* s, const FlowSparseParams& sparseParams,
                                        bool clearAll = false)
{
    const SparseLayout& l = s->layout;
    const FlowUint count = sparseParams.layerCount;
    SparseRescaleLayerParams* records = static_cast<SparseRescaleLayerParams*>(
        FlowUploadBuffer_map(context, &s->rescaleUpload, sizeof(SparseRescaleLayerParams) * count));
    // Without mapped memory there is nothing to fill, and the caller receives null.
    if (records == nullptr)
    {
        return nullptr;
    }
    for (FlowUint j = 0u; j < count; j++)
    {
        const FlowSparseLayerParams& layer = sparseParams.layers[j];
        // Layers are matched by their layer and level key, since a layer's index can differ
        // between the old list and the new one.
        const FlowUint old = findLayer(l.oldLayers, layer.layerAndLevel);
        records[j].blockSizeWorld = layer.blockSizeWorld;
        // A layer beyond the end of the flag list counts as not to be cleared.
        records[j].shouldClear = clearAll ? 1u : j < l.layerClearFlags.size ? l.layerClearFlags[j] : 0u;
        // A layer absent from the old list gets its present block size as the old one, so the two
        // sizes agree and imply no scaling.
        records[j].blockSizeWorldOld = old != ~0u ? l.oldLayers[old].blockSizeWorld : layer.blockSizeWorld;
        records[j].pad2 = 0.f;
    }
    return FlowUploadBuffer_unmap(context, &s->rescaleUpload);
}

// The number of log lines allowed, read from the environment once per process. An unset variable
// or text that is not a number gives 0, which turns logging off.
int rescaleLogBudget()
{
    static const int budget = [] {
        const char* v = std::getenv("FLOW_LOG_RESCALE");
        return (v == nullptr || v[0] == '\0') ? 0 : std::atoi(v);
    }();
    return budget;
}

void logRescale(FlowUint channels, FlowUint inplace, FlowUint levelIdx, const FlowSparseLevelParams& n,
                const FlowSparseLevelParams& o, FlowTextureTransient* oldTexture)
{
    // Counted across all grids in the process, so the budget is shared and not per texture.
    static int printed = 0;
    if (printed >= rescaleLogBudget())
    {
        return;
    }
    printed++;
    std::fprintf(stderr,
                 "[flow/rescale] ch=%u inplace=%d levelIdx=%u numLocations=%u numLocationsOld=%u numNewLocations=%u "
                 "dim=(%u,%u,%u) dimOld=(%u,%u,%u) blockDimBits=(%u,%u,%u) blockDimBitsOld=(%u,%u,%u) "
                 "maxLocations=%u maxLocationsOld=%u oldTexture=%p\n",
                 channels, int(inplace), levelIdx, n.numLocations, o.numLocations, n.numNewLocations, n.dim.x, n.dim.y,
                 n.dim.z, o.dim.x, o.dim.y, o.dim.z, n.blockDimBits.x, n.blockDimBits.y, n.blockDimBits.z,
                 o.blockDimBits.x, o.blockDimBits.y, o.blockDimBits.z, n.maxLocations, o.maxLocations,
                 static_cast<void*>(oldTexture));
    // Pushes the line out at once, so it is kept even if the process ends abruptly soon
    // afterwards.
    std::fflush(stderr);
}

// Resamples a texture that is both source and destination. Results go through a scratch texture,
// because a shader pass cannot read and write the same texture through these two kinds of binding.
void addInplaceRescale(FlowContext* context, Sparse* s, const FlowSparseTexture* texture,
                       const FlowSparseLevelParams& level, SparseRescaleGlobalParams constants,
                       FlowBufferTransient* layers, FlowBufferTransient* oldTable)
{
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_3d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = texture->format;
    // Sixteen blocks per axis, without aprons: a blockDimLessOne of 15 gives 16 x 16 = 256 texels.
    desc.width = 16u * (level.blockDimLessOne.x + 1u);
    desc.height = 16u * (level.blockDimLessOne.y + 1u);
    desc.depth = 16u * (level.blockDimLessOne.z + 1u);
    desc.mipLevels = 1u;
    FlowTextureTransient* scratch = s->contextInterface.getTextureTransient(context, &desc);
    FlowArray<SparseBatch, 8u> batches;
    // Built once and used by both loops, so the two rounds cover the same blocks with the same
    // constants.
    makeBatches(context, s, level.numLocations, kInplaceBatchBlocks, constants, batches);
    FlowTextureTransient* tex = texture->textureTransient;
    // Every pass binds constants, layer records and the new table first, then two textures.
    auto pass = [&](SparsePipelineId id, const SparseBatch& b, SparseBinding x, SparseBinding y) {
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, texture->sparseBuffer),
                                          x, y};
        addComputePass(context, s, id, blockGrid(level, b.blockCount), bindings, 5u);
    };
    for (const SparseBatch& b : batches)
    {
        // 4a also reads the old table, so it has one binding more.
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, texture->sparseBuffer),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 3u, oldTable),
                                          bindTexture(eFlowDescriptorType_texture, 4u, tex),
                                          bindTexture(eFlowDescriptorType_rwTexture, 5u, scratch)};
        // All batches share one scratch texture, so 4b must write this batch back before the next
        // batch's 4a overwrites it.
        addComputePass(context, s, eSparseInplaceRescale4aCS, blockGrid(level, b.blockCount), bindings, 6u);
        pass(eSparseInplaceRescale4bCS, b, bindTexture(eFlowDescriptorType_texture, 3u, scratch),
             bindTexture(eFlowDescriptorType_rwTexture, 4u, tex));
    }
    // A second loop, not a continuation of the first: 4c starts only when 4b has run for every
    // block, so it also sees the results of later batches.
    for (const SparseBatch& b : batches)
    {
        pass(eSparseInplaceRescale4cCS, b, bindTexture(eFlowDescriptorType_texture, 3u, tex),
             bindTexture(eFlowDescriptorType_rwTexture, 4u, scratch));
        pass(eSparseInplaceRescale4dCS, b, bindTexture(eFlowDescriptorType_texture, 3u, scratch),
             bindTexture(eFlowDescriptorType_rwTexture, 4u, tex));
    }
}

// Zeroes, for one batch, the blocks of the layers marked to clear, with their aprons.
void addClearLayersPass(FlowContext* context, Sparse* s, const FlowSparseTexture* texture,
                        const FlowSparseLevelParams& level, const SparseBatch& b, FlowBufferTransient* layers)
{
    // The cast only restores the opaque handle that getFormatChannelCount expects.
    const FlowUint channels = getFormatChannelCount(reinterpret_cast<FlowSparse*>(s), texture->format);
    const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                                      bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                                      bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, texture->sparseBuffer),
                                      bindTexture(eFlowDescriptorType_rwTexture, 3u, texture->textureTransient)};
    addComputePass(context, s, variant(channels, eSparseClearLayers1CS), blockGrid(level, b.blockCount), bindings,
                   4u);
}

// The move plan of this frame's layout change, worked out on first use. Known when the old
// slots are, and the table the old texture is read through is the layout they belong to (the
// move pass then finds the same old blocks the copies moved).
bool movePlanKnown(Sparse* s)
{
    const SparseLayout& l = s->layout;
    // Kept on the Sparse object, so several textures moved after the same layout change share one
    // plan.
    SparseMovePlan& plan = s->movePlan;
    // Either version changing means other old or new slots, so the runs and faces must be worked
    // out again.
    if (plan.layoutVersion != l.layoutVersion || plan.frameStartLayoutVersion != l.frameStartLayoutVersion)
    {
        plan.layoutVersion = l.layoutVersion;
        plan.frameStartLayoutVersion = l.frameStartLayoutVersion;
        plan.known = layoutMoveRuns(l, plan.lookup, plan.runs, plan.faces);
    }
    const FlowUint64 start = l.frameStartLayoutVersion;
    // Checked on every call and not stored with the plan, because the buffers' versions can change
    // on their own. The xor with 1 selects the other of the two buffers. With a starting version
    // of 7, buffers holding 8 and 7 pass; buffers holding 8 and 9 do not.
    const bool tableKnown = s->sparseBufferVersions[s->sparseBufferIdx] == start ||
                            s->sparseBufferVersions[s->sparseBufferIdx ^ 1u] == start;
    return plan.known && tableKnown;
}

// Returns a reference, so faceCopy can assign to the chosen axis. A value of 2 or more selects z.
FlowUint& axisOf(FlowUint3& v, FlowUint axis)
{
    return axis == 0u ? v.x : axis == 1u ? v.y : v.z;
}

// The copy of one SparseMoveFace: from the neighbours' cells next to the blocks into the blocks'
// apron on that side. A y or z face spans whole slots in x, so it also writes the slots' edge
// texels on that side, which the move pass rewrites.
FlowPassCopyTextureParams faceCopy(const SparseMoveFace& f, FlowUint3 cells, FlowUint3 side,
                                   FlowUint3 srcOrigin, FlowUint3 dstOrigin)
{
    // Faces come in pairs per axis and the low bit marks the high side: face 3 is axis 1, high
    // side.
    const FlowUint axis = f.face / 2u;
    const bool high = (f.face & 1u) != 0u;
    // Both offsets start at 1 to skip the apron texel at the start of the slot.
    FlowUint3 src = {1u, 1u, 1u};
    FlowUint3 dst = {1u, 1u, 1u};
    FlowUint3 extent = cells;
    // The neighbour's cell next to the block: its first on the high side, its last on the low.
    axisOf(src, axis) = high ? 1u : axisOf(cells, axis);
    // With 16 cells a slot is 18 texels wide. The high side reads texel 1 and writes apron texel
    // 17; the low side reads texel 16 and writes texel 0.
    axisOf(dst, axis) = high ? axisOf(cells, axis) + 1u : 0u;
    axisOf(extent, axis) = 1u;
    // Faces in y and z are merged along x: a count of 3 with 18-texel slots copies 54 texels in
    // one go. An x face covers a single slot, so its count is not used.
    if (axis != 0u)
    {
        src.x = 0u;
        dst.x = 0u;
        extent.x = f.count * side.x;
    }
    FlowPassCopyTextureParams copy{};
    copy.srcOffset = {srcOrigin.x + src.x, srcOrigin.y + src.y, srcOrigin.z + src.z};
    copy.dstOffset = {dstOrigin.x + dst.x, dstOrigin.y + dst.y, dstOrigin.z + dst.z};
    copy.extent = extent;
    return copy;
}

// Copies the slots of every run, aprons included, then the apron faces whose neighbour is live
// in both layouts; the move pass writes the rest of the aprons (edges, corners, faces facing no
// such neighbour). Copies move a face at memory speed, where a pass gathers its texels one by
// one.
void addMoveCopies(FlowContext* context, Sparse* s, const FlowSparseLevelParams& level, FlowTextureTransient* from,
                   FlowTextureTransient* to)
{
    const FlowUint3 cells = {level.blockDimLessOne.x + 1u, level.blockDimLessOne.y + 1u, level.blockDimLessOne.z + 1u};
    // One apron texel on each side: 16 cells make a slot of 18.
    const FlowUint3 side = {cells.x + 2u, cells.y + 2u, cells.z + 2u};
    // An allocation packs three 10-bit slot coordinates with x lowest. Value 1026 is x 2, y 1, z
    // 0, so with 18-texel slots its origin is (36, 18, 0).
    auto origin = [&](FlowUint allocation) {
        return FlowUint3{(allocation & 1023u) * side.x, ((allocation >> 10u) & 1023u) * side.y,
                         ((allocation >> 20u) & 1023u) * side.z};
    };
    auto add = [&](FlowPassCopyTextureParams copy) {
        copy.src = from;
        copy.dst = to;
        copy.debugLabel = "SparseMoveCopy";
        s->contextInterface.addPassCopyTexture(context, &copy);
    };
    // In a run, x is the old allocation, y the new one and z the number of neighbouring slots
    // along x that move together.
    for (const FlowUint3& run : s->movePlan.runs)
    {
        FlowPassCopyTextureParams copy{};
        copy.srcOffset = origin(run.x);
        copy.dstOffset = origin(run.y);
        copy.extent = {run.z * side.x, side.y, side.z};
        add(copy);
    }
    // Must follow the runs: those bring over the old aprons, and the faces then replace them with
    // cells of the present neighbours. Both kinds read the old texture, so no copy depends on
    // another's result.
    for (const SparseMoveFace& f : s->movePlan.faces)
    {
        add(faceCopy(f, cells, side, origin(f.from), origin(f.to)));
    }
}

} // namespace

// Zeroes every live block of the texture's level by running the layer-clearing shader with all
// layers marked.
void addPassesClearLive(FlowContext* context, FlowSparse* sparse, const FlowSparseTexture* texture)
{
    Sparse* s = sparseOf(sparse);
    if (texture->levelIdx >= texture->sparseParams.levelCount)
    {
        return;
    }
    const FlowSparseLevelParams& level = texture->sparseParams.levels[texture->levelIdx];
    if (level.numLocations == 0u)
    {
        return;
    }
    FlowBufferTransient* layers = uploadLayerRecords(context, s, texture->sparseParams, true);
    SparseRescaleGlobalParams constants{};
    constants.tableParams = level;
    // The shader's constants have room for an old level, but nothing old is read here, so both
    // halves describe the current one.
    constants.tableParamsOld = level;
    FlowArray<SparseBatch, 8u> batches;
    makeBatches(context, s, level.numLocations, kBatchBlocks, constants, batches);
    for (const SparseBatch& b : batches)
    {
        addClearLayersPass(context, s, texture, level, b, layers);
    }
}

// Zeroes only the blocks that are new in this layout and leaves the blocks that were already live
// alone.
void addPassesClearNew(FlowContext* context, FlowSparse* sparse, const FlowSparseTexture* texture)
{
    Sparse* s = sparseOf(sparse);
    if (texture->levelIdx >= texture->sparseParams.levelCount)
    {
        return;
    }
    const FlowSparseLevelParams& level = texture->sparseParams.levels[texture->levelIdx];
    if (level.numNewLocations == 0u)
    {
        return;
    }
    SparseClearNewParams params{};
    params.tableParams = level;
    FlowArray<SparseBatch, 8u> batches;
    // Batches count new locations, not all locations, so the offset in the constants runs over the
    // new ones.
    makeBatches(context, s, level.numNewLocations, kBatchBlocks, params, batches);
    const SparsePipelineId id = variant(getFormatChannelCount(sparse, texture->format), eSparseClearNew1CS);
    for (const SparseBatch& b : batches)
    {
        const SparseBinding bindings[] = {
            bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
            bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, texture->sparseBuffer),
            bindTexture(eFlowDescriptorType_rwTexture, 2u, texture->textureTransient)};
        addComputePass(context, s, id, blockGrid(level, b.blockCount), bindings, 3u);
    }
}

// Clears a box of texels given by offset and extent. It works on the texture directly, without the
// block table, so apron texels inside the box are cleared too.
void addPassesClearTexture(FlowContext* context, FlowSparse* sparse, FlowFormat format, FlowInt3 clearOffset,
                           FlowInt3 clearExtent, FlowTextureTransient* texture)
{
    Sparse* s = sparseOf(sparse);
    const SparseClearTextureParams params = {clearOffset, 0, clearExtent, 0};
    FlowBufferTransient* constants = uploadConstants(context, s, &params, sizeof(params));
    const SparsePipelineId id = variant(getFormatChannelCount(sparse, format), eSparseClearTexture1CS);
    // Groups cover 8 texels per axis, rounded up, so an extent of 20 takes 3 groups. Extents must
    // not be negative, because the cast to unsigned would turn them into huge counts.
    const FlowUint3 grid = {(FlowUint(clearExtent.x) + 7u) / 8u, (FlowUint(clearExtent.y) + 7u) / 8u,
                            (FlowUint(clearExtent.z) + 7u) / 8u};
    const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, constants),
                                      bindTexture(eFlowDescriptorType_rwTexture, 1u, texture)};
    addComputePass(context, s, id, grid, bindings, 2u);
}

// Fills the texture from its old content after block sizes or layout changed. Returns false only
// if the level is missing from the texture's parameters, the current layout or the old layout.
bool addPassesRescale(FlowContext* context, FlowSparse* sparse, FlowTextureTransient* oldTexture,
                      const FlowSparseTexture* texture, FlowUint inplace)
{
    Sparse* s = sparseOf(sparse);
    const SparseLayout& l = s->layout;
    const FlowUint levelIdx = texture->levelIdx;
    // The texture carries its own copy of the parameters, which may list a different number of
    // levels than the layout, so each list is checked.
    if (levelIdx >= texture->sparseParams.levelCount || levelIdx >= l.levels.size || levelIdx >= l.oldLevels.size)
    {
        return false;
    }
    const FlowSparseLevelParams& level = texture->sparseParams.levels[levelIdx];
    const FlowSparseLevelParams& oldLevel = l.oldLevels[levelIdx];
    const FlowUint channels = getFormatChannelCount(sparse, texture->format);
    // A level without blocks needs no pass, which counts as success.
    if (level.numLocations == 0u)
    {
        return true;
    }
    logRescale(channels, inplace, levelIdx, level, oldLevel, oldTexture);

    FlowBufferTransient* layers = uploadLayerRecords(context, s, texture->sparseParams);
    // Old content is read through the table it was written with (see getSparseBufferOfPreviousFrame).
    FlowBufferTransient* oldTable = getSparseBufferOfPreviousFrame(context, sparse);
    SparseRescaleGlobalParams constants{};
    constants.tableParams = level;
    constants.tableParamsOld = oldLevel;
    // In-place work reads and writes the texture's own transient, so oldTexture is not bound on
    // this path.
    if (inplace != 0u)
    {
        if (channels == 4u)
        {
            addInplaceRescale(context, s, texture, level, constants, layers, oldTable);
        }
        return true;
    }
    FlowArray<SparseBatch, 8u> batches;
    makeBatches(context, s, level.numLocations, kBatchBlocks, constants, batches);
    for (const SparseBatch& b : batches)
    {
        const SparseBinding head[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                                      bindBuffer(eFlowDescriptorType_structuredBuffer, 1u, layers),
                                      bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, texture->sparseBuffer)};
        // With no old texture there is nothing to sample, so the batch only zeroes the layers
        // marked to clear.
        if (oldTexture == nullptr)
        {
            addClearLayersPass(context, s, texture, level, b, layers);
        }
        else
        {
            const SparseBinding bindings[] = {head[0],
                                              head[1],
                                              head[2],
                                              bindBuffer(eFlowDescriptorType_structuredBuffer, 3u, oldTable),
                                              bindSampler(4u, s->sampler),
                                              bindTexture(eFlowDescriptorType_texture, 5u, oldTexture),
                                              bindTexture(eFlowDescriptorType_rwTexture, 6u, texture->textureTransient)};
            // Uses rowGrid because each invocation handles a whole row of cells, unlike the
            // clearing passes, which use blockGrid.
            addComputePass(context, s, variant(channels, eSparseRescale1CS), rowGrid(level, b.blockCount), bindings,
                           7u);
        }
    }
    return true;
}

// Carries blocks to their new slots without resampling. Returns false when the level is unknown or
// the format changed, and true when nothing had to move.
bool addPassesMove(FlowContext* context, FlowSparse* sparse, FlowTextureTransient* oldTexture, FlowUint oldFormat,
                   const FlowSparseTexture* texture)
{
    Sparse* s = sparseOf(sparse);
    const SparseLayout& l = s->layout;
    const FlowUint levelIdx = texture->levelIdx;
    // Texels are moved without conversion, so the old and new formats must be the same.
    if (levelIdx >= texture->sparseParams.levelCount || levelIdx >= l.oldLevels.size ||
        oldFormat != FlowUint(texture->format))
    {
        return false;
    }
    const FlowSparseLevelParams& level = texture->sparseParams.levels[levelIdx];
    if (level.numLocations == 0u)
    {
        return true;
    }
    SparseMoveParams constants{};
    constants.tableParams = level;
    constants.tableParamsOld = l.oldLevels[levelIdx];
    // The flag must agree with the copies recorded below: it tells the shader whether the slots
    // have been filled already or still have to be moved by the pass.
    constants.interiorsCopied = movePlanKnown(s) ? 1u : 0u;
    if (constants.interiorsCopied != 0u)
    {
        // Recorded before the compute passes, because those write the remaining apron texels over
        // what the copies brought.
        addMoveCopies(context, s, level, oldTexture, texture->textureTransient);
    }
    // Old content is read through the table it was written with, as the resample reads it.
    FlowBufferTransient* oldTable = getSparseBufferOfPreviousFrame(context, sparse);
    const SparsePipelineId id = variant(getFormatChannelCount(sparse, texture->format), eSparseMove1CS);
    FlowArray<SparseBatch, 8u> batches;
    makeBatches(context, s, level.numLocations, kBatchBlocks, constants, batches);
    for (const SparseBatch& b : batches)
    {
        // The slot numbers are those of addPassesRescale. Slots 1 and 4 stay free, since a move
        // needs neither layer records nor a sampler.
        const SparseBinding bindings[] = {bindBuffer(eFlowDescriptorType_constantBuffer, 0u, b.constants),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 2u, texture->sparseBuffer),
                                          bindBuffer(eFlowDescriptorType_structuredBuffer, 3u, oldTable),
                                          // Read-only storage, declared as such: a read.
                                          bindTexture(eFlowDescriptorType_texture, 5u, oldTexture),
                                          bindTexture(eFlowDescriptorType_rwTexture, 6u, texture->textureTransient)};
        // One group per block here, so x is 1 and only y follows the batch size.
        addComputePass(context, s, id, {1u, b.blockCount, 1u}, bindings, 5u);
    }
    return true;
}

} // namespace FlowSparseDefault

// GPU half of the simulation-state snapshots: the five fields' active blocks copied into
// compacted pool buffers with the sparse layout and the grid scalars, and written back block by
// block into the slots of the imported layout.
#include "solver/grid/GridSnapshot.h"
#include "solver/runtime/FlowContextOpt.h"
#include "solver/wgpu/flow_wgpu.h"

namespace FlowGridSimple
{
// Saves and restores a grid's simulation state on the GPU. Capture first forces the fields to have
// real backend textures, then records copies of their active blocks into one tightly indexed
// buffer per field, and adds the CPU side of the sparse layout and a few scalars. Restore works
// the other way round: the layout is imported first, since it decides where in the textures the
// blocks go. The field order in this function ties pool i to its field in both directions, so it
// must not differ between a capture and its restore.
FlowTextureVariable* snapshotField(Grid* grid, FlowUint index)
{
    FlowTextureVariable* fields[kSnapshotFieldCount] = {&grid->velocity, &grid->density, &grid->coarseDensity,
                                                         &grid->voxelWeightFine, &grid->voxelWeightCoarse};
    return index < kSnapshotFieldCount ? fields[index] : nullptr;
}

namespace
{
// Stored as the frame of a cached transient to say that it belongs to no frame.
constexpr FlowUint64 kNoFrame = ~FlowUint64(0u);
// Usage bits added to the captured description. A texture recreated from it has them, and a live
// texture without them is not reused by restore.
constexpr FlowUint kCapturedUsage = 0x4u | 0x8u;

FlowContextOpt* recordingContextOf(const Grid* grid)
{
    // The inner grid records under its recording context; its handle is the opt itself.
    FlowContextInterface* optTable = nullptr;
    FlowGetContextOptInterface()->getContext(nullptr, &optTable, nullptr);
    // Comparing a function pointer of the two tables tells whether the grid runs on the recording
    // context. Only then does the cast below hold.
    if (grid->createContext == nullptr || optTable == nullptr ||
        grid->contextInterface.createTexture != optTable->createTexture)
    {
        return nullptr;
    }
    return reinterpret_cast<FlowContextOpt*>(grid->createContext);
}

// Right after a frame each field is a transient plus a pending acquisition, with no persistent
// texture yet: collect the acquisitions (the read rule of a variable) and replay them, so that
// the persistent textures exist on the backend.
void resolveFields(Grid* grid, FlowContextOpt* opt)
{
    FlowContextOptInterface* oi = FlowGetContextOptInterface();
    oi->flush(opt);
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        // Called for its effect on pending acquisitions; the returned texture is not needed. The
        // flush after the loop replays what these reads recorded.
        FlowTextureVariable_get(grid->createContext, snapshotField(grid, i), nullptr);
    }
    oi->flush(opt);
}

// Serves both directions, so capture and restore agree on the buffer layout: block i lies at i
// times bytesPerBlock. The texture side comes from the allocation list, which may place the same
// block elsewhere after an import.
void recordBlockCopies(FlowContext* backendContext, const SnapshotFieldLayout& l, const FlowArray<FlowUint>& allocations,
                       FlowTextureTransient* texture, FlowBufferTransient* buffer, bool toBuffer)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        FlowUint3 origin = blockOrigin(i < allocations.size ? allocations[i] : 0u, l.blockDim);
        // A block that would reach outside the texture is skipped, but keeps its range in the
        // buffer, so later blocks do not shift.
        if (!blockInside(origin, l.blockDim, l.textureDesc))
        {
            continue;
        }
        // Widened before multiplying: 40000 blocks of 131072 bytes come to 5242880000, more than
        // 32 bits hold.
        FlowUint64 offset = FlowUint64(i) * l.bytesPerBlock;
        if (toBuffer)
        {
            FlowPassCopyTextureToBufferParams p{offset, l.rowPitch, l.blockDim.y, 0u, origin, l.blockDim, texture,
                                                buffer, "SimSnapshot_compactBlock"};
            ci->addPassCopyTextureToBuffer(backendContext, &p);
        }
        else
        {
            FlowPassCopyBufferToTextureParams p{offset, l.rowPitch, l.blockDim.y, 0u, origin, l.blockDim, buffer,
                                                texture, "SimSnapshot_scatterBlock"};
            ci->addPassCopyBufferToTexture(backendContext, &p);
        }
    }
}

// Describes the field's blocks in the pool's layout, obtains a buffer and records the copies. It
// reports no error to the caller; a field that had data but was not captured is recognised by
// heldData staying true.
void captureField(Grid* grid, FlowContext* backendContext, FlowUint index, FlowMemoryType memoryType,
                  SnapshotPool* pool)
{
    FlowTextureVariable* v = snapshotField(grid, index);
    FlowSparseParams sp{};
    grid->sparseInterface.getParams(grid->sparse, &sp);
    if (sp.layerCount == 0u || sp.locationCount == 0u)
    {
        return; // no block holds data
    }
    // From here on a field with a texture that is not captured is lost state.
    pool->heldData = v->texture != nullptr || v->acquires.size != 0u;
    FlowTexture* backendTexture = v->texture != nullptr ? FlowContextOpt_accessBackendTexture(v->texture) : nullptr;
    FlowUint3 poolDim = FlowSparse_accessMaxPoolDim(grid->sparse);
    const FlowTextureDesc& d = v->desc;
    // A texture at least as large as a nonzero pool keeps the divisions below defined and the
    // block size at one texel or more.
    if (backendTexture == nullptr || poolDim.x == 0u || poolDim.y == 0u || poolDim.z == 0u || d.width < poolDim.x ||
        d.height < poolDim.y || d.depth < poolDim.z || d.width == 0u || d.height == 0u || d.depth == 0u)
    {
        return;
    }
    SnapshotFieldLayout& l = pool->layout;
    l.format = v->transientFormat != eFlowFormat_unknown ? v->transientFormat : FlowFormat(d.format);
    l.textureDesc = d;
    l.textureDesc.usageFlags |= kCapturedUsage;
    l.textureDesc.format = l.format;
    // The texture holds poolDim blocks along each axis: 512 x 256 x 128 texels with a pool of 16 x
    // 8 x 4 gives blocks of 32 x 32 x 32.
    l.blockDim = FlowUint3{d.width / poolDim.x, d.height / poolDim.y, d.depth / poolDim.z};

    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowTextureTransient* src = ci->registerTextureAsTransient(backendContext, backendTexture);
    // Taken from the format the backend really uses, which need not be the one asked for.
    l.bytesPerTexel = snapshotBytesPerWGPUFormat(FlowContextWgpu_getTransientTextureFormat(src));
    // WebGPU wants rows in buffer copies to be multiples of 256 bytes. 16 texels of 8 bytes are
    // 128 bytes and take a row of 256; 40 such texels are 320 and take 512.
    l.rowPitch = (l.bytesPerTexel * l.blockDim.x + 255u) & ~255u;
    l.bytesPerBlock = l.blockDim.z * l.blockDim.y * l.rowPitch;
    l.numBlocks = FlowUint(sp.locationCount);
    l.byteSize = FlowUint64(l.numBlocks) * l.bytesPerBlock;

    // Read once, so that the check and the message use the same limit.
    FlowUint64 cap = g_simSnapshotPoolMaxByteSize.load();
    if (l.byteSize > cap)
    {
        snapshotLog(backendContext, eFlowLogLevel_warning,
                    "SimSnapshot: pool blob %llu bytes exceeds %llu MiB cap (numBlocks=%u, bytesPerBlock=%u) - "
                    "skipping pool",
                    static_cast<unsigned long long>(l.byteSize), static_cast<unsigned long long>(cap >> 20u),
                    l.numBlocks, l.bytesPerBlock);
        return;
    }
    // Readback memory comes from the staging buffers, which are taken per field index; other
    // memory comes from the snapshot pool.
    const bool taken = memoryType == eFlowMemoryType_readback
                           ? staging_take(backendContext, index, memoryType, l.byteSize, pool)
                           : snapPool_take(backendContext, memoryType, l.byteSize, pool);
    if (!taken)
    {
        snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshot: raw createBuffer %llu bytes failed",
                    static_cast<unsigned long long>(l.byteSize));
        return;
    }
    // Cleared only once a buffer is there, so the early returns above leave the loss visible.
    pool->heldData = false;
    FlowArray<FlowUint> allocations;
    FlowSparse_accessAllocations(grid->sparse, &allocations);
    recordBlockCopies(backendContext, l, allocations, src,
                      ci->registerBufferAsTransient(backendContext, pool->buffer), true);
}

// Format and usage count as well as size, because the texture is reused in place and must accept
// the same copies.
bool sameExtent(const FlowTextureDesc& a, const FlowTextureDesc& b)
{
    return a.width == b.width && a.height == b.height && a.depth == b.depth && a.mipLevels == b.mipLevels &&
           a.format == b.format && a.usageFlags == b.usageFlags;
}

void emptyVariable(FlowContext* recordingContext, FlowTextureVariable* v)
{
    FlowTextureVariable_set(recordingContext, v, nullptr, eFlowFormat_unknown);
}

void restoreField(Grid* grid, FlowContextOpt* contextOpt, FlowContext* recordingContext, FlowContext* backendContext,
                  FlowUint index, const SnapshotPool& pool, const FlowArray<FlowUint>& allocations)
{
    FlowTextureVariable* v = snapshotField(grid, index);
    const SnapshotFieldLayout& l = pool.layout;
    // Without captured blocks the field is emptied. Its old texture would otherwise be read
    // through the imported layout, where its blocks no longer belong.
    if (pool.buffer == nullptr || l.numBlocks == 0u)
    {
        emptyVariable(recordingContext, v);
        return;
    }
    FlowContextInterface& gi = grid->contextInterface;
    // A texture that fits is overwritten; otherwise the old one is let go before a new one is
    // made. If that fails the variable stays empty.
    if (v->texture == nullptr || !sameExtent(v->desc, l.textureDesc))
    {
        emptyVariable(recordingContext, v);
        FlowTexture* created = gi.createTexture(recordingContext, &l.textureDesc);
        if (created == nullptr)
        {
            snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshot restore: opt createTexture failed");
            return;
        }
        // The variable owns the new texture as its persistent value, so the next frame's
        // release destroys it.
        v->texture = created;
        v->desc = l.textureDesc;
    }
    v->transientFormat = l.format;
    // Drops the cached transient, so the next read has to start from the persistent texture.
    v->transientTexture = nullptr;
    v->transientFrame = kNoFrame;

    FlowContextOptInterface* oi = FlowGetContextOptInterface();
    FlowTextureTransient* exported = nullptr;
    oi->exportTextureTransient(contextOpt, gi.registerTextureAsTransient(recordingContext, v->texture), &exported);
    // The export is only recorded until this flush, which fills in the backend's transient.
    // Testing it earlier would find null.
    oi->flush(contextOpt);
    if (exported == nullptr)
    {
        snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshot restore: exportTextureTransient returned null");
        return;
    }
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    recordBlockCopies(backendContext, l, allocations, exported,
                      ci->registerBufferAsTransient(backendContext, pool.buffer), false);
}
} // namespace
} // namespace FlowGridSimple

using namespace FlowGridSimple;

// Returns null for missing arguments, a grid that does not use the recording context, or failed
// allocation. The caller owns the result and gives it back with FlowGrid_destroySimSnapshot. The
// block copies are merely recorded here, so the buffers hold the state once the backend has
// executed them.
SimSnapshot* FlowGridSimple::captureSimState(FlowGrid* handle, FlowContext* backendContext, FlowMemoryType memoryType)
{
    Grid* grid = cast(handle);
    if (grid == nullptr || backendContext == nullptr || grid->sparse == nullptr)
    {
        return nullptr;
    }
    FlowContextOpt* opt = recordingContextOf(grid);
    if (opt == nullptr)
    {
        return nullptr; // the field textures are reachable on the backend only through a recording context
    }
    SimSnapshot* s = new (std::nothrow) SimSnapshot();
    if (s == nullptr)
    {
        return nullptr;
    }
    // Has to come before the captures, which skip a field that has no persistent texture.
    resolveFields(grid, opt);
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        captureField(grid, backendContext, i, memoryType, &s->pools[i]);
    }
    FlowSparse_exportCPUState(grid->sparse, &s->sparse);
    s->activeBlockCount = grid->activeBlockCount;
    s->layerParamsVersion = grid->layerParamsVersion;
    s->timeAccumulator = grid->timeAccumulator;
    // Computed last, as it depends on the filled pools and the exported layout.
    s->byteSize = snapshotByteSize(s->pools, s->sparse);
    if (s->byteSize > kSnapshotTotalGuard)
    {
        snapshotLog(backendContext, eFlowLogLevel_warning,
                    "SimSnapshot: blob size %llu bytes exceeds 2 GB guard \xE2\x80\x94 continuing anyway",
                    static_cast<unsigned long long>(s->byteSize));
    }
    return s;
}

// Keeps the snapshot in device memory, for restoring and not for reading on the CPU.
SimSnapshot* FlowGrid_snapshotSimState(FlowGrid* grid, FlowContext* backendContext)
{
    return captureSimState(grid, backendContext, eFlowMemoryType_device);
}

// Leaves the snapshot untouched and owned by the caller, so it can be restored again. With a null
// argument the grid stays as it was.
void FlowGrid_restoreSimState(FlowGrid* handle, FlowContextOpt* contextOpt, FlowContext* recordingContext,
                              FlowContext* backendContext, SimSnapshot* snapshot)
{
    Grid* grid = cast(handle);
    if (grid == nullptr || contextOpt == nullptr || recordingContext == nullptr || backendContext == nullptr ||
        snapshot == nullptr || grid->sparse == nullptr)
    {
        return;
    }
    FlowSparse_importCPUState(grid->sparse, &snapshot->sparse);
    FlowBufferTransient* table = nullptr;
    // Records the upload of the imported block table. The allocations are read afterwards, so the
    // field copies go to the new slots.
    grid->sparseInterface.addPasses(recordingContext, grid->sparse, &table);
    FlowArray<FlowUint> allocations;
    FlowSparse_accessAllocations(grid->sparse, &allocations);
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        restoreField(grid, contextOpt, recordingContext, backendContext, i, snapshot->pools[i], allocations);
    }
    // Derived from the density of the old state: drawing them through the new table would show
    // the old smoke.
    emptyVariable(recordingContext, &grid->densityInterpolated);
    emptyVariable(recordingContext, &grid->densityShadow);
    grid->activeBlockCount = snapshot->activeBlockCount;
    grid->layerParamsVersion = snapshot->layerParamsVersion;
    grid->timeAccumulator = snapshot->timeAccumulator;
}

// Accepts null. The pools are released before the delete, as the snapshot holds the only record of
// their buffers here.
void FlowGrid_destroySimSnapshot(FlowContext*, SimSnapshot* snapshot)
{
    if (snapshot == nullptr)
    {
        return;
    }
    for (SnapshotPool& pool : snapshot->pools)
    {
        staging_release(&pool);
    }
    delete snapshot;
}

FlowUint64 FlowGrid_simSnapshotByteSize(const SimSnapshot* snapshot)
{
    return snapshot != nullptr ? snapshot->byteSize : 0u;
}

// CPU half of the simulation-state snapshots: the live blocks, copied by the GPU half straight into
// persistent readback staging, packed into recycled CPU slabs, and unpacked again into persistent
// upload staging for a restore. A capture is all or nothing.
#include "solver/grid/GridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"

#include <cstdlib>
#include <cstring>

namespace FlowGridSimple
{
namespace
{
bool hasData(const SnapshotPool& p)
{
    return p.buffer != nullptr && p.layout.byteSize != 0u;
}

// A field that held data but is missing from the GPU snapshot fails the whole capture.
bool complete(const SimSnapshot& s, FlowContext* backendContext)
{
    bool ok = true;
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        const SnapshotPool& p = s.pools[i];
        if (p.layout.byteSize != 0u && p.buffer == nullptr)
        {
            snapshotLog(backendContext, eFlowLogLevel_warning,
                        "SimSnapshotCPU: pool '%s' (%llu MB) silently skipped by Phase 1 (per-pool > 256 MiB wgpu "
                        "cap). Failing whole snapshot rather than returning corrupt state.",
                        kSnapshotFieldNames[i], static_cast<unsigned long long>(p.layout.byteSize >> 20u));
            ok = false;
        }
        else if (p.heldData)
        {
            snapshotLog(backendContext, eFlowLogLevel_warning,
                        "SimSnapshotCPU: pool '%s' holds data that could not be captured. Failing whole snapshot "
                        "rather than returning corrupt state.",
                        kSnapshotFieldNames[i]);
            ok = false;
        }
    }
    return ok;
}

void freeData(FlowSimSnapshotCPU* cpu)
{
    for (SnapshotPoolCPU& p : cpu->pools)
    {
        slabGive(p.data, p.capacity);
        p.data = nullptr;
        p.capacity = 0u;
        p.packedBytes = 0u;
    }
}

// Reads every captured field back into CPU slabs: the GPU half copied the blocks straight into
// the readback staging. False (and nothing kept) on any failure.
bool readBack(SimSnapshot* gpu, FlowSimSnapshotCPU* cpu, FlowContext* backendContext)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowUint64 total = 0u;
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        const SnapshotPool& p = gpu->pools[i];
        if (!hasData(p))
        {
            continue;
        }
        const void* mapped = ci->mapBuffer(backendContext, p.buffer);
        if (mapped == nullptr)
        {
            snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshotCPU: mapBuffer failed for pool %d (size=%llu)",
                        int(i), static_cast<unsigned long long>(p.layout.byteSize));
            freeData(cpu);
            return false;
        }
        SnapshotPoolCPU& c = cpu->pools[i];
        const auto* bytes = static_cast<const unsigned char*>(mapped);
        c.packedBytes = packedFieldBytes(bytes, c.layout, gpu->sparse.allocations);
        c.data = slabTake(c.packedBytes + 4u, &c.capacity);
        if (c.data != nullptr)
        {
            packField(static_cast<unsigned char*>(c.data), bytes, c.layout, gpu->sparse.allocations);
            total += c.capacity;
        }
        ci->unmapBuffer(backendContext, p.buffer);
        if (c.data == nullptr)
        {
            freeData(cpu);
            return false;
        }
    }
    slabNoteCapture(total);
    return true;
}

// The field's bytes in its upload staging buffer; the pool keeps its layout and no buffer when
// the upload cannot be made.
void uploadField(const SnapshotPoolCPU& src, FlowUint field, SnapshotPool* dst, FlowContext* backendContext)
{
    dst->layout = src.layout;
    if (src.data == nullptr || src.layout.byteSize == 0u)
    {
        return;
    }
    if (!staging_take(backendContext, field, eFlowMemoryType_upload, src.layout.byteSize, dst))
    {
        snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshotCPU restore: createBuffer(upload %llu) failed",
                    static_cast<unsigned long long>(src.layout.byteSize));
        return;
    }
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    // Only the field's bytes travel, not the rest of a staging buffer grown for a larger state.
    void* mapped = ci->mapBufferBytes(backendContext, dst->buffer, src.layout.byteSize);
    if (mapped == nullptr)
    {
        staging_release(dst);
        *dst = SnapshotPool{};
        dst->layout = src.layout;
        return;
    }
    unpackField(static_cast<unsigned char*>(mapped), src);
    ci->unmapBuffer(backendContext, dst->buffer);
}
} // namespace
} // namespace FlowGridSimple

using namespace FlowGridSimple;

FlowSimSnapshotCPU* FlowGrid_snapshotSimStateCPU(FlowGrid* grid, FlowContext* backendContext)
{
    if (grid == nullptr || backendContext == nullptr)
    {
        return nullptr;
    }
    SimSnapshot* gpu = captureSimState(grid, backendContext, eFlowMemoryType_readback);
    if (gpu == nullptr)
    {
        return nullptr;
    }
    FlowSimSnapshotCPU* cpu = complete(*gpu, backendContext) ? new (std::nothrow) FlowSimSnapshotCPU() : nullptr;
    if (cpu == nullptr)
    {
        FlowGrid_destroySimSnapshot(nullptr, gpu);
        return nullptr;
    }
    bool anyData = false;
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        cpu->pools[i].layout = gpu->pools[i].layout;
        anyData = anyData || hasData(gpu->pools[i]);
    }
    if (anyData && !readBack(gpu, cpu, backendContext))
    {
        FlowGrid_destroySimSnapshot(nullptr, gpu);
        delete cpu;
        return nullptr;
    }
    copySparseSnapshot(cpu->sparse, gpu->sparse);
    cpu->activeBlockCount = gpu->activeBlockCount;
    cpu->layerParamsVersion = gpu->layerParamsVersion;
    cpu->timeAccumulator = gpu->timeAccumulator;
    cpu->byteSize = anyData ? snapshotByteSize(cpu->pools, cpu->sparse) : 0u;
    FlowGrid_destroySimSnapshot(nullptr, gpu);
    return cpu;
}

void FlowGrid_restoreSimStateFromCPU(FlowGrid* grid, FlowContextOpt* contextOpt, FlowContext* recordingContext,
                                     FlowContext* backendContext, const FlowSimSnapshotCPU* snapshot)
{
    if (grid == nullptr || contextOpt == nullptr || recordingContext == nullptr || backendContext == nullptr ||
        snapshot == nullptr)
    {
        return;
    }
    SimSnapshot* gpu = new (std::nothrow) SimSnapshot();
    if (gpu == nullptr)
    {
        return;
    }
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        uploadField(snapshot->pools[i], i, &gpu->pools[i], backendContext);
    }
    copySparseSnapshot(gpu->sparse, snapshot->sparse);
    gpu->activeBlockCount = snapshot->activeBlockCount;
    gpu->layerParamsVersion = snapshot->layerParamsVersion;
    gpu->timeAccumulator = snapshot->timeAccumulator;
    gpu->byteSize = snapshot->byteSize;
    FlowGrid_restoreSimState(grid, contextOpt, recordingContext, backendContext, gpu);
    // The scatter copies are submitted before their upload buffers can be handed out and written
    // again: a CPU write to a buffer reaches the queue ahead of copies not yet submitted.
    FlowContextWgpu_flush(backendContext);
    FlowGrid_destroySimSnapshot(nullptr, gpu);
}

void FlowGrid_destroySimSnapshotCPU(FlowSimSnapshotCPU* snapshot)
{
    if (snapshot == nullptr)
    {
        return;
    }
    freeData(snapshot);
    delete snapshot;
}

FlowUint64 FlowGrid_simSnapshotCPUByteSize(const FlowSimSnapshotCPU* snapshot)
{
    return snapshot != nullptr ? snapshot->byteSize : 0u;
}

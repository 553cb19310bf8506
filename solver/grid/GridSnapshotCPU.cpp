// CPU half of the simulation-state snapshots: the GPU snapshot read back into malloc'd blocks,
// and uploaded again for a restore. A capture is all or nothing.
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

// Copies the mapped blocks; row padding and blocks the capture skipped become zeros, so that
// equal states give equal bytes whatever a recycled buffer held before.
void copyCompacted(unsigned char* dst, const unsigned char* src, const SnapshotFieldLayout& l,
                   const FlowArray<FlowUint>& allocations)
{
    FlowUint rowBytes = l.bytesPerTexel * l.blockDim.x;
    FlowUint rows = l.blockDim.y * l.blockDim.z;
    for (FlowUint i = 0u; i < l.numBlocks; i++)
    {
        FlowUint64 offset = FlowUint64(i) * l.bytesPerBlock;
        FlowUint3 origin = blockOrigin(i < allocations.size ? allocations[i] : 0u, l.blockDim);
        if (!blockInside(origin, l.blockDim, l.textureDesc))
        {
            std::memset(dst + offset, 0, l.bytesPerBlock);
            continue;
        }
        for (FlowUint r = 0u; r < rows; r++)
        {
            FlowUint64 row = offset + FlowUint64(r) * l.rowPitch;
            std::memcpy(dst + row, src + row, rowBytes);
            std::memset(dst + row + rowBytes, 0, l.rowPitch - rowBytes);
        }
    }
}

void freeData(FlowSimSnapshotCPU* cpu)
{
    for (SnapshotPoolCPU& p : cpu->pools)
    {
        std::free(p.data);
        p.data = nullptr;
    }
}

// Reads every captured field back into CPU memory; false (and nothing kept) on any failure.
bool readBack(SimSnapshot* gpu, FlowSimSnapshotCPU* cpu, FlowContext* backendContext)
{
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowBuffer* readbacks[kSnapshotFieldCount] = {};
    const void* mapped[kSnapshotFieldCount] = {};
    auto release = [&]() {
        for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
        {
            if (mapped[i] != nullptr)
            {
                ci->unmapBuffer(backendContext, readbacks[i]);
            }
            if (readbacks[i] != nullptr)
            {
                ci->destroyBuffer(backendContext, readbacks[i]);
            }
        }
    };
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        const SnapshotPool& p = gpu->pools[i];
        if (!hasData(p))
        {
            continue;
        }
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopyDst, 0u, 0u, p.layout.byteSize};
        readbacks[i] = ci->createBuffer(backendContext, eFlowMemoryType_readback, &desc);
        if (readbacks[i] == nullptr)
        {
            snapshotLog(backendContext, eFlowLogLevel_error,
                        "SimSnapshotCPU: per-pool readback createBuffer(%llu bytes) failed for pool %d",
                        static_cast<unsigned long long>(p.layout.byteSize), int(i));
            release();
            return false;
        }
        FlowPassCopyBufferParams copy{0u,
                                      0u,
                                      p.layout.byteSize,
                                      ci->registerBufferAsTransient(backendContext, p.buffer),
                                      ci->registerBufferAsTransient(backendContext, readbacks[i]),
                                      "SimSnapshotCPU per-pool readback"};
        ci->addPassCopyBuffer(backendContext, &copy);
    }
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        if (readbacks[i] == nullptr)
        {
            continue;
        }
        mapped[i] = ci->mapBuffer(backendContext, readbacks[i]);
        if (mapped[i] == nullptr)
        {
            snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshotCPU: mapBuffer failed for pool %d (size=%llu)",
                        int(i), static_cast<unsigned long long>(gpu->pools[i].layout.byteSize));
            release();
            return false;
        }
    }
    bool ok = true;
    for (FlowUint i = 0u; i < kSnapshotFieldCount && ok; i++)
    {
        if (mapped[i] == nullptr)
        {
            continue;
        }
        SnapshotPoolCPU& p = cpu->pools[i];
        p.data = std::malloc(std::size_t(p.layout.byteSize));
        ok = p.data != nullptr;
        if (ok)
        {
            copyCompacted(static_cast<unsigned char*>(p.data), static_cast<const unsigned char*>(mapped[i]), p.layout,
                          gpu->sparse.allocations);
        }
    }
    release();
    if (!ok)
    {
        freeData(cpu);
    }
    return ok;
}

// An upload buffer (a pooled one when one fits) holding one field's bytes; the pool keeps its
// layout and no buffer when the upload cannot be made.
void uploadField(const SnapshotPoolCPU& src, SnapshotPool* dst, FlowContext* backendContext)
{
    dst->layout = src.layout;
    if (src.data == nullptr || src.layout.byteSize == 0u)
    {
        return;
    }
    if (!snapPool_take(backendContext, eFlowMemoryType_upload, src.layout.byteSize, dst))
    {
        snapshotLog(backendContext, eFlowLogLevel_error, "SimSnapshotCPU restore: createBuffer(upload %llu) failed",
                    static_cast<unsigned long long>(src.layout.byteSize));
        return;
    }
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    void* mapped = ci->mapBuffer(backendContext, dst->buffer);
    if (mapped == nullptr)
    {
        ci->destroyBuffer(backendContext, dst->buffer);
        *dst = SnapshotPool{};
        dst->layout = src.layout;
        return;
    }
    std::memcpy(mapped, src.data, std::size_t(src.layout.byteSize));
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
    SimSnapshot* gpu = FlowGrid_snapshotSimState(grid, backendContext);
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
        uploadField(snapshot->pools[i], &gpu->pools[i], backendContext);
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

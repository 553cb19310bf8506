// CPU snapshots of the grid's simulation state with 8, 64 and 512 active blocks: capture and
// restore time against a raw read-back and a raw upload of the same number of bytes on the same
// device in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webgpu/webgpu_device.h"
#include "solver/grid/FlowGridSnapshot.h"
#include "solver/grid/GridPins.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{
// ---- an allocation operator that asks for a fixed number of blocks ----
FlowUint gBlockCount = 0u;

// Op state behind the opaque handle. It owns the array that the output pins point into, so the
// list has to stay in place after execute returns.
struct Allocator
{
    std::vector<FlowInt4> locations;
};

FlowOp* createAllocator(const FlowOpInterface*, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
    // FlowOp is just a handle here; destroyAllocator casts it back to Allocator, so that delete
    // sees the type that new made.
    return reinterpret_cast<FlowOp*>(new Allocator{});
}

void destroyAllocator(FlowOp* op, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut*)
{
    delete reinterpret_cast<Allocator*>(op);
}

void executeAllocator(FlowOp* handle, const FlowOpGenericPinsIn*, FlowOpGenericPinsOut* out)
{
    auto* a = reinterpret_cast<Allocator*>(handle);
    a->locations.clear();
    for (FlowUint i = 0u; i < gBlockCount; i++)
    {
        // Fills x, then y, then z, in layers of 8 x 8 blocks: i = 75 gives (3, 1, 1), and 512
        // blocks fill an 8 x 8 x 8 cube without duplicates.
        a->locations.push_back({int(i % 8u), int((i / 8u) % 8u), int(i / 64u), 0});
    }
    auto* pins = reinterpret_cast<FlowGridPinsAllocateOut*>(out);
    // The pins borrow the vector's storage. The pointer goes stale at the next execute, which
    // clears and refills the list, or when the op is destroyed.
    pins->locations = a->locations.data();
    pins->locationCount = a->locations.size();
}

// The group form ignores its group argument and does the same work as a single execute, so both
// entries of the table give the same blocks.
void executeGroupAllocator(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    executeAllocator(op, in, out);
}

FlowOpInterface* allocatorInterface()
{
    // Static because the caller gets a pointer to it. The entries are positional, so their order
    // has to follow the fields of FlowOpInterface.
    static FlowOpInterface table{&FlowOpInterface_FlowReflectDataType,
                                 "FlowSummaryAllocate",
                                 nullptr,
                                 &FlowGridPinsSummaryAllocateIn_FlowReflectDataType,
                                 &FlowGridPinsAllocateOut_FlowReflectDataType,
                                 nullptr,
                                 0u,
                                 createAllocator,
                                 destroyAllocator,
                                 executeAllocator,
                                 executeGroupAllocator};
    return &table;
}

// ---- one grid with N blocks, simulated twice ----
struct Scene
{
    velmoran::gpu::ComputeDevice dev;
    std::string error;
    FlowContextInterface* ci = nullptr;
    FlowContext* ctx = nullptr;
    FlowGrid* grid = nullptr;
    FlowGrid* inner = nullptr;
    FlowContext* recording = nullptr;
    FlowSimSnapshotCPU* snapshot = nullptr;
    FlowUint64 bytes = 0u;

    explicit Scene(FlowUint blocks)
    {
        // On failure the constructor leaves the pointers null and bytes at 0. ready() recognises
        // that state and reports the error text kept here.
        if (!velmoran::gpu::createComputeDevice(dev, error, FlowContextWgpu_deviceToggles(0u)))
        {
            return;
        }
        ci = FlowGetContextInterface_wgpu();
        ctx = FlowContextWgpu_create(dev.device, dev.queue);
        // Works on a copy, so replacing the allocator affects this grid and not the list that
        // FlowGetOpList returns. With the replacement, the block count comes from gBlockCount
        // instead of from the layer's content.
        FlowOpList core = *FlowGetOpList();
        core.pSummaryAllocate = allocatorInterface;
        FlowGridDesc desc{blocks, 16u};
        grid = FlowGetGridInterface()->createGrid(ci, ctx, &core, FlowGetExtOpList(), &desc);
        FlowGridOpt_getBackend(grid, &inner, &recording);

        // executeAllocator reads this global when it runs, so it has to be set before the first
        // simulate. It is shared by all scenes and holds the count of the one built last.
        gBlockCount = blocks;
        FlowGridSimulateLayerParams layer = FlowGridSimulateLayerParams_default;
        void* layers[1] = {&layer};
        FlowGridParamsTypeSnapshot types[1] = {{1u, &FlowGridSimulateLayerParams_FlowReflectDataType, layers, 1u}};
        // The two rounds pass the times 0 and 1/60 with a step of 1/60. The descriptors point at
        // one another on the stack, so they have to live until simulate returns.
        for (int f = 0; f < 2; f++)
        {
            FlowGridParamsDescSnapshot s{1u, types, 1u, f / 60.0, 1.f / 60.f, 0u, nullptr, 0u};
            FlowGridParamsDesc params{&s, 1u};
            FlowContextWgpu_beginFrame(ctx);
            FlowGetGridInterface()->simulate(ctx, grid, &params, 0u);
        }
        FlowGridOpt_flush(grid);
        FlowContextWgpu_flush(ctx);
        // Captured once and kept: Restore loads this same snapshot in every iteration, and its
        // size sets how many bytes the raw references move.
        snapshot = FlowGrid_snapshotSimStateCPU(inner, ctx);
        bytes = FlowGrid_simSnapshotCPUByteSize(snapshot);
    }

    // Tears down in reverse order of dependence: the grid and the buffer pool need the context,
    // and the context was created from the device and its queue. The null checks cover a scene
    // whose device could not be created.
    ~Scene()
    {
        FlowGrid_destroySimSnapshotCPU(snapshot);
        if (grid != nullptr)
        {
            FlowGetGridInterface()->destroyGrid(ctx, grid);
        }
        if (ctx != nullptr)
        {
            FlowGrid_drainSnapshotBufferPool(ctx);
            FlowContextWgpu_destroy(ctx);
        }
        velmoran::gpu::destroyComputeDevice(dev);
    }

    // Each benchmark calls this before touching the context, which is null when setup failed. On
    // false the run is already marked as skipped and the caller just returns.
    bool ready(benchmark::State& state) const
    {
        if (snapshot == nullptr || bytes == 0u)
        {
            state.SkipWithError(("no snapshot: " + error).c_str());
            return false;
        }
        return true;
    }

    // Waits until the queue has run everything submitted: a small read-back maps only then.
    void waitIdle()
    {
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst, 0u, 0u, 256u};
        FlowBuffer* src = ci->createBuffer(ctx, eFlowMemoryType_device, &desc);
        FlowBuffer* dst = ci->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        FlowPassCopyBufferParams copy{0u, 0u, 256u, ci->registerBufferAsTransient(ctx, src),
                                      ci->registerBufferAsTransient(ctx, dst), "bench wait"};
        ci->addPassCopyBuffer(ctx, &copy);
        // The pointer is tested and the bytes are ignored, since the wait is the whole purpose.
        // Unmap follows only a map that succeeded.
        if (ci->mapBuffer(ctx, dst) != nullptr)
        {
            ci->unmapBuffer(ctx, dst);
        }
        ci->destroyBuffer(ctx, dst);
        ci->destroyBuffer(ctx, src);
    }
};

std::map<FlowUint, std::unique_ptr<Scene>>& scenes()
{
    static std::map<FlowUint, std::unique_ptr<Scene>> all;
    return all;
}

// Builds a scene on first request and keeps it, so the four benchmarks with the same block count
// share one grid and device. Callers fetch it before their timed loop, which keeps the setup out
// of the figures. A scene that failed is kept too and is not tried again.
Scene& scene(FlowUint blocks)
{
    std::unique_ptr<Scene>& s = scenes()[blocks];
    if (!s)
    {
        s = std::make_unique<Scene>(blocks);
    }
    return *s;
}

// Reports throughput from the snapshot size and labels a figure with its reference at the same
// block count: Capture with 64 blocks gets ref=Ref_RawReadback/64/real_time. The references pass
// null and get no label.
void finish(benchmark::State& state, const Scene& s, const char* ref)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(s.bytes));
    state.counters["bytes"] = double(s.bytes);
    if (ref != nullptr)
    {
        state.SetLabel(std::string("ref=") + ref + "/" + std::to_string(state.range(0)) + "/real_time");
    }
}

void Ref_RawReadback(benchmark::State& state)
{
    Scene& s = scene(FlowUint(state.range(0)));
    if (!s.ready(state))
    {
        return;
    }
    FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst, 0u, 0u, s.bytes};
    FlowBuffer* device = s.ci->createBuffer(s.ctx, eFlowMemoryType_device, &desc);
    std::vector<unsigned char> host(s.bytes);
    for (auto _ : state)
    {
        FlowContextWgpu_beginFrame(s.ctx);
        FlowBufferDesc rd{eFlowBufferUsage_bufferCopyDst, 0u, 0u, s.bytes};
        // Created and destroyed inside the loop, so the cost of a fresh read-back buffer is part
        // of this reference, as is the copy into host memory below.
        FlowBuffer* readback = s.ci->createBuffer(s.ctx, eFlowMemoryType_readback, &rd);
        FlowPassCopyBufferParams copy{0u, 0u, s.bytes, s.ci->registerBufferAsTransient(s.ctx, device),
                                      s.ci->registerBufferAsTransient(s.ctx, readback), "bench readback"};
        s.ci->addPassCopyBuffer(s.ctx, &copy);
        const void* mapped = s.ci->mapBuffer(s.ctx, readback);
        if (mapped != nullptr)
        {
            std::memcpy(host.data(), mapped, host.size());
            s.ci->unmapBuffer(s.ctx, readback);
        }
        s.ci->destroyBuffer(s.ctx, readback);
        benchmark::DoNotOptimize(host.data());
    }
    s.ci->destroyBuffer(s.ctx, device);
    finish(state, s, nullptr);
}

void Capture(benchmark::State& state)
{
    Scene& s = scene(FlowUint(state.range(0)));
    if (!s.ready(state))
    {
        return;
    }
    for (auto _ : state)
    {
        FlowContextWgpu_beginFrame(s.ctx);
        // Flushes the grid's pending work before the state is read, in the same order as in the
        // Scene constructor.
        FlowGridOpt_flush(s.grid);
        FlowSimSnapshotCPU* snapshot = FlowGrid_snapshotSimStateCPU(s.inner, s.ctx);
        if (snapshot == nullptr)
        {
            state.SkipWithError("capture failed");
            // After SkipWithError the loop has to be left by hand; the library does not end the
            // running iteration itself.
            break;
        }
        // Freed inside the timed loop, so the figure includes releasing the snapshot and at most
        // one extra copy exists at a time.
        FlowGrid_destroySimSnapshotCPU(snapshot);
    }
    finish(state, s, "Ref_RawReadback");
}

void Ref_RawUpload(benchmark::State& state)
{
    Scene& s = scene(FlowUint(state.range(0)));
    if (!s.ready(state))
    {
        return;
    }
    FlowBufferDesc desc{eFlowBufferUsage_bufferCopySrc | eFlowBufferUsage_bufferCopyDst, 0u, 0u, s.bytes};
    FlowBuffer* device = s.ci->createBuffer(s.ctx, eFlowMemoryType_device, &desc);
    // Unlike the read-back reference, both buffers are made once before the loop, so this figure
    // holds the host copy, the device copy and the wait, but no buffer creation for the payload.
    FlowBuffer* upload = s.ci->createBuffer(s.ctx, eFlowMemoryType_upload, &desc);
    std::vector<unsigned char> host(s.bytes, 7u);
    for (auto _ : state)
    {
        FlowContextWgpu_beginFrame(s.ctx);
        void* mapped = s.ci->mapBuffer(s.ctx, upload);
        if (mapped != nullptr)
        {
            std::memcpy(mapped, host.data(), host.size());
            s.ci->unmapBuffer(s.ctx, upload);
        }
        FlowPassCopyBufferParams copy{0u, 0u, s.bytes, s.ci->registerBufferAsTransient(s.ctx, upload),
                                      s.ci->registerBufferAsTransient(s.ctx, device), "bench upload"};
        s.ci->addPassCopyBuffer(s.ctx, &copy);
        FlowContextWgpu_flush(s.ctx);
        // Flushing submits the copy without waiting for it. Without this wait the loop would time
        // little more than the recording. Restore ends the same way, so the cost of the wait
        // weighs on both sides.
        s.waitIdle();
    }
    s.ci->destroyBuffer(s.ctx, upload);
    s.ci->destroyBuffer(s.ctx, device);
    finish(state, s, nullptr);
}

void Restore(benchmark::State& state)
{
    Scene& s = scene(FlowUint(state.range(0)));
    if (!s.ready(state))
    {
        return;
    }
    for (auto _ : state)
    {
        FlowContextWgpu_beginFrame(s.ctx);
        // The snapshot stays owned by the scene and is loaded again in the next iteration, so each
        // pass restores the same state into the same grid.
        FlowGrid_restoreSimStateFromCPU(s.inner, FlowGridOpt_getContextOpt(s.grid), s.recording, s.ctx, s.snapshot);
        FlowGridOpt_flush(s.grid);
        FlowContextWgpu_flush(s.ctx);
        s.waitIdle();
    }
    finish(state, s, "Ref_RawUpload");
}

// Wall time is used because much of the work happens outside the calling thread, where CPU time
// would miss it. UseRealTime also adds the /real_time suffix that the labels from finish() rely
// on.
void blockCounts(benchmark::internal::Benchmark* b)
{
    b->Arg(8)->Arg(64)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);
}
} // namespace

// Benchmarks run in the order of registration, so each reference comes right before the figure
// that names it.
BENCHMARK(Ref_RawReadback)->Apply(blockCounts);
BENCHMARK(Capture)->Apply(blockCounts);
BENCHMARK(Ref_RawUpload)->Apply(blockCounts);
BENCHMARK(Restore)->Apply(blockCounts);
// The scenes go before the process-wide snapshot pool they drain.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; whatever is left is reported and ends the
    // program before a scene is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Clearing the map here runs the Scene destructors while main is still active, instead of
    // leaving them to the teardown of statics.
    scenes().clear();
    return 0;
}

// One pressure projection (collider mask, divergence, V-cycle, subtraction) over N active blocks
// of 16 x 8 x 8 velocity voxels on the WebGPU context, against a plain copy of the same velocity
// texture in the same run; the projection also reports its dispatches per call. Every figure
// includes the GPU's work: an iteration lasts until the device is idle again.
#include "bench/bench_device.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "solver/ops/FlowPressure.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{
// Bits are per axis, so a base block spans 32 x 16 x 16 voxels; halved once for level 1, that is
// the 16 x 8 x 8 of velocity.
constexpr FlowUint3 kBaseBits = {5u, 4u, 4u}; // the grid's default blocks; velocity on level 1
constexpr FlowUint kVelocityLevel = 1u;

// The addPassCompute callback gets no user pointer, so the count and the real backend have to be
// globals.
int gDispatches = 0;
const FlowContextInterface* gBackend = nullptr;

// Installed only in the `counted` table: passes recorded directly through `wci`, such as the plain
// copy, stay out of the count. gBackend must be set before the first call.
void countDispatch(FlowContext* context, const FlowPassComputeParams* params)
{
    gDispatches++;
    gBackend->addPassCompute(context, params);
}

// A slab of blocks: 8 = 2x2x2, 64 = 4x4x4, 512 = 8x8x8.
std::vector<FlowInt4> cubeOf(FlowUint blocks)
{
    // Any count other than 8 or 64 yields 512 locations, so the benchmark arguments must stay
    // within 8, 64 and 512 to match the capacity given to the sparse grid.
    const int side = blocks == 8u ? 2 : blocks == 64u ? 4 : 8;
    std::vector<FlowInt4> out;
    for (int z = 0; z < side; z++)
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                out.push_back({x, y, z, 0});
    return out;
}

struct Setup
{
    FlowContextInterface* wci = FlowGetContextInterface_wgpu();
    FlowContextInterface counted{};
    FlowContext* ctx = FlowContextWgpu_create(benchDevice().device, benchDevice().queue);
    FlowSparseInterface* si = FlowGetSparseInterface();
    FlowSparse* sparse = nullptr;
    FlowTexture* velocity = nullptr;
    FlowTexture* copyTarget = nullptr;
    FlowTextureDesc desc{};
    FlowOpInterface* table = FlowOp_Pressure_getOpInterface();
    FlowOp* op = nullptr;
    FlowPressureParams params = FlowPressureParams_default;
    // Points into this same object, so a copied Setup would still refer to the params of its
    // source.
    const FlowPressureParams* paramsList[1] = {&params};

    explicit Setup(FlowUint blocks)
    {
        gBackend = wci;
        // The whole table is copied first and one entry replaced after, so every other call
        // reaches the backend unchanged.
        counted = *wci;
        counted.addPassCompute = countDispatch;
        sparse = si->create(wci, ctx, blocks);
        FlowSparseUpdateLayerParams layer{};
        // As many world units as a base block has voxels: one unit per base voxel, two per
        // velocity voxel.
        layer.blockSizeWorld = {32.f, 16.f, 16.f};
        si->updateLayers(sparse, 1u, &layer, 1u);
        std::vector<FlowInt4> request = cubeOf(blocks);
        si->updateLocations(ctx, sparse, 1u, request.data(), FlowUint(request.size()), kBaseBits, 1000u);
        FlowSparseParams sp{};
        // Read after updateLocations, because the texture size below is taken from the level's
        // dimensions.
        si->getParams(sparse, &sp);
        const FlowSparseLevelParams& level = sp.levels[kVelocityLevel];
        desc.textureType = eFlowTextureType_3d;
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc.format = eFlowFormat_rgba32float;
        desc.width = level.dim.x;
        desc.height = level.dim.y;
        desc.depth = level.dim.z;
        desc.mipLevels = 1u;
        velocity = wci->createTexture(ctx, &desc);
        copyTarget = wci->createTexture(ctx, &desc);
        // Creation needs just the interface and the context, laid out like the first two fields of
        // FlowPressurePinsIn.
        struct
        {
            const FlowContextInterface* ci;
            FlowContext* c;
        } pins{&counted, ctx};
        op = table->create(table, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
    }
    // The context goes last because each earlier destroy call still takes it; the op needs no
    // parameters or velocity for this.
    ~Setup()
    {
        FlowPressurePinsIn in{&counted, ctx, nullptr, 0u, {}};
        table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), nullptr);
        wci->destroyTexture(ctx, velocity);
        wci->destroyTexture(ctx, copyTarget);
        si->destroy(ctx, sparse);
        FlowContextWgpu_destroy(ctx);
    }

    // Transient handles are fetched anew in each call, after beginFrame, while the velocity
    // texture itself lives as long as the Setup. The op's output is not used.
    void project()
    {
        FlowContextWgpu_beginFrame(ctx);
        FlowBufferTransient* table_ = nullptr;
        si->addPasses(ctx, sparse, &table_);
        FlowSparseTexture v{};
        v.textureTransient = wci->registerTextureAsTransient(ctx, velocity);
        v.sparseBuffer = table_;
        si->getParams(sparse, &v.sparseParams);
        v.levelIdx = kVelocityLevel;
        v.format = eFlowFormat_rgba32float;
        FlowPressurePinsIn in{&counted, ctx, paramsList, 1u, v};
        FlowPressurePinsOut out{};
        table->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        FlowContextWgpu_flush(ctx);
        waitForDevice();
    }

    // Uses the same beginFrame, flush and wait as project(), so both timings carry the same frame
    // overhead.
    void copy()
    {
        FlowContextWgpu_beginFrame(ctx);
        FlowPassCopyTextureParams c{};
        c.extent = {desc.width, desc.height, desc.depth};
        c.src = wci->registerTextureAsTransient(ctx, velocity);
        c.dst = wci->registerTextureAsTransient(ctx, copyTarget);
        c.debugLabel = "bench copy";
        wci->addPassCopyTexture(ctx, &c);
        FlowContextWgpu_flush(ctx);
        waitForDevice();
    }
};

void Ref_CopyVelocity(benchmark::State& state)
{
    Setup s(FlowUint(state.range(0)));
    for (int i = 0; i < 3; i++)
    {
        s.copy();
    }
    for (auto _ : state)
    {
        s.copy();
    }
}

void PressureProjection(benchmark::State& state)
{
    Setup s(FlowUint(state.range(0)));
    for (int i = 0; i < 3; i++)
    {
        s.project(); // pipelines compiled, transient pools filled
    }
    // Drops the dispatches of the warm-up calls, and of earlier runs, since the library may call
    // this function several times with different iteration counts.
    gDispatches = 0;
    for (auto _ : state)
    {
        s.project();
    }
    // 120 dispatches over 3 iterations report 40 per projection.
    state.counters["dispatches"] = double(gDispatches) / double(state.iterations());
    // Must match the registered name of the reference run with the same argument, e.g.
    // Ref_CopyVelocity/64/real_time; the suffix comes from UseRealTime.
    state.SetLabel("ref=Ref_CopyVelocity/" + std::to_string(state.range(0)) + "/real_time");
}
} // namespace

// Wall-clock time is needed because CPU time can miss the part spent waiting for the device.
BENCHMARK(Ref_CopyVelocity)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PressureProjection)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

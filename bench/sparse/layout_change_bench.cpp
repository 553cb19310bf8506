// A layout change of one rgba32float field through the recording context, as the grid drives it:
// a change of the voxel size (the field is resampled into a fresh texture) and a change of the
// block budget (the pool grows, the field moves into a new texture), at 512 and 4096 active
// blocks, on the first event of a fresh grid and in steady state. The reference is a plain copy
// of the same number of voxels between two textures that are already in use. Every figure
// includes the GPU's work: a frame counts until the device is idle again.
#include "bench/bench_device.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "solver/runtime/FlowContextOpt.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{

constexpr FlowUint3 kBlockBits = {4u, 4u, 4u}; // 16^3 voxels a block
constexpr FlowUint kVoxelsPerBlock = 4096u;

// A cube of blocks: 8^3 = 512 or 16^3 = 4096.
std::vector<FlowInt4> cubeOf(FlowUint blocks)
{
    int side = blocks == 512u ? 8 : 16;
    std::vector<FlowInt4> out;
    for (int z = 0; z < side; z++)
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
            {
                out.push_back(FlowInt4{x, y, z, 0});
            }
    return out;
}

// One sparse grid with one field, kept across frames the way a grid texture variable keeps it.
struct Grid
{
    FlowContextInterface* wci = FlowGetContextInterface_wgpu();
    FlowContext* ctx = FlowContextWgpu_create(benchDevice().device, benchDevice().queue);
    FlowContextOptInterface* oi = FlowGetContextOptInterface();
    FlowContextOpt* opt = nullptr;
    FlowContextInterface* rci = nullptr;
    FlowContext* rctx = nullptr;
    FlowSparseInterface* si = FlowGetSparseInterface();
    FlowSparse* sparse = nullptr;
    FlowTexture* field = nullptr;
    FlowTextureDesc fieldDesc{};
    FlowUint64 updateId = 0u;
    std::vector<FlowInt4> request;

    explicit Grid(FlowUint blocks) : request(cubeOf(blocks))
    {
        opt = oi->create(wci, ctx);
        oi->getContext(opt, &rci, &rctx);
        sparse = si->create(rci, rctx, blocks);
    }
    ~Grid()
    {
        if (field != nullptr)
        {
            rci->destroyTexture(rctx, field);
        }
        si->destroy(rctx, sparse);
        oi->destroy(opt);
        FlowContextWgpu_destroy(ctx);
    }

    void frame(float voxelSize)
    {
        FlowSparseUpdateLayerParams layer{};
        // Blocks keep 16 voxels a side, so the voxel size sets the block size in world units.
        float blockSize = voxelSize * 16.f;
        layer.blockSizeWorld = {blockSize, blockSize, blockSize};
        updateId++;
        si->updateLayers(sparse, updateId, &layer, 1u);
        si->updateLocations(rctx, sparse, updateId, request.data(), FlowUint(request.size()), kBlockBits, 1000u);
        FlowBufferTransient* table = nullptr;
        si->addPasses(rctx, sparse, &table);
        FlowTextureTransient* old = field != nullptr ? rci->registerTextureAsTransient(rctx, field) : nullptr;
        FlowSparseTexture value{};
        si->addPassesMigrate(rctx, sparse, 0u, old, &fieldDesc, eFlowFormat_rgba32float, 0u, &value, &fieldDesc);
        if (value.textureTransient != old && value.textureTransient != nullptr)
        {
            FlowTextureAcquire* acquire = rci->enqueueAcquireTexture(rctx, value.textureTransient);
            FlowTexture* kept = nullptr;
            rci->getAcquiredTexture(rctx, acquire, &kept);
            if (field != nullptr)
            {
                rci->destroyTexture(rctx, field);
            }
            field = kept;
        }
        oi->flush(opt);
        FlowContextWgpu_beginFrame(ctx);
        waitForDevice();
    }
};

// kind 0: the voxel size alternates between 1 and 0.5; kind 1: the block budget alternates
// between the active count and twice it.
struct Event
{
    int kind;
    FlowUint blocks;
    int count = 0;
    float voxelSize = 1.f;

    void run(Grid& g)
    {
        count++;
        if (kind == 0)
        {
            voxelSize = voxelSize == 1.f ? 0.5f : 1.f;
        }
        else
        {
            g.si->reset(g.rctx, g.sparse, count % 2 == 1 ? 2u * blocks : blocks);
        }
        g.frame(voxelSize);
    }
};

std::string refLabel(FlowUint blocks)
{
    return "ref=Ref_CopyActiveVoxels/" + std::to_string(blocks);
}

void LayoutChangeFirst(benchmark::State& state)
{
    const FlowUint blocks = FlowUint(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        Grid* g = new Grid(blocks);
        Event e{int(state.range(1)), blocks};
        for (int i = 0; i < 3; i++)
        {
            g->frame(e.voxelSize); // settled: pipelines compiled, the field in place
        }
        state.ResumeTiming();
        e.run(*g);
        state.PauseTiming();
        delete g;
        state.ResumeTiming();
    }
    state.SetLabel(refLabel(blocks) + (state.range(1) == 0 ? " voxel size" : " block budget"));
}

void LayoutChangeSteady(benchmark::State& state)
{
    const FlowUint blocks = FlowUint(state.range(0));
    Grid g(blocks);
    Event e{int(state.range(1)), blocks};
    for (int i = 0; i < 3; i++)
    {
        g.frame(e.voxelSize);
    }
    for (int i = 0; i < 4; i++)
    {
        e.run(g); // the first events are behind us
    }
    for (auto _ : state)
    {
        e.run(g);
    }
    state.SetLabel(refLabel(blocks) + (state.range(1) == 0 ? " voxel size" : " block budget"));
}

// The same frame without a layout change: what every frame costs around the migration.
void FrameWithoutChange(benchmark::State& state)
{
    const FlowUint blocks = FlowUint(state.range(0));
    Grid g(blocks);
    for (int i = 0; i < 3; i++)
    {
        g.frame(1.f);
    }
    for (auto _ : state)
    {
        g.frame(1.f);
    }
    state.SetLabel(refLabel(blocks));
}

// A copy of as many voxels as the field holds, between two textures already in use.
void Ref_CopyActiveVoxels(benchmark::State& state)
{
    const FlowUint blocks = FlowUint(state.range(0));
    const FlowUint side = blocks == 512u ? 128u : 256u; // side^3 = blocks x 4096 voxels
    static_assert(kVoxelsPerBlock == 16u * 16u * 16u);
    FlowContextInterface* ci = FlowGetContextInterface_wgpu();
    FlowContext* ctx = FlowContextWgpu_create(benchDevice().device, benchDevice().queue);
    FlowTextureDesc desc{eFlowTextureType_3d, eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture,
                         eFlowFormat_rgba32float, side, side, side, 1u, {}};
    FlowTexture* a = ci->createTexture(ctx, &desc);
    FlowTexture* b = ci->createTexture(ctx, &desc);
    auto copy = [&](FlowTexture* from, FlowTexture* to) {
        FlowPassCopyTextureParams p{0u, {0u, 0u, 0u}, 0u, {0u, 0u, 0u}, {side, side, side},
                                    ci->registerTextureAsTransient(ctx, from), ci->registerTextureAsTransient(ctx, to),
                                    nullptr};
        ci->addPassCopyTexture(ctx, &p);
        FlowContextWgpu_beginFrame(ctx);
        waitForDevice();
    };
    copy(a, b); // both in use once
    copy(b, a);
    for (auto _ : state)
    {
        copy(a, b);
    }
    ci->destroyTexture(ctx, a);
    ci->destroyTexture(ctx, b);
    FlowContextWgpu_destroy(ctx);
}

BENCHMARK(Ref_CopyActiveVoxels)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameWithoutChange)->Arg(512)->Arg(4096)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(LayoutChangeFirst)
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LayoutChangeSteady)
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

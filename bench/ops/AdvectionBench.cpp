// One substep of density and velocity advection over N active blocks (32 x 16 x 16 cells, the
// velocity at half resolution), against a plain load-and-store copy of the same voxel count in
// the same run. Each figure also reports the dispatches one substep records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bench/sparse_copy_kernel.h"
#include "platform/webgpu/webgpu_device.h"
#include "solver/ops/FlowAdvection.h"
#include "solver/ops/FlowOpKernels.h"
#include "solver/sparse/FlowSparse.h"
#include "solver/wgpu/flow_wgpu.h"

namespace
{
// Running total over all scenes, without a reset. A caller takes the difference of two readings.
int& dispatchCount()
{
    static int n = 0;
    return n;
}

// The backend's own table, set by the Scene constructor. Calls made directly through it bypass the
// counter; calls through Scene::ci are counted.
const FlowContextInterface* gBackend = nullptr;

// Stands in for addPassCompute in Scene::ci: adds one to the total, then forwards the pass
// unchanged.
void countPass(FlowContext* context, const FlowPassComputeParams* params)
{
    dispatchCount()++;
    gBackend->addPassCompute(context, params);
}

// A device, a context and a sparse grid of n blocks in a cube-ish arrangement.
struct Scene
{
    velmoran::gpu::ComputeDevice device;
    FlowContextInterface ci{};
    FlowContext* ctx = nullptr;
    FlowSparseInterface* sparseIf = nullptr;
    FlowSparse* sparse = nullptr;
    FlowUint64 updateId = 0u;
    FlowUint blockCount = 0u;
    FlowBuffer* fence = nullptr;
    bool ok = false;

    explicit Scene(FlowUint n) : blockCount(n)
    {
        std::string error;
        // On failure ok stays false and ctx stays null, which is what the benchmarks and the
        // destructor test.
        if (!velmoran::gpu::createComputeDevice(device, error))
        {
            std::fprintf(stderr, "no WebGPU device: %s\n", error.c_str());
            return;
        }
        gBackend = FlowGetContextInterface_wgpu();
        // A copy of the table, so that swapping one entry leaves the backend's own table as it
        // was. The sparse grid and the op pins are given the address of this copy, so the scene
        // has to stay in place while they are in use.
        ci = *gBackend;
        ci.addPassCompute = countPass;
        ctx = FlowContextWgpu_create(device.device, device.queue);
        sparseIf = FlowGetSparseInterface();
        sparse = sparseIf->create(&ci, ctx, n);
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopyDst, 0u, 0u, 256u};
        fence = gBackend->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        ok = sparse != nullptr;
    }

    // The fence and the sparse grid are released through the context, so they go before it, and
    // the device goes last. Without a context there is just the device to release.
    ~Scene()
    {
        if (ctx != nullptr)
        {
            gBackend->destroyBuffer(ctx, fence);
            sparseIf->destroy(ctx, sparse);
            FlowContextWgpu_destroy(ctx);
        }
        velmoran::gpu::destroyComputeDevice(device);
    }

    // Begins a frame with the n blocks laid out; returns the table.
    FlowBufferTransient* frame(FlowSparseParams* out)
    {
        FlowContextWgpu_beginFrame(ctx);
        FlowSparseUpdateLayerParams layer{};
        layer.blockSizeWorld = {32.f, 16.f, 16.f};
        layer.densityCellSize = 1.f;
        std::vector<FlowInt4> locations;
        int side = 1;
        // Finds the smallest cube that holds all blocks: 8, 64 and 512 give sides of 2, 4 and 8.
        // With side 4, block 37 lands at (1, 1, 2).
        while (FlowUint(side * side * side) < blockCount)
        {
            side++;
        }
        for (int i = 0; FlowUint(i) < blockCount; i++)
        {
            locations.push_back({i % side, (i / side) % side, i / (side * side), 0});
        }
        // Each frame takes a new id, and both updates below carry the same one.
        updateId++;
        sparseIf->updateLayers(sparse, updateId, &layer, 1u);
        // 5, 4 and 4 are the base-2 logarithms of the block's 32 x 16 x 16 cells, so they have to
        // change together with blockSizeWorld above.
        sparseIf->updateLocations(ctx, sparse, updateId, locations.data(), blockCount, {5u, 4u, 4u}, 0u);
        FlowBufferTransient* table = nullptr;
        sparseIf->addPasses(ctx, sparse, &table);
        sparseIf->getParams(sparse, out);
        return table;
    }

    // Waits until the device has run everything recorded so far.
    void finish(FlowBufferTransient* any)
    {
        // The 16 bytes are not looked at. The copy gives the map below something to wait for that
        // was recorded after the frame's passes, so any buffer of the current frame will do as its
        // source.
        FlowPassCopyBufferParams copy{0u, 0u, 16u, any, gBackend->registerBufferAsTransient(ctx, fence), "fence"};
        gBackend->addPassCopyBuffer(ctx, &copy);
        gBackend->mapBuffer(ctx, fence);
        gBackend->unmapBuffer(ctx, fence);
    }

    FlowTextureTransient* levelTexture(const FlowSparseLevelParams& level)
    {
        return flowOpLevelTexture(ctx, gBackend, eFlowFormat_rgba16float, level);
    }

    // Bundles a texture for one level with the table and parameters of the current frame. All
    // three belong to that frame, so the result is built anew in each substep.
    FlowSparseTexture sparseTexture(FlowBufferTransient* table, const FlowSparseParams& sp, FlowUint levelIdx)
    {
        return {levelTexture(sp.levels[levelIdx]), table, sp, levelIdx, eFlowFormat_rgba16float};
    }
};

// Handed to create and destroy through a cast to the generic pins type, so the order of these two
// fields is part of the contract with the ops.
struct LifetimePins
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
};

void BM_AdvectionSubstep(benchmark::State& state)
{
    Scene scene(FlowUint(state.range(0)));
    if (!scene.ok)
    {
        state.SkipWithError("no WebGPU device");
        return;
    }
    LifetimePins pins{&scene.ci, scene.ctx};
    auto* lp = reinterpret_cast<const FlowOpGenericPinsIn*>(&pins);
    FlowOpInterface* densityTable = FlowOp_AdvectionCombustionDensity_getOpInterface();
    FlowOpInterface* velocityTable = FlowOp_AdvectionCombustionVelocity_getOpInterface();
    FlowOp* densityOp = densityTable->create(densityTable, lp, nullptr);
    FlowOp* velocityOp = velocityTable->create(velocityTable, lp, nullptr);
    const FlowAdvectionCombustionParams params = FlowAdvectionCombustionParams_default;
    // The ops take an array of parameter pointers; this is an array of one, matching paramCount
    // below.
    const FlowAdvectionCombustionParams* paramPointer = &params;

    int dispatches = 0;
    auto substep = [&] {
        FlowSparseParams sp{};
        FlowBufferTransient* table = scene.frame(&sp);
        // Read after frame(), because the sparse grid was created with the counting table too and
        // its passes would otherwise be added to the substep's. If the total is 12 here and 20
        // after both ops, the figure is 8.
        const int before = dispatchCount();
        FlowAdvectionCombustionDensityPinsIn din{};
        din.contextInterface = &scene.ci;
        din.context = scene.ctx;
        din.deltaTime = 1.f / 60.f;
        din.params = &paramPointer;
        din.paramCount = 1u;
        // Velocity sits at level 1, the half resolution, and density at level 0.
        din.velocity = scene.sparseTexture(table, sp, 1u);
        din.density = scene.sparseTexture(table, sp, 0u);
        FlowAdvectionCombustionDensityPinsOut dout{};
        densityTable->execute(densityOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&din),
                              reinterpret_cast<FlowOpGenericPinsOut*>(&dout));
        FlowAdvectionCombustionVelocityPinsIn vin{};
        vin.contextInterface = &scene.ci;
        vin.context = scene.ctx;
        vin.deltaTime = 1.f / 60.f;
        vin.params = &paramPointer;
        vin.paramCount = 1u;
        // Velocity advection starts from the same velocity as the density pass but takes the
        // density that pass has just produced, so the density op has to run first.
        vin.velocity = din.velocity;
        vin.density = dout.density;
        FlowAdvectionCombustionVelocityPinsOut vout{};
        velocityTable->execute(velocityOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&vin),
                               reinterpret_cast<FlowOpGenericPinsOut*>(&vout));
        dispatches = dispatchCount() - before;
        // Waits for the device inside the timed part; otherwise the figure would cover recording
        // alone.
        scene.finish(table);
    };
    substep(); // pipelines' first use and the pool's first textures stay out of the figure
    for (auto _ : state)
    {
        substep();
    }
    // The ops are destroyed while the scene still exists, since the pins refer to its table and
    // context.
    densityTable->destroy(densityOp, lp, nullptr);
    velocityTable->destroy(velocityOp, lp, nullptr);
    state.counters["dispatches"] = dispatches;
    // Counts cells at density resolution: 8 blocks make 65,536 voxels and 512 make 4,194,304.
    state.counters["voxels"] = double(state.range(0)) * 32.0 * 16.0 * 16.0;
    state.SetLabel("ref=Ref_TextureCopy/" + std::to_string(state.range(0)) + "/real_time");
}

// A load and a store per voxel of the density level's blocks: the cost floor of any pass.
void Ref_TextureCopy(benchmark::State& state)
{
    Scene scene(FlowUint(state.range(0)));
    if (!scene.ok)
    {
        state.SkipWithError("no WebGPU device");
        return;
    }
    const SparseCopyPass pass = makeSparseCopyPass(gBackend, scene.ctx, "TextureCopyCS");
    FlowComputePipeline* const pipeline = pass.pipeline;
    FlowBuffer* const uniform = pass.uniform;
    // Goes through the same frame() and finish() as the advection substep, so the block layout and
    // the wait are in both figures and the difference lies in the passes themselves.
    auto copy = [&] {
        FlowSparseParams sp{};
        FlowBufferTransient* table = scene.frame(&sp);
        const FlowSparseLevelParams& level = sp.levels[0];
        // Asks for the level's texture twice, once for each side of the copy.
        addSparseCopyPass(gBackend, scene.ctx, pipeline, uniform, table, level, scene.levelTexture(level),
                          scene.levelTexture(level));
        scene.finish(table);
    };
    // One untimed round first, as in the advection benchmark, to keep first-use costs out of the
    // loop.
    copy();
    for (auto _ : state)
    {
        copy();
    }
    // The uniform and the pipeline belong to this function, not to the scene, and need its
    // context, so they are released before the scene goes out of scope.
    gBackend->destroyBuffer(scene.ctx, uniform);
    gBackend->destroyComputePipeline(scene.ctx, pipeline);
    state.counters["voxels"] = double(state.range(0)) * 32.0 * 16.0 * 16.0;
}
} // namespace

// The reference is registered first and with the same block counts, so every label set by
// BM_AdvectionSubstep names a run that exists.
BENCHMARK(Ref_TextureCopy)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdvectionSubstep)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

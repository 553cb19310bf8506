// One substep of the volume emitter as a 1080p composition runs it: a fog sphere 64 voxels
// across, fitted to 500 px as the volume feed fits a file, emitted into cells of 10 px (the
// default cell size), against a plain load-and-store copy over the same blocks in the same run.
// A nearest-read copy of the emitter kernel, swapped in here alone, shows what the trilinear
// reads cost over one read per grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench/bench_device.h"
#include "bench/sparse_copy_kernel.h"
#include "solver/emitters/FlowEmitterNanoVdbPins.h"
#include "solver/ops/FlowOpKernels.h"
#include "solver/shaders/FlowShaders.h"
#include "solver/sparse/FlowSparse.h"
#include "tests/support/nvdb_writer.h"

namespace
{
constexpr int kSide = 64;            // voxels across the file's sphere
constexpr float kVolumeWidth = 500.f; // px, as the feed fits every volume
constexpr float kCellSize = 10.f;     // px
constexpr FlowUint3 kBlockBits = {5u, 4u, 4u};

// The emitter kernel with one read per grid: the voxel the index position falls in.
constexpr std::string_view kNearestSample = R"wgsl(
fn nvdbSample(r: vec4<u32>, index: vec3<f32>, kind: u32) -> vec4<f32> {
    let gridType = nvdbType(r);
    if (!nvdbReadable(gridType, kind)) {
        return vec4<f32>(0.0);
    }
    return nvdbValueAt(r, gridType, nvdbValueAddress(r, gridType, vec3<i32>(floor(index))), kind);
}
)wgsl";

std::string nearestKernel()
{
    std::string text(FlowShaders::shaderSource("EmitterNanoVdbCS.wgsl"));
    const std::string_view sample = FlowShaders::shaderSource("NanoVdbSample.wgsl");
    const std::size_t at = text.find(sample);
    if (sample.empty() || at == std::string::npos)
    {
        return {};
    }
    return text.replace(at, sample.size(), kNearestSample);
}

const FlowContextInterface* gBackend = nullptr;
std::string gNearest;

// Creates the emitter's kernel from the nearest-read text instead of its own.
FlowComputePipeline* createNearest(FlowContext* context, const FlowComputePipelineDesc* desc)
{
    FlowComputePipelineDesc d = *desc;
    if (desc->bytecode == FlowShaders::shaderSource("EmitterNanoVdbCS.wgsl").data())
    {
        d.bytecode = gNearest.c_str();
        d.bytecodeSizeInBytes = gNearest.size() + 1u;
    }
    return gBackend->createComputePipeline(context, &d);
}

// A smooth fog sphere: density 1 at the centre falling to 0 at the surface.
std::vector<FlowUint> fogSphereWords()
{
    nvdbw::GridSpec spec;
    const float c = 0.5f * float(kSide - 1);
    for (int z = 0; z < kSide; ++z)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                const float r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / (0.5f * kSide);
                const float d = std::clamp(1.0f - r, 0.0f, 1.0f);
                if (d > 0.0f)
                {
                    spec.voxels.push_back({x, y, z, d * d * (3.0f - 2.0f * d)});
                }
            }
    const double voxel = double(kVolumeWidth) / kSide;
    for (int a = 0; a < 3; ++a)
    {
        spec.mat[4 * a] = voxel;
        spec.vec[a] = -0.5 * double(kVolumeWidth);
    }
    return nvdbw::toWords(nvdbw::buildGrid(spec));
}

// What the operators' create and destroy read of their pins.
struct Lifetime
{
    const FlowContextInterface* contextInterface;
    FlowContext* context;
};

// A context on the shared device, the sphere's record and the blocks its allocation asks for.
struct Scene
{
    FlowContextInterface ci{};
    FlowContext* ctx = nullptr;
    FlowSparseInterface* sparseIf = nullptr;
    FlowSparse* sparse = nullptr;
    FlowUint64 updateId = 0u;
    std::vector<FlowUint> words = fogSphereWords();
    FlowEmitterNanoVdbParams record = FlowEmitterNanoVdbParams_default;
    const FlowEmitterNanoVdbParams* list[1] = {&record};
    std::vector<FlowInt4> locations = {{0, 0, 0, 0}};
    FlowOpInterface* allocateTable = FlowOp_EmitterNanoVdbAllocate_getOpInterface();
    FlowOpInterface* emitTable = FlowOp_EmitterNanoVdb_getOpInterface();
    FlowOp* allocateOp = nullptr;
    FlowOp* emitOp = nullptr;
    FlowBuffer* fence = nullptr;

    explicit Scene(bool nearest)
    {
        velmoran::gpu::ComputeDevice& device = benchDevice();
        gBackend = FlowGetContextInterface_wgpu();
        ci = *gBackend;
        if (nearest)
        {
            gNearest = nearestKernel();
            ci.createComputePipeline = createNearest;
        }
        ctx = FlowContextWgpu_create(device.device, device.queue);
        sparseIf = FlowGetSparseInterface();
        sparse = sparseIf->create(&ci, ctx, 4096u);
        FlowBufferDesc desc{eFlowBufferUsage_bufferCopyDst, 0u, 0u, 256u};
        fence = gBackend->createBuffer(ctx, eFlowMemoryType_readback, &desc);
        record.luid = 1u;
        record.nanoVdbSmokes = words.data();
        record.nanoVdbSmokesCount = words.size();
        record.nanoVdbSmokesVersion = 1u;
        setNanoVdbCoupleRates(&record, 1.0e6f, false);
        record.minSmoke = 1e-30f; // as the feed sets it for a volume without temperature
        const Lifetime pins{&ci, ctx};
        allocateOp = allocateTable->create(allocateTable, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
        emitOp = emitTable->create(emitTable, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
        // The blocks the allocation asks for; the second frame lays them out.
        FlowSparseParams sp{};
        FlowBufferTransient* table = frame(&sp);
        const FlowEmitterNanoVdbAllocatePinsOut a = allocate(sp);
        locations.assign(a.locations, a.locations + a.locationCount);
        std::sort(locations.begin(), locations.end(), [](FlowInt4 l, FlowInt4 r) {
            return std::tie(l.w, l.z, l.y, l.x) < std::tie(r.w, r.z, r.y, r.x);
        });
        locations.erase(std::unique(locations.begin(), locations.end(),
                                    [](FlowInt4 l, FlowInt4 r) { return l.x == r.x && l.y == r.y && l.z == r.z && l.w == r.w; }),
                        locations.end());
        finish(table);
    }

    ~Scene()
    {
        const Lifetime pins{&ci, ctx};
        allocateTable->destroy(allocateOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
        emitTable->destroy(emitOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&pins), nullptr);
        gBackend->destroyBuffer(ctx, fence);
        sparseIf->destroy(ctx, sparse);
        FlowContextWgpu_destroy(ctx);
    }

    FlowBufferTransient* frame(FlowSparseParams* out)
    {
        FlowContextWgpu_beginFrame(ctx);
        FlowSparseUpdateLayerParams layer{};
        layer.blockSizeWorld = {kCellSize * 32.f, kCellSize * 16.f, kCellSize * 16.f};
        layer.densityCellSize = kCellSize;
        updateId++;
        sparseIf->updateLayers(sparse, updateId, &layer, 1u);
        sparseIf->updateLocations(ctx, sparse, updateId, locations.data(), locations.size(), kBlockBits, 0u);
        FlowBufferTransient* table = nullptr;
        sparseIf->addPasses(ctx, sparse, &table);
        sparseIf->getParams(sparse, out);
        return table;
    }

    FlowEmitterNanoVdbAllocatePinsOut allocate(const FlowSparseParams& sp)
    {
        FlowEmitterNanoVdbAllocatePinsIn in{};
        in.contextInterface = &ci;
        in.context = ctx;
        in.sparseSimParams.sparseParams = sp;
        in.params = list;
        in.paramCount = 1u;
        FlowEmitterNanoVdbAllocatePinsOut out{};
        allocateTable->execute(allocateOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                               reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return out;
    }

    // The allocation and the density emission of one substep.
    void substep()
    {
        FlowSparseParams sp{};
        FlowBufferTransient* table = frame(&sp);
        const FlowEmitterNanoVdbAllocatePinsOut a = allocate(sp);
        FlowEmitterNanoVdbPinsIn in{};
        in.contextInterface = &ci;
        in.context = ctx;
        in.deltaTime = 1.f / 60.f;
        in.densityParams = list;
        in.densityParamCount = 1u;
        in.value = {flowOpLevelTexture(ctx, gBackend, eFlowFormat_rgba16float, sp.levels[0]), table, sp, 0u,
                    eFlowFormat_rgba16float};
        in.voxelWeight = {flowOpLevelTexture(ctx, gBackend, eFlowFormat_r32float, sp.levels[0]), table, sp, 0u,
                          eFlowFormat_r32float};
        in.feedback = a.feedback;
        FlowEmitterNanoVdbPinsOut out{};
        emitTable->execute(emitOp, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                           reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        finish(table);
    }

    // A load and a store per voxel of the same blocks: the cost floor of any pass over them.
    void copy(FlowComputePipeline* pipeline, FlowBuffer* uniform)
    {
        FlowSparseParams sp{};
        FlowBufferTransient* table = frame(&sp);
        const FlowSparseLevelParams& level = sp.levels[0];
        addSparseCopyPass(gBackend, ctx, pipeline, uniform, table, level,
                          flowOpLevelTexture(ctx, gBackend, eFlowFormat_rgba16float, level),
                          flowOpLevelTexture(ctx, gBackend, eFlowFormat_rgba16float, level));
        finish(table);
    }

    // Waits until the device has run everything recorded so far.
    void finish(FlowBufferTransient* any)
    {
        FlowPassCopyBufferParams c{0u, 0u, 16u, any, gBackend->registerBufferAsTransient(ctx, fence), "fence"};
        gBackend->addPassCopyBuffer(ctx, &c);
        gBackend->mapBuffer(ctx, fence);
        gBackend->unmapBuffer(ctx, fence);
    }

    double voxels() const { return double(locations.size()) * double(1u << (kBlockBits.x + kBlockBits.y + kBlockBits.z)); }
};

void runSubstep(benchmark::State& state, bool nearest)
{
    Scene scene(nearest);
    if (nearest && gNearest.empty())
    {
        state.SkipWithError("the emitter kernel has no sample function to replace");
        return;
    }
    scene.substep(); // pipelines' first use and the pool's first textures stay out of the figure
    for (auto _ : state)
    {
        scene.substep();
    }
    state.counters["blocks"] = double(scene.locations.size());
    state.counters["voxels"] = scene.voxels();
    state.SetLabel("ref=Ref_VolumeBlocksCopy/real_time");
}

void BM_VolumeEmitterSubstep(benchmark::State& state)
{
    runSubstep(state, false);
}

// The same substep with one read per grid instead of eight taps: the figure the trilinear
// substep is held to.
void BM_VolumeEmitterSubstepNearest(benchmark::State& state)
{
    runSubstep(state, true);
}

void Ref_VolumeBlocksCopy(benchmark::State& state)
{
    Scene scene(false);
    const SparseCopyPass pass = makeSparseCopyPass(gBackend, scene.ctx, "TextureCopyCS");
    FlowComputePipeline* const pipeline = pass.pipeline;
    FlowBuffer* const uniform = pass.uniform;
    scene.copy(pipeline, uniform);
    for (auto _ : state)
    {
        scene.copy(pipeline, uniform);
    }
    gBackend->destroyBuffer(scene.ctx, uniform);
    gBackend->destroyComputePipeline(scene.ctx, pipeline);
    state.counters["blocks"] = double(scene.locations.size());
    state.counters["voxels"] = scene.voxels();
}
} // namespace

BENCHMARK(Ref_VolumeBlocksCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeEmitterSubstep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeEmitterSubstepNearest)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

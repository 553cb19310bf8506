// The grid's drawing slots with the real drawing operators over a density that a test operator
// (in the density advection slot) writes: a soft ball, or a sentinel everywhere.
#include "GridGpuFixture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "solver/grid/GridPins.h"
#include "solver/render/FlowRenderParams.h"
#include "solver/render/FlowRenderPins.h"
#include "solver/runtime/FlowUploadBuffer.h"

namespace FlowShaders
{
std::string_view shaderSource(std::string_view fileName);
}

namespace
{
// What the writer puts into the density: per voxel centre p, f = clamp(1 - |p - c| / r, 0, 1)
// with c = (B, B, B) and r = 0.9 B for the block size B, the texel (0.3 + 0.6 f, 0, 0, f); or,
// when `sentinel` is above 0, that value in every channel.
struct WriterSettings
{
    float sentinel = 0.f;
};
WriterSettings& writer()
{
    static WriterSettings s;
    return s;
}

struct DensityWriter
{
    FlowComputePipeline* pipeline = nullptr;
    std::string source;
    FlowUploadBuffer constants;
};

// Fields live as rgba32float textures on this backend, whatever format the pins name.
FlowComputePipeline* writerPipeline(DensityWriter* w, const FlowGridPinsAdvectionDensityIn* in)
{
    FlowComputePipeline*& p = w->pipeline;
    if (p != nullptr)
    {
        return p;
    }
    std::string& src = w->source;
    src = "// TestDensityWriterCS: a ball or a sentinel into the density, aprons included\n";
    src += FlowShaders::shaderSource("FlowShader.wgsl");
    src += "@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;\n";
    src += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
    src += R"wgsl(
struct WriterParams {
    tableParams: FlowSparseLevelParams,
    cellSize: vec4<f32>,
    ball: vec4<f32>,
}
@group(0) @binding(0) var<uniform> paramsIn: WriterParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;

@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn.tableParams;
    let block = wg.y;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let v = FlowRealToVirtual(p, block, t).vidx;
    let x = (vec3<f32>(v.xyz) + 0.5) * paramsIn.cellSize.xyz;
    let f = clamp(1.0 - length(x - paramsIn.ball.xyz) / paramsIn.ball.w, 0.0, 1.0);
    var value = vec4<f32>(0.3 + 0.6 * f, 0.0, 0.0, f);
    if (paramsIn.cellSize.w > 0.0) {
        value = vec4<f32>(paramsIn.cellSize.w);
    }
    SparseLocalWrite(p, block, t, value);
}
)wgsl";
    FlowComputePipelineDesc desc{};
    desc.bytecode = src.c_str();
    desc.bytecodeSizeInBytes = src.size() + 1u;
    p = in->contextInterface->createComputePipeline(in->context, &desc);
    return p;
}

FlowOp* writerCreate(const FlowOpInterface*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* pins = reinterpret_cast<const FlowGridPinsAdvectionDensityIn*>(in);
    auto* w = new DensityWriter{};
    FlowUploadBuffer_init(&w->constants, pins->contextInterface, eFlowBufferUsage_constantBuffer, 0u, 0u);
    return reinterpret_cast<FlowOp*>(w);
}

void writerDestroy(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut*)
{
    auto* pins = reinterpret_cast<const FlowGridPinsAdvectionDensityIn*>(in);
    auto* w = reinterpret_cast<DensityWriter*>(op);
    if (w->pipeline != nullptr)
    {
        pins->contextInterface->destroyComputePipeline(pins->context, w->pipeline);
    }
    FlowUploadBuffer_destroyBuffers(pins->context, &w->constants);
    delete w;
}

void writerExecute(FlowOp* op, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    auto* pins = reinterpret_cast<const FlowGridPinsAdvectionDensityIn*>(in);
    auto* pinsOut = reinterpret_cast<FlowGridPinsAdvectionDensityOut*>(out);
    pinsOut->density = pins->density;
    pinsOut->voxelWeight = pins->voxelWeight;
    const FlowSparseTexture& d = pins->density;
    if (d.textureTransient == nullptr || d.sparseBuffer == nullptr || d.sparseParams.layerCount == 0u)
    {
        return;
    }
    auto* w = reinterpret_cast<DensityWriter*>(op);
    const FlowSparseLevelParams& lp = d.sparseParams.levels[d.levelIdx];
    struct
    {
        FlowSparseLevelParams level;
        FlowFloat4 cellSize, ball;
    } u{};
    u.level = lp;
    const float b = d.sparseParams.layers[0].blockSizeWorld.x;
    const float c = b / float(lp.blockDimLessOne.x + 1u);
    u.cellSize = {c, c, c, writer().sentinel};
    u.ball = {b, b, b, 0.9f * b};
    void* mapped = FlowUploadBuffer_map(pins->context, &w->constants, sizeof(u));
    std::memcpy(mapped, &u, sizeof(u));
    FlowDescriptorWrite writes[3] = {};
    writes[0].type = eFlowDescriptorType_constantBuffer;
    writes[1].type = eFlowDescriptorType_structuredBuffer;
    writes[1].binding = 1u;
    writes[2].type = eFlowDescriptorType_rwTexture;
    writes[2].binding = 2u;
    FlowDescriptorResource resources[3] = {};
    resources[0].bufferTransient = FlowUploadBuffer_unmap(pins->context, &w->constants);
    resources[1].bufferTransient = d.sparseBuffer;
    resources[2].textureTransient = d.textureTransient;
    FlowPassComputeParams pass{};
    pass.pipeline = writerPipeline(w, pins);
    pass.gridDim = {(lp.threadsPerBlock + 127u) / 128u, lp.numLocations, 1u};
    pass.descriptorWriteCount = 3u;
    pass.descriptorWrites = writes;
    pass.resources = resources;
    pass.debugLabel = "TestDensityWriterCS";
    pins->contextInterface->addPassCompute(pins->context, &pass);
}

void writerExecuteGroup(FlowOp* op, FlowOpExecuteGroup*, const FlowOpGenericPinsIn* in, FlowOpGenericPinsOut* out)
{
    writerExecute(op, in, out);
}

FlowOpInterface* writerInterface()
{
    static FlowOpInterface t{&FlowOpInterface_FlowReflectDataType,
                             "FlowAdvectionCombustionDensity",
                             nullptr,
                             &FlowGridPinsAdvectionDensityIn_FlowReflectDataType,
                             &FlowGridPinsAdvectionDensityOut_FlowReflectDataType,
                             nullptr,
                             0u,
                             writerCreate,
                             writerDestroy,
                             writerExecute,
                             writerExecuteGroup};
    return &t;
}

// Row-vector camera: a view that only translates (looking down -z) and a perspective with
// depth 0 at the near plane.
FlowFloat4x4 translationView(FlowFloat3 eye)
{
    return {{1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {-eye.x, -eye.y, -eye.z, 1.f}};
}

FlowFloat4x4 perspective(float fovY, float aspect, float n, float f)
{
    const float s = 1.f / std::tan(0.5f * fovY);
    return {{s / aspect, 0.f, 0.f, 0.f}, {0.f, s, 0.f, 0.f}, {0.f, 0.f, f / (n - f), -1.f}, {0.f, 0.f, n * f / (n - f), 0.f}};
}

constexpr FlowUint kW = 32u, kH = 32u;
constexpr float kBackground[4] = {0.1f, 0.15f, 0.3f, 1.f};

class GridDrawing : public GridGpuTest
{
protected:
    void SetUp() override
    {
        GridGpuTest::SetUp();
        writer() = {};
        lists.core.pAdvectionCombustionDensity = writerInterface;
        lists.ext.pShadow = FlowOp_Shadow_getOpInterface;
        lists.ext.pDebugVolume = FlowOp_DebugVolume_getOpInterface;
        lists.ext.pRayMarch = FlowOp_RayMarch_getOpInterface;
        lists.ext.pRayMarchUpdateColormap = FlowOp_RayMarchUpdateColormap_getOpInterface;
        lists.ext.pRayMarchCopyTexture = FlowOp_RayMarchCopyTexture_getOpInterface;
        offscreenRecord = FlowGridOffscreenLayerParams_default;
        offscreenRecord.shadow.enabled = 0u;
        offscreenRecord.debugVolume.enabled = 0u;
        frame.layers = {layer(0.5f)};
        gridtest::requestedBlocks().clear();
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++)
                    gridtest::requestedBlocks().push_back({x, y, z, 0});
    }

    void TearDown() override
    {
        if (grid != nullptr)
        {
            FlowGetGridInterface()->destroyGrid(ctx, grid);
        }
        destroyOwned();
        GridGpuTest::TearDown();
    }

    // The frame's records plus the offscreen record.
    const FlowGridParamsDesc* desc()
    {
        frame.build();
        offscreenPointer = &offscreenRecord;
        frame.types.push_back({1u, &FlowGridOffscreenLayerParams_FlowReflectDataType, &offscreenPointer, 1u});
        frame.snapshot.typeSnapshots = frame.types.data();
        frame.snapshot.typeSnapshotCount = frame.types.size();
        return &frame.desc;
    }

    // Frames until the blocks exist and the writer ran on them, then the offscreen passes.
    void simulateAndOffscreen(int frames = 3)
    {
        if (grid == nullptr)
        {
            grid = createGrid();
        }
        ASSERT_NE(grid, nullptr);
        for (int i = 0; i < frames; i++)
        {
            FlowContextWgpu_beginFrame(ctx);
            frame.time = (frameIndex++) / 60.0;
            FlowGetGridInterface()->simulate(ctx, grid, desc(), 0u);
        }
        ASSERT_EQ(FlowGetGridInterface()->getActiveBlockCount(grid), 8u);
        FlowGetGridInterface()->offscreen(ctx, grid, desc());
    }

    FlowTextureTransient* texture2D(const std::vector<float>& rgba, FlowUint w, FlowUint h)
    {
        FlowTextureDesc d{};
        d.textureType = eFlowTextureType_2d;
        d.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        d.format = eFlowFormat_rgba32float;
        d.width = w;
        d.height = h;
        d.depth = 1u;
        d.mipLevels = 1u;
        FlowTextureTransient* tex = ci->getTextureTransient(ctx, &d);
        const FlowUint rowPitch = (w * 16u + 255u) & ~255u;
        std::vector<unsigned char> staged(std::size_t(rowPitch) * h);
        for (FlowUint y = 0; y < h; y++)
        {
            std::memcpy(&staged[std::size_t(rowPitch) * y], &rgba[std::size_t(4u) * w * y], w * 16u);
        }
        FlowPassCopyBufferToTextureParams copy{};
        copy.bufferRowPitch = rowPitch;
        copy.bufferDepthPitch = h;
        copy.textureExtent = {w, h, 1u};
        copy.src = uploadTransient(eFlowBufferUsage_bufferCopySrc, staged.data(), staged.size());
        copy.dst = tex;
        copy.debugLabel = "upload 2d";
        ci->addPassCopyBufferToTexture(ctx, &copy);
        return tex;
    }

    std::vector<float> read2D(FlowTextureTransient* tex, FlowUint w, FlowUint h)
    {
        const FlowUint rowPitch = (w * 16u + 255u) & ~255u;
        FlowBufferDesc d{0u, 0u, 0u, FlowUint64(rowPitch) * h};
        FlowBuffer* rb = ci->createBuffer(ctx, eFlowMemoryType_readback, &d);
        FlowPassCopyTextureToBufferParams copy{};
        copy.bufferRowPitch = rowPitch;
        copy.bufferDepthPitch = h;
        copy.textureExtent = {w, h, 1u};
        copy.src = tex;
        copy.dst = ci->registerBufferAsTransient(ctx, rb);
        copy.debugLabel = "read back 2d";
        ci->addPassCopyTextureToBuffer(ctx, &copy);
        std::vector<float> out(std::size_t(w) * h * 4u);
        const auto* mapped = static_cast<const unsigned char*>(ci->mapBuffer(ctx, rb));
        EXPECT_TRUE(mapped != nullptr);
        if (mapped != nullptr)
        {
            for (FlowUint y = 0; y < h; y++)
            {
                std::memcpy(&out[std::size_t(4u) * w * y], mapped + std::size_t(rowPitch) * y, w * 16u);
            }
            ci->unmapBuffer(ctx, rb);
        }
        ci->destroyBuffer(ctx, rb);
        return out;
    }

    // The grid's render over a flat background, seen from +z at the ball's centre.
    std::vector<float> renderImage()
    {
        FlowGridRenderData data{};
        FlowGetGridInterface()->getRenderData(ctx, grid, &data);
        const float b = data.sparseParams.layers[0].blockSizeWorld.x;
        EXPECT_GT(b, 0.f);
        std::vector<float> bg(std::size_t(kW) * kH * 4u);
        for (std::size_t i = 0; i < bg.size(); i++)
        {
            bg[i] = kBackground[i % 4u];
        }
        FlowTextureTransient* bgTex = texture2D(bg, kW, kH);
        FlowTextureTransient* depth = texture2D({0.f, 0.f, 0.f, 0.f}, 1u, 1u);
        const FlowFloat4x4 view = translationView({b, b, 6.f * b});
        const FlowFloat4x4 proj = perspective(0.6f, 1.f, 0.1f * b, 20.f * b);
        FlowTextureTransient* out = nullptr;
        FlowGetGridInterface()->render(ctx, grid, desc(), &view, &proj, &proj, kW, kH, 1u, 1u, 1.f, depth,
                                       eFlowFormat_rgba32float, bgTex, &out);
        EXPECT_NE(out, nullptr);
        return out != nullptr ? read2D(out, kW, kH) : std::vector<float>{};
    }

    static const float* pixel(const std::vector<float>& img, FlowUint x, FlowUint y)
    {
        return &img[4u * (x + kW * std::size_t(y))];
    }

    FlowGrid* grid = nullptr;
    gridtest::FrameDesc frame;
    FlowGridOffscreenLayerParams offscreenRecord{};
    void* offscreenPointer = nullptr;
    int frameIndex = 0;
};

TEST_F(GridDrawing, LowPrecisionDensityWithoutAnAliasIsStillRayMarched)
{
    frame.layers[0].enableLowPrecisionDensity = 1u;
    simulateAndOffscreen();
    ASSERT_EQ(inner(grid)->density.desc.format, eFlowFormat_rgba8unorm);
    // The WebGPU backend reports the feature but hands back no alias.
    ASSERT_TRUE(counted.isFeatureSupported(ctx, 1u));
    FlowGridRenderData data{};
    FlowGetGridInterface()->getRenderData(ctx, grid, &data);
    EXPECT_NE(data.densityTexture, nullptr);

    const std::vector<float> img = renderImage();
    ASSERT_EQ(img.size(), std::size_t(kW) * kH * 4u);
    // The ball covers the centre; a corner ray misses the blocks and keeps the background.
    const float* centre = pixel(img, kW / 2u, kH / 2u);
    EXPECT_GT(std::fabs(centre[0] - kBackground[0]) + std::fabs(centre[1] - kBackground[1]) +
                  std::fabs(centre[2] - kBackground[2]),
              0.05f);
    for (int c = 0; c < 4; c++)
    {
        EXPECT_TRUE(std::isfinite(centre[c]));
        EXPECT_EQ(pixel(img, 0u, 0u)[c], kBackground[c]);
    }
}

TEST_F(GridDrawing, SmokeTheShadowDidNotProcessKeepsTransmittanceOne)
{
    // Burn is 0 everywhere: read as transmittance it would turn the smoke black.
    simulateAndOffscreen();
    ASSERT_EQ(inner(grid)->shadowedLayerKeys.size, 0u);
    const std::vector<float> unshadowed = renderImage();

    // A shadow with a floor of 1 writes transmittance 1 everywhere: the same picture.
    offscreenRecord.shadow.enabled = 1u;
    offscreenRecord.shadow.minIntensity = 1.f;
    simulateAndOffscreen(1);
    ASSERT_EQ(inner(grid)->shadowedLayerKeys.size, 1u);
    const std::vector<float> lit = renderImage();

    ASSERT_EQ(unshadowed.size(), lit.size());
    ASSERT_FALSE(lit.empty());
    for (const std::vector<float>* img : {&unshadowed, &lit})
    {
        const float* centre = pixel(*img, kW / 2u, kH / 2u);
        EXPECT_GT(centre[0] + centre[1] + centre[2], kBackground[0] + kBackground[1] + kBackground[2] + 0.5f)
            << "the ball is brighter than the background";
    }
    float worst = 0.f;
    for (std::size_t i = 0; i < lit.size(); i++)
    {
        worst = std::max(worst, std::fabs(unshadowed[i] - lit[i]));
    }
    // The two paths read different copies of the field and agree to about 1% where the smoke is
    // thickest; black smoke would differ by more than half the brightness.
    EXPECT_LT(worst, 0.02f);
}
} // namespace

// The render tests' grid, field kernels, 2D textures and PNG output.
#include "RenderGpuFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace rendertest
{
FlowFloat4 ballValue(const Ball& b, FlowFloat3 p)
{
    const float dx = p.x - b.centre.x, dy = p.y - b.centre.y, dz = p.z - b.centre.z;
    const float f = std::clamp(1.f - std::sqrt(dx * dx + dy * dy + dz * dz) / b.radius, 0.f, 1.f);
    return {b.temperature + f * b.temperatureSlope, 0.f, b.burn, f * b.smoke};
}

void writePng(const std::string& name, const std::vector<float>& rgba, FlowUint width, FlowUint height)
{
    std::filesystem::create_directories("render_images");
    std::vector<uint8_t> bytes(std::size_t(width) * height * 4u);
    for (std::size_t i = 0; i < bytes.size() && i < rgba.size(); i++)
    {
        float v = rgba[i];
        if (!std::isfinite(v))
        {
            v = 0.f;
        }
        bytes[i] = uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
    }
    const std::string path = "render_images/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(width), int(height), 4, bytes.data(), int(width) * 4), 0) << path;
}

FlowFloat4x4 translationView(FlowFloat3 eye)
{
    return {{1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {-eye.x, -eye.y, -eye.z, 1.f}};
}

FlowFloat4x4 perspective(float fovY, float aspect, float n, float f, bool reverse)
{
    const float s = 1.f / std::tan(0.5f * fovY);
    const float zz = reverse ? n / (f - n) : f / (n - f);
    const float wz = reverse ? n * f / (f - n) : n * f / (n - f);
    return {{s / aspect, 0.f, 0.f, 0.f}, {0.f, s, 0.f, 0.f}, {0.f, 0.f, zz, -1.f}, {0.f, 0.f, wz, 0.f}};
}
} // namespace rendertest

void RenderGpuTest::makeGrid(const std::vector<FlowInt4>& blocks, float size)
{
    blockSize = size;
    blockList = blocks;
    createSparse(64u);
    table = frame(sparse, {layer(0, size)}, blocks, {3u, 3u, 3u});
    layout = params(sparse);
}

FlowTextureTransient* RenderGpuTest::fillBall(const rendertest::Ball& ball, FlowUint level)
{
    if (ballPipeline == nullptr)
    {
        ballSource = "// TestBallCS: writes a soft ball into a field\n";
        ballSource += FlowShaders::shaderSource("FlowShader.wgsl");
        ballSource += "@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;\n";
        ballSource += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
        ballSource += R"wgsl(
struct BallParams {
    tableParams: FlowSparseLevelParams,
    cellSize: vec4<f32>,
    ball: vec4<f32>,
    values: vec4<f32>,
}
@group(0) @binding(0) var<uniform> paramsIn: BallParams;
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
    let w = (vec3<f32>(v.xyz) + 0.5) * paramsIn.cellSize.xyz;
    let f = clamp(1.0 - length(w - paramsIn.ball.xyz) / paramsIn.ball.w, 0.0, 1.0);
    let c = paramsIn.values;
    SparseLocalWrite(p, block, t, vec4<f32>(c.x + f * c.y, 0.0, c.z, f * c.w));
}
)wgsl";
        FlowComputePipelineDesc desc{};
        desc.bytecode = ballSource.c_str();
        desc.bytecodeSizeInBytes = ballSource.size() + 1u;
        ballPipeline = wgpu->createComputePipeline(ctx, &desc);
        pipelines.push_back(ballPipeline);
    }
    const FlowSparseLevelParams& lp = layout.levels[level];
    FlowTextureDesc tdesc{};
    tdesc.textureType = eFlowTextureType_3d;
    tdesc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    tdesc.format = eFlowFormat_rgba32float;
    tdesc.width = lp.dim.x;
    tdesc.height = lp.dim.y;
    tdesc.depth = lp.dim.z;
    tdesc.mipLevels = 1u;
    FlowTextureTransient* tex = wgpu->getTextureTransient(ctx, &tdesc);
    struct
    {
        FlowSparseLevelParams level;
        FlowFloat4 cellSize, ball, values;
    } u{};
    u.level = lp;
    const float c = blockSize / float(lp.blockDimLessOne.x + 1u);
    u.cellSize = {c, c, c, 0.f};
    u.ball = {ball.centre.x, ball.centre.y, ball.centre.z, ball.radius};
    u.values = {ball.temperature, ball.temperatureSlope, ball.burn, ball.smoke};
    FlowDescriptorWrite writes[3] = {};
    writes[0].type = eFlowDescriptorType_constantBuffer;
    writes[1].type = eFlowDescriptorType_structuredBuffer;
    writes[1].binding = 1u;
    writes[2].type = eFlowDescriptorType_rwTexture;
    writes[2].binding = 2u;
    FlowDescriptorResource resources[3] = {};
    resources[0].bufferTransient = uploadConstants(&u, sizeof(u));
    resources[1].bufferTransient = table;
    resources[2].textureTransient = tex;
    FlowPassComputeParams pass{};
    pass.pipeline = ballPipeline;
    pass.gridDim = {(lp.threadsPerBlock + 127u) / 128u, lp.numLocations, 1u};
    pass.descriptorWriteCount = 3u;
    pass.descriptorWrites = writes;
    pass.resources = resources;
    pass.debugLabel = "TestBallCS";
    wgpu->addPassCompute(ctx, &pass);
    return tex;
}

FlowBufferTransient* RenderGpuTest::uploadConstants(const void* bytes, std::size_t size)
{
    FlowBufferDesc desc{eFlowBufferUsage_constantBuffer | eFlowBufferUsage_structuredBuffer, 0u, 16u, size};
    FlowBuffer* b = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &desc);
    buffers.push_back(b);
    std::memcpy(wgpu->mapBuffer(ctx, b), bytes, size);
    wgpu->unmapBuffer(ctx, b);
    return wgpu->registerBufferAsTransient(ctx, b);
}

FlowTextureTransient* RenderGpuTest::texture2D(FlowUint width, FlowUint height, const std::vector<float>& rgba)
{
    FlowTextureDesc desc{};
    desc.textureType = eFlowTextureType_2d;
    desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
    desc.format = eFlowFormat_rgba32float;
    desc.width = width;
    desc.height = height;
    desc.depth = 1u;
    desc.mipLevels = 1u;
    FlowTextureTransient* tex = wgpu->getTextureTransient(ctx, &desc);
    const FlowUint rowPitch = (width * 16u + 255u) & ~255u;
    std::vector<unsigned char> staged(std::size_t(rowPitch) * height);
    for (FlowUint y = 0; y < height; y++)
    {
        std::memcpy(&staged[std::size_t(rowPitch) * y], &rgba[std::size_t(4u) * width * y], width * 16u);
    }
    FlowBufferDesc bdesc{eFlowBufferUsage_bufferCopySrc, 0u, 4u, staged.size()};
    FlowBuffer* b = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &bdesc);
    buffers.push_back(b);
    std::memcpy(wgpu->mapBuffer(ctx, b), staged.data(), staged.size());
    wgpu->unmapBuffer(ctx, b);
    FlowPassCopyBufferToTextureParams copy{};
    copy.bufferRowPitch = rowPitch;
    copy.bufferDepthPitch = height;
    copy.textureExtent = {width, height, 1u};
    copy.src = wgpu->registerBufferAsTransient(ctx, b);
    copy.dst = tex;
    copy.debugLabel = "upload 2d";
    wgpu->addPassCopyBufferToTexture(ctx, &copy);
    return tex;
}

std::vector<float> RenderGpuTest::read2D(FlowTextureTransient* texture, FlowUint width, FlowUint height)
{
    return readTexture(texture, {width, height, 1u}).texels;
}

std::vector<FlowFloat4> RenderGpuTest::sampleAt(FlowTextureTransient* texture, FlowUint level,
                                                const std::vector<FlowFloat3>& points)
{
    if (samplePipeline == nullptr)
    {
        sampleSource = "// TestSampleCS: trilinear reads of a field at world points\n";
        sampleSource += FlowShaders::shaderSource("FlowShader.wgsl");
        sampleSource += R"wgsl(
struct SampleParams {
    tableParams: FlowSparseLevelParams,
    cellSizeInv: vec4<f32>,
    layerAndLevel: vec4<i32>,
}
@group(0) @binding(0) var<uniform> paramsIn: SampleParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var<storage, read> pointsIn: array<vec4<f32>>;
@group(0) @binding(3) var fieldIn: texture_3d<f32>;
@group(0) @binding(4) var fieldSampler: sampler;
@group(0) @binding(5) var<storage, read_write> valuesOut: array<vec4<f32>>;

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let i = gid.x;
    if (i >= u32(paramsIn.layerAndLevel.y)) {
        return;
    }
    let vidxf = pointsIn[i].xyz * paramsIn.cellSizeInv.xyz;
    valuesOut[i] = FlowGlobalReadLinear4f(fieldIn, fieldSampler, paramsIn.tableParams, vidxf, paramsIn.layerAndLevel.x);
}
)wgsl";
        FlowComputePipelineDesc desc{};
        desc.bytecode = sampleSource.c_str();
        desc.bytecodeSizeInBytes = sampleSource.size() + 1u;
        samplePipeline = wgpu->createComputePipeline(ctx, &desc);
        pipelines.push_back(samplePipeline);
        const FlowSamplerDesc sdesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                       eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
        sampler = wgpu->createSampler(ctx, &sdesc);
        destroyers.push_back([this] { wgpu->destroySampler(ctx, sampler); });
    }
    const FlowSparseLevelParams& lp = layout.levels[level];
    struct
    {
        FlowSparseLevelParams level;
        FlowFloat4 cellSizeInv;
        FlowInt4 layerAndLevel;
    } u{};
    u.level = lp;
    const float inv = float(lp.blockDimLessOne.x + 1u) / blockSize;
    u.cellSizeInv = {inv, inv, inv, 0.f};
    u.layerAndLevel = {layout.layers[0].layerAndLevel, int(points.size()), 0, 0};
    std::vector<FlowFloat4> p4;
    for (const FlowFloat3& p : points)
    {
        p4.push_back({p.x, p.y, p.z, 0.f});
    }
    FlowBufferDesc odesc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u,
                         16u * points.size()};
    FlowBufferTransient* out = wgpu->getBufferTransient(ctx, &odesc);
    FlowDescriptorWrite writes[6] = {};
    const FlowUint types[6] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                               eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture,
                               eFlowDescriptorType_sampler, eFlowDescriptorType_rwStructuredBuffer};
    for (FlowUint i = 0; i < 6u; i++)
    {
        writes[i].type = types[i];
        writes[i].binding = i;
    }
    FlowDescriptorResource resources[6] = {};
    resources[0].bufferTransient = uploadConstants(&u, sizeof(u));
    resources[1].bufferTransient = table;
    resources[2].bufferTransient = uploadConstants(p4.data(), 16u * p4.size());
    resources[3].textureTransient = texture;
    resources[4].sampler = sampler;
    resources[5].bufferTransient = out;
    FlowPassComputeParams pass{};
    pass.pipeline = samplePipeline;
    pass.gridDim = {FlowUint(points.size() + 63u) / 64u, 1u, 1u};
    pass.descriptorWriteCount = 6u;
    pass.descriptorWrites = writes;
    pass.resources = resources;
    pass.debugLabel = "TestSampleCS";
    wgpu->addPassCompute(ctx, &pass);
    return readBuffer<FlowFloat4>(out, points.size());
}

FlowTextureTransient* RenderGpuTest::colormap(const std::vector<const FlowRayMarchColormapParams*>& params)
{
    FlowOpInterface* table = FlowOp_RayMarchUpdateColormap_getOpInterface();
    if (colormapOp == nullptr)
    {
        colormapOp = createOp<FlowRayMarchUpdateColormapPinsIn, FlowRayMarchUpdateColormapPinsOut>(table);
    }
    FlowRayMarchUpdateColormapPinsIn in{wgpu, ctx, params.data(), params.size()};
    FlowRayMarchUpdateColormapPinsOut out{};
    run(table, colormapOp, in, out);
    return out.colormap;
}

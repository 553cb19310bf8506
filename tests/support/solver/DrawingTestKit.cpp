// The drawing tests' ball and sampler kernels, 2D textures, camera matrices and PNG output.
#include "tests/support/solver/DrawingTestKit.h"

#include "solver/render/RenderOpCommon.h"
#include "solver/shaders/FlowShaders.h"
#include "tests/support/test_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace rendertest
{
namespace
{
// Pipeline texts stay alive for the process: a context may compile them later.
const std::string& ballSource()
{
    // Each row of workgroups (wg.y) handles one block and gid.x counts the threads in it; threads
    // past threadsPerBlock, there because the last group is filled up to 128, return at once. The
    // thread's virtual index plus 0.5, times the cell size, gives the world centre at which the
    // formula of ballValue is evaluated, so the two can be compared texel by texel.
    static const std::string s = [] {
        std::string text = "// TestBallCS: writes a soft ball (or a sentinel) into a field, aprons included\n";
        text += FlowShaders::shaderSource("FlowShader.wgsl");
        text += "@group(0) @binding(2) var valueOut: texture_storage_3d<rgba32float, write>;\n";
        text += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
        text += R"wgsl(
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
    var value = vec4<f32>(c.x + f * c.y, 0.0, c.z, f * c.w);
    if (paramsIn.cellSize.w > 0.0) {
        value = vec4<f32>(paramsIn.cellSize.w);
    }
    SparseLocalWrite(p, block, t, value);
}
)wgsl";
        return text;
    }();
    return s;
}

const std::string& sampleSource()
{
    // One thread reads one point: the world position times cellSizeInv is the position in virtual
    // cells. layerAndLevel.y carries the number of points, and threads beyond it return before
    // they touch either array.
    static const std::string s = [] {
        std::string text = "// TestSampleCS: trilinear reads of a field at world points\n";
        text += FlowShaders::shaderSource("FlowShader.wgsl");
        text += R"wgsl(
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
        return text;
    }();
    return s;
}

// Hands the WGSL text over as the pipeline's bytecode, its size counting the closing null. The
// descriptor holds a bare pointer into `text`, so callers pass the static strings above and not a
// temporary.
FlowComputePipeline* pipelineFrom(const FlowContextInterface* ci, FlowContext* context, const std::string& text)
{
    FlowComputePipelineDesc desc{};
    desc.bytecode = text.c_str();
    desc.bytecodeSizeInBytes = text.size() + 1u;
    return ci->createComputePipeline(context, &desc);
}

// The position in `types` is the binding number, so `types` and `resources` must both follow the
// @binding order of the shader. The count comes from `types` alone; `resources` needs as many
// entries.
void addPass(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline, FlowUint3 gridDim,
             const std::vector<FlowUint>& types, const std::vector<FlowDescriptorResource>& resources,
             const char* label)
{
    std::vector<FlowDescriptorWrite> writes(types.size());
    for (std::size_t i = 0; i < types.size(); i++)
    {
        writes[i].type = types[i];
        writes[i].binding = FlowUint(i);
    }
    FlowPassComputeParams pass{};
    pass.pipeline = pipeline;
    pass.gridDim = gridDim;
    pass.descriptorWriteCount = FlowUint(writes.size());
    pass.descriptorWrites = writes.data();
    pass.resources = resources.data();
    pass.debugLabel = label;
    ci->addPassCompute(context, &pass);
}

FlowDescriptorResource bufferResource(FlowBufferTransient* b)
{
    FlowDescriptorResource r{};
    r.bufferTransient = b;
    return r;
}

FlowDescriptorResource textureResource(FlowTextureTransient* t)
{
    FlowDescriptorResource r{};
    r.textureTransient = t;
    return r;
}
} // namespace

// f falls linearly from 1 at the centre to 0 at the radius and stays 0 beyond. With the default
// ball, a point 3 away from the centre has f = 0.5 and gives (0.6, 0, 1, 0.5). Outside the ball
// the texel is (0.3, 0, 1, 0), not zero: the base temperature and burn fill the whole field.
FlowFloat4 ballValue(const Ball& b, FlowFloat3 p)
{
    const float dx = p.x - b.centre.x, dy = p.y - b.centre.y, dz = p.z - b.centre.z;
    const float f = std::clamp(1.f - std::sqrt(dx * dx + dy * dy + dz * dz) / b.radius, 0.f, 1.f);
    return {b.temperature + f * b.temperatureSlope, 0.f, b.burn, f * b.smoke};
}

// x runs fastest, then y, then z: n = 2 starts (0,0,0), (1,0,0), (0,1,0). An n of 0 gives an empty
// list.
std::vector<FlowInt4> blockCube(int n)
{
    std::vector<FlowInt4> blocks;
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                blocks.push_back({x, y, z, 0});
    return blocks;
}

// The reference on the processor for what a filtered read should return: it blends the eight voxel
// centres around p, each evaluated with ballValue.
FlowFloat4 ballTrilinear(const Ball& b, FlowFloat3 p, float cell, FlowUint3 cellCount)
{
    const float q[3] = {p.x / cell, p.y / cell, p.z / cell};
    const int n[3] = {int(cellCount.x), int(cellCount.y), int(cellCount.z)};
    int i0[3];
    float f[3];
    for (int k = 0; k < 3; k++)
    {
        // Voxel centres lie at i + 0.5, hence the shift by half a cell: q = 2 gives i0 = 1 and f =
        // 0.5, midway between the centres 1.5 and 2.5. floor, not a plain cast, is needed near the
        // lower face: q = 0.25 must give i0 = -1 with f = 0.75, where truncation would give 0 and
        // a negative weight.
        i0[k] = int(std::floor(q[k] - 0.5f));
        f[k] = q[k] - 0.5f - float(i0[k]);
    }
    FlowFloat4 r{0.f, 0.f, 0.f, 0.f};
    for (int c = 0; c < 8; c++)
    {
        int i[3];
        float w = 1.f;
        bool inside = true;
        for (int k = 0; k < 3; k++)
        {
            // Bit k of c picks the lower or upper neighbour on axis k: c = 5 is upper in x and z,
            // lower in y.
            const int corner = (c >> k) & 1;
            i[k] = i0[k] + corner;
            w *= corner ? f[k] : 1.f - f[k];
            inside = inside && i[k] >= 0 && i[k] < n[k];
        }
        // A corner outside the grid counts as zero and the remaining weights are not scaled up, so
        // a read exactly on an outer face, away from edges, gets half of the value just inside.
        if (!inside)
        {
            continue;
        }
        const FlowFloat4 v =
            ballValue(b, {(float(i[0]) + 0.5f) * cell, (float(i[1]) + 0.5f) * cell, (float(i[2]) + 0.5f) * cell});
        r = {r.x + w * v.x, r.y + w * v.y, r.z + w * v.z, r.w + w * v.w};
    }
    return r;
}

// The members follow BallParams in the shader, in the same order. The sentinel travels in
// cellSize.w, which the ball formula does not use; at 0 or below the kernel writes the ball.
BallKernelParams ballKernelParams(const Ball& ball, const FlowSparseLevelParams& level, float cellSize, float sentinel)
{
    BallKernelParams u{};
    u.level = level;
    u.cellSize = {cellSize, cellSize, cellSize, sentinel};
    u.ball = {ball.centre.x, ball.centre.y, ball.centre.z, ball.radius};
    u.values = {ball.temperature, ball.temperatureSlope, ball.burn, ball.smoke};
    return u;
}

// The caller owns the pipeline and destroys it; DrawingKit::release destroys just the one that
// ballField made for itself.
FlowComputePipeline* createBallPipeline(const FlowContextInterface* ci, FlowContext* context)
{
    return pipelineFrom(ci, context, ballSource());
}

void addBallPass(const FlowContextInterface* ci, FlowContext* context, FlowComputePipeline* pipeline,
                 FlowBufferTransient* constants, FlowBufferTransient* table, FlowTextureTransient* field,
                 const FlowSparseLevelParams& level)
{
    // Enough groups of 128 threads to cover a block, by one row per location: 1000 threads per
    // block need (1000 + 127) / 128 = 8 groups. The resources stand in the order of bindings 0 to
    // 2.
    addPass(ci, context, pipeline, {(level.threadsPerBlock + 127u) / 128u, level.numLocations, 1u},
            {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_rwTexture},
            {bufferResource(constants), bufferResource(table), textureResource(field)}, "TestBallCS");
}

void writePng(const std::string& name, const std::vector<float>& rgba, FlowUint width, FlowUint height)
{
    // The run's own folder, gone when the run ends (VELMORAN_KEEP_TEST_FOLDER=1 keeps it to look at).
    const std::filesystem::path folder = testsupport::temporaryFolder() / "render_images";
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> bytes(std::size_t(width) * height * 4u);
    // Bytes start at zero, so an `rgba` shorter than the image leaves the rest transparent black,
    // and surplus floats are ignored.
    for (std::size_t i = 0; i < bytes.size() && i < rgba.size(); i++)
    {
        float v = rgba[i];
        // A NaN passes through clamp unchanged and has no meaningful rounding, so it is written as
        // 0; infinities become 0 too instead of saturating.
        if (!std::isfinite(v))
        {
            v = 0.f;
        }
        // Rounds to nearest, halves upwards: 0.5 becomes 127.5 and is stored as 128.
        bytes[i] = uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
    }
    const std::string path = (folder / (name + ".png")).string();
    // stb returns 0 when it cannot write the file; that fails the test but lets it run on.
    EXPECT_NE(stbi_write_png(path.c_str(), int(width), int(height), 4, bytes.data(), int(width) * 4), 0) << path;
}

FlowFloat4x4 translationView(FlowFloat3 eye)
{
    // Vectors multiply from the left, so the translation sits in the last row, negated: a point at
    // `eye` lands on the origin.
    return {{1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 1.f, 0.f}, {-eye.x, -eye.y, -eye.z, 1.f}};
}

// The -1 in the third row makes clip w equal to -z, the distance in front of the camera. With n =
// 1 and f = 3, zz and wz are both -1.5: z = -1 gives depth 0 / 1 = 0, and z = -3 gives 3 / 3 = 1.
// Reverse swaps these ends. n and f must differ, or the divisions are by zero.
FlowFloat4x4 perspective(float fovY, float aspect, float n, float f, bool reverse)
{
    const float s = 1.f / std::tan(0.5f * fovY);
    const float zz = reverse ? n / (f - n) : f / (n - f);
    const float wz = reverse ? n * f / (f - n) : n * f / (n - f);
    return {{s / aspect, 0.f, 0.f, 0.f}, {0.f, s, 0.f, 0.f}, {0.f, 0.f, zz, -1.f}, {0.f, 0.f, wz, 0.f}};
}

// Stores the two pointers and creates nothing; pipelines and the sampler are made on first use.
// Both pointers must stay valid until release has run.
void DrawingKit::init(const FlowContextInterface* ci, FlowContext* context)
{
    ci_ = ci;
    context_ = context;
}

// There is no destructor to do this, so the owner must call it while the context still exists.
// Before init it returns at once. Lists and pointers are reset, so a second call finds nothing to
// destroy and a later sampleAt or ballField makes its pipeline afresh.
void DrawingKit::release()
{
    if (ci_ == nullptr)
    {
        return;
    }
    for (FlowBuffer* b : buffers_)
    {
        ci_->destroyBuffer(context_, b);
    }
    buffers_.clear();
    for (FlowComputePipeline** p : {&ballPipeline_, &samplePipeline_})
    {
        if (*p != nullptr)
        {
            ci_->destroyComputePipeline(context_, *p);
            *p = nullptr;
        }
    }
    if (sampler_ != nullptr)
    {
        ci_->destroySampler(context_, sampler_);
        sampler_ = nullptr;
    }
}

FlowBufferTransient* DrawingKit::upload(FlowUint usage, const void* bytes, std::size_t size)
{
    FlowBufferDesc desc{usage, 0u, 16u, size};
    FlowBuffer* b = ci_->createBuffer(context_, eFlowMemoryType_upload, &desc);
    // Each call makes a new buffer, kept here until release because the passes that use its
    // transient come after this function returns.
    buffers_.push_back(b);
    // The bytes are copied here, so callers may pass locals such as a staging vector or a
    // constants struct.
    std::memcpy(ci_->mapBuffer(context_, b), bytes, size);
    ci_->unmapBuffer(context_, b);
    return ci_->registerBufferAsTransient(context_, b);
}

FlowTextureTransient* DrawingKit::texture2D(FlowUint width, FlowUint height, const std::vector<float>& rgba)
{
    FlowTextureTransient* tex = FlowRender::texture2D(ci_, context_, eFlowFormat_rgba32float, width, height);
    // A texel is 16 bytes, and WebGPU wants the rows of a buffer-to-texture copy at multiples of
    // 256 bytes: a width of 20 is 320 bytes, rounded up to 512.
    const FlowUint rowPitch = (width * 16u + 255u) & ~255u;
    std::vector<unsigned char> staged(std::size_t(rowPitch) * height);
    for (FlowUint y = 0; y < height; y++)
    {
        // Source rows are tightly packed and staged rows are padded, so they are copied one at a
        // time. `rgba` must hold width * height * 4 floats; its size is not checked.
        std::memcpy(&staged[std::size_t(rowPitch) * y], &rgba[std::size_t(4u) * width * y], width * 16u);
    }
    FlowPassCopyBufferToTextureParams copy{};
    copy.bufferRowPitch = rowPitch;
    copy.bufferDepthPitch = height;
    copy.textureExtent = {width, height, 1u};
    copy.src = upload(eFlowBufferUsage_bufferCopySrc, staged.data(), staged.size());
    copy.dst = tex;
    copy.debugLabel = "upload 2d";
    ci_->addPassCopyBufferToTexture(context_, &copy);
    return tex;
}

FlowTextureTransient* DrawingKit::flat2D(FlowUint width, FlowUint height, const float rgba[4])
{
    std::vector<float> pixels(std::size_t(width) * height * 4u);
    for (std::size_t i = 0; i < pixels.size(); i++)
    {
        pixels[i] = rgba[i % 4u];
    }
    return texture2D(width, height, pixels);
}

std::vector<float> DrawingKit::read2D(FlowTextureTransient* texture, FlowUint width, FlowUint height)
{
    // The same padded pitch as in texture2D; the padding is dropped again when the rows are copied
    // out.
    const FlowUint rowPitch = (width * 16u + 255u) & ~255u;
    FlowBufferDesc desc{0u, 0u, 0u, FlowUint64(rowPitch) * height};
    FlowBuffer* rb = ci_->createBuffer(context_, eFlowMemoryType_readback, &desc);
    FlowPassCopyTextureToBufferParams copy{};
    copy.bufferRowPitch = rowPitch;
    copy.bufferDepthPitch = height;
    copy.textureExtent = {width, height, 1u};
    copy.src = texture;
    copy.dst = ci_->registerBufferAsTransient(context_, rb);
    copy.debugLabel = "read back 2d";
    ci_->addPassCopyTextureToBuffer(context_, &copy);
    std::vector<float> out(std::size_t(width) * height * 4u);
    const auto* mapped = static_cast<const unsigned char*>(ci_->mapBuffer(context_, rb));
    EXPECT_TRUE(mapped != nullptr);
    // If mapping fails the test is marked failed and the image comes back all zero at its full
    // size, so callers can still index it.
    if (mapped != nullptr)
    {
        for (FlowUint y = 0; y < height; y++)
        {
            std::memcpy(&out[std::size_t(4u) * width * y], mapped + std::size_t(rowPitch) * y, width * 16u);
        }
        ci_->unmapBuffer(context_, rb);
    }
    // This buffer is not in buffers_, so it has to be destroyed here, after the data has been
    // copied out.
    ci_->destroyBuffer(context_, rb);
    return out;
}

std::vector<FlowFloat4> DrawingKit::sampleAt(const FieldView& field, const std::vector<FlowFloat3>& points)
{
    // The sampler is created and released together with this pipeline, so one check covers both.
    if (samplePipeline_ == nullptr)
    {
        samplePipeline_ = pipelineFrom(ci_, context_, sampleSource());
        // Border addressing: a read outside the texture shows as 0, never as a clamped texel.
        const FlowSamplerDesc sdesc = {eFlowSamplerAddressMode_border, eFlowSamplerAddressMode_border,
                                       eFlowSamplerAddressMode_border, eFlowSamplerFilterMode_linear};
        sampler_ = ci_->createSampler(context_, &sdesc);
    }
    // Laid out as SampleParams in the shader: the level's parameters, then two 16-byte vectors.
    struct
    {
        FlowSparseLevelParams level;
        FlowFloat4 cellSizeInv;
        FlowInt4 layerAndLevel;
    } u{};
    u.level = field.level;
    u.cellSizeInv = {field.cellSizeInv.x, field.cellSizeInv.y, field.cellSizeInv.z, 0.f};
    u.layerAndLevel = {field.layerAndLevel, int(points.size()), 0, 0};
    // The shader reads array<vec4<f32>>, whose stride is 16 bytes, so each point is widened with
    // an unused w.
    std::vector<FlowFloat4> p4;
    for (const FlowFloat3& p : points)
    {
        p4.push_back({p.x, p.y, p.z, 0.f});
    }
    const std::size_t bytes = 16u * points.size();
    // Written by the kernel and then the source of the copy below, hence both usages.
    FlowBufferDesc odesc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u, bytes};
    FlowBufferTransient* out = ci_->getBufferTransient(context_, &odesc);
    FlowDescriptorResource samplerResource{};
    samplerResource.sampler = sampler_;
    // Groups of 64 points, rounded up: 100 points take 2 groups, and the 28 spare threads return
    // early. Types and resources are listed by binding, 0 to 5.
    addPass(ci_, context_, samplePipeline_, {FlowUint(points.size() + 63u) / 64u, 1u, 1u},
            {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
             eFlowDescriptorType_structuredBuffer, eFlowDescriptorType_texture, eFlowDescriptorType_sampler,
             eFlowDescriptorType_rwStructuredBuffer},
            {bufferResource(upload(eFlowBufferUsage_constantBuffer, &u, sizeof(u))), bufferResource(field.table),
             bufferResource(upload(eFlowBufferUsage_structuredBuffer, p4.data(), bytes)),
             textureResource(field.texture), samplerResource, bufferResource(out)},
            "TestSampleCS");

    // The results reach the processor through a separate readback buffer, which the copy pass
    // fills before it is mapped.
    FlowBufferDesc rdesc{0u, 0u, 0u, bytes};
    FlowBuffer* rb = ci_->createBuffer(context_, eFlowMemoryType_readback, &rdesc);
    FlowPassCopyBufferParams copy{0u, 0u, bytes, out, ci_->registerBufferAsTransient(context_, rb), "read back"};
    ci_->addPassCopyBuffer(context_, &copy);
    std::vector<FlowFloat4> values(points.size());
    const void* mapped = ci_->mapBuffer(context_, rb);
    EXPECT_TRUE(mapped != nullptr);
    if (mapped != nullptr)
    {
        std::memcpy(values.data(), mapped, bytes);
        ci_->unmapBuffer(context_, rb);
    }
    ci_->destroyBuffer(context_, rb);
    return values;
}

FlowTextureTransient* DrawingKit::ballField(const Ball& ball, FlowBufferTransient* table,
                                            const FlowSparseLevelParams& level, float cellSize)
{
    if (ballPipeline_ == nullptr)
    {
        ballPipeline_ = createBallPipeline(ci_, context_);
    }
    FlowTextureTransient* tex = FlowRender::levelTexture(ci_, context_, level, eFlowFormat_rgba32float);
    // No sentinel is passed, so it is 0 and the kernel writes the ball itself.
    const BallKernelParams u = ballKernelParams(ball, level, cellSize);
    addBallPass(ci_, context_, ballPipeline_, upload(eFlowBufferUsage_constantBuffer, &u, sizeof(u)), table, tex,
                level);
    return tex;
}
} // namespace rendertest

// The vorticity operator on a small sparse grid of the software device: fields filled from CPU
// values per voxel, the operator run directly through its table, results gathered per voxel, and
// CPU evaluations of the kernels' arithmetic (field gate, force noise) to compare with.
#pragma once

#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/ops/FlowVorticity.h"
#include "solver/shaders/FlowShaders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

namespace vorticitytest
{
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

inline Vec3 add(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 mul(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 mulv(Vec3 a, Vec3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
inline float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Divides by the length, so the caller has to rule out a zero vector first.
inline Vec3 normalize(Vec3 a) { return mul(a, 1.f / length(a)); }
inline Vec3 xyz(Vec4 v) { return {v[0], v[1], v[2]}; }
inline float mix(float a, float b, float t) { return a * (1.f - t) + b * t; }
inline float smoothstep(float e0, float e1, float x)
{
    // The edges must differ or this divides by zero. With edges 0.4 and 0.6, x = 0.55 gives t =
    // 0.75 and a result of about 0.84.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

// The field gate: mode, threshold, feather, scale.
inline float fieldGate(float speed, float temperature, float smoke, Vec4 g)
{
    // Adding a half before the cast rounds a positive mode to the nearest integer, so 2.6 becomes
    // 3. Modes outside 1 to 6 leave the force at full weight.
    const int mode = int(g[0] + 0.5f);
    float source = 0.f;
    if (mode == 1 || mode == 2)
        source = temperature;
    else if (mode == 3 || mode == 4)
        source = speed;
    else if (mode == 5 || mode == 6)
        source = smoke;
    else
        return 1.f;
    // The floor keeps the two smoothstep edges apart when the feather is zero or negative.
    const float f = std::max(g[2], 0.0001f);
    // The scale multiplies the sampled value, not the threshold: with scale 2 and threshold 0.5
    // the gate is half open at a source of 0.25.
    const float s = smoothstep(g[1] - f, g[1] + f, source * g[3]);
    // Modes come in pairs on one source: the odd one opens above the threshold, the even one below
    // it.
    return mode % 2 == 0 ? 1.f - s : s;
}

// ---- force noise, from its definition ----

inline float noiseHash(int ix, int iy, int iz, int it, std::uint32_t seed)
{
    // Lattice coordinates may be negative; the casts wrap modulo 2^32 and the unsigned products
    // wrap too, so the hash is well defined for them.
    std::uint32_t h = seed;
    h ^= std::uint32_t(ix) * 0x8da6b343u;
    h ^= std::uint32_t(iy) * 0xd8163841u;
    h ^= std::uint32_t(iz) * 0xcb1ab31fu;
    h ^= std::uint32_t(it) * 0xbb9a9e85u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Maps the 32-bit hash linearly onto -1 to 1, with 2^31 landing on 0. The arithmetic is in
    // double because a float cannot hold every 32-bit integer exactly.
    return float(double(h) * (2.0 / 4294967296.0) - 1.0);
}

// Runs from 0 to 1 with zero first and second derivatives at both ends, so neighbouring noise
// cells join smoothly. fade(0.5) is 0.5.
inline float fade(float t) { return t * t * t * (t * (6.f * t - 15.f) + 10.f); }

// Blends hashed values from the eight corners of the space cell at two consecutive integer times,
// sixteen lattice points in total.
inline float valueNoise(Vec3 p, float t, std::uint32_t seed)
{
    // floor comes before the cast because a cast alone truncates towards zero: -0.25 has to fall
    // in cell -1 with fraction 0.75, not in cell 0.
    const int i[3] = {int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2]))};
    const float u[3] = {fade(p[0] - std::floor(p[0])), fade(p[1] - std::floor(p[1])), fade(p[2] - std::floor(p[2]))};
    const int it = int(std::floor(t));
    const float ut = fade(t - std::floor(t));
    float slice[2];
    for (int s = 0; s < 2; s++)
    {
        float c[2][2][2];
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++)
                    c[z][y][x] = noiseHash(i[0] + x, i[1] + y, i[2] + z, it + s, seed);
        // c is indexed z, y, x. Interpolation goes along x, then y, then z, and the two time
        // slices are blended last.
        const float y0 = mix(mix(c[0][0][0], c[0][0][1], u[0]), mix(c[0][1][0], c[0][1][1], u[0]), u[1]);
        const float y1 = mix(mix(c[1][0][0], c[1][0][1], u[0]), mix(c[1][1][0], c[1][1][1], u[0]), u[1]);
        slice[s] = mix(y0, y1, u[2]);
    }
    return mix(slice[0], slice[1], ut);
}

struct Octaves
{
    unsigned count;
    float gain;
    float lacunarity;
};

// Sums octaves of value noise and divides by the total amplitude, so with a non-negative gain the
// range stays that of a single octave. Two octaves at gain 0.5 are weighted 1 and 0.5 and divided
// by 1.5.
inline float fbm(Vec3 p, float t, std::uint32_t seed, Octaves o)
{
    float sum = 0.f, norm = 0.f, amp = 1.f, freq = 1.f;
    for (unsigned k = 0; k < o.count; k++)
    {
        // Time is scaled by the octave's frequency along with position, so finer detail also
        // changes faster. The seed step gives the octaves different lattice values.
        sum += amp * valueNoise(mul(p, freq), t * freq, seed + 13u * k);
        norm += amp;
        amp *= o.gain;
        freq *= o.lacunarity;
    }
    // With a count of zero both sums are 0, and the floor makes the result 0 instead of NaN.
    return sum / std::max(norm, 0.000001f);
}

// Three scalar noises form the vector. The shifted positions and seeds keep the components from
// repeating one another.
inline Vec3 vectorNoise(Vec3 p, float t, std::uint32_t seed, Octaves o)
{
    return {fbm(p, t, seed, o), fbm(add(p, {31.17f, 73.19f, 17.23f}), t, seed + 1123u, o),
            fbm(add(p, {11.13f, 29.31f, 97.41f}), t, seed + 4561u, o)};
}

// Takes the curl of vectorNoise by central differences, which gives a swirling field without
// sources or sinks, apart from the differencing and rounding error.
inline Vec3 curlNoise(Vec3 p, float t, std::uint32_t seed, Octaves o)
{
    const float e = 0.1f;
    Vec3 d[3];
    for (int a = 0; a < 3; a++)
    {
        Vec3 offset{0.f, 0.f, 0.f};
        offset[a] = e;
        // d[a][c] is the derivative of component c along axis a, from samples 0.1 to either side.
        d[a] = mul(sub(vectorNoise(add(p, offset), t, seed, o), vectorNoise(sub(p, offset), t, seed, o)), 1.f / (2.f * e));
    }
    return {d[1][2] - d[2][1], d[2][0] - d[0][2], d[0][1] - d[1][0]};
}

// A voxel of the grid: its block, its cell within the block and its virtual index.
struct Voxel
{
    // block is the position in the location list and thread the flat cell index inside that block;
    // together they fix the voxel's place in the fill and gather buffers.
    FlowUint block;
    FlowUint thread;
    // Two layers can hold the same virtual index, so a voxel is identified by this index and the
    // layer together.
    std::array<int, 3> vidx;
    int layer;
};

using Key = std::array<int, 4>; // virtual index and layer
} // namespace vorticitytest

// A test calls setUpGrid(), fills inputs with field(), runs the operator with execute() and reads
// the result with gather(). The vector `voxels` ties these steps together: CPU values, the upload
// buffer and the gathered result share its order. Textures and value vectors belong to the grid
// they were made for and do not carry over to another setUpGrid() call.
class VorticityGpuTest : public SparseGpuTest
{
protected:
    using Vec3 = vorticitytest::Vec3;
    using Vec4 = vorticitytest::Vec4;
    using Voxel = vorticitytest::Voxel;

    void SetUp() override
    {
        SparseGpuTest::SetUp();
        // These settings reach the operator through context functions rather than its pins.
        // Clearing them before and after a test keeps one test's settings out of the next.
        clearExtensionSettings();
    }

    void TearDown() override
    {
        // op stays null in a test that did not call execute(). The destroy call needs the recorder
        // and the context, so it comes before the base class teardown.
        if (op != nullptr)
        {
            FlowOpInterface* table = FlowOp_Vorticity_getOpInterface();
            FlowVorticityPinsIn in{};
            in.contextInterface = &recorder;
            in.context = ctx;
            FlowVorticityPinsOut out{};
            table->destroy(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                           reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        }
        clearExtensionSettings();
        SparseGpuTest::TearDown();
    }

    static void clearExtensionSettings()
    {
        FlowContextWgpu_setNoiseForceParams(nullptr, nullptr);
        FlowContextWgpu_setPressureForceParams(nullptr, nullptr);
        FlowContextWgpu_setForcesParams(nullptr, nullptr);
        FlowContextWgpu_setVorticityGate(nullptr, nullptr);
        FlowContextWgpu_setWindForceParams(nullptr, nullptr);
        FlowContextWgpu_setVelocityDrag(nullptr, nullptr);
        FlowContextWgpu_setGeometricForces(nullptr, nullptr, 0u);
        FlowContextWgpu_setDisturbanceSlots(nullptr, nullptr, 0u);
        FlowContextWgpu_setShreddingSlots(nullptr, nullptr, 0u);
        FlowContextWgpu_setVorticityDebugBuffer(nullptr, nullptr, 0u);
    }

    // One frame with these blocks; layers[i] is layer id i with cell size 1.
    void setUpGrid(std::vector<FlowInt4> locations, FlowUint3 blockBits = {3u, 3u, 3u}, FlowUint layerCount = 1u,
                   std::vector<FlowUint> coreDisabled = {})
    {
        // The sparse object is made once, so a test can call setUpGrid() repeatedly and change the
        // layout between runs.
        if (sparse == nullptr)
        {
            createSparse(64u);
        }
        bits = blockBits;
        std::vector<FlowSparseUpdateLayerParams> layers;
        for (FlowUint i = 0u; i < layerCount; i++)
        {
            // The block size equals the number of cells along x, which gives cell size 1: with 3
            // bits, 8 units over 8 cells.
            layers.push_back(layer(int(i), float(1u << bits.x)));
            // Layers beyond the end of coreDisabled keep their core simulation on.
            layers.back().forceDisableCoreSimulation = i < coreDisabled.size() ? coreDisabled[i] : 0u;
        }
        // The order matters: the frame lays out the blocks, then the parameters are read back, and
        // the voxel list is built from those parameters.
        table = frame(sparse, layers, locations, bits);
        sp = params(sparse);
        level = sp.levels[0];
        voxels.clear();
        for (FlowUint b = 0u; b < level.numLocations; b++)
        {
            const FlowInt4 loc = sp.locations[b];
            for (FlowUint i = 0u; i < level.threadsPerBlock; i++)
            {
                // x occupies the lowest bits of the thread index, then y, then z. With 3 bits per
                // axis, 83 = 64 + 2 * 8 + 3 gives the cell (3, 2, 1).
                const int t[3] = {int(i & level.blockDimLessOne.x), int((i >> bits.x) & level.blockDimLessOne.y),
                                  int((i >> (bits.x + bits.y)) & level.blockDimLessOne.z)};
                // Shifting the block location by the bits and adding the cell gives the virtual
                // index: block 1, cell 3 becomes 11.
                voxels.push_back({b, i, {(loc.x << bits.x) + t[0], (loc.y << bits.y) + t[1], (loc.z << bits.z) + t[2]},
                                  loc.w});
            }
        }
    }

    FlowTextureTransient* newField()
    {
        FlowTextureDesc desc{};
        desc.textureType = eFlowTextureType_3d;
        // The same texture is written by the fill pass and read by the operator and the gather
        // pass, so it needs both usages.
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        // 32-bit floats keep the CPU values unrounded, which the tests with exact comparisons
        // depend on.
        desc.format = eFlowFormat_rgba32float;
        desc.width = level.dim.x;
        desc.height = level.dim.y;
        desc.depth = level.dim.z;
        desc.mipLevels = 1u;
        return wgpu->getTextureTransient(ctx, &desc);
    }

    // A field with value(voxel) in every voxel of every block (aprons included, zero where a
    // neighbour block is absent).
    FlowTextureTransient* field(const std::function<Vec4(const Voxel&)>& value)
    {
        std::vector<Vec4> values(voxels.size());
        for (std::size_t i = 0; i < voxels.size(); i++)
        {
            values[i] = value(voxels[i]);
        }
        FlowTextureTransient* tex = newField();
        // A null output buffer selects the fill direction in runHelper().
        runHelper(fillPipeline, "TestFieldFillCS", kFillSource, values, tex, nullptr);
        return tex;
    }

    // The value of every voxel, in the order of `voxels`.
    std::vector<Vec4> gather(FlowTextureTransient* tex)
    {
        // Gathering uploads nothing, so the values argument is an empty vector.
        std::vector<Vec4> none;
        FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u,
                            voxels.size() * 16u};
        FlowBufferTransient* out = wgpu->getBufferTransient(ctx, &desc);
        runHelper(gatherPipeline, "TestFieldGatherCS", kGatherSource, none, tex, out);
        return readBuffer<Vec4>(out, voxels.size());
    }

    // Fields of one grid differ only in their texture; the table and the parameters are shared,
    // and the level index is 0.
    FlowSparseTexture sparseTexture(FlowTextureTransient* tex) const
    {
        return {tex, table, sp, 0u, eFlowFormat_rgba32float};
    }

    // Entry i of layerParams belongs to layer i. A list shorter than the layer count leaves the
    // remaining layers without parameters.
    FlowVorticityPinsOut execute(const std::vector<FlowVorticityParams>& layerParams, FlowTextureTransient* velocity,
                                 FlowTextureTransient* density, float deltaTime)
    {
        FlowOpInterface* opTable = FlowOp_Vorticity_getOpInterface();
        FlowVorticityPinsIn in{};
        in.contextInterface = &recorder;
        in.context = ctx;
        // Created on the first call and reused by later ones, so several runs in one test go
        // through the same operator instance.
        if (op == nullptr)
        {
            FlowVorticityPinsOut unused{};
            op = opTable->create(opTable, reinterpret_cast<const FlowOpGenericPinsIn*>(&in),
                                 reinterpret_cast<FlowOpGenericPinsOut*>(&unused));
        }
        // These pointers refer to the caller's vector and are rebuilt on each call, so they must
        // not be used after that vector is gone.
        paramPointers.clear();
        for (const FlowVorticityParams& p : layerParams)
        {
            paramPointers.push_back(&p);
        }
        in.deltaTime = deltaTime;
        in.params = paramPointers.data();
        in.paramCount = paramPointers.size();
        in.velocity = sparseTexture(velocity);
        in.coarseDensity = sparseTexture(density);
        FlowVorticityPinsOut out{};
        // Drops the fill passes recorded while the inputs were made. A later gather() adds its own
        // pass, so passLabels() has to be read before it to see the operator's passes alone.
        passes.clear();
        opTable->execute(op, reinterpret_cast<const FlowOpGenericPinsIn*>(&in), reinterpret_cast<FlowOpGenericPinsOut*>(&out));
        return out;
    }

    // Labels of the passes recorded since the last execute, in order.
    std::vector<std::string> passLabels() const
    {
        std::vector<std::string> labels;
        for (const auto& p : passes)
        {
            labels.push_back(p.label);
        }
        return labels;
    }

    // Confinement switched off (strength 0) so the force passes see the input velocity.
    static FlowVorticityParams noConfinement()
    {
        FlowVorticityParams p = FlowVorticityParams_default;
        p.forceScale = 0.f;
        return p;
    }

    // CPU view of a field: value by virtual index and layer, zero outside the blocks.
    struct CpuField
    {
        std::map<vorticitytest::Key, Vec4> values;
        // Missing keys read as zero, just as cleared aprons do on the device. The layer is part of
        // the key, so an offset cannot reach into another layer.
        Vec4 at(const std::array<int, 3>& v, int layer, int dx = 0, int dy = 0, int dz = 0) const
        {
            auto it = values.find({v[0] + dx, v[1] + dy, v[2] + dz, layer});
            return it != values.end() ? it->second : Vec4{0.f, 0.f, 0.f, 0.f};
        }
    };

    // values must be in the order of `voxels`, as sample() and gather() return them.
    CpuField cpuField(const std::vector<Vec4>& values) const
    {
        CpuField f;
        for (std::size_t i = 0; i < voxels.size(); i++)
        {
            f.values[{voxels[i].vidx[0], voxels[i].vidx[1], voxels[i].vidx[2], voxels[i].layer}] = values[i];
        }
        return f;
    }

    // The CPU counterpart of field(): the same function evaluated for the same voxels, without the
    // device.
    std::vector<Vec4> sample(const std::function<Vec4(const Voxel&)>& value) const
    {
        std::vector<Vec4> values;
        for (const Voxel& v : voxels)
        {
            values.push_back(value(v));
        }
        return values;
    }

    static void expectNear(const std::vector<Vec4>& got, const std::vector<Vec4>& want, float tolerance)
    {
        ASSERT_EQ(got.size(), want.size());
        int reported = 0;
        // The limit is tested per voxel, so a badly wrong field stops after 8 to 11 messages
        // instead of flooding the log.
        for (std::size_t i = 0; i < got.size() && reported < 8; i++)
        {
            for (int c = 0; c < 4; c++)
            {
                // The tolerance is absolute for wanted values up to 1 and relative above: at 2e-4,
                // a wanted 50 allows 0.01.
                const float allowed = tolerance * std::max(1.f, std::fabs(want[i][c]));
                // Written as a negated comparison so that NaN, for which each comparison is false,
                // counts as a failure.
                if (!(std::fabs(got[i][c] - want[i][c]) <= allowed))
                {
                    ADD_FAILURE() << "voxel " << i << " channel " << c << ": got " << got[i][c] << ", want "
                                  << want[i][c];
                    reported++;
                }
            }
        }
    }

    // The members from here to `voxels` describe the grid of the latest setUpGrid() call and
    // change together.
    FlowUint3 bits{};
    FlowBufferTransient* table = nullptr;
    FlowSparseParams sp{};
    FlowSparseLevelParams level{};
    std::vector<Voxel> voxels;
    FlowOp* op = nullptr;
    std::vector<const FlowVorticityParams*> paramPointers;

private:
    // Bindings 0 and 1 match the gather layout below. Bindings 2 and 3 are input and output, and
    // swap between buffer and texture with the direction.
    static constexpr const char* kFillSource = R"wgsl(
@group(0) @binding(0) var<uniform> paramsIn: FlowSparseLevelParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var<storage, read> values: array<vec4<f32>>;
@group(0) @binding(3) var valueOut: texture_storage_3d<rgba32float, write>;
)wgsl";
    static constexpr const char* kGatherSource = R"wgsl(
@group(0) @binding(0) var<uniform> paramsIn: FlowSparseLevelParams;
@group(0) @binding(1) var<storage, read> gTable: array<u32>;
@group(0) @binding(2) var valueIn: texture_3d<f32>;
@group(0) @binding(3) var<storage, read_write> values: array<vec4<f32>>;
)wgsl";

    // Fill (values -> texture) or gather (texture -> out), one thread per voxel.
    void runHelper(FlowComputePipeline*& pipeline, const char* label, const char* bindings,
                   const std::vector<Vec4>& values, FlowTextureTransient* tex, FlowBufferTransient* out)
    {
        const bool fill = out == nullptr;
        // The shader text is assembled and compiled on the first use in each direction; the
        // caller's member then holds the pipeline for later calls.
        if (pipeline == nullptr)
        {
            std::string text = std::string("// ") + label + "\n";
            text += FlowShaders::shaderSource("FlowShader.wgsl");
            text += bindings;
            if (fill)
            {
                // Appended after the bindings and for the fill alone: the write helper is called
                // without a texture argument, and the gather layout has no writable texture.
                text += FlowShaders::shaderSource("SparseLocalWrite.wgsl");
            }
            text += R"wgsl(
@compute @workgroup_size(128, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wg: vec3<u32>) {
    let p = paramsIn;
    let block = wg.y;
    if (gid.x >= p.threadsPerBlock || block >= p.numLocations) {
        return;
    }
    let t = FlowComputeThreadIdx(p, gid.x);
    let i = block * p.threadsPerBlock + gid.x;
)wgsl";
            text += fill ? "    SparseLocalWrite(p, block, t, values[i]);\n}\n"
                         : "    values[i] = textureLoad(valueIn, FlowSingleVirtualToReal(p, block, t).xyz, 0);\n}\n";
            // The descriptor receives a raw pointer to the text, so the string lives in a member
            // rather than in this scope.
            std::string& source = helperSources[fill ? 0 : 1];
            source = text;
            FlowComputePipelineDesc desc{};
            desc.bytecode = source.c_str();
            // The extra byte counts the terminating zero.
            desc.bytecodeSizeInBytes = source.size() + 1u;
            pipeline = wgpu->createComputePipeline(ctx, &desc);
            // A failed assertion returns from this helper only; the calling test continues.
            ASSERT_TRUE(pipeline);
            pipelines.push_back(pipeline);
        }
        // A new uniform buffer per call leaves the level data handed to earlier passes untouched.
        FlowBufferDesc udesc{eFlowBufferUsage_constantBuffer, 0u, 0u, sizeof(level)};
        FlowBuffer* ub = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &udesc);
        buffers.push_back(ub);
        std::memcpy(wgpu->mapBuffer(ctx, ub), &level, sizeof(level));
        wgpu->unmapBuffer(ctx, ub);
        FlowBufferTransient* data = out;
        if (fill)
        {
            // At least one element is allocated, so an empty value list does not ask for a buffer
            // of size zero.
            FlowBufferDesc vdesc{eFlowBufferUsage_structuredBuffer, 0u, 16u, std::max<std::size_t>(values.size(), 1u) * 16u};
            FlowBuffer* vb = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &vdesc);
            buffers.push_back(vb);
            std::memcpy(wgpu->mapBuffer(ctx, vb), values.data(), values.size() * 16u);
            wgpu->unmapBuffer(ctx, vb);
            data = wgpu->registerBufferAsTransient(ctx, vb);
        }
        FlowDescriptorWrite writes[4] = {};
        FlowDescriptorResource resources[4] = {};
        // The order has to follow the binding numbers in the two WGSL layouts above.
        const FlowUint types[4] = {eFlowDescriptorType_constantBuffer, eFlowDescriptorType_structuredBuffer,
                                   fill ? FlowUint(eFlowDescriptorType_structuredBuffer) : FlowUint(eFlowDescriptorType_texture),
                                   fill ? FlowUint(eFlowDescriptorType_rwTexture) : FlowUint(eFlowDescriptorType_rwStructuredBuffer)};
        for (FlowUint i = 0; i < 4; i++)
        {
            writes[i].type = types[i];
            writes[i].binding = i;
        }
        resources[0].bufferTransient = wgpu->registerBufferAsTransient(ctx, ub);
        resources[1].bufferTransient = table;
        if (fill)
        {
            resources[2].bufferTransient = data;
            resources[3].textureTransient = tex;
        }
        else
        {
            resources[2].textureTransient = tex;
            resources[3].bufferTransient = data;
        }
        FlowPassComputeParams pass{};
        pass.pipeline = pipeline;
        // Threads are rounded up to whole groups of 128: 512 threads take 4 groups, and 64 take 1,
        // whose surplus threads leave at the shader's range check. The y dimension holds one row
        // per block, which the shader reads as wg.y.
        pass.gridDim = {(level.threadsPerBlock + 127u) / 128u, level.numLocations, 1u};
        pass.descriptorWriteCount = 4u;
        pass.descriptorWrites = writes;
        pass.resources = resources;
        pass.debugLabel = label;
        wgpu->addPassCompute(ctx, &pass);
    }

    FlowComputePipeline* fillPipeline = nullptr;
    FlowComputePipeline* gatherPipeline = nullptr;
    // Index 0 holds the fill source and index 1 the gather source.
    std::array<std::string, 2> helperSources;
};

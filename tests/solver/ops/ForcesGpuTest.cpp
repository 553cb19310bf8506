// The added-force passes on the device against CPU evaluations of their formulas: the shared
// noise library, the field and region gates, each typed force, the noise, pressure, wind,
// geometric, shredding and drag passes, and the chain's order and its disabled records.
#include "VorticityGpuFixture.h"

#include "solver/shaders/FlowShaders.h"

using namespace vorticitytest;

namespace
{
// Four locations forming a 2 by 2 square in x and y, all at z = 0 and w = 0.
const std::vector<FlowInt4> kForceSquare = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
constexpr float kCell = 0.25f;
constexpr float kForceDt = 0.1f;

// Samples sit at cell centres, so index 3 lies at (3 + 0.5) x 0.25 = 0.875. The expected values
// and the passes must agree on this half-cell offset.
Vec3 position(const Voxel& v) // world centre of a voxel
{
    return {(float(v.vidx[0]) + 0.5f) * kCell, (float(v.vidx[1]) + 0.5f) * kCell, (float(v.vidx[2]) + 0.5f) * kCell};
}

// The default input velocity. Its fourth component varies along x as well, so a pass that should
// leave that channel alone is caught if it writes to it.
Vec4 flow(const Voxel& v)
{
    const Vec3 p = position(v);
    return {std::sin(1.3f * p[0]) + 0.2f, std::cos(0.7f * p[1]), 0.5f * p[2] - 0.3f, 0.25f * p[0]};
}

// Temperature in three bands along x (0.3, 0.5, 0.7), fuel, burn and smoke smooth.
Vec4 heat(const Voxel& v)
{
    // With a gate threshold of 0.5 and a feather of 0.1, these bands fall below, exactly on and
    // above the ramp from 0.4 to 0.6. The hot gate test relies on that.
    const float t = v.vidx[0] < 5 ? 0.3f : (v.vidx[0] < 11 ? 0.5f : 0.7f);
    const Vec3 p = position(v);
    return {t, 0.2f * p[1], 0.1f, 0.5f + 0.25f * std::sin(p[1])};
}

// Replaces the first three components and carries the fourth over from the input.
Vec4 withXyz(Vec4 v, Vec3 a) { return {a[0], a[1], a[2], v[3]}; }
// Rounds halves upwards, also below zero: 2.6 gives 3, 0.5 gives 1 and -0.5 gives 0, where
// std::round would give -1.
int nearest(float x) { return int(std::floor(x + 0.5f)); }

// The baseline that the noise, pressure and disturbance tests edit. The fields left at zero
// include the curl mode, which selects vector noise, and all masks but the constant one, so the
// weight is 1 times the gate until a test changes it.
FlowNoiseForceExtern noiseRecord()
{
    FlowNoiseForceExtern r{};
    r.enabled = 1u;
    r.octaves = 3u;
    r.seed = 17u;
    r.scale = 0.8f;
    r.lacunarity = 2.1f;
    r.gain = 0.45f;
    r.amplitude = 1.5f;
    r.simTime = 2.25f;
    r.timeScale = 0.4f;
    r.deltaTime = kForceDt;
    r.bias = {0.3f, -0.2f, 0.1f};
    r.constantMask = 1.f;
    r.cellSize = {kCell, kCell, kCell};
    r.gateScale = 1.f;
    return r;
}

// The noise and pressure pass on one voxel.
Vec4 noiseForce(const FlowNoiseForceExtern& f, const Voxel& vox, Vec4 v, Vec4 d)
{
    // The bias is a world offset added before the noise scale. Along x, index 3 gives 3.5 x 0.25 +
    // 0.3 = 1.175, and the scale of 0.8 then makes it 0.94.
    const Vec3 p = add(mulv(add(mul({float(vox.vidx[0]), float(vox.vidx[1]), float(vox.vidx[2])}, 1.f), {0.5f, 0.5f, 0.5f}),
                            {f.cellSize.x, f.cellSize.y, f.cellSize.z}),
                       {f.bias.x, f.bias.y, f.bias.z});
    const float s = length(xyz(v));
    // The gate reads speed, temperature and smoke from the pass input, before any force is added.
    const float gate = fieldGate(s, d[0], d[3], {f.gateMode, f.gateThreshold, f.gateFeather, f.gateScale});
    // The mask terms add up, and a negative sum counts as zero so that it cannot reverse the
    // force. Density and smoke masks both read the smoke channel. In the masks case, speed 1,
    // temperature 0.5 and smoke 0.6 give 0.5 + 0.6 + 1 + 0.15 = 2.25 before the gate.
    const float weight = std::max(0.f, f.constantMask + f.velocityMask * s + f.densityMask * d[3] +
                                           f.temperatureMask * d[0] + f.smokeMask * d[3]) * gate;
    // Out-of-range octave counts are pulled into 1 to 8, so 0 acts as 1 and 20 as 8.
    const Octaves o{std::clamp(f.octaves, 1u, 8u), f.gain, f.lacunarity};
    const Vec3 q = mul(p, f.scale);
    const float tau = f.simTime * f.timeScale;
    // Mode 2 is the pressure variant: it changes only the fourth channel and returns the velocity
    // as it came in.
    if (f.curlMode == 2u)
    {
        float dw = 0.f;
        if (weight > 0.f)
        {
            // pad3 carries the random intensity here. At 0 the push is the plain amplitude, at 1
            // it follows the noise entirely, and 1.7 is treated as 1.
            const float i = std::clamp(f.pad3, 0.f, 1.f);
            dw = f.amplitude * ((1.f - i) + i * fbm(q, tau, f.seed, o)) * weight * f.deltaTime;
        }
        // The clamp applies even when the weight is zero, so an input beyond 4000 in either
        // direction would be cut although nothing was added.
        return {v[0], v[1], v[2], std::clamp(v[3] + dw, -4000.f, 4000.f)};
    }
    Vec3 force{0.f, 0.f, 0.f};
    if (weight > 0.f)
    {
        // Zero selects vector noise. Other values that get here select curl noise, which is why
        // mode 3 behaves like mode 1.
        force = f.curlMode != 0u ? curlNoise(q, tau, f.seed, o) : vectorNoise(q, tau, f.seed, o);
        force = mul(force, f.amplitude * weight * f.deltaTime);
    }
    return withXyz(v, add(xyz(v), force));
}

// A record that is enabled, has no region cut and uses gate mode 0. As typedForceAt reads it,
// animGate holds the time scale, then gate mode, threshold and feather; gateScaleRegion holds gate
// scale, region radius, region feather and the enabled flag; extraA holds the noise share and the
// seed for type 2.
FlowForceGpu typedForce(float type)
{
    FlowForceGpu f{};
    f.centerAndType = {2.f, 2.f, 1.f, type};
    f.axisAndStrength = {0.f, 0.f, 1.f, 1.5f};
    f.sizeFalloffFreqOct = {1.5f, 3.f, 0.7f, 2.f};
    f.animGate = {0.5f, 0.f, 0.f, 0.f};
    f.gateScaleRegion = {1.f, 0.f, 0.f, 1.f};
    f.extraA = {0.6f, 9.f, 0.f, 0.f};
    return f;
}

// Gives the velocity change of one typed force at a point, already multiplied by its weight and
// the time step. The caller adds the results of several forces together.
Vec3 typedForceAt(const FlowForceGpu& f, Vec3 p, Vec4 v4, Vec4 d, float dt, float simTime)
{
    const Vec3 v = xyz(v4);
    // The type is stored as a float and rounded to the nearest integer, so 2.6 selects type 3.
    const int type = nearest(f.centerAndType.w);
    // The enabled flag is a float too, and counts as on from one half upwards; 0.4 is off.
    if (type == 0 || f.gateScaleRegion.w < 0.5f)
        return {0.f, 0.f, 0.f};
    const Vec3 c = {f.centerAndType.x, f.centerAndType.y, f.centerAndType.z};
    float w = fieldGate(length(v), d[0], d[3], {f.animGate.y, f.animGate.z, f.animGate.w, f.gateScaleRegion.x});
    const float radius = f.gateScaleRegion.y;
    // A radius of zero means no region cut at all, not an empty region.
    if (radius > 0.f)
    {
        // The minimum feather keeps the two smoothstep edges apart, as equal edges would divide by
        // zero. With radius 1.2 and feather 0.2 the weight falls from 1 at distance 1.0 through
        // one half at 1.2 to 0 at 1.4.
        const float feather = std::max(f.gateScaleRegion.z, 0.001f);
        w *= 1.f - smoothstep(radius - feather, radius + feather, length(sub(p, c)));
    }
    if (w <= 0.f)
        return {0.f, 0.f, 0.f};
    // The small offset keeps a zero axis from being normalised as a zero vector. Such an axis
    // becomes the diagonal, about 0.577 in each component.
    const Vec3 a = normalize(add({f.axisAndStrength.x, f.axisAndStrength.y, f.axisAndStrength.z}, {1e-5f, 1e-5f, 1e-5f}));
    const float k = f.axisAndStrength.w;
    const float size = f.sizeFalloffFreqOct.x, falloff = f.sizeFalloffFreqOct.y, freq = f.sizeFalloffFreqOct.z;
    // The octave count is a float as well, rounded and held to 1 to 6, unlike the noise pass with
    // its limit of 8. Gain and lacunarity are fixed for typed forces.
    const Octaves o{unsigned(std::clamp(nearest(f.sizeFalloffFreqOct.w), 1, 6)), 0.5f, 2.f};
    const float tau = simTime * f.animGate.x;
    const float r = length(sub(p, c));
    // Linear falloff, used by types 2 and 3 only. With falloff 3 a point at distance 1.5 gets 0.5;
    // a falloff of practically zero switches the fading off.
    const float fo = falloff > 0.0001f ? std::clamp(1.f - r / falloff, 0.f, 1.f) : 1.f;
    Vec3 force{0.f, 0.f, 0.f};
    switch (type)
    {
    // Types 1 and 7 share this constant seed, while type 2 takes its seed from the record.
    case 1: force = mul(curlNoise(mul(p, freq), tau, 12345u, o), k); break;
    case 2:
        // At the centre itself there is no outward direction, so the force stays zero instead of
        // dividing by zero.
        if (r > 0.0001f)
        {
            const float n = fbm(mul(p, freq), tau, std::uint32_t(nearest(f.extraA.y)), o);
            // The offset over r is the outward unit vector. extraA.x blends a steady push with a
            // noisy one: 0.6 gives a factor of 0.4 + 0.6 x noise.
            force = mul(sub(p, c), 1.f / r * k * mix(1.f, n, std::clamp(f.extraA.x, 0.f, 1.f)) * fo);
        }
        break;
    case 3:
        // Same radial form as type 2 without the noise. A negative strength pulls towards the
        // centre.
        if (r >= 0.0001f)
            force = mul(sub(p, c), 1.f / r * k * fo);
        break;
    case 4:
    {
        // The offset is split into the part along the axis and the part rho across it. The swirl
        // runs along axis x rho, and a lift of half the strength runs along the axis. Both fade
        // linearly to zero at distance size: strength 2, size 1.5 and rho 0.75 give a swirl of 1
        // and a lift of 0.5.
        const Vec3 rel = sub(p, c);
        const Vec3 rho = sub(rel, mul(a, dot(rel, a)));
        // On the axis rho is zero, and the lower limit on its length makes e zero rather than
        // undefined. The swirl vanishes there and only the lift remains.
        const Vec3 e = mul(rho, 1.f / std::max(length(rho), 0.0001f));
        const float profile = std::clamp(1.f - length(rho) / std::max(size, 0.001f), 0.f, 1.f);
        force = mul(add(mul(cross(a, e), k), mul(a, k * 0.5f)), profile);
        break;
    }
    case 5: force = mul(a, k); break;
    // Dividing by dt cancels the multiplication at the end, so the velocity loses the fraction k x
    // dt, at most all of it. Strength 4 with a step of 0.1 removes 0.4 of it; strength 50 gives 5,
    // is clamped to 1 and stops the flow instead of reversing it.
    case 6: force = mul(v, -std::clamp(k * dt, 0.f, 1.f) / std::max(dt, 0.00001f)); break;
    case 7:
    {
        // The noise direction is crossed with the velocity, so the force is perpendicular to the
        // motion. The offset again avoids normalising a zero vector.
        const Vec3 b = normalize(add(curlNoise(mul(p, freq), tau, 12345u, o), {1e-5f, 1e-5f, 1e-5f}));
        force = mul(cross(b, v), k);
        break;
    }
    default: break;
    }
    return mul(force, w * dt);
}

// Copies at most eight forces into the record but passes the count through unchanged, so a test
// can ask for 12 while only eight slots are filled.
FlowForcesExtern forcesRecord(std::vector<FlowForceGpu> list, FlowUint numForces)
{
    FlowForcesExtern r{};
    r.deltaTime = kForceDt;
    r.simTime = 1.75f;
    r.numForces = numForces;
    r.enabled = 1u;
    r.cellSize = {kCell, kCell, kCell};
    for (std::size_t i = 0; i < list.size() && i < 8u; i++)
        r.forces[i] = list[i];
    return r;
}
} // namespace

// Runs the device operator on the analytic flow and heat fields and evaluates a CPU formula at the
// same voxels, so that the two lists can be compared entry by entry.
class ForcePasses : public VorticityGpuTest
{
protected:
    // The base class sets up first, because the grid is built on what it prepares.
    void SetUp() override
    {
        VorticityGpuTest::SetUp();
        setUpGrid(kForceSquare);
    }

    // The operator with confinement off, so the force chain starts from the input velocity.
    std::vector<Vec4> run(const std::function<Vec4(const Voxel&)>& velocity = flow)
    {
        const FlowVorticityPinsOut out = execute({noConfinement()}, field(velocity), field(heat), kForceDt);
        return gather(out.velocity.textureTransient);
    }

    // The formula always receives the default flow as its input. A test that passes another
    // velocity to run() must build its expected values with sample() instead, as the shredding
    // test does.
    std::vector<Vec4> expected(const std::function<Vec4(const Voxel&, Vec4, Vec4)>& pass)
    {
        return sample([&](const Voxel& v) { return pass(v, flow(v), heat(v)); });
    }
};

TEST_F(ForcePasses, NoiseLibraryMatchesItsDefinition)
{
    // The lattice hash of the origin with seed 0 is 0, which maps to -1.
    EXPECT_EQ(noiseHash(0, 0, 0, 0, 0u), -1.f);

    struct Point
    {
        Vec4 p; // xyz position, w time; the hash is taken of their floors
        std::uint32_t seed;
    };
    // The points cover the lattice itself, negative and fractional coordinates and the largest
    // 32-bit seed. Negative fractions matter because floor(-0.5) is -1 while truncation would give
    // 0.
    const std::vector<Point> points = {{{0.f, 0.f, 0.f, 0.f}, 0u},      {{1.f, 0.f, 0.f, 0.f}, 0u},
                                       {{-1.f, -2.f, 3.f, 4.f}, 7u},    {{0.25f, 1.5f, -2.75f, 0.6f}, 17u},
                                       {{12.3f, -7.9f, 0.01f, 3.3f}, 4294967295u}, {{-0.5f, 0.5f, 5.5f, -1.2f}, 123u}};
    std::string text = "// TestForceNoiseCS\n";
    text += FlowShaders::shaderSource("ForceNoise.wgsl");
    // One workgroup handles one point and writes three vectors: hash, value noise and fbm in the
    // first, vector noise in the second, curl noise in the third. The readback below indexes them
    // as i * 3 + 0, 1 and 2.
    text += R"wgsl(
struct Point { p: vec4<f32>, seed: vec4<u32> }
@group(0) @binding(0) var<storage, read> points: array<Point>;
@group(0) @binding(1) var<storage, read_write> results: array<vec4<f32>>;
@compute @workgroup_size(1, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>) {
    let pt = points[wg.x];
    let p = pt.p.xyz;
    let t = pt.p.w;
    let seed = pt.seed.x;
    let o = ForceNoiseOctaves(3u, 0.6, 1.9);
    let h = ForceNoiseHash(vec4<i32>(vec3<i32>(floor(p)), i32(floor(t))), seed);
    results[wg.x * 3u] = vec4<f32>(h, ForceValueNoise(p, t, seed), ForceFbm(p, t, seed, o), 0.0);
    results[wg.x * 3u + 1u] = vec4<f32>(ForceVectorNoise(p, t, seed, o), 0.0);
    results[wg.x * 3u + 2u] = vec4<f32>(ForceCurlNoise(p, t, seed, o), 0.0);
}
)wgsl";
    FlowComputePipelineDesc desc{};
    desc.bytecode = text.c_str();
    // The size counts the terminating zero as well as the text.
    desc.bytecodeSizeInBytes = text.size() + 1u;
    FlowComputePipeline* pipeline = wgpu->createComputePipeline(ctx, &desc);
    ASSERT_TRUE(pipeline);
    pipelines.push_back(pipeline);
    // The shader's Point takes 32 bytes, since its seed is a vec4, whereas the CPU struct packs a
    // single seed after the position. The fields are therefore copied one at a time and the three
    // spare seed words stay zero.
    std::vector<unsigned char> input(points.size() * 32u, 0u);
    for (std::size_t i = 0; i < points.size(); i++)
    {
        std::memcpy(&input[i * 32u], points[i].p.data(), 16u);
        std::memcpy(&input[i * 32u + 16u], &points[i].seed, 4u);
    }
    FlowBufferDesc inDesc{eFlowBufferUsage_structuredBuffer, 0u, 32u, input.size()};
    FlowBuffer* in = wgpu->createBuffer(ctx, eFlowMemoryType_upload, &inDesc);
    buffers.push_back(in);
    std::memcpy(wgpu->mapBuffer(ctx, in), input.data(), input.size());
    wgpu->unmapBuffer(ctx, in);
    // The copy source usage lets the results be read back. Each point needs 48 bytes, three
    // vectors of 16.
    FlowBufferDesc outDesc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 16u,
                           points.size() * 48u};
    FlowBufferTransient* out = wgpu->getBufferTransient(ctx, &outDesc);
    FlowDescriptorWrite writes[2] = {};
    // The binding indices 0 and 1 must match the two declarations in the shader text, and
    // resources follows the same order as writes.
    writes[0] = {eFlowDescriptorType_structuredBuffer, 0u, 0u, 0u, 0u, 0u, 0u};
    writes[1] = {eFlowDescriptorType_rwStructuredBuffer, 0u, 0u, 0u, 1u, 0u, 0u};
    FlowDescriptorResource resources[2] = {};
    resources[0].bufferTransient = wgpu->registerBufferAsTransient(ctx, in);
    resources[1].bufferTransient = out;
    FlowPassComputeParams pass{pipeline, {FlowUint(points.size()), 1u, 1u}, 2u, writes, resources, "TestForceNoiseCS"};
    wgpu->addPassCompute(ctx, &pass);
    const auto got = readBuffer<Vec4>(out, points.size() * 3u);

    // These must equal the octave settings written into the shader text, 3, 0.6 and 1.9.
    const Octaves o{3u, 0.6f, 1.9f};
    for (std::size_t i = 0; i < points.size(); i++)
    {
        SCOPED_TRACE(i);
        const Vec3 p = xyz(points[i].p);
        const float t = points[i].p[3];
        const std::uint32_t seed = points[i].seed;
        EXPECT_NEAR(got[i * 3][0],
                    noiseHash(int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2])), int(std::floor(t)), seed),
                    1e-6f);
        EXPECT_NEAR(got[i * 3][1], valueNoise(p, t, seed), 1e-5f);
        EXPECT_NEAR(got[i * 3][2], fbm(p, t, seed, o), 1e-5f);
        const Vec3 n = vectorNoise(p, t, seed, o);
        const Vec3 c = curlNoise(p, t, seed, o);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(got[i * 3 + 1][k], n[k], 1e-5f);
            // The tolerance grows with the value: a component of 5 may differ by 0.005, one of 0.2
            // by 0.001.
            EXPECT_NEAR(got[i * 3 + 2][k], c[k], 1e-3f * std::max(1.f, std::fabs(c[k])));
        }
    }
    // The first point is the origin with seed 0, so the device must give exactly the value
    // asserted for the CPU hash at the top.
    EXPECT_EQ(got[0][0], -1.f);
}

// The first run leaves gusts and turbulence at zero to check the plain term alone. The second
// removes the direction so that only gusts and turbulence remain.
TEST_F(ForcePasses, WindAddsItsScaledDirectionAndItsGustsAndTurbulence)
{
    FlowWindForceParams wind{};
    wind.enabled = 1u;
    wind.octaves = 2u;
    wind.seed = 5u;
    wind.direction = {0.f, 0.f, 2.f};
    wind.speed = 3.f;
    wind.deltaTime = kForceDt;
    wind.cellSize = {kCell, kCell, kCell};
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    // The direction's length scales the speed: (0, 0, 6) per second.
    expectNear(run(), expected([](const Voxel&, Vec4 v, Vec4) { return Vec4{v[0], v[1], v[2] + 6.f * kForceDt, v[3]}; }),
               1e-5f);

    wind.direction = {0.f, 0.f, 0.f};
    wind.randomization = {0.5f, 1.f, 0.25f};
    wind.chaos = 0.7f;
    wind.chaosScale = 1.3f;
    wind.animSpeed = 0.5f;
    wind.simTime = 3.f;
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    const auto want = expected([&](const Voxel& vox, Vec4 v, Vec4) {
        const Vec3 p = position(vox);
        const float tau = wind.simTime * wind.animSpeed;
        const Octaves o{2u, 0.5f, 2.f};
        // Gusts use their own fixed, low frequency, independent of chaosScale. The offsets and the
        // added seeds 101, 202 and 303 give the three axes different noise.
        const Vec3 q = mul(p, 0.05f);
        const Vec3 gust = {fbm(q, tau, wind.seed + 101u, o), fbm(add(q, {17.31f, 41.13f, 83.17f}), tau, wind.seed + 202u, o),
                           fbm(add(q, {53.73f, 11.19f, 29.47f}), tau, wind.seed + 303u, o)};
        // No direction: the gusts scale with speed times 1.
        const Vec3 jitter = mul(mulv(gust, {0.5f, 1.f, 0.25f}), wind.speed * 1.f);
        // Turbulence is scaled by chaos alone and not by the wind speed, unlike the gusts.
        const Vec3 turbulence = mul(curlNoise(mul(p, wind.chaosScale), tau, wind.seed, o), wind.chaos);
        return withXyz(v, add(xyz(v), mul(add(jitter, turbulence), kForceDt)));
    });
    expectNear(run(), want, 1e-4f);
}

TEST_F(ForcePasses, DragScalesTheVelocityByItsClampedFactor)
{
    struct Case
    {
        const char* name;
        float strength, base, smoke, temperature, velocity;
    };
    // With a step of 0.1 the first case gives a factor of 2 x 1 x 0.1 = 0.2 and keeps 0.8 of the
    // velocity. The third gives 10, clamped to 1, and the last gives -0.2, clamped to 0, so drag
    // never speeds the flow up.
    const Case cases[] = {{"base only", 2.f, 1.f, 0.f, 0.f, 0.f},
                          {"field terms", 1.5f, 0.2f, 0.8f, 1.1f, 0.6f},
                          {"factor reaches one: stopped", 100.f, 1.f, 0.f, 0.f, 0.f},
                          {"negative factor: unchanged", 2.f, -1.f, 0.f, 0.f, 0.f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowVelocityDrag drag{};
        drag.enabled = 1u;
        drag.strength = c.strength;
        drag.base = c.base;
        drag.smokeCoeff = c.smoke;
        drag.temperatureCoeff = c.temperature;
        drag.velocityCoeff = c.velocity;
        drag.deltaTime = kForceDt;
        FlowContextWgpu_setVelocityDrag(ctx, &drag);
        const auto want = expected([&](const Voxel&, Vec4 v, Vec4 d) {
            // The terms read smoke, temperature and the speed of the input, so the drag factor
            // differs from voxel to voxel.
            const float field = c.base + c.smoke * d[3] + c.temperature * d[0] + c.velocity * length(xyz(v));
            const float factor = std::clamp(c.strength * field * kForceDt, 0.f, 1.f);
            return withXyz(v, mul(xyz(v), 1.f - factor));
        });
        expectNear(run(), want, 1e-5f);
    }
}

TEST_F(ForcePasses, HotGateGivesNothingHalfAndAllAcrossItsThreshold)
{
    // Pressure mode at intensity 0 adds amplitude x weight x dt to the expansion channel: the gate.
    FlowNoiseForceExtern pressure = noiseRecord();
    pressure.curlMode = 2u;
    // Amplitude 10 times the step of 0.1 is 1, so the rise in the fourth channel equals the gate
    // value itself.
    pressure.amplitude = 10.f;
    pressure.gateMode = 1.f;
    pressure.gateThreshold = 0.5f;
    pressure.gateFeather = 0.1f;
    FlowContextWgpu_setPressureForceParams(ctx, &pressure);
    const auto got = run();
    for (std::size_t i = 0; i < voxels.size(); i++)
    {
        const float t = heat(voxels[i])[0];
        // The middle band sits exactly on the threshold, halfway up the ramp, and so gets one
        // half.
        const float gate = t < 0.4f ? 0.f : (t < 0.6f ? 0.5f : 1.f);
        ASSERT_NEAR(got[i][3] - flow(voxels[i])[3], gate * 10.f * kForceDt, 1e-5f) << "temperature " << t;
    }
}

TEST_F(ForcePasses, TypedForcesMatchTheirFormulaOneRowPerType)
{
    struct Case
    {
        const char* name;
        std::function<void(FlowForceGpu&)> edit;
        FlowUint numForces;
    };
    // Each row changes the baseline only where its type or edge case needs it. Rows with a count
    // of 1 fill one slot.
    const std::vector<Case> cases = {
        {"turbulence", [](FlowForceGpu& f) { f.centerAndType.w = 1.f; }, 1u},
        {"pressure", [](FlowForceGpu& f) { f.centerAndType.w = 2.f; }, 1u},
        {"attract / repel, type 2.6", [](FlowForceGpu& f) { f.centerAndType.w = 2.6f; f.axisAndStrength.w = -2.f; }, 1u},
        {"tornado", [](FlowForceGpu& f) { f.centerAndType.w = 4.f; f.axisAndStrength = {0.3f, 0.1f, 1.f, 2.f}; }, 1u},
        {"directional, zero axis is the diagonal", [](FlowForceGpu& f) { f.centerAndType.w = 5.f; f.axisAndStrength = {0.f, 0.f, 0.f, 1.f}; }, 1u},
        {"drag", [](FlowForceGpu& f) { f.centerAndType.w = 6.f; f.axisAndStrength.w = 4.f; }, 1u},
        {"drag stopping the flow", [](FlowForceGpu& f) { f.centerAndType.w = 6.f; f.axisAndStrength.w = 50.f; }, 1u},
        {"shred", [](FlowForceGpu& f) { f.centerAndType.w = 7.f; }, 1u},
        {"hot field gate", [](FlowForceGpu& f) { f.centerAndType.w = 5.f; f.animGate = {0.f, 1.f, 0.5f, 0.1f}; }, 1u},
        {"region cut at its radius", [](FlowForceGpu& f) { f.centerAndType.w = 5.f; f.gateScaleRegion = {1.f, 1.2f, 0.2f, 1.f}; }, 1u},
        {"enabled below one half", [](FlowForceGpu& f) { f.centerAndType.w = 3.f; f.gateScaleRegion.w = 0.4f; }, 1u},
        {"count above eight reads eight", [](FlowForceGpu& f) { f.centerAndType.w = 5.f; }, 12u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowForceGpu force = typedForce(0.f);
        c.edit(force);
        // With a count above eight every slot holds the force, so eight contributions add up.
        const std::vector<FlowForceGpu> list(c.numForces > 1u ? 8u : 1u, force);
        const FlowForcesExtern record = forcesRecord(list, c.numForces);
        FlowContextWgpu_setForcesParams(ctx, &record);
        // Every force is evaluated from the same input velocity and the changes are summed. None
        // of them sees the result of the one before it.
        const auto want = expected([&](const Voxel& vox, Vec4 v, Vec4 d) {
            Vec3 sum{0.f, 0.f, 0.f};
            for (const FlowForceGpu& f : list)
                sum = add(sum, typedForceAt(f, position(vox), v, d, record.deltaTime, record.simTime));
            return withXyz(v, add(xyz(v), sum));
        });
        const auto got = run();
        expectNear(got, want, 2e-4f);
        if (std::string(c.name) == "region cut at its radius")
        {
            // Inside radius - feather the force is whole, beyond radius + feather it is absent.
            for (std::size_t i = 0; i < voxels.size(); i++)
            {
                const float r = length(sub(position(voxels[i]), {2.f, 2.f, 1.f}));
                // The limit is radius 1.2 plus feather 0.2. The weight is zero there, so the
                // velocity must come back exactly and not just within the tolerance.
                if (r > 1.4f)
                {
                    EXPECT_EQ(got[i], flow(voxels[i]));
                }
            }
        }
    }
}

TEST_F(ForcePasses, NoiseForceModesMatchTheirFormula)
{
    struct Case
    {
        const char* name;
        std::function<void(FlowNoiseForceExtern&)> edit;
    };
    // Beyond the plain modes, the rows push octaves and intensity out of range, make the mask sum
    // negative so that nothing is added, and gate on a field other than temperature.
    const std::vector<Case> cases = {
        {"vector noise", [](FlowNoiseForceExtern& f) { f.curlMode = 0u; }},
        {"curl noise", [](FlowNoiseForceExtern& f) { f.curlMode = 1u; }},
        {"mode 3 as curl, octaves 0 as 1", [](FlowNoiseForceExtern& f) { f.curlMode = 3u; f.octaves = 0u; }},
        {"pressure with random intensity", [](FlowNoiseForceExtern& f) { f.curlMode = 2u; f.pad3 = 0.6f; }},
        {"pressure, intensity above one, 20 octaves", [](FlowNoiseForceExtern& f) { f.curlMode = 2u; f.pad3 = 1.7f; f.octaves = 20u; }},
        {"masks", [](FlowNoiseForceExtern& f) {
             f.constantMask = 0.f;
             f.velocityMask = 0.5f;
             f.densityMask = 1.f;
             f.temperatureMask = 2.f;
             f.smokeMask = 0.25f;
         }},
        {"negative mask sum", [](FlowNoiseForceExtern& f) { f.constantMask = -1.f; }},
        {"fast gate", [](FlowNoiseForceExtern& f) { f.gateMode = 3.f; f.gateThreshold = 1.f; f.gateFeather = 0.3f; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowNoiseForceExtern record = noiseRecord();
        c.edit(record);
        FlowContextWgpu_setNoiseForceParams(ctx, &record);
        // The edited record drives both the device pass and the CPU formula, so a new row needs no
        // expected numbers of its own.
        expectNear(run(), expected([&](const Voxel& vox, Vec4 v, Vec4 d) { return noiseForce(record, vox, v, d); }),
                   2e-4f);
    }
}

TEST_F(ForcePasses, GeometricForcesMatchTheirFormula)
{
    struct Case
    {
        const char* name;
        FlowUint type;
        float radius, falloff;
        FlowFloat3 direction;
    };
    // The rows include a zero direction, a zero exponent, a zero radius and a type the formula
    // does not know. The last two must leave the velocity unchanged.
    const Case cases[] = {{"line", 1u, 2.f, 1.f, {1.f, 1.f, 0.f}},   {"line without falloff", 1u, 2.f, 0.f, {0.f, 0.f, 0.f}},
                          {"point", 2u, 3.f, 2.f, {0.f, 1.f, 0.f}},  {"toroidal", 3u, 3.f, 1.5f, {0.f, 0.f, 2.f}},
                          {"zero radius", 1u, 0.f, 1.f, {1.f, 0.f, 0.f}}, {"unknown type", 9u, 3.f, 1.f, {1.f, 0.f, 0.f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlowGeometricForce g{};
        g.forceType = c.type;
        g.activeSlot = 1u;
        g.strength = -1.5f;
        g.radius = c.radius;
        g.position = {2.f, 2.f, 1.f};
        g.falloff = c.falloff;
        g.direction = c.direction;
        g.tangential = 0.8f;
        g.radial = 0.3f;
        g.deltaTime = kForceDt;
        g.cellSize = {kCell, kCell, kCell};
        FlowContextWgpu_setGeometricForces(ctx, &g, 1u);
        const auto want = expected([&](const Voxel& vox, Vec4 v, Vec4) {
            const Vec3 t = sub(position(vox), {2.f, 2.f, 1.f});
            const float r = length(t);
            // This test also covers radius zero, as each distance is then at or beyond it, and so
            // the division by the radius below is never reached.
            if (r >= c.radius)
                return v;
            // Falloff is an exponent here. With radius 3 and falloff 2, distance 1.5 gives 0.5
            // squared = 0.25; falloff 0 gives full strength right up to the radius.
            const float w = std::pow(std::clamp(1.f - r / c.radius, 0.f, 1.f), c.falloff);
            const Vec3 dir = {c.direction.x, c.direction.y, c.direction.z};
            // The direction is normalised, so its length does not scale the force as it does for
            // wind. A zero direction falls back to the y axis.
            const Vec3 n = length(dir) > 1e-6f ? normalize(dir) : Vec3{0.f, 1.f, 0.f};
            Vec3 f{0.f, 0.f, 0.f};
            if (c.type == 1u)
                f = mul(n, g.strength * w);
            else if (c.type == 2u && r > 1e-6f)
                f = mul(t, g.strength * w / r);
            else if (c.type == 3u)
            {
                // rho is the offset across the axis. The force combines a swirl around the axis
                // with a push away from it, each with its own factor. On the axis itself the x
                // direction stands in for the missing one.
                const Vec3 rho = sub(t, mul(n, dot(t, n)));
                const Vec3 e = length(rho) > 1e-6f ? normalize(rho) : Vec3{1.f, 0.f, 0.f};
                f = add(mul(cross(n, e), g.strength * g.tangential * w), mul(e, g.strength * g.radial * w));
            }
            return withXyz(v, add(xyz(v), mul(f, kForceDt)));
        });
        expectNear(run(), want, 1e-4f);
    }
}

TEST_F(ForcePasses, ShreddingTurnsTheVelocityWithoutChangingItsSpeed)
{
    FlowShreddingSlot slot{};
    slot.enabled = 1u;
    slot.octaves = 2u;
    slot.seed = 3u;
    slot.scale = 0.9f;
    slot.lacunarity = 2.f;
    slot.gain = 0.5f;
    slot.amplitude = 6.f;
    slot.simTime = 1.f;
    slot.timeScale = 0.5f;
    slot.deltaTime = kForceDt;
    slot.constantMask = 0.5f;
    slot.velocityMask = 0.5f;
    slot.smokeMask = 1.f;
    slot.cellSize = {kCell, kCell, kCell};
    FlowContextWgpu_setShreddingSlots(ctx, &slot, 1u);
    // One plane of voxels is at rest to check that a velocity without a direction is passed
    // through.
    auto still = [](const Voxel& v) { return v.vidx[0] == 3 ? Vec4{0.f, 0.f, 0.f, 0.5f} : flow(v); };
    const auto got = run(still);
    const auto want = sample([&](const Voxel& vox) {
        const Vec4 v4 = still(vox);
        const Vec4 d = heat(vox);
        const Vec3 v = xyz(v4);
        const float s = length(v);
        const float weight = std::max(0.f, slot.constantMask + slot.velocityMask * s + slot.smokeMask * d[3]);
        if (!(weight > 0.f && s > 1e-6f))
            return v4;
        const Vec3 q = mul(position(vox), slot.scale);
        const float tau = slot.simTime * slot.timeScale;
        const Octaves o{2u, slot.gain, slot.lacunarity};
        const Vec3 a = vectorNoise(q, tau, slot.seed, o);
        // Too short a noise vector gives no usable rotation axis, so the velocity is kept.
        if (length(a) <= 1e-4f)
            return v4;
        const Vec3 k = normalize(a);
        // The angle comes from a shifted position and another seed than the axis, so the two do
        // not follow the same noise. Weight, amplitude and time step scale it.
        const float theta = fbm(add(q, {7.13f, 3.19f, 11.07f}), tau, slot.seed + 7777u, o) * slot.amplitude * weight * kForceDt;
        // Rodrigues' formula turns v about the unit axis k by theta. A rotation keeps the length,
        // which is what the check on the speed below depends on.
        const Vec3 r = add(add(mul(v, std::cos(theta)), mul(cross(k, v), std::sin(theta))),
                           mul(k, dot(k, v) * (1.f - std::cos(theta))));
        return withXyz(v4, r);
    });
    expectNear(got, want, 2e-4f);
    // An unchanged field would pass the speed check too, so at least one voxel must have visibly
    // turned.
    bool turned = false;
    for (std::size_t i = 0; i < voxels.size(); i++)
    {
        EXPECT_NEAR(length(xyz(got[i])), length(xyz(still(voxels[i]))), 1e-5f);
        turned = turned || std::fabs(got[i][0] - still(voxels[i])[0]) > 1e-3f;
        if (voxels[i].vidx[0] == 3)
        {
            EXPECT_EQ(got[i], still(voxels[i])); // at rest: unchanged
        }
    }
    EXPECT_TRUE(turned);
}

// Enables the whole chain at once and compares the labels of the recorded passes, then checks with
// two passes that the second works on the output of the first.
TEST_F(ForcePasses, ChainRunsInItsOrderEachPassReadingThePreviousResult)
{
    FlowNoiseForceExtern noise = noiseRecord();
    FlowNoiseForceExtern pressure = noiseRecord();
    pressure.curlMode = 2u;
    const FlowForcesExtern forces = forcesRecord({typedForce(5.f)}, 1u);
    FlowWindForceParams wind{};
    wind.enabled = 1u;
    wind.direction = {1.f, 0.f, 0.f};
    wind.speed = 2.f;
    wind.deltaTime = kForceDt;
    FlowGeometricForce geometric[3] = {};
    for (FlowGeometricForce& g : geometric)
    {
        g.forceType = 1u;
        g.activeSlot = 1u;
        g.strength = 1.f;
        g.radius = 100.f;
        g.direction = {0.f, 1.f, 0.f};
        g.deltaTime = kForceDt;
    }
    geometric[1].activeSlot = 0u; // skipped
    FlowNoiseForceExtern disturbance[2] = {noiseRecord(), noiseRecord()};
    // Only the second disturbance slot is left on, so it adds a single pass.
    disturbance[0].enabled = 0u;
    FlowShreddingSlot shredding{};
    shredding.enabled = 1u;
    shredding.constantMask = 1.f;
    shredding.deltaTime = kForceDt;
    FlowVelocityDrag drag{};
    drag.enabled = 1u;
    drag.strength = 1.f;
    drag.base = 1.f;
    drag.deltaTime = kForceDt;
    FlowContextWgpu_setNoiseForceParams(ctx, &noise);
    FlowContextWgpu_setPressureForceParams(ctx, &pressure);
    FlowContextWgpu_setForcesParams(ctx, &forces);
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    FlowContextWgpu_setGeometricForces(ctx, geometric, 3u);
    FlowContextWgpu_setDisturbanceSlots(ctx, disturbance, 2u);
    FlowContextWgpu_setShreddingSlots(ctx, &shredding, 1u);
    FlowContextWgpu_setVelocityDrag(ctx, &drag);
    // The velocities are not used here; the run serves only to record the passes.
    run();
    // The first two noise entries are the noise and the pressure record, which share one shader.
    // Two geometric entries remain of three slots, and the later noise entry is the enabled
    // disturbance slot.
    const std::vector<std::string> order = {"Vorticity1CS",  "Vorticity2CS",     "NoiseForceCS",     "NoiseForceCS",
                                            "ForcesCS",      "WindForceCS",      "GeometricForceCS", "GeometricForceCS",
                                            "NoiseForceCS",  "ShreddingForceCS", "VelocityDragCS"};
    EXPECT_EQ(passLabels(), order);

    // Wind then drag alone: the drag scales the wind's result.
    clearExtensionSettings();
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    FlowContextWgpu_setVelocityDrag(ctx, &drag);
    // Wind adds 2 x 0.1 = 0.2 to x and drag keeps 0.9 of the sum, so the wind contributes 0.18. In
    // the opposite order it would contribute the full 0.2, far outside the tolerance.
    expectNear(run(), expected([](const Voxel&, Vec4 v, Vec4) {
                   const Vec3 windy = add(xyz(v), {2.f * kForceDt, 0.f, 0.f});
                   return withXyz(v, mul(windy, 1.f - 1.f * kForceDt));
               }),
               1e-5f);
}

// The records carry settings that would change the velocity if they ran, and only their enabling
// fields are off. A pass that ignored its switch would therefore show up.
TEST_F(ForcePasses, DisabledRecordsChangeNothingBitForBit)
{
    const auto none = run();
    EXPECT_EQ(passLabels(), (std::vector<std::string>{"Vorticity1CS", "Vorticity2CS"}));
    EXPECT_EQ(none, sample(flow)); // confinement at strength zero keeps the input exactly

    FlowNoiseForceExtern noise = noiseRecord();
    noise.enabled = 0u;
    FlowForcesExtern forces = forcesRecord({typedForce(5.f)}, 1u);
    forces.enabled = 0u;
    FlowWindForceParams wind{};
    wind.speed = 3.f;
    wind.direction = {1.f, 0.f, 0.f};
    FlowGeometricForce geometric[2] = {};
    geometric[0].forceType = 1u; // active slot 0
    geometric[0].radius = 100.f;
    geometric[0].strength = 1.f;
    geometric[1].activeSlot = 1u; // force type 0
    geometric[1].radius = 100.f;
    FlowShreddingSlot shredding{};
    shredding.constantMask = 1.f;
    FlowVelocityDrag drag{};
    drag.strength = 1.f;
    drag.base = 1.f;
    FlowContextWgpu_setNoiseForceParams(ctx, &noise);
    // The same disabled noise record serves the noise, pressure and disturbance settings.
    FlowContextWgpu_setPressureForceParams(ctx, &noise);
    FlowContextWgpu_setForcesParams(ctx, &forces);
    FlowContextWgpu_setWindForceParams(ctx, &wind);
    FlowContextWgpu_setGeometricForces(ctx, geometric, 2u);
    FlowContextWgpu_setDisturbanceSlots(ctx, &noise, 1u);
    FlowContextWgpu_setShreddingSlots(ctx, &shredding, 1u);
    FlowContextWgpu_setVelocityDrag(ctx, &drag);
    // Exact equality is possible because no force pass runs at all, as the labels confirm. A pass
    // that ran and added zero would fail the label check even with equal velocities.
    EXPECT_EQ(run(), none);
    EXPECT_EQ(passLabels(), (std::vector<std::string>{"Vorticity1CS", "Vorticity2CS"}));
}

// The combustion advection operators on the software device, each against a CPU reference of
// the kernel's arithmetic on a tiny grid.
#include "OpsGpuFixture.h"

#include "solver/ops/AdvectionRecords.h"
#include "solver/ops/FlowAdvection.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDt = 1.f / 60.f;

class AdvectionGpuTest : public OpsGpuTest
{
protected:
    void SetUp() override
    {
        OpsGpuTest::SetUp();
        densityOp = createOp(FlowOp_AdvectionCombustionDensity_getOpInterface());
        velocityOp = createOp(FlowOp_AdvectionCombustionVelocity_getOpInterface());
    }

    // One density step; returns the advected density.
    FlowSparseTexture stepDensity(const FlowSparseTexture& velocity, const FlowSparseTexture& density, float dt)
    {
        FlowAdvectionCombustionDensityPinsIn in{};
        in.deltaTime = dt;
        in.params = paramList;
        in.paramCount = 1u;
        in.velocity = velocity;
        in.density = density;
        FlowAdvectionCombustionDensityPinsOut out{};
        execute(FlowOp_AdvectionCombustionDensity_getOpInterface(), densityOp, in, &out);
        return out.density;
    }

    FlowAdvectionCombustionVelocityPinsOut stepVelocity(const FlowSparseTexture& velocity,
                                                        const FlowSparseTexture& density, float dt)
    {
        FlowAdvectionCombustionVelocityPinsIn in{};
        in.deltaTime = dt;
        in.params = paramList;
        in.paramCount = 1u;
        in.velocity = velocity;
        in.density = density;
        in.densityCoarse = density;
        FlowAdvectionCombustionVelocityPinsOut out{};
        execute(FlowOp_AdvectionCombustionVelocity_getOpInterface(), velocityOp, in, &out);
        return out;
    }

    FlowSparseTexture uniform(FlowUint levelIdx, FlowFloat4 v)
    {
        return field(levelIdx, [v](FlowInt3) { return v; });
    }

    FlowAdvectionCombustionParams params = FlowAdvectionCombustionParams_default;
    const FlowAdvectionCombustionParams* paramPointer = &params;
    const FlowAdvectionCombustionParams* const* paramList = &paramPointer;
    FlowOp* densityOp = nullptr;
    FlowOp* velocityOp = nullptr;
};

// The chemistry of one voxel after advection at rest (damping and fade, then burn and cooling).
FlowFloat4 referenceDensityStep(FlowFloat4 v, const FlowAdvectionCombustionParams& p, float dt)
{
    const FlowAdvectionChannelParams* ch[4] = {&p.temperature, &p.fuel, &p.burn, &p.smoke};
    float* c[4] = {&v.x, &v.y, &v.z, &v.w};
    for (int i = 0; i < 4; i++)
    {
        const float rate = advectionDampingRate(ch[i]->damping, dt);
        const float corr = std::min(std::fabs(*c[i]), std::max(std::fabs(*c[i] * rate), std::fabs(dt * ch[i]->fade)));
        *c[i] -= std::copysign(corr, *c[i]) * (*c[i] != 0.f ? 1.f : 0.f);
    }
    if (!p.combustionEnabled)
    {
        return v;
    }
    const AdvectionCombustionParams k = advectionCombustion(p);
    if (v.x >= k.ignitionTemp && v.y > 0.f)
    {
        float burn = k.burnPerTemp * (std::clamp(v.x, 0.f, 1.f) - k.ignitionTemp) * dt;
        burn = std::min(burn, k.burnPerFuel * std::min(v.y, 1.0e8f));
        v.y -= k.fuelPerBurn * burn;
        v.x += k.tempPerBurn * burn;
        v.w += k.smokePerBurn * burn;
        v.z = burn;
    }
    v.x -= k.coolingRate * dt * v.x;
    v.x = std::clamp(v.x, -1.f, 1.f);
    return v;
}

TEST_F(AdvectionGpuTest, DefaultDecayAtRestMatchesTheStatedFigures)
{
    layout({{0, 0, 0, 0}, {1, 0, 0, 0}});
    FlowSparseTexture velocity = uniform(1u, {0.f, 0.f, 0.f, 0.f});
    FlowSparseTexture density = uniform(0u, {0.5f, 0.f, 0.f, 1.f});
    FlowFloat4 expected = {0.5f, 0.f, 0.f, 1.f};
    std::vector<float> smoke;
    for (int step = 1; step <= 93; step++)
    {
        density = stepDensity(velocity, density, kDt);
        expected = referenceDensityStep(expected, params, kDt);
        if (step == 1 || step == 60 || step == 92 || step == 93)
        {
            const Field out = gather(density);
            for (const FlowFloat4& v : out)
            {
                // Every voxel alike; a few ulps from the reference's own float arithmetic.
                ASSERT_NEAR(v.w, expected.w, 4e-7f) << "step " << step;
                ASSERT_NEAR(v.x, expected.x, 4e-7f) << "step " << step;
            }
            smoke.push_back(out[0].w);
            if (step == 1)
            {
                EXPECT_NEAR(out[0].x, 0.4875f, 1e-6f); // temperature cools by 1.5 per second
            }
        }
    }
    EXPECT_NEAR(smoke[0], 0.989167f, 1e-6f); // fade 0.65/s outweighs damping 0.3/s
    EXPECT_NEAR(smoke[1], 0.35f, 1e-5f);
    EXPECT_GT(smoke[2], 0.f);
    EXPECT_EQ(smoke[3], 0.f); // fade never crosses zero
}

TEST_F(AdvectionGpuTest, FuelAboveIgnitionBurnsIntoHeatAndSmoke)
{
    struct Case
    {
        const char* name;
        FlowFloat4 start; // temperature, fuel, burn, smoke
        float fuelPerBurn;
    };
    const Case cases[] = {
        {"default", {0.5f, 0.4f, 0.f, 0.f}, 0.25f},
        {"fuel-limited", {0.5f, 0.001f, 0.f, 0.f}, 0.25f},
        {"hotter than 1 burns as 1", {1.5f, 0.4f, 0.f, 0.2f}, 0.25f},
        {"below ignition keeps burn", {0.04f, 0.4f, 0.7f, 0.f}, 0.25f},
        {"zero fuelPerBurn", {0.5f, 0.4f, 0.f, 0.f}, 0.f},
        {"tiny fuelPerBurn", {0.5f, 0.4f, 0.f, 0.f}, 1e-45f},
    };
    layout({{0, 0, 0, 0}});
    FlowSparseTexture velocity = uniform(1u, {0.f, 0.f, 0.f, 0.f});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        params.fuelPerBurn = c.fuelPerBurn;
        const FlowFloat4 expected = referenceDensityStep(c.start, params, kDt);
        const Field out = gather(stepDensity(velocity, uniform(0u, c.start), kDt));
        for (const FlowFloat4& v : out)
        {
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w));
            ASSERT_NEAR(v.x, expected.x, 1e-6f);
            ASSERT_NEAR(v.y, expected.y, 1e-6f);
            ASSERT_NEAR(v.z, expected.z, 1e-6f);
            ASSERT_NEAR(v.w, expected.w, 1e-6f);
        }
    }
    // The rule itself: burn = 4 (T - 0.05) dt, fuel -= burn / 4, T += 5 burn, smoke += 3 burn.
    const FlowFloat4 burnt = referenceDensityStep({0.5f, 0.4f, 0.f, 0.f}, FlowAdvectionCombustionParams_default, kDt);
    EXPECT_NEAR(burnt.z, 0.03f, 1e-7f);
    EXPECT_NEAR(burnt.y, 0.4f - 0.0075f, 1e-7f);
    EXPECT_NEAR(burnt.w, 0.09f, 1e-7f);
}

TEST_F(AdvectionGpuTest, HotBlobRisesAgainstGravityWithoutMovingSideways)
{
    // 2 x 2 x 2 blocks: 32 x 16 x 16 density cells, a blob centred between the middle cells.
    std::vector<FlowInt4> blocks;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
                blocks.push_back({x, y, z, 0});
    layout(blocks);
    auto blob = [](FlowInt3 c) {
        const float dx = c.x + 0.5f - 16.f, dy = c.y + 0.5f - 8.f, dz = c.z + 0.5f - 8.f;
        const float r2 = dx * dx + dy * dy + dz * dz;
        return FlowFloat4{r2 < 16.f ? 0.5f : 0.f, 0.f, 0.f, 0.f};
    };
    params.combustionEnabled = 0u; // heat alone: buoyancy still acts
    FlowSparseTexture velocity = uniform(1u, {0.f, 0.f, 0.f, 0.f});
    FlowSparseTexture density = field(0u, blob);

    // One step against the reference: den = the mean of the 2 x 2 x 2 density cells under each
    // velocity cell, v.z = dt * buoyancyPerTemp * T * 100.
    FlowAdvectionCombustionVelocityPinsOut first = stepVelocity(velocity, density, kDt);
    const Field v = gather(first.velocity);
    const Field coarse = gather(first.densityCoarse);
    const Field fine = sample(0u, blob);
    const FlowSparseLevelParams& pv = level(1u);
    for (FlowUint b = 0; b < pv.numLocations; b++)
    {
        for (FlowUint i = 0; i < pv.threadsPerBlock; i++)
        {
            const FlowInt3 g = globalCell(1u, b, i);
            float t = 0.f;
            for (int k = 0; k < 8; k++)
            {
                t += blob({2 * g.x + (k & 1), 2 * g.y + ((k >> 1) & 1), 2 * g.z + ((k >> 2) & 1)}).x / 8.f;
            }
            const FlowFloat4& got = v[std::size_t(b) * pv.threadsPerBlock + i];
            ASSERT_NEAR(coarse[std::size_t(b) * pv.threadsPerBlock + i].x, t, 1e-6f);
            ASSERT_NEAR(got.z, kDt * 2.f * t * 100.f, 1e-5f);
            ASSERT_EQ(got.x, 0.f);
            ASSERT_EQ(got.y, 0.f);
        }
    }
    (void)fine;

    // Ten steps of both operators: the heat's centroid rises; x and y stay put.
    auto centroid = [&](const Field& d) {
        double w = 0, x = 0, y = 0, z = 0;
        const FlowSparseLevelParams& p = level(0u);
        for (FlowUint b = 0; b < p.numLocations; b++)
            for (FlowUint i = 0; i < p.threadsPerBlock; i++)
            {
                const float t = d[std::size_t(b) * p.threadsPerBlock + i].x;
                const FlowInt3 g = globalCell(0u, b, i);
                w += t;
                x += t * (g.x + 0.5);
                y += t * (g.y + 0.5);
                z += t * (g.z + 0.5);
            }
        return FlowFloat3{float(x / w), float(y / w), float(z / w)};
    };
    const FlowFloat3 before = centroid(gather(density));
    for (int step = 0; step < 10; step++)
    {
        density = stepDensity(velocity, density, kDt);
        velocity = stepVelocity(velocity, density, kDt).velocity;
    }
    const FlowFloat3 after = centroid(gather(density));
    EXPECT_NEAR(after.x, before.x, 1e-3f);
    EXPECT_NEAR(after.y, before.y, 1e-3f);
    EXPECT_GT(after.z, before.z + 0.1f);
    const Field vz = gather(velocity);
    EXPECT_GT(std::max_element(vz.begin(), vz.end(), [](auto& a, auto& b) { return a.z < b.z; })->z, 10.f);
}

// Smoke only, no decay and no chemistry: the density is moved and nothing else.
FlowAdvectionCombustionParams transportOnly()
{
    FlowAdvectionCombustionParams p = FlowAdvectionCombustionParams_default;
    p.combustionEnabled = 0u;
    for (FlowAdvectionChannelParams* c : {&p.temperature, &p.fuel, &p.burn, &p.smoke})
    {
        c->damping = 0.f;
        c->fade = 0.f;
    }
    return p;
}

float pattern(FlowInt3 c)
{
    // A deterministic rough field in [0, 1).
    std::uint32_t h = std::uint32_t(c.x) * 0x8da6b343u ^ std::uint32_t(c.y) * 0xd8163841u ^ std::uint32_t(c.z) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xFFFFu) / 65536.f;
}

TEST_F(AdvectionGpuTest, UniformVelocityMovesTheFieldByWholeVoxels)
{
    layout({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
    struct Case
    {
        float cells;     // asked move along x in one step
        FlowBool32 globalFetch;
        int expected;    // without global fetch at most 7 cells, the smallest block edge less one
    };
    const Case cases[] = {{2.f, 0u, 2}, {12.f, 0u, 7}, {12.f, 1u, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, global fetch " << c.globalFetch);
        params = transportOnly();
        params.globalFetch = c.globalFetch;
        // Cell size 1 and dt 1/60: 60 units per second move one cell in one step.
        FlowSparseTexture velocity = uniform(1u, {60.f * c.cells, 0.f, 0.f, 0.f});
        FlowSparseTexture density = field(0u, [](FlowInt3 g) { return FlowFloat4{0.f, 0.f, 0.f, pattern(g)}; });
        const Field out = gather(stepDensity(velocity, density, kDt));
        const FlowSparseLevelParams& p = level(0u);
        int checked = 0;
        for (FlowUint b = 0; b < p.numLocations; b++)
            for (FlowUint i = 0; i < p.threadsPerBlock; i++)
            {
                const FlowInt3 g = globalCell(0u, b, i);
                // The velocity reads as uniform where its samples stay off the zero aprons of
                // absent neighbours; the forward trace of the correction must stay there too.
                if (g.x < c.expected || g.x + c.expected > 59 || g.y == 0 || g.y == 7 || g.z == 0 || g.z == 7)
                {
                    continue;
                }
                // The velocity's filtered read may leak a few ulps into the move.
                ASSERT_NEAR(out[std::size_t(b) * p.threadsPerBlock + i].w, pattern({g.x - c.expected, g.y, g.z}), 1e-5f)
                    << g.x << "," << g.y << "," << g.z;
                checked++;
            }
        EXPECT_GT(checked, 1000);
    }
}

TEST_F(AdvectionGpuTest, MacCormackStaysInsideTheNeighbourhoodOfTheTrace)
{
    layout({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}});
    params = transportOnly();
    // A fractional move (1.3, 0.6, -0.4) cells: the correction blends, the clamp bounds it.
    const FlowFloat3 d = {1.3f, 0.6f, -0.4f};
    FlowSparseTexture velocity = uniform(1u, {d.x * 60.f, d.y * 60.f, d.z * 60.f, 0.f});
    auto rough = [](FlowInt3 c) { return FlowFloat4{0.f, 0.f, 0.f, pattern(c) > 0.5f ? 1.f : 0.f}; };
    FlowSparseTexture density = field(0u, rough);
    FlowSparseTexture predictOnly = density;
    const Field out = gather(stepDensity(velocity, density, kDt));
    params.smoke.secondOrderBlendFactor = 0.f; // semi-Lagrangian alone, for comparison
    const Field plain = gather(stepDensity(velocity, predictOnly, kDt));
    const FlowSparseLevelParams& p = level(0u);
    int corrected = 0;
    for (FlowUint b = 0; b < p.numLocations; b++)
        for (FlowUint i = 0; i < p.threadsPerBlock; i++)
        {
            const FlowInt3 g = globalCell(0u, b, i);
            if (g.x < 1 || g.x > 30 || g.y < 1 || g.y > 14 || g.z < 1 || g.z > 6)
            {
                continue; // the velocity is uniform only away from the zero aprons
            }
            const float px = g.x + 0.5f - d.x - 0.5f, py = g.y + 0.5f - d.y - 0.5f, pz = g.z + 0.5f - d.z - 0.5f;
            const FlowInt3 c = {int(std::floor(px)), int(std::floor(py)), int(std::floor(pz))};
            if (c.x < 0 || c.y < 0 || c.z < 0 || c.x + 1 >= 32 || c.y + 1 >= 16 || c.z + 1 >= 8)
            {
                continue; // the neighbourhood leaves the blocks
            }
            float lo = 1.f, hi = 0.f;
            for (int k = 0; k < 8; k++)
            {
                const float s = rough({c.x + (k & 1), c.y + ((k >> 1) & 1), c.z + ((k >> 2) & 1)}).w;
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            const std::size_t at = std::size_t(b) * p.threadsPerBlock + i;
            ASSERT_GE(out[at].w, lo - 1e-6f);
            ASSERT_LE(out[at].w, hi + 1e-6f);
            corrected += std::fabs(out[at].w - plain[at].w) > 1e-3f;
        }
    EXPECT_GT(corrected, 100); // the correction did act
}

TEST_F(AdvectionGpuTest, GateChoosesThePassesAndPassesInputsThrough)
{
    layout({{0, 0, 0, 0}});
    FlowSparseTexture velocity = uniform(1u, {1.f, 2.f, 3.f, 4.f});
    FlowSparseTexture density = uniform(0u, {0.5f, 0.f, 0.f, 1.f});
    passes.clear();

    // All layers off and no downsample or fade: outputs are the inputs, nothing is recorded.
    params.enabled = 0u;
    params.downsampleEnabled = 0u;
    EXPECT_EQ(stepDensity(velocity, density, kDt).textureTransient, density.textureTransient);
    FlowAdvectionCombustionVelocityPinsOut v = stepVelocity(velocity, density, kDt);
    EXPECT_EQ(v.velocity.textureTransient, velocity.textureTransient);
    EXPECT_EQ(v.densityCoarse.textureTransient, density.textureTransient);
    EXPECT_TRUE(passes.empty());

    // Fade only: resample, then fade; nothing moves.
    params.forceFadeEnabled = 1u;
    FlowSparseTexture faded = stepDensity(velocity, density, kDt);
    v = stepVelocity(velocity, density, kDt);
    std::vector<std::string> labels;
    for (const RecordedPass& r : passes)
    {
        labels.push_back(r.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"AdvectionFadeDensityCS", "AdvectionDownsampleCS",
                                                "AdvectionFadeVelocityCS"}));
    const FlowFloat4 d = referenceDensityStep({0.5f, 0.f, 0.f, 1.f}, transportOnly(), kDt); // no decay on T
    const float vRate = advectionDampingRate(0.01f, kDt);
    for (const FlowFloat4& f : gather(faded))
    {
        ASSERT_FLOAT_EQ(f.x, d.x);
        ASSERT_NEAR(f.w, 1.f - kDt * 0.65f, 1e-6f);
    }
    for (const FlowFloat4& f : gather(v.velocity))
    {
        // The velocity's fade of 1 per second outweighs its damping of 1% per second.
        ASSERT_NEAR(f.x, 1.f - std::max(1.f * vRate, kDt), 1e-6f);
        ASSERT_NEAR(f.z, 3.f - std::max(3.f * vRate, kDt), 1e-6f);
    }

    // A level without blocks passes everything through.
    layout({});
    passes.clear();
    FlowSparseTexture empty = texture(0u, density.textureTransient);
    EXPECT_EQ(stepDensity(texture(1u, velocity.textureTransient), empty, kDt).textureTransient,
              density.textureTransient);
    EXPECT_TRUE(passes.empty());
}
} // namespace

namespace
{
TEST_F(AdvectionGpuTest, DetailTurbulenceStirsOnlyTheDensityAndOnlyWhenItsStrengthIsPositive)
{
    layout({{0, 0, 0, 0}, {1, 0, 0, 0}});
    params = transportOnly();
    FlowSparseTexture velocity = uniform(1u, {30.f, 10.f, 0.f, 0.f});
    FlowSparseTexture density = field(0u, [](FlowInt3 c) { return FlowFloat4{0.f, 0.f, 0.f, pattern(c)}; });
    auto run = [&](float strength) {
        FlowAdvection_setDetailTurb(strength, 0.1f, 0.5f);
        Field d = gather(stepDensity(velocity, density, kDt));
        Field v = gather(stepVelocity(velocity, density, kDt).velocity);
        return std::make_pair(d, v);
    };
    const auto plain = run(0.f);
    const auto negative = run(-1.f);
    const auto stirred = run(20.f);
    FlowAdvection_setDetailTurb(0.f, 0.1f, 0.f); // the process-wide default again
    int moved = 0;
    for (std::size_t i = 0; i < plain.first.size(); i++)
    {
        ASSERT_EQ(negative.first[i].w, plain.first[i].w);
        ASSERT_TRUE(std::isfinite(stirred.first[i].w));
        moved += stirred.first[i].w != plain.first[i].w;
    }
    EXPECT_GT(moved, 100);
    for (std::size_t i = 0; i < plain.second.size(); i++)
    {
        ASSERT_EQ(stirred.second[i].x, plain.second[i].x);
    }
}
} // namespace

namespace
{
// The limited MacCormack scheme on the CPU over a dense box of cells (zero outside), as the two
// density passes evaluate it: a trilinear back trace, the forward trace of the prediction, the
// blend with the error, and the clamp to the 2 x 2 x 2 cells around the back-traced point.
struct DenseField
{
    FlowInt3 size;
    std::vector<float> v;
    float at(FlowInt3 c) const
    {
        if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= size.x || c.y >= size.y || c.z >= size.z)
        {
            return 0.f;
        }
        return v[(std::size_t(c.z) * size.y + c.y) * size.x + c.x];
    }
    // Corner weights as the kernels form them, summed in the same order.
    float trilinear(FlowFloat3 p) const
    {
        const float x = p.x - 0.5f, y = p.y - 0.5f, z = p.z - 0.5f;
        const FlowInt3 b = {int(std::floor(x)), int(std::floor(y)), int(std::floor(z))};
        const float w[3] = {x - float(b.x), y - float(b.y), z - float(b.z)};
        float sum = 0.f;
        for (int i = 0; i < 8; i++)
        {
            const int o[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
            float weight = 1.f;
            for (int a = 0; a < 3; a++)
            {
                weight *= o[a] == 1 ? w[a] : 1.f - w[a];
            }
            sum += at({b.x + o[0], b.y + o[1], b.z + o[2]}) * weight;
        }
        return sum;
    }
};

DenseField macCormackStep(const DenseField& old, FlowFloat3 d, float blendFactor, float threshold)
{
    DenseField predict = old, out = old;
    auto each = [&](auto&& fn) {
        for (int z = 0; z < old.size.z; z++)
            for (int y = 0; y < old.size.y; y++)
                for (int x = 0; x < old.size.x; x++)
                    fn(FlowInt3{x, y, z}, (std::size_t(z) * old.size.y + y) * old.size.x + x);
    };
    each([&](FlowInt3 c, std::size_t i) {
        predict.v[i] = old.trilinear({c.x + 0.5f - d.x, c.y + 0.5f - d.y, c.z + 0.5f - d.z});
    });
    each([&](FlowInt3 c, std::size_t i) {
        const float p = predict.v[i];
        if (!(std::fabs(p) >= threshold))
        {
            out.v[i] = p;
            return;
        }
        const float rev = predict.trilinear({c.x + 0.5f + d.x, c.y + 0.5f + d.y, c.z + 0.5f + d.z});
        const float value = p + 0.5f * blendFactor * (old.v[i] - rev);
        const FlowInt3 b = {int(std::floor(c.x - d.x)), int(std::floor(c.y - d.y)), int(std::floor(c.z - d.z))};
        float lo = old.at(b), hi = lo;
        for (int k = 1; k < 8; k++)
        {
            const float s = old.at({b.x + (k & 1), b.y + ((k >> 1) & 1), b.z + ((k >> 2) & 1)});
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        out.v[i] = std::clamp(value, lo, hi);
    });
    return out;
}

TEST_F(AdvectionGpuTest, MovingBlobFollowsTheLimitedMacCormackScheme)
{
    // 2 x 2 x 2 blocks: 32 x 16 x 16 cells, a smooth blob moved by a fractional step twice.
    std::vector<FlowInt4> blocks;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++)
                blocks.push_back({x, y, z, 0});
    layout(blocks);
    params = transportOnly();
    const FlowFloat3 d = {0.7f, 0.35f, -0.25f};
    auto blob = [](FlowInt3 c) {
        const float dx = c.x + 0.5f - 14.f, dy = c.y + 0.5f - 8.f, dz = c.z + 0.5f - 8.5f;
        return std::exp(-(dx * dx + dy * dy + dz * dz) / 6.f);
    };
    DenseField expected{{32, 16, 16}, {}};
    expected.v.resize(32 * 16 * 16);
    for (int z = 0; z < 16; z++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                expected.v[(std::size_t(z) * 16 + y) * 32 + x] = blob({x, y, z});

    FlowSparseTexture velocity = uniform(1u, {d.x * 60.f, d.y * 60.f, d.z * 60.f, 0.f});
    FlowSparseTexture density = field(0u, [&](FlowInt3 c) { return FlowFloat4{0.f, 0.f, 0.f, blob(c)}; });
    DenseField plain = expected; // the back trace alone, to show that the correction matters here
    for (int step = 0; step < 2; step++)
    {
        density = stepDensity(velocity, density, kDt);
        expected = macCormackStep(expected, d, params.smoke.secondOrderBlendFactor,
                                  params.smoke.secondOrderBlendThreshold);
        plain = macCormackStep(plain, d, 0.f, 0.f);
    }
    const Field out = gather(density);
    const FlowSparseLevelParams& p = level(0u);
    int checked = 0;
    float correction = 0.f;
    for (FlowUint b = 0; b < p.numLocations; b++)
        for (FlowUint i = 0; i < p.threadsPerBlock; i++)
        {
            const FlowInt3 g = globalCell(0u, b, i);
            // The velocity reads as uniform only away from the zero aprons of absent blocks.
            if (g.x < 3 || g.x > 28 || g.y < 3 || g.y > 12 || g.z < 3 || g.z > 12)
            {
                continue;
            }
            const float want = expected.at(g);
            ASSERT_NEAR(out[std::size_t(b) * p.threadsPerBlock + i].w, want, 2e-5f) << g.x << "," << g.y << "," << g.z;
            correction = std::max(correction, std::fabs(want - plain.at(g)));
            checked++;
        }
    EXPECT_GT(checked, 1500);
    EXPECT_GT(correction, 0.01f);
}
} // namespace

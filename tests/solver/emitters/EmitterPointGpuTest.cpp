// Point emission on the software device: the weighted mean of two samples in one voxel, runs
// longer than a workgroup and than a reduce group, samples in unallocated blocks beside a
// power-of-two block count, the lattice-ball footprint, the gates, and the dispatch plan.
#include "EmitterPointGpuFixture.h"

#include "solver/emitters/EmitterPointPlan.h"
#include "solver/emitters/FlowEmitterPoint.h"

#include <map>
#include <random>
#include <tuple>

namespace
{
using PointVoxel = std::tuple<int, int, int>;

// CPU splat of one density record on the smoke channel (field starting at 0, one substep,
// interpolation off): per voxel the weight-weighted mean target and rate, two half steps.
struct CpuSplat
{
    struct Sums
    {
        double target = 0.0, rate = 0.0, weight = 0.0;
    };
    std::map<PointVoxel, Sums> voxels;

    void addStamp(FlowFloat3 f, FlowUint P, float smoke, float rate)
    {
        const float o = 0.5f;
        for (FlowUint sub = 0; sub < P; sub++)
        {
            const int v[3] = {int(std::floor(f.x - o)) + int(sub & 1u), int(std::floor(f.y - o)) + int((sub >> 1) & 1u),
                              int(std::floor(f.z - o)) + int((sub >> 2) & 1u)};
            const float p[3] = {f.x, f.y, f.z};
            float w = 1.f;
            for (int a = 0; a < 3; a++)
            {
                w *= std::max(0.f, 1.f - std::fabs(p[a] - (float(v[a]) + 0.5f)));
            }
            add({v[0], v[1], v[2]}, w, smoke, rate);
        }
    }

    void add(PointVoxel v, float weight, float smoke, float rate)
    {
        const double w = double(FlowUint(weight * 1023.f) & 1023u) / 1023.0;
        Sums& s = voxels[v];
        s.target += w * smoke;
        s.rate += w * w * rate;
        s.weight += w;
    }

    // The smoke of a voxel after the step, or -1 when nothing is written there.
    float smoke(PointVoxel v, float halfStep) const
    {
        auto it = voxels.find(v);
        if (it == voxels.end() || !(it->second.weight > 0.0))
        {
            return -1.f;
        }
        const double t = it->second.target / it->second.weight;
        const double r = std::clamp(halfStep * it->second.rate / it->second.weight, 0.0, 1.0);
        double x = r * t;
        x = x + r * (t - x);
        return float(x);
    }
};
} // namespace

class EmitterPointEmitGpuTest : public EmitterPointGpuTest
{
protected:
    void SetUp() override
    {
        EmitterPointGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        weight = weightTexture(0.f);
    }

    // A density record of smoke only, points given in world voxels (voxel size 1).
    static FlowEmitterPointParams smokeRecord(const std::vector<FlowFloat3>& points, FlowUint P)
    {
        FlowEmitterPointParams r = FlowEmitterPointParams_default;
        r.luid = 11u;
        r.pointPositions = points.data();
        r.pointPositionsCount = points.size();
        r.pointPositionsVersion = 1u;
        r.coupleRateTemperature = 0.f;
        r.coupleRateFuel = 0.f;
        r.coupleRateSmoke = 200.f;
        r.voxelsPerPoint = P;
        return r;
    }

    void emit(std::vector<const FlowEmitterPointParams*> records, bool velocity = false, bool postPressure = false,
              bool withFeedback = true)
    {
        feedback = {};
        feedback.updateCount = ++updateCount;
        feedback.allocationVersion = 1u;
        for (const FlowEmitterPointParams* r : records)
        {
            feedback.anyNonStreaming |= r->enableStreaming ? 0u : 1u;
            feedback.anyStreaming |= r->enableStreaming ? 1u : 0u;
        }
        feedback.instanceParams = records.data();
        feedback.instanceParamCount = records.size();
        FlowEmitterPointPinsIn in{};
        in.deltaTime = deltaTime;
        const FlowEmitterPointParams* dummy = &FlowEmitterPointParams_default;
        (velocity ? in.velocityParams : in.densityParams) = &dummy;
        (velocity ? in.velocityParamCount : in.densityParamCount) = 1u;
        in.value = value;
        in.voxelWeight = value;
        in.voxelWeight.textureTransient = weight;
        in.voxelWeight.format = eFlowFormat_r32float;
        in.coarseDensity = coarse;
        in.isPostPressure = postPressure ? 1u : 0u;
        in.feedback = withFeedback ? &feedback : nullptr;
        execute<FlowEmitterPointPinsIn, FlowEmitterPointPinsOut>(FlowOp_EmitterPoint_getOpInterface(), in);
    }

    float weightAt(const std::vector<float>& weights, int x, int y, int z)
    {
        for (const VoxelTexel& v : texels)
        {
            if (v.voxel.x == x && v.voxel.y == y && v.voxel.z == z)
            {
                return weights[texelIndex(v.texel, value.sparseParams.levels[0].dim)];
            }
        }
        return -1.f;
    }

    // Smoke of every voxel against the CPU splat (untouched voxels stay 0), and the weight mark.
    void expectSplat(const CpuSplat& cpu, float tol)
    {
        Cells cells = readCells();
        texels = voxelTexels(0u);
        const std::vector<float> weights = readScalar(weight, value.sparseParams.levels[0].dim);
        const float halfStep = 0.5f * deltaTime;
        int bad = 0;
        forEachVoxel([&](int x, int y, int z, FlowFloat3) {
            const float want = cpu.smoke({x, y, z}, halfStep);
            const float got = cells.at(x, y, z).w;
            const float gotWeight = weightAt(weights, x, y, z);
            if ((std::fabs(got - std::max(want, 0.f)) > tol || gotWeight != (want >= 0.f ? 1.f : 0.f)) && bad++ < 4)
            {
                ADD_FAILURE() << "voxel (" << x << ", " << y << ", " << z << "): smoke " << got << " weight "
                              << gotWeight << ", want " << want;
            }
        });
        EXPECT_EQ(bad, 0);
    }

    FlowTextureTransient* weight = nullptr;
    FlowSparseTexture coarse{};
    FlowEmitterPointFeedback feedback{};
    FlowUint64 updateCount = 0u;
    float deltaTime = 0.001f;
    std::vector<VoxelTexel> texels;
};

TEST_F(EmitterPointEmitGpuTest, TwoSamplesInOneVoxelRelaxTowardTheirWeightedMean)
{
    // P = 1: a point at the voxel centre has weight 1, one on the voxel's low x face 0.5.
    std::vector<FlowFloat3> points = {{2.5f, 1.5f, -3.5f}, {2.f, 1.5f, -3.5f}};
    std::vector<float> smokes = {2.f, 4.f};
    FlowEmitterPointParams r = smokeRecord(points, 1u);
    r.pointSmokes = smokes.data();
    r.pointSmokesCount = 2u;
    r.pointSmokesVersion = 1u;
    emit({&r});
    Cells cells = readCells();
    EXPECT_NEAR(cells.at(2, 1, -4).w, 0.42583f, 2e-5f);
    EXPECT_EQ(cells.at(2, 1, -4).x, 0.f) << "temperature rate 0";
    EXPECT_EQ(cells.at(1, 1, -4).w, 0.f);
    texels = voxelTexels(0u);
    const std::vector<float> weights = readScalar(weight, value.sparseParams.levels[0].dim);
    EXPECT_EQ(weightAt(weights, 2, 1, -4), 1.f);
    EXPECT_EQ(weightAt(weights, 1, 1, -4), 0.f);
}

TEST_F(EmitterPointEmitGpuTest, StampsMatchACpuSplatWithSamplesOutsideAPowerOfTwoBlockCount)
{
    // Eight allocated blocks: the unallocated key's low bits equal the last block's index unless
    // the sort keeps them apart. Random points over and beyond the grid, plus a cluster whose
    // runs cross workgroups.
    ASSERT_EQ(value.sparseParams.levels[0].numLocations, 8u);
    std::mt19937 rng(5u);
    std::uniform_real_distribution<float> u(-10.f, 10.f);
    std::vector<FlowFloat3> points;
    std::vector<float> smokes;
    for (int i = 0; i < 600; i++)
    {
        points.push_back({u(rng), u(rng), u(rng)});
        smokes.push_back(1.f + float(i % 7));
    }
    for (int i = 0; i < 300; i++)
    {
        points.push_back({7.3f, 7.6f, 7.1f}); // the last block's corner, beside unallocated ones
        smokes.push_back(float(i % 5));
    }
    FlowEmitterPointParams r = smokeRecord(points, 8u);
    r.pointSmokes = smokes.data();
    r.pointSmokesCount = smokes.size();
    r.pointSmokesVersion = 1u;
    emit({&r});
    CpuSplat cpu;
    for (std::size_t i = 0; i < points.size(); i++)
    {
        cpu.addStamp(points[i], 8u, smokes[i], 200.f);
    }
    expectSplat(cpu, 2e-4f);
}

TEST_F(EmitterPointEmitGpuTest, ARunLongerThanAReduceGroupCombinesAllItsSamples)
{
    // 40000 samples in one voxel: the run spans reduce-1 and reduce-2 groups, so its sum needs
    // every level's carry. The mean target is the mean of the smokes.
    std::vector<FlowFloat3> points(40000u, FlowFloat3{-3.5f, 4.5f, 0.5f});
    std::vector<float> smokes(points.size());
    for (std::size_t i = 0; i < smokes.size(); i++)
    {
        smokes[i] = float(i % 101) * 0.01f;
    }
    FlowEmitterPointParams r = smokeRecord(points, 1u);
    r.pointSmokes = smokes.data();
    r.pointSmokesCount = smokes.size();
    r.pointSmokesVersion = 1u;
    emit({&r});
    CpuSplat cpu;
    for (float s : smokes)
    {
        cpu.add({-4, 4, 0}, 1.f, s, 200.f);
    }
    expectSplat(cpu, 1e-4f);
}

TEST_F(EmitterPointEmitGpuTest, FootprintBallOfTwentySevenSamplesWritesOnlyItsCentre)
{
    // P = 27, width 0: r = 0.5, d = 3; the six face neighbours lie on the rim (weight 0) and the
    // edges and corners outside the ball, so only the centre voxel is written and marked.
    std::vector<FlowFloat3> points = {{0.5f, 0.5f, 0.5f}};
    std::vector<float> widths = {0.f};
    FlowEmitterPointParams r = smokeRecord(points, 27u);
    r.pointWidths = widths.data();
    r.pointWidthsCount = 1u;
    r.pointWidthsVersion = 1u;
    r.smoke = 3.f;
    emit({&r});
    CpuSplat cpu;
    cpu.add({0, 0, 0}, 1.f, 3.f, 200.f);
    expectSplat(cpu, 1e-5f);
}

TEST_F(EmitterPointEmitGpuTest, GatesLeaveTheFieldUntouchedAndRecordNoPass)
{
    std::vector<FlowFloat3> points = {{0.5f, 0.5f, 0.5f}};
    FlowEmitterPointParams r = smokeRecord(points, 8u);
    FlowEmitterPointParams noRates = r;
    noRates.coupleRateSmoke = 0.f;
    FlowEmitterPointParams otherLayer = r;
    otherLayer.layer = 3;
    FlowEmitterPointParams postPressure = r;
    postPressure.applyPostPressure = 1u;
    FlowEmitterPointParams empty = smokeRecord({}, 8u);
    struct Case
    {
        const char* name;
        const FlowEmitterPointParams* record;
        bool velocity, post, feedback;
        std::size_t passes;
    };
    const Case cases[] = {
        {"no feedback", &r, false, false, false, 0u},
        {"no density rate", &noRates, false, false, true, 0u},
        {"no matching layer", &otherLayer, false, false, true, 0u},
        {"no points", &empty, false, false, true, 0u},
        {"post-pressure record before the solve", &postPressure, true, false, true, 0u},
        {"post-pressure record after the solve", &postPressure, true, true, true, 1u},
        {"density record", &r, false, false, true, 1u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        passes.clear();
        emit({c.record}, c.velocity, c.post, c.feedback);
        EXPECT_EQ(takePasses("EmitterPoint3CS").size(), c.passes);
    }
}

TEST_F(EmitterPointEmitGpuTest, EarlierSubstepsPlacePointsBackAlongTheirVelocity)
{
    // S = 4 over a step of 1 at velocity 8 in x: the substeps 3, 2, 1, 0 stamp 6, 4, 2 and 0
    // voxels behind the point; a rate of 200 over half a substep reaches the target at once.
    deltaTime = 1.f;
    std::vector<FlowFloat3> points = {{4.5f, 0.5f, 0.5f}};
    FlowEmitterPointParams r = smokeRecord(points, 1u);
    r.numSubSteps = 4u;
    r.velocityIsWorldSpace = 1u;
    r.velocity = {8.f, 0.f, 0.f};
    r.smoke = 3.f;
    emit({&r});
    Cells cells = readCells();
    EXPECT_EQ(mismatches(cells, 3, [](int x, int y, int z, FlowFloat3) {
                  return (y == 0 && z == 0 && (x == -2 || x == 0 || x == 2 || x == 4)) ? 3.f : 0.f;
              }),
              0);
}

TEST_F(EmitterPointEmitGpuTest, SrgbColoursAreLinearisedBeforeTheScale)
{
    deltaTime = 1.f; // rate 200 over half a step: the voxel takes the target
    std::vector<FlowFloat3> points = {{0.5f, 0.5f, 0.5f}};
    std::vector<FlowFloat3> colours = {{0.04045f, 1.f, 0.5f}};
    FlowEmitterPointParams r = smokeRecord(points, 1u);
    r.pointColors = colours.data();
    r.pointColorsCount = 1u;
    r.pointColorsVersion = 1u;
    r.colorIsSrgb = 1u;
    r.coupleRateTemperature = r.coupleRateFuel = r.coupleRateBurn = 200.f;
    r.burnScale = 2.f;
    emit({&r});
    Cells cells = readCells();
    EXPECT_NEAR(cells.at(0, 0, 0).x, 0.0031308f, 1e-6f);
    EXPECT_NEAR(cells.at(0, 0, 0).y, 1.f, 1e-6f);
    EXPECT_NEAR(cells.at(0, 0, 0).z, 2.f * std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-5f);
}

TEST_F(EmitterPointEmitGpuTest, CoarseDensityTakesTheMeanOfItsFineVoxels)
{
    // Level 1 has half the block dimension: the coarse voxel over the splatted fine voxel reads
    // the centre of its 2^3 fine voxels, one of which holds 2.
    deltaTime = 1.f;
    const FlowSparseLevelParams& level1 = value.sparseParams.levels[1];
    coarse = value;
    coarse.levelIdx = 1u;
    coarse.textureTransient = wgpu->registerTextureAsTransient(ctx, levelTexture(level1, eFlowFormat_rgba32float));
    writeTexture(coarse.textureTransient, level1.dim, 4u,
                 std::vector<float>(4u * std::size_t(level1.dim.x) * level1.dim.y * level1.dim.z, 0.f));
    std::vector<FlowFloat3> points = {{2.5f, 1.5f, -3.5f}};
    FlowEmitterPointParams r = smokeRecord(points, 1u);
    r.smoke = 2.f;
    r.updateCoarseDensity = 1u;
    emit({&r});
    EXPECT_EQ(takePasses("EmitterPoint4CS").size(), 1u);
    const Volume got = readTexture(coarse.textureTransient, level1.dim);
    int bad = 0;
    for (const VoxelTexel& v : voxelTexels(1u))
    {
        const bool over = v.voxel.x == 1 && v.voxel.y == 0 && v.voxel.z == -2;
        const float smoke = got.at(v.texel.x, v.texel.y, v.texel.z)[3];
        if (std::fabs(smoke - (over ? 0.25f : 0.f)) > 1e-5f && bad++ < 4)
        {
            ADD_FAILURE() << "coarse voxel (" << v.voxel.x << ", " << v.voxel.y << ", " << v.voxel.z << "): " << smoke;
        }
    }
    EXPECT_EQ(bad, 0);

    r.updateCoarseDensity = 0u; // the record does not ask for it: no coarse pass
    emit({&r});
    EXPECT_EQ(takePasses("EmitterPoint4CS").size(), 0u);
}

TEST(EmitterPointPlan, FiveMillionSamplesInBatchesBelowTheWorkgroupLimit)
{
    FlowEmitters::EmitterPointPlan plan;
    FlowEmitters::planSamples(5000000u, &plan);
    EXPECT_EQ(plan.reduceCount1, 39063u);
    EXPECT_EQ(plan.reduceCount2, 306u);
    EXPECT_EQ(plan.reduceCount3, 3u);
    ASSERT_EQ(plan.pointBatches.size, 2u);
    EXPECT_EQ(plan.pointBatches[0].count, 32768u);
    EXPECT_EQ(plan.pointBatches[1].first, 32768u);
    EXPECT_EQ(plan.pointBatches[1].count, 6295u);
    ASSERT_EQ(plan.reduce2Batches.size, 1u);
    EXPECT_EQ(plan.reduce2Batches[0].count, 306u);
    ASSERT_EQ(plan.reduce3Batches.size, 1u);
    EXPECT_EQ(plan.reduce3Batches[0].count, 3u);
}

TEST(EmitterPointPlan, ChunksKeepEveryBindingWithinTheStorageLimit)
{
    using namespace FlowEmitters;
    // 625000 points of 8 samples fit in one chunk; at 32768 samples per point a chunk holds
    // 256 points, and a billion samples (beyond 32 bits) are cut rather than wrapped.
    EXPECT_EQ(pointsPerChunk(625000u, 8u), 625000u);
    EXPECT_EQ(pointsPerChunk(1000000u, 32768u), 256u);
    const FlowUint64 points = 40000000u;
    const FlowUint64 chunk = pointsPerChunk(points, 32u);
    EXPECT_LE(chunk * 32u * 16u, kMaxStorageBindingBytes) << "old values of a chunk";
    EXPECT_LE(chunk * 21u * 4u, kMaxStorageBindingBytes) << "point attributes of a chunk";
    EXPECT_GT(chunk, 0u);
}

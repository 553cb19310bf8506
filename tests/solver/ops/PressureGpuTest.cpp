// Projection of velocity fields on small sparse grids, against a CPU run of the same schedule and
// against the divergence it is meant to remove.
#include "PressureGpuFixture.h"

#include <cmath>

namespace
{
// grad of a Gaussian bump centred at c (voxels) of width s: smooth and strongly divergent.
PressureGpuTest::Field gaussianSource(float c, float s, float expansion = 0.f)
{
    return [=](FlowInt3 v) {
        const float x = float(v.x) + 0.5f - c, y = float(v.y) + 0.5f - c, z = float(v.z) + 0.5f - c;
        const float g = std::exp(-(x * x + y * y + z * z) / (s * s));
        return FlowFloat4{x * g, y * g, z * g, expansion * g};
    };
}

float maxAbsDifference(const PressureGpuTest::Sampled& a, const PressureGpuTest::Sampled& b, float* scale)
{
    float diff = 0.f;
    *scale = 0.f;
    for (const auto& [k, u] : a)
    {
        const FlowFloat4 v = b.at(k);
        diff = std::max({diff, std::abs(u.x - v.x), std::abs(u.y - v.y), std::abs(u.z - v.z), std::abs(u.w - v.w)});
        *scale = std::max({*scale, std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    }
    return diff;
}

struct LevelCase
{
    const char* name;
    FlowUint3 bits;
    int blocksPerSide;
    FlowUint levelIdx; // velocity level
};

// One level (40 sweeps), two and three levels of the V-cycle, and small blocks' anisotropic ones.
const LevelCase kLevelCases[] = {
    {"three levels", {3u, 3u, 3u}, 3, 0u},
    {"two levels", {3u, 3u, 3u}, 3, 1u},
    {"one level", {3u, 3u, 3u}, 4, 2u},
    {"small blocks, velocity level 1", {4u, 3u, 3u}, 2, 1u},
};
} // namespace

TEST_F(PressureGpuTest, ProjectionMatchesCpuScheduleAndRemovesMostDivergence)
{
    for (const LevelCase& c : kLevelCases)
    {
        SCOPED_TRACE(c.name);
        if (sparse != nullptr)
        {
            sparseIf->destroy(ctx, sparse);
            sparse = nullptr;
        }
        const FlowSparseParams sp = layout(cube(c.blocksPerSide), c.bits);
        const float side = float(c.blocksPerSide * int(sp.levels[c.levelIdx].blockDimLessOne.y + 1u));
        FlowTextureTransient* in = upload(sp, c.levelIdx, gaussianSource(side * 0.5f, side * 0.2f));
        const Sampled before = sample(sp, c.levelIdx, in);
        const FlowSparseTexture out = project(velocityOf(sp, c.levelIdx, in));
        ASSERT_NE(out.textureTransient, in);
        const Sampled after = sample(sp, c.levelIdx, out.textureTransient);

        float scale = 0.f;
        const float diff = maxAbsDifference(after, reference(sp, c.levelIdx, before), &scale);
        EXPECT_LT(diff, 1e-4f * scale);
        // One V-cycle (or 40 sweeps) per substep: the central-difference L2 divergence must fall
        // below 0.4 of the input's (the cycle reaches 0.32 to 0.39 on these grids).
        const double ratio = l2(divergence(after)) / l2(divergence(before));
        EXPECT_LT(ratio, 0.4);
    }
}

TEST_F(PressureGpuTest, ExpansionSourceIsSubtractedAndPassesThrough)
{
    const FlowSparseParams sp = layout(cube(2), {3u, 3u, 3u});
    FlowTextureTransient* in = upload(sp, 1u, gaussianSource(4.f, 2.f, 0.7f));
    const Sampled before = sample(sp, 1u, in);
    const Sampled after = sample(sp, 1u, project(velocityOf(sp, 1u, in)).textureTransient);
    float scale = 0.f;
    const float diff = maxAbsDifference(after, reference(sp, 1u, before), &scale);
    EXPECT_LT(diff, 1e-4f * scale);
    for (const auto& [k, u] : before)
    {
        ASSERT_EQ(after.at(k).w, u.w);
    }
}

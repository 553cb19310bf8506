// The debug volume over a velocity level of half and of a quarter of the density's resolution:
// velocity views read the velocity at each density voxel's own position, and the coarse copy
// rebuilt before the shadow holds the rewritten density at each coarse voxel's position.
#include "RenderGpuFixture.h"

#include <cmath>

using namespace rendertest;

namespace
{
constexpr float kBlock = 8.f;
constexpr FlowUint kCells = 16u; // density cells per axis over 2 x 2 x 2 blocks of 8^3

class DebugVolumeLevels : public RenderGpuTest, public testing::WithParamInterface<FlowUint>
{
protected:
    void SetUp() override
    {
        RenderGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        makeGrid(blockCube(2), kBlock);
        ASSERT_GT(layout.levelCount, velocityLevel);
        density = fillBall(densityBall, 0u);
        velocity = fillBall(velocityBall, velocityLevel);
        coarse = fillBall(densityBall, velocityLevel);
        op = createOp<FlowDebugVolumePinsIn, FlowDebugVolumePinsOut>(FlowOp_DebugVolume_getOpInterface());
    }

    FlowDebugVolumePinsOut run(const FlowDebugVolumeParams& p)
    {
        const FlowDebugVolumeParams* params[] = {&p};
        FlowDebugVolumePinsIn in{wgpu,
                                 ctx,
                                 params,
                                 1u,
                                 sparseTexture(velocity, velocityLevel),
                                 sparseTexture(density, 0u),
                                 sparseTexture(coarse, velocityLevel),
                                 1u};
        FlowDebugVolumePinsOut out{};
        RenderGpuTest::run(FlowOp_DebugVolume_getOpInterface(), op, in, out);
        return out;
    }

    // Voxel centres of a level along a line through the balls, off their centre planes.
    static std::vector<FlowFloat3> centres(FlowUint cellsPerAxis)
    {
        const float c = 2.f * kBlock / float(cellsPerAxis);
        auto centre = [c](float w) { return (std::floor(w / c) + 0.5f) * c; };
        std::vector<FlowFloat3> p;
        for (FlowUint i = 0; i < cellsPerAxis; i++)
        {
            p.push_back({(float(i) + 0.5f) * c, centre(5.3f), centre(6.6f)});
        }
        return p;
    }

    const FlowUint velocityLevel = GetParam();
    const FlowUint coarseCells = kCells >> velocityLevel;
    const float coarseCell = 2.f * kBlock / float(kCells >> velocityLevel);
    Ball densityBall{{8.f, 8.f, 8.f}, 7.f, 0.3f, 0.6f, 0.5f, 1.f};
    // A velocity field that is not symmetric about the block faces, so that a read at the wrong
    // coarse position shows.
    Ball velocityBall{{6.f, 9.f, 7.f}, 9.f, 0.5f, 3.f, 1.f, 2.f};
    FlowTextureTransient* density = nullptr;
    FlowTextureTransient* velocity = nullptr;
    FlowTextureTransient* coarse = nullptr;
    FlowOp* op = nullptr;
};

TEST_P(DebugVolumeLevels, VelocityViewsReadTheVelocityAtEachDensityVoxel)
{
    FlowDebugVolumeParams p = FlowDebugVolumeParams_default;
    p.applyPreShadow = 1u;
    p.enableSpeedAsTemperature = 1u;
    p.enableDivergenceAsSmoke = 1u;
    p.velocityScale = {0.5f, 0.25f, 2.f};
    const FlowDebugVolumePinsOut out = run(p);
    ASSERT_NE(out.densityShadow.textureTransient, density);
    const std::vector<FlowFloat3> points = centres(kCells);
    const std::vector<FlowFloat4> got = sampleAt(out.densityShadow.textureTransient, 0u, points);
    for (std::size_t i = 0; i < points.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "x " << points[i].x);
        const FlowFloat4 v = ballTrilinear(velocityBall, points[i], coarseCell, {coarseCells, coarseCells, coarseCells});
        const FlowFloat4 d = ballValue(densityBall, points[i]);
        const float speed = std::sqrt(0.25f * v.x * v.x + 0.0625f * v.y * v.y + 4.f * v.z * v.z);
        EXPECT_NEAR(got[i].x, speed, 2e-3f * (1.f + speed));
        EXPECT_NEAR(got[i].y, d.y, 1e-5f);
        EXPECT_NEAR(got[i].z, d.z, 1e-5f);
        EXPECT_NEAR(got[i].w, v.w, 2e-3f);
    }
}

TEST_P(DebugVolumeLevels, CoarseCopyHoldsTheRewrittenDensityAtEachCoarseVoxel)
{
    FlowDebugVolumeParams p = FlowDebugVolumeParams_default;
    p.applyPreShadow = 1u;
    p.outputSmokeScale = 2.f;
    const FlowDebugVolumePinsOut out = run(p);
    ASSERT_NE(out.coarseDensityShadow.textureTransient, coarse);
    const std::vector<FlowFloat3> points = centres(coarseCells);
    const std::vector<FlowFloat4> got = sampleAt(out.coarseDensityShadow.textureTransient, velocityLevel, points);
    const float fineCell = 2.f * kBlock / float(kCells);
    for (std::size_t i = 0; i < points.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "x " << points[i].x);
        const FlowFloat4 d = ballTrilinear(densityBall, points[i], fineCell, {kCells, kCells, kCells});
        EXPECT_NEAR(got[i].x, d.x, 2e-3f);
        EXPECT_NEAR(got[i].w, 2.f * d.w, 2e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(HalfAndQuarter, DebugVolumeLevels, testing::Values(1u, 2u));
} // namespace

// A self-shadowed smoke ball: transmittance in z falls from the lit side to the floor on the far
// side, on both paths; the rendered ball is darker away from the light over an unchanged
// background.
#include "RenderGpuFixture.h"

#include <cmath>

using namespace rendertest;

class SelfShadow : public RenderGpuTest
{
protected:
    void SetUp() override
    {
        RenderGpuTest::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        makeGrid(blockCube(blocksPerAxis), 8.f);
        ASSERT_GT(layout.levelCount, coarseLevel);
        density = fillBall(ball, 0u);
        coarse = fillBall(ball, coarseLevel);
        map = colormap({&FlowRayMarchColormapParams_default});
        shadowOp = createOp<FlowShadowPinsIn, FlowShadowPinsOut>(FlowOp_Shadow_getOpInterface());
    }

    FlowSparseTexture shadow(const FlowShadowParams& p)
    {
        const FlowShadowParams* params[] = {&p};
        FlowShadowPinsIn in{wgpu, ctx, params, 1u, map, sparseTexture(density, 0u), sparseTexture(coarse, coarseLevel)};
        FlowShadowPinsOut out{};
        run(FlowOp_Shadow_getOpInterface(), shadowOp, in, out);
        return out.densityShadow;
    }

    static FlowShadowParams lightFromPlusX(FlowBool32 coarsePath)
    {
        FlowShadowParams p = FlowShadowParams_default;
        p.lightDirection = {1.f, 0.f, 0.f};
        p.attenuation = 2.f;
        p.numSteps = 24u;
        p.coarsePropagate = coarsePath;
        return p;
    }

    // Set by a derived fixture's constructor: blocks of 8 world units per axis and the coarse
    // level the coarse path marches.
    int blocksPerAxis = 2;
    FlowUint coarseLevel = 1u;
    Ball ball{{8.f, 8.f, 8.f}, 7.f, 0.3f, 0.6f, 0.f, 1.f};
    FlowTextureTransient* density = nullptr;
    FlowTextureTransient* coarse = nullptr;
    FlowTextureTransient* map = nullptr;
    FlowOp* shadowOp = nullptr;
};

TEST_F(SelfShadow, TransmittanceFallsAwayFromTheLightToTheFloor)
{
    const std::vector<FlowFloat3> line = {{13.f, 8.f, 8.f}, {8.f, 8.f, 8.f}, {3.f, 8.f, 8.f}};
    for (FlowBool32 coarsePath : {0u, 1u})
    {
        SCOPED_TRACE(coarsePath ? "coarse path" : "fine path");
        const FlowSparseTexture out = shadow(lightFromPlusX(coarsePath));
        ASSERT_NE(out.textureTransient, density);
        const std::vector<FlowFloat4> lit = sampleAt(out.textureTransient, 0u, line);
        const std::vector<FlowFloat4> before = sampleAt(density, 0u, line);
        EXPECT_GT(lit[0].z, 0.5f);
        EXPECT_GT(lit[0].z, lit[1].z);
        EXPECT_GT(lit[1].z, lit[2].z);
        EXPECT_NEAR(lit[2].z, 0.125f, 0.03f);
        for (std::size_t i = 0; i < line.size(); i++)
        {
            EXPECT_GE(lit[i].z, 0.125f - 1e-4f);
            // Temperature, fuel and smoke pass unchanged.
            EXPECT_NEAR(lit[i].x, before[i].x, 1e-4f);
            EXPECT_NEAR(lit[i].y, before[i].y, 1e-4f);
            EXPECT_NEAR(lit[i].w, before[i].w, 1e-4f);
        }
    }
}

// A coarse level of a quarter of the density's resolution (blocks of 2^3 against 8^3 cells).
class QuarterResolutionShadow : public SelfShadow
{
protected:
    QuarterResolutionShadow()
    {
        blocksPerAxis = 4;
        coarseLevel = 2u;
        ball = {{16.f, 16.f, 16.f}, 13.f, 0.3f, 0.6f, 0.f, 1.f};
    }
};

TEST_F(QuarterResolutionShadow, CoarsePathAgreesWithTheFinePath)
{
    ASSERT_EQ(layout.levels[coarseLevel].blockDimLessOne.x, 1u);
    // The cells map by a ratio of 4, and a quarter of the steps covers the same length.
    FlowShadowParams p = FlowShadowParams_default;
    p.lightDirection = {1.f, 0.f, 0.f};
    p.attenuation = 0.1f;
    p.numSteps = 48u;
    std::vector<FlowFloat3> points;
    for (float x = 4.25f; x < 29.f; x += 2.5f)
    {
        points.push_back({x, 15.2f, 16.6f});
    }
    p.coarsePropagate = 0u;
    const std::vector<FlowFloat4> fine = sampleAt(shadow(p).textureTransient, 0u, points);
    p.coarsePropagate = 1u;
    const std::vector<FlowFloat4> quarter = sampleAt(shadow(p).textureTransient, 0u, points);
    EXPECT_GT(fine.back().z, fine.front().z + 0.5f) << "lit side brighter";
    for (std::size_t i = 0; i < points.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "x " << points[i].x);
        // The coarse copy is thinner and its march starts one coarse cell towards the light, so
        // it is lighter by up to about 0.15; cells mapped by a ratio of 2 are off by up to 0.4.
        EXPECT_NEAR(quarter[i].z, fine[i].z, 0.2f);
        if (i > 0u)
        {
            EXPECT_GE(quarter[i].z, quarter[i - 1u].z) << "no seams between blocks";
        }
    }
}

TEST_F(SelfShadow, FloorOfOneMeansNoShadowAndDisabledPassesThrough)
{
    FlowShadowParams p = lightFromPlusX(0u);
    p.minIntensity = 1.f;
    const std::vector<FlowFloat4> v = sampleAt(shadow(p).textureTransient, 0u, {{3.f, 8.f, 8.f}, {8.f, 8.f, 8.f}});
    EXPECT_NEAR(v[0].z, 1.f, 1e-5f);
    EXPECT_NEAR(v[1].z, 1.f, 1e-5f);
    p.enabled = 0u;
    EXPECT_EQ(shadow(p).textureTransient, density);
}

TEST_F(SelfShadow, RenderedBallIsDarkerAwayFromTheLight)
{
    FlowOp* marchOp = createOp<FlowRayMarchPinsIn, FlowRayMarchPinsOut>(FlowOp_RayMarch_getOpInterface());
    const FlowSparseTexture lit = shadow(lightFromPlusX(1u));
    constexpr FlowUint w = 128u, h = 96u;
    std::vector<float> bgPixels(std::size_t(w) * h * 4u);
    for (std::size_t i = 0; i < bgPixels.size(); i += 4u)
    {
        bgPixels[i] = 0.1f;
        bgPixels[i + 1] = 0.15f;
        bgPixels[i + 2] = 0.3f;
        bgPixels[i + 3] = 1.f;
    }
    FlowTextureTransient* bg = texture2D(w, h, bgPixels);
    FlowTextureTransient* depth = texture2D(1u, 1u, {0.f, 0.f, 0.f, 0.f});
    const FlowFloat4x4 view = translationView({8.f, 8.f, 40.f});
    const FlowFloat4x4 proj = perspective(0.7f, float(w) / float(h), 1.f, 100.f, false);
    FlowTextureTransient* out = nullptr;
    const FlowRayMarchTargetTexture target = {&view, &proj, &proj, w, h, 1u, 1u, depth, eFlowFormat_rgba32float, bg, &out};
    FlowRayMarchParams p = FlowRayMarchParams_default;
    p.attenuation = 0.6f;
    const FlowRayMarchParams* params[] = {&p};
    FlowRayMarchPinsIn in{wgpu, ctx, params, 1u, sparseTexture(lit.textureTransient, 0u),
                          sparseTexture(lit.textureTransient, 0u), map, &target, 1.f};
    FlowRayMarchPinsOut o{};
    run(FlowOp_RayMarch_getOpInterface(), marchOp, in, o);
    const std::vector<float> img = read2D(out, w, h);
    writePng("shadowed_ball", img, w, h);

    // Mean brightness of the ball's right (lit) and left halves along the middle rows.
    double left = 0.0, right = 0.0;
    for (FlowUint y = h / 2u - 8u; y < h / 2u + 8u; y++)
        for (FlowUint x = w / 2u - 24u; x < w / 2u + 24u; x++)
        {
            const float* px = &img[4u * (x + w * y)];
            (x < w / 2u ? left : right) += px[0] + px[1] + px[2];
        }
    EXPECT_GT(right, 1.3 * left);
    // Rays past the blocks keep the background exactly.
    for (FlowUint x : {0u, w - 1u})
        for (FlowUint y : {0u, h - 1u})
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(img[4u * (x + w * y) + c], bgPixels[4u * (x + w * y) + c]);
}

// The debug volume through the grid's offscreen: the rewritten density the render data hands out,
// read through the exported table, against the written ball; trilinear reads across block faces
// see the aprons of the rewritten copy.
#include "GridDrawingFixture.h"

#include <cmath>
#include <functional>

using namespace rendertest;

namespace
{
class GridDebugVolume : public GridDrawing
{
protected:
    void SetUp() override
    {
        GridDrawing::SetUp();
        offscreenRecord.debugVolume = FlowDebugVolumeParams_default;
    }

    // The density the render data hands out, read at world points through its own table.
    std::vector<FlowFloat4> drawnDensity(const std::vector<FlowFloat3>& points)
    {
        const FlowGridRenderData data = renderData();
        EXPECT_NE(data.densityTexture, nullptr);
        blockSize = data.sparseParams.layers[0].blockSizeWorld;
        return kit.sampleAt(densityView(data), points);
    }

    // The written ball read like the kernels read it (2 x 2 x 2 blocks of cubic cells).
    FlowFloat4 written(FlowFloat3 p) const
    {
        const FlowUint3 cells = {2u * FlowUint(blockSize.x / kCell + 0.5f), 2u * FlowUint(blockSize.y / kCell + 0.5f),
                                 2u * FlowUint(blockSize.z / kCell + 0.5f)};
        return ballTrilinear(gridtest::writerBall(blockSize), p, kCell, cells);
    }

    static constexpr float kCell = 0.5f;
    FlowFloat3 blockSize{};
};

void expectNear(const FlowFloat4& got, const FlowFloat4& want, float tolerance)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST_F(GridDebugVolume, TrilinearReadsAcrossBlockFacesSeeTheRewrittenAprons)
{
    FlowDebugVolumeParams& d = offscreenRecord.debugVolume;
    d.outputTemperatureScale = 0.5f;
    d.outputTemperatureOffset = 0.25f;
    d.outputSmokeScale = 2.f;
    simulateAndOffscreen();
    ASSERT_TRUE(keepsDrawnCopy()) << "the debug volume acted";

    // The ball sits on the corner that all eight blocks share: points just either side of each
    // inner face, on an edge and at the corner interpolate between two blocks' texels.
    const FlowSparseParams layout = renderData().sparseParams;
    const FlowFloat3 b = layout.layers[0].blockSizeWorld;
    const float c = kCell;
    std::vector<FlowFloat3> points;
    for (float s : {-0.4f, -0.2f, 0.f, 0.2f, 0.4f})
    {
        points.push_back({b.x + s * c, b.y - 1.3f * c, b.z + 0.7f * c}); // x face
        points.push_back({b.x - 2.1f * c, b.y + s * c, b.z - 0.6f * c}); // y face
        points.push_back({b.x + 1.4f * c, b.y + 0.8f * c, b.z + s * c}); // z face
        points.push_back({b.x + s * c, b.y - s * c, b.z + 0.5f * c});    // x-y edge
        points.push_back({b.x + s * c, b.y + s * c, b.z - s * c});       // corner
    }
    const std::vector<FlowFloat4> got = drawnDensity(points);
    for (std::size_t i = 0; i < points.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "point " << points[i].x << ", " << points[i].y << ", " << points[i].z);
        const FlowFloat4 w = written(points[i]);
        ASSERT_GT(w.w, 0.5f) << "the point lies in the ball";
        expectNear(got[i], {0.5f * w.x + 0.25f, w.y, w.z, 2.f * w.w}, 2e-3f);
    }
}

TEST_F(GridDebugVolume, ASteppingSimulateHandsOutTheUndrawnDensityAgain)
{
    offscreenRecord.debugVolume.outputSmokeScale = 2.f;
    simulateAndOffscreen();
    blockSize = renderData().sparseParams.layers[0].blockSizeWorld;
    const FlowFloat3 b = blockSize;
    const std::vector<FlowFloat3> centre = {{b.x + 0.1f, b.y - 0.2f, b.z + 0.3f}};
    const float w = written(centre[0]).w;
    EXPECT_NEAR(drawnDensity(centre)[0].w, 2.f * w, 2e-3f);
    // A later frame without a simulate keeps the drawn copy; the next step releases it.
    FlowContextWgpu_beginFrame(ctx);
    EXPECT_NEAR(drawnDensity(centre)[0].w, 2.f * w, 2e-3f);
    frame.time = (frameIndex++) / 60.0;
    simulate(grid, frame);
    EXPECT_FALSE(keepsDrawnCopy());
    EXPECT_NEAR(drawnDensity(centre)[0].w, w, 2e-3f);
}

TEST_F(GridDebugVolume, RecordsRewriteTheDrawnDensity)
{
    using Expect = std::function<FlowFloat4(FlowFloat4, FlowFloat3)>;
    struct Case
    {
        const char* name;
        std::function<void(FlowGridOffscreenLayerParams&)> set;
        bool rewritten; // the grid keeps a rewritten copy
        Expect expect;
    };
    const float slabX = 16.f;
    const Case cases[] = {
        {"smoke scale after the shadow", [](auto& r) { r.debugVolume.outputSmokeScale = 2.f; }, true,
         [](FlowFloat4 d, FlowFloat3) { return FlowFloat4{d.x, d.y, d.z, 2.f * d.w}; }},
        {"scaled by smoke", [](auto& r) { r.debugVolume.outputScaleBySmoke = 1u; }, true,
         [](FlowFloat4 d, FlowFloat3) { return FlowFloat4{d.x * d.w, d.y * d.w, d.z * d.w, d.w}; }},
        {"slice keeps a slab",
         [&](auto& r) {
             r.debugVolume.slicePlane = {1.f, 0.f, 0.f, -slabX};
             r.debugVolume.slicePlaneThickness = 2.f;
         },
         true, [&](FlowFloat4 d, FlowFloat3 p) { return FlowFloat4{d.x, d.y, d.z, std::fabs(p.x - slabX) > 1.f ? 0.f : d.w}; }},
        {"slice removes a slab",
         [&](auto& r) {
             r.debugVolume.slicePlane = {1.f, 0.f, 0.f, -slabX};
             r.debugVolume.slicePlaneThickness = -2.f;
         },
         true, [&](FlowFloat4 d, FlowFloat3 p) { return FlowFloat4{d.x, d.y, d.z, std::fabs(p.x - slabX) > 1.f ? d.w : 0.f}; }},
        {"velocity as density over still flow",
         [](auto& r) {
             r.debugVolume.enableSpeedAsTemperature = 1u;
             r.debugVolume.enableVelocityAsDensity = 1u;
         },
         true, [](FlowFloat4 d, FlowFloat3) { return FlowFloat4{0.f, 0.f, 0.f, d.w}; }},
        // Before the shadow, which then stores transmittance 1 (floor 1) over the doubled smoke.
        {"smoke scale before the shadow",
         [](auto& r) {
             r.debugVolume.applyPreShadow = 1u;
             r.debugVolume.outputSmokeScale = 2.f;
             r.shadow.enabled = 1u;
             r.shadow.minIntensity = 1.f;
         },
         true, [](FlowFloat4 d, FlowFloat3) { return FlowFloat4{d.x, d.y, 1.f, 2.f * d.w}; }},
        {"a record for the other run", [](auto& r) { r.debugVolume.applyPreShadow = 1u; }, false,
         [](FlowFloat4 d, FlowFloat3) { return d; }},
        {"the default record", [](auto&) {}, false, [](FlowFloat4 d, FlowFloat3) { return d; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        offscreenRecord = FlowGridOffscreenLayerParams_default;
        offscreenRecord.shadow.enabled = 0u;
        c.set(offscreenRecord);
        simulateAndOffscreen(grid == nullptr ? 3 : 1);
        EXPECT_EQ(keepsDrawnCopy(), c.rewritten);
        // Voxel centres through the ball along x: the reads are the texels themselves.
        std::vector<FlowFloat3> points;
        for (int i = 0; i < 64; i++)
        {
            points.push_back({(float(i) + 0.5f) * kCell, 7.75f, 8.25f});
        }
        const std::vector<FlowFloat4> got = drawnDensity(points);
        ASSERT_EQ(blockSize.x, slabX) << "the slab runs through the ball's centre";
        for (std::size_t i = 0; i < points.size(); i++)
        {
            SCOPED_TRACE(testing::Message() << "x " << points[i].x);
            expectNear(got[i], c.expect(written(points[i]), points[i]), 1e-5f);
        }
    }
}

TEST_F(GridDebugVolume, ShadowSeesTheSmokeRewrittenBeforeIt)
{
    // Light from +x through the ball. The coarse path marches the coarse copy, which only the
    // debug volume's rebuild fills here (the test's flow leaves the grid's own coarse density
    // empty): without that rebuild both scales would see transmittance 1.
    offscreenRecord.shadow = FlowShadowParams_default;
    offscreenRecord.shadow.lightDirection = {1.f, 0.f, 0.f};
    offscreenRecord.shadow.attenuation = 0.08f;
    offscreenRecord.shadow.numSteps = 24u;
    offscreenRecord.debugVolume.applyPreShadow = 1u;
    float transmittance[2] = {};
    for (float scale : {0.4f, 1.2f})
    {
        offscreenRecord.debugVolume.outputSmokeScale = scale;
        simulateAndOffscreen(grid == nullptr ? 3 : 1);
        ASSERT_TRUE(keepsDrawnCopy());
        const FlowFloat3 b = renderData().sparseParams.layers[0].blockSizeWorld;
        const FlowFloat3 farSide = {b.x - 4.f, b.y + 0.25f, b.z + 0.25f};
        const FlowFloat4 behind = drawnDensity({farSide})[0];
        EXPECT_NEAR(behind.w, scale * written(farSide).w, 1e-3f);
        transmittance[scale > 1.f ? 1 : 0] = behind.z;
    }
    EXPECT_LT(transmittance[0], 0.95f) << "the thinner ball already shadows";
    EXPECT_LT(transmittance[1], transmittance[0] - 0.1f) << "thicker smoke shadows more";
    EXPECT_GE(transmittance[1], FlowShadowParams_default.minIntensity - 1e-4f);
}
} // namespace

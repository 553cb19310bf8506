// The grid's ray-march drawing path: a low-precision density is still marched, and smoke the
// shadow did not light keeps transmittance 1.
#include "GridDrawingFixture.h"

#include <algorithm>
#include <cmath>

namespace
{
TEST_F(GridDrawing, LowPrecisionDensityWithoutAnAliasIsStillRayMarched)
{
    frame.layers[0].enableLowPrecisionDensity = 1u;
    simulateAndOffscreen();
    ASSERT_EQ(inner(grid)->density.desc.format, eFlowFormat_rgba8unorm);
    // The WebGPU backend reports the feature but hands back no alias.
    ASSERT_TRUE(counted.isFeatureSupported(ctx, 1u));
    EXPECT_NE(renderData().densityTexture, nullptr);

    const std::vector<float> img = renderImage();
    ASSERT_EQ(img.size(), std::size_t(kW) * kH * 4u);
    // The ball covers the centre; a corner ray misses the blocks and keeps the background.
    const float* centre = pixel(img, kW / 2u, kH / 2u);
    EXPECT_GT(std::fabs(centre[0] - kBackground[0]) + std::fabs(centre[1] - kBackground[1]) +
                  std::fabs(centre[2] - kBackground[2]),
              0.05f);
    for (int c = 0; c < 4; c++)
    {
        EXPECT_TRUE(std::isfinite(centre[c]));
        EXPECT_EQ(pixel(img, 0u, 0u)[c], kBackground[c]);
    }
}

TEST_F(GridDrawing, SmokeTheShadowDidNotProcessKeepsTransmittanceOne)
{
    // Burn is 0 everywhere: read as transmittance it would turn the smoke black.
    simulateAndOffscreen();
    ASSERT_EQ(inner(grid)->shadowedLayerKeys.size, 0u);
    const std::vector<float> unshadowed = renderImage();
    rendertest::writePng("grid_unshadowed", unshadowed, kW, kH);

    // A shadow with a floor of 1 writes transmittance 1 everywhere: the same picture.
    offscreenRecord.shadow.enabled = 1u;
    offscreenRecord.shadow.minIntensity = 1.f;
    simulateAndOffscreen(1);
    ASSERT_EQ(inner(grid)->shadowedLayerKeys.size, 1u);
    const std::vector<float> lit = renderImage();
    rendertest::writePng("grid_floor_one", lit, kW, kH);

    ASSERT_EQ(unshadowed.size(), lit.size());
    ASSERT_FALSE(lit.empty());
    for (const std::vector<float>* img : {&unshadowed, &lit})
    {
        const float* centre = pixel(*img, kW / 2u, kH / 2u);
        EXPECT_GT(centre[0] + centre[1] + centre[2], kBackground[0] + kBackground[1] + kBackground[2] + 0.5f)
            << "the ball is brighter than the background";
    }
    float worst = 0.f;
    for (std::size_t i = 0; i < lit.size(); i++)
    {
        worst = std::max(worst, std::fabs(unshadowed[i] - lit[i]));
    }
    // The ball stays inside the blocks, so no read reaches the empty aprons of the outer faces
    // (zero there, transmittance included): the two pictures agree to the last bit.
    EXPECT_EQ(worst, 0.f);
}

// Which records the drawing slots take for the one layer (layer 0, level 0).
TEST_F(GridDrawing, LayersTakeTheirRecordsByLayerAndLevel)
{
    auto offscreen = [](int layer, int level) {
        FlowGridOffscreenLayerParams r = FlowGridOffscreenLayerParams_default;
        r.layer = layer;
        r.level = level;
        r.shadow.enabled = 0u;
        return r;
    };
    auto render = [](int layer, int level) {
        FlowGridRenderLayerParams r = FlowGridRenderLayerParams_default;
        r.layer = layer;
        r.level = level;
        return r;
    };
    // No offscreen records at all: the defaults.
    sendOffscreenRecord = false;
    simulateAndOffscreen();
    FlowGridSimple::Grid* g = inner(grid);
    ASSERT_EQ(g->offscreenLayerParams.size, 1u);
    EXPECT_EQ(g->offscreenLayerParams[0], &FlowGridOffscreenLayerParams_default);

    // A level above the layer's own does not qualify, another layer neither; of two at the
    // layer's level the later wins.
    moreOffscreenRecords = {offscreen(0, 1), offscreen(0, 0), offscreen(1, 0), offscreen(0, 0)};
    FlowGetGridInterface()->offscreen(ctx, grid, desc());
    ASSERT_EQ(g->offscreenLayerParams.size, 1u);
    EXPECT_EQ(g->offscreenLayerParams[0], &moreOffscreenRecords[3]);

    // Render records match layer and level exactly; the first of two matches wins.
    renderRecords = {render(0, 1), render(0, 0), render(0, 0)};
    renderImage();
    ASSERT_EQ(g->renderLayerParams.size, 1u);
    EXPECT_EQ(g->renderLayerParams[0], &renderRecords[1]);
    renderRecords = {render(0, 1), render(2, 0)};
    renderImage();
    EXPECT_EQ(g->renderLayerParams[0], &FlowGridRenderLayerParams_default);
}
} // namespace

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
} // namespace

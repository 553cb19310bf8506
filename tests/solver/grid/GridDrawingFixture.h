// The grid's drawing slots with the real drawing operators over a density that a test operator
// (in the density advection slot) writes: a soft ball centred in 2 x 2 x 2 blocks, or a sentinel
// everywhere.
#pragma once

#include "GridGpuFixture.h"
#include "tests/support/solver/DrawingTestKit.h"

#include <vector>

#include "solver/render/FlowRenderParams.h"
#include "solver/render/FlowRenderPins.h"

namespace gridtest
{
// What the writer puts into the density: the ball centred at the block size per axis with
// radius 0.9 times its smallest component; with `sentinel` above 0 that value everywhere.
struct WriterSettings
{
    rendertest::Ball ball{{0.f, 0.f, 0.f}, 0.f, 0.3f, 0.6f, 0.f, 1.f};
    float sentinel = 0.f;
};
WriterSettings& writer();
// The ball the writer puts into a layout with this block size.
rendertest::Ball writerBall(FlowFloat3 blockSizeWorld);
FlowOpInterface* writerInterface();
} // namespace gridtest

class GridDrawing : public GridGpuTest
{
protected:
    static constexpr FlowUint kW = 32u, kH = 32u;
    static constexpr float kBackground[4] = {0.1f, 0.15f, 0.3f, 1.f};

    void SetUp() override;
    void TearDown() override;

    // The frame's records plus the offscreen record (unless left out) and the further offscreen,
    // render and isosurface records.
    const FlowGridParamsDesc* desc();

    // Frames until the blocks exist and the writer ran on them, then the offscreen passes.
    void simulateAndOffscreen(int frames = 3);

    FlowGridRenderData renderData();
    // Whether the last offscreen left a drawn copy of the density (shadow or debug volume acted).
    bool keepsDrawnCopy() const
    {
        const FlowTextureVariable& v = inner(grid)->densityShadow;
        return v.transientTexture != nullptr || v.texture != nullptr;
    }
    // The render data's density as the sampler reads it, through the exported table.
    rendertest::FieldView densityView(const FlowGridRenderData& data) const;

    // The grid's render over a flat background, seen from +z at the ball's centre.
    std::vector<float> renderImage();

    static const float* pixel(const std::vector<float>& img, FlowUint x, FlowUint y)
    {
        return &img[4u * (x + kW * std::size_t(y))];
    }

    rendertest::DrawingKit kit;
    FlowGrid* grid = nullptr;
    gridtest::FrameDesc frame;
    FlowGridOffscreenLayerParams offscreenRecord{};
    bool sendOffscreenRecord = true;
    std::vector<FlowGridOffscreenLayerParams> moreOffscreenRecords;
    std::vector<FlowGridRenderLayerParams> renderRecords;
    std::vector<FlowGridIsosurfaceLayerParams> isosurfaceRecords;
    std::vector<void*> offscreenPointers;
    std::vector<void*> renderPointers;
    std::vector<void*> isosurfacePointers;
    int frameIndex = 0;
};

// The render tests' grid and its fields.
#include "RenderGpuFixture.h"

// Call this before fillBall and sampleAt: they read the table, layout and blockSize that it sets.
// The layout is taken after frame has run over the blocks.
void RenderGpuTest::makeGrid(const std::vector<FlowInt4>& blocks, float size)
{
    blockSize = size;
    blockList = blocks;
    createSparse(64u);
    table = frame(sparse, {layer(0, size)}, blocks, {3u, 3u, 3u});
    layout = params(sparse);
}

FlowTextureTransient* RenderGpuTest::fillBall(const rendertest::Ball& ball, FlowUint level)
{
    const FlowSparseLevelParams& lp = layout.levels[level];
    // The last argument is the size of one cell. Blocks of 8 world units with blockDimLessOne.x of
    // 7 give 8 / 8 = 1; a level with 2 cells per block gives 4.
    return kit.ballField(ball, table, lp, blockSize / float(lp.blockDimLessOne.x + 1u));
}

std::vector<FlowFloat4> RenderGpuTest::sampleAt(FlowTextureTransient* texture, FlowUint level,
                                                const std::vector<FlowFloat3>& points)
{
    const FlowSparseLevelParams& lp = layout.levels[level];
    const float inv = float(lp.blockDimLessOne.x + 1u) / blockSize;
    return kit.sampleAt({texture, table, lp, {inv, inv, inv}, layout.layers[0].layerAndLevel}, points);
}

FlowTextureTransient* RenderGpuTest::colormap(const std::vector<const FlowRayMarchColormapParams*>& params)
{
    FlowOpInterface* table = FlowOp_RayMarchUpdateColormap_getOpInterface();
    // Later calls reuse the operator; createOp has already queued its destruction for tear-down.
    if (colormapOp == nullptr)
    {
        colormapOp = createOp<FlowRayMarchUpdateColormapPinsIn, FlowRayMarchUpdateColormapPinsOut>(table);
    }
    FlowRayMarchUpdateColormapPinsIn in{wgpu, ctx, params.data(), params.size()};
    FlowRayMarchUpdateColormapPinsOut out{};
    run(table, colormapOp, in, out);
    return out.colormap;
}

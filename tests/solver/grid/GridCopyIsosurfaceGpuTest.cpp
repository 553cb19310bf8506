// The grid's texture copy and isosurface slots through the grid over the recording context: the
// copy of a 2D texture, and the isosurface path, whose raster operators are stubs here, laid out
// per layer and drawn as the background.
#include "GridDrawingFixture.h"

#include <algorithm>

namespace
{
std::vector<float> pattern(FlowUint w, FlowUint h)
{
    std::vector<float> p(std::size_t(w) * h * 4u);
    for (std::size_t i = 0; i < p.size(); i++)
    {
        p[i] = 0.25f * float(i % 7u) - 0.5f;
    }
    return p;
}

TEST_F(GridDrawing, CopyTextureCopiesEveryTexel)
{
    grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FlowContextWgpu_beginFrame(ctx);
    constexpr FlowUint w = 13u, h = 5u;
    const std::vector<float> want = pattern(w, h);
    FlowTextureTransient* source = kit.texture2D(w, h, want);
    for (FlowFormat format : {eFlowFormat_rgba32float, eFlowFormat_rgba16float})
    {
        SCOPED_TRACE(format);
        FlowTextureTransient* copy = nullptr;
        FlowGetGridInterface()->copyTexture(ctx, grid, w, h, format, source, &copy);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source);
        EXPECT_EQ(kit.read2D(copy, w, h), want);
    }
    // Nothing to copy: no texture.
    FlowTextureTransient* none = source;
    FlowGetGridInterface()->copyTexture(ctx, grid, 0u, h, eFlowFormat_rgba32float, source, &none);
    EXPECT_EQ(none, nullptr);
}

class GridIsosurface : public GridDrawing
{
protected:
    // The isosurface render over a flat background, and whether it handed the background on.
    bool drawsTheBackgroundItself()
    {
        FlowTextureTransient* bg = kit.flat2D(kW, kH, kBackground);
        const FlowFloat4x4 view = rendertest::translationView({0.f, 0.f, 10.f});
        const FlowFloat4x4 proj = rendertest::perspective(0.6f, 1.f, 0.1f, 100.f);
        FlowTextureTransient* out = nullptr;
        FlowGetGridInterface()->renderIsosurface(ctx, grid, desc(), &view, &proj, &proj, kW, kH, 1u, 1u, 1.f, bg,
                                                 eFlowFormat_rgba32float, bg, &out);
        return out == bg;
    }
};

TEST_F(GridIsosurface, NeverUpdatedGivesTheBackgroundItself)
{
    grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FlowContextWgpu_beginFrame(ctx);
    EXPECT_TRUE(drawsTheBackgroundItself());
    EXPECT_EQ(FlowGetGridInterface()->getActiveBlockCountIsosurface(grid), 0u);
}

TEST_F(GridIsosurface, KeepsOneLayerPerIdAndDrawsTheBackground)
{
    auto record = [](int layer, int level, float cellSize) {
        FlowGridIsosurfaceLayerParams r = FlowGridIsosurfaceLayerParams_default;
        r.layer = layer;
        r.level = level;
        r.densityCellSize = cellSize;
        return r;
    };
    // Two records of layer 0 (the later wins whatever its level) and one with a negative cell size.
    isosurfaceRecords = {record(0, 0, 1.f), record(3, 0, -2.f), record(0, 1, 0.25f)};
    grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FlowContextWgpu_beginFrame(ctx);
    FlowGetGridInterface()->updateIsosurface(ctx, grid, desc());

    const auto& layers = inner(grid)->isosurfaceLayerParams;
    ASSERT_EQ(layers.size, 2u);
    EXPECT_EQ(layers[0]->layer, 0);
    EXPECT_EQ(layers[0]->densityCellSize, 0.25f);
    EXPECT_EQ(layers[1]->layer, 3);

    FlowGridIsosurfaceData data{};
    FlowGetGridInterface()->getIsosurfaceData(ctx, grid, &data);
    EXPECT_NE(data.sparseBuffer, nullptr);
    EXPECT_EQ(data.densityTexture, nullptr) << "the stub raster writes no density";
    ASSERT_EQ(data.sparseParams.layerCount, 2u);
    for (FlowUint i = 0; i < data.sparseParams.layerCount; i++)
    {
        const FlowSparseLayerParams& l = data.sparseParams.layers[i];
        const int id = l.layerAndLevel & 0xFFFFFF;
        SCOPED_TRACE(id);
        const FlowFloat3 want = id == 0 ? FlowFloat3{8.f, 4.f, 4.f} : FlowFloat3{0.f, 0.f, 0.f};
        EXPECT_EQ(l.blockSizeWorld.x, want.x);
        EXPECT_EQ(l.blockSizeWorld.y, want.y);
        EXPECT_EQ(l.blockSizeWorld.z, want.z);
    }
    EXPECT_EQ(FlowGetGridInterface()->getActiveBlockCountIsosurface(grid), 0u);
    EXPECT_TRUE(drawsTheBackgroundItself());
}
} // namespace

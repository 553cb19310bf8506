// The isosurface operator: this system has no surface march, so over a density with blocks it
// draws the background into a new texture, and over an empty level it hands the background on.
#include "RenderGpuFixture.h"

using namespace rendertest;

class IsosurfacePass : public RenderGpuTest
{
protected:
    std::vector<float> draw(bool empty, FlowTextureTransient** out, FlowTextureTransient** bg)
    {
        std::vector<FlowInt4> blocks;
        if (!empty)
        {
            blocks = {{0, 0, 0, 0}, {1, 0, 0, 0}};
        }
        makeGrid(blocks, 8.f);
        FlowTextureTransient* density = empty ? nullptr : fillBall(Ball{}, 0u);
        FlowOp* op = createOp<FlowRayMarchIsosurfacePinsIn, FlowRayMarchIsosurfacePinsOut>(
            FlowOp_RayMarchIsosurface_getOpInterface());
        std::vector<float> pixels(std::size_t(kW) * kH * 4u);
        for (std::size_t i = 0; i < pixels.size(); i++)
        {
            pixels[i] = float(i % 11u) / 10.f;
        }
        *bg = texture2D(kW, kH, pixels);
        FlowTextureTransient* depth = texture2D(1u, 1u, {0.f, 0.f, 0.f, 0.f});
        const FlowFloat4x4 view = translationView({8.f, 4.f, 30.f});
        const FlowFloat4x4 proj = perspective(0.7f, float(kW) / float(kH), 1.f, 100.f);
        const FlowRayMarchTargetTexture target = {&view, &proj, &proj, kW, kH, 1u, 1u, depth,
                                                  eFlowFormat_rgba32float, *bg, out};
        const FlowRayMarchIsosurfaceParams* params[] = {&FlowRayMarchIsosurfaceParams_default};
        FlowRayMarchIsosurfacePinsIn in{wgpu, ctx, params, 1u, sparseTexture(density, 0u), &target, 1.f};
        FlowRayMarchIsosurfacePinsOut o{};
        run(FlowOp_RayMarchIsosurface_getOpInterface(), op, in, o);
        return pixels;
    }

    // Odd sizes: the last workgroups are partly outside the image.
    static constexpr FlowUint kW = 19u, kH = 7u;
};

TEST_F(IsosurfacePass, DrawsTheBackgroundIntoANewTexture)
{
    FlowTextureTransient* out = nullptr;
    FlowTextureTransient* bg = nullptr;
    const std::vector<float> want = draw(false, &out, &bg);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, bg);
    EXPECT_EQ(read2D(out, kW, kH), want);
}

TEST_F(IsosurfacePass, EmptyLevelHandsTheBackgroundOn)
{
    FlowTextureTransient* out = nullptr;
    FlowTextureTransient* bg = nullptr;
    draw(true, &out, &bg);
    EXPECT_EQ(out, bg);
}

// Texture and buffer variables over the WebGPU backend: the frame's transient within the frame,
// the acquired persistent resource later, and no resource left behind.
#include "GridGpuFixture.h"

namespace
{
class GridVariables : public GridGpuTest
{
protected:
    FlowTextureTransient* transient()
    {
        FlowTextureDesc desc{};
        desc.textureType = eFlowTextureType_3d;
        desc.usageFlags = eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture;
        desc.format = eFlowFormat_rgba16float;
        desc.width = desc.height = desc.depth = 4u;
        desc.mipLevels = 1u;
        return counted.getTextureTransient(ctx, &desc);
    }

    // Advances frames until the backend has finished the work of the frames before.
    void finishFrames()
    {
        for (int i = 0; i < 3; i++)
        {
            FlowContextWgpu_beginFrame(ctx);
        }
    }
};

TEST_F(GridVariables, ANeverSetVariableReadsAsNothing)
{
    FlowTextureVariable v;
    v.contextInterface = &counted;
    FlowFormat format = eFlowFormat_rgba8unorm;
    EXPECT_EQ(FlowTextureVariable_get(ctx, &v, &format), nullptr);
    EXPECT_EQ(format, eFlowFormat_unknown);
    EXPECT_EQ(v.transientFrame, ~FlowUint64(0u));
}

TEST_F(GridVariables, ValueIsTheTransientInItsFrameAndTheAcquiredTextureLater)
{
    FlowTextureVariable v;
    v.contextInterface = &counted;
    FlowTextureTransient* first = transient();
    FlowTextureTransient* second = transient();
    FlowTextureVariable_set(ctx, &v, first, eFlowFormat_rgba16float);
    FlowTextureVariable_set(ctx, &v, second, eFlowFormat_rgba16float);
    // The first acquisition may have completed already; then its texture is gone with the second set.
    EXPECT_GE(v.acquires.size, 1u);
    EXPECT_EQ(gridtest::liveObjects().textures, 0);
    FlowFormat format = eFlowFormat_unknown;
    EXPECT_EQ(FlowTextureVariable_get(ctx, &v, &format), second);
    EXPECT_EQ(format, eFlowFormat_rgba16float);

    finishFrames();
    FlowTextureTransient* later = FlowTextureVariable_get(ctx, &v, &format);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(v.texture, nullptr);
    EXPECT_EQ(format, eFlowFormat_rgba16float);
    EXPECT_EQ(v.acquires.size, 0u);
    // The older acquisition's texture was destroyed once the newer one arrived.
    EXPECT_EQ(gridtest::liveObjects().textures, 1);

    FlowTextureVariable_set(ctx, &v, nullptr, eFlowFormat_unknown);
    EXPECT_EQ(gridtest::liveObjects().textures, 0);
    EXPECT_EQ(FlowTextureVariable_get(ctx, &v, &format), nullptr);
}

TEST_F(GridVariables, BufferVariablesKeepTheirValueTheSameWay)
{
    FlowBufferVariable v;
    v.contextInterface = &counted;
    FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer, 0u, 4u, 256u};
    FlowBufferTransient* t = counted.getBufferTransient(ctx, &desc);
    FlowBufferVariable_set(ctx, &v, t);
    EXPECT_EQ(FlowBufferVariable_get(ctx, &v), t);
    finishFrames();
    EXPECT_NE(FlowBufferVariable_get(ctx, &v), nullptr);
    EXPECT_EQ(gridtest::liveObjects().buffers, 1);
    FlowBufferVariable_set(ctx, &v, nullptr);
    EXPECT_EQ(gridtest::liveObjects().buffers, 0);
    EXPECT_EQ(FlowBufferVariable_get(ctx, &v), nullptr);
}
} // namespace

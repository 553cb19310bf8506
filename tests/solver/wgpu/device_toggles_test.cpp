// The toggles the context expects of its device reach the library: a device created with them
// does not zero new textures and buffers on their first use (the fill of the test variant shows
// through), one created without them does.
#include "tests/support/solver/flow_gpu_fixture.h"

namespace
{
struct FirstWords
{
    FlowUint buffer = 0u;
    FlowUint texture = 0u;
};

class DeviceToggles : public FlowGpuTest
{
protected:
    // The first word of a new buffer and of a new texture, read back without anything written.
    FirstWords readFresh(const velmoran::gpu::ComputeDevice& d)
    {
        FlowContext* c = FlowContextWgpu_create(d.device, d.queue);
        FlowBufferDesc bufferDesc{eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 1024u};
        FlowBuffer* buffer = ci->createBuffer(c, eFlowMemoryType_device, &bufferDesc);
        FlowTextureDesc textureDesc{eFlowTextureType_3d, eFlowTextureUsage_texture | eFlowTextureUsage_rwTexture,
                                    eFlowFormat_rgba32float, 16u, 1u, 1u, 1u, {}};
        FlowTexture* texture = ci->createTexture(c, &textureDesc);
        FlowBufferDesc copyDesc{eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
        FlowBuffer* copy = ci->createBuffer(c, eFlowMemoryType_device, &copyDesc);
        FlowBufferTransient* copyT = ci->registerBufferAsTransient(c, copy);
        FlowPassCopyTextureToBufferParams p{0u, 256u, 1u, 0u, {0u, 0u, 0u}, {16u, 1u, 1u},
                                            ci->registerTextureAsTransient(c, texture), copyT, "fresh texture"};
        ci->addPassCopyTextureToBuffer(c, &p);
        FirstWords out;
        out.texture = readBack<FlowUint>(ci, c, copyT, 1u)[0];
        out.buffer = readBack<FlowUint>(ci, c, ci->registerBufferAsTransient(c, buffer), 1u)[0];
        ci->destroyBuffer(c, copy);
        ci->destroyBuffer(c, buffer);
        ci->destroyTexture(c, texture);
        FlowContextWgpu_destroy(c);
        return out;
    }
};
} // namespace

TEST_F(DeviceToggles, TheContextsTogglesTurnOffTheZeroingOfNewResources)
{
    // The fixture's device keeps the library's default: everything new reads as zeros.
    const FirstWords plain = readFresh(dev());
    EXPECT_EQ(plain.buffer, 0u);
    EXPECT_EQ(plain.texture, 0u);

    velmoran::gpu::ComputeDevice filled;
    std::string error;
    ASSERT_TRUE(velmoran::gpu::createComputeDevice(filled, error, FlowContextWgpu_deviceToggles(1u))) << error;
    const FirstWords fresh = readFresh(filled);
    EXPECT_EQ(fresh.buffer, 0x01010101u);
    EXPECT_EQ(fresh.texture, 0x01010101u);
    velmoran::gpu::destroyComputeDevice(filled);

    // The plain variant differs only in the fill: it names the same toggle off.
    const auto* a = reinterpret_cast<const WGPUTogglesDescriptor*>(FlowContextWgpu_deviceToggles(0u));
    const auto* b = reinterpret_cast<const WGPUTogglesDescriptor*>(FlowContextWgpu_deviceToggles(1u));
    ASSERT_EQ(a->chain.sType, WGPUSType_TogglesDescriptor);
    EXPECT_EQ(a->enabledToggleCount, 0u);
    ASSERT_EQ(a->disabledToggleCount, 1u);
    ASSERT_EQ(b->disabledToggleCount, 1u);
    EXPECT_STREQ(a->disabledToggles[0], b->disabledToggles[0]);
}

// One WebGPU device per test process and one solver context per test, plus helpers that run
// small kernels through a compute-context table and read results back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "solver/runtime/FlowContext.h"
#include "solver/wgpu/flow_wgpu.h"
#include "tests/support/gpu_device_fixture.h"

// The setup chain gives each test a device and queue from the base class, then a solver context in
// ctx that is driven through the function table ci. The static helpers take the table and context
// as arguments, while uploadTransient and destroyOwned use the members. A test that uploads calls
// destroyOwned itself while ctx is still alive, because TearDown destroys the context.
class FlowGpuTest : public testsupport::GpuDeviceTest
{
protected:
    void SetUp() override
    {
        GpuDeviceTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked here before dev() is used.
        if (HasFatalFailure())
        {
            return;
        }
        ci = FlowGetContextInterface_wgpu();
        ctx = FlowContextWgpu_create(dev().device, dev().queue);
        ASSERT_TRUE(ctx);
    }

    void TearDown() override
    {
        // The context was created from the base fixture's device and queue, so it goes first.
        FlowContextWgpu_destroy(ctx);
        GpuDeviceTest::TearDown();
    }

    static FlowComputePipelineDesc wgslDesc(const char* wgsl)
    {
        FlowComputePipelineDesc desc{};
        desc.bytecode = wgsl;
        // The size counts the terminating NUL: "abc" gives 4.
        desc.bytecodeSizeInBytes = std::strlen(wgsl) + 1u;
        return desc;
    }

    static FlowDescriptorWrite write(FlowUint type, FlowUint binding)
    {
        FlowDescriptorWrite w{};
        w.type = type;
        w.binding = binding;
        return w;
    }

    // Copies a buffer transient into a new readback buffer and returns its first `count` words.
    template <class T>
    static std::vector<T> readBack(const FlowContextInterface* iface, FlowContext* context,
                                   FlowBufferTransient* src, std::size_t count)
    {
        FlowBufferDesc desc{0u, 0u, 0u, count * sizeof(T)};
        FlowBuffer* rb = iface->createBuffer(context, eFlowMemoryType_readback, &desc);
        // WebGPU copies whole 4-byte units, so the size is rounded up: three 2-byte values are 6
        // bytes, and (6 + 3) & ~3 copies 8.
        FlowPassCopyBufferParams copy{0u, 0u, (count * sizeof(T) + 3u) & ~std::size_t(3u), src,
                                      iface->registerBufferAsTransient(context, rb), "read back"};
        iface->addPassCopyBuffer(context, &copy);
        std::vector<T> out(count);
        const void* mapped = iface->mapBuffer(context, rb);
        // ASSERT_TRUE needs a function returning void, so a failed map is recorded here and the
        // caller gets `count` value-initialized elements.
        EXPECT_TRUE(mapped != nullptr);
        if (mapped != nullptr)
        {
            std::memcpy(out.data(), mapped, count * sizeof(T));
            iface->unmapBuffer(context, rb);
        }
        iface->destroyBuffer(context, rb);
        return out;
    }

    // An upload buffer filled with `bytes`, registered as this frame's transient.
    FlowBufferTransient* uploadTransient(FlowUint usage, const void* bytes, std::size_t size)
    {
        FlowBufferDesc desc{usage, 0u, 4u, size};
        FlowBuffer* b = ci->createBuffer(ctx, eFlowMemoryType_upload, &desc);
        EXPECT_TRUE(b != nullptr);
        void* p = ci->mapBuffer(ctx, b);
        std::memcpy(p, bytes, size);
        ci->unmapBuffer(ctx, b);
        // Kept so that destroyOwned can release the buffer later; the caller only receives the
        // transient.
        ownedBuffers.push_back(b);
        return ci->registerBufferAsTransient(ctx, b);
    }

    void destroyOwned()
    {
        for (FlowBuffer* b : ownedBuffers)
        {
            ci->destroyBuffer(ctx, b);
        }
        // Emptied so that a second call does not destroy the same buffers again.
        ownedBuffers.clear();
    }

    FlowContextInterface* ci = nullptr;
    FlowContext* ctx = nullptr;
    std::vector<FlowBuffer*> ownedBuffers;
};

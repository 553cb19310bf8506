// Versioned upload buffers over the WebGPU context: version reuse across frames, growth, and
// the device copies of unmapDeviceN.
#include "tests/support/output_capture.h"
#include "tests/support/solver/flow_gpu_fixture.h"
#include "solver/runtime/FlowUploadBuffer.h"
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace
{

// Counts the copies an upload buffer records and forwards them to the context.
struct CopyCounter
{
    const FlowContextInterface* contextInterface; // first word: read by the default create hook
    std::vector<FlowPassCopyBufferParams> copies;
};

void countCopy(FlowContext* context, const FlowPassCopyBufferParams* params, void* userdata)
{
    auto* counter = static_cast<CopyCounter*>(userdata);
    counter->copies.push_back(*params);
    counter->contextInterface->addPassCopyBuffer(context, params);
}

TEST_F(FlowGpuTest, VersionsAreReusedOnceTheirFrameCompleted)
{
    FlowUploadBuffer ub;
    FlowUploadBuffer_init(&ub, ci, eFlowBufferUsage_structuredBuffer, 0u, 4u);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 100u));
    FlowUploadBuffer_unmap(ctx, &ub);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 100u));
    FlowUploadBuffer_unmap(ctx, &ub);
    EXPECT_EQ(ub.buffers.size, 2u); // two maps in one frame: two versions
    EXPECT_NE(ub.buffers[0], ub.buffers[1]);
    EXPECT_EQ(ub.versioning.frontIdx, 1u);

    FlowContextWgpu_beginFrame(ctx);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 100u));
    EXPECT_EQ(ub.versioning.mappedIdx, 0u); // the older version, never the current front
    FlowUploadBuffer_unmap(ctx, &ub);

    // Growth: a bigger map on a reused version replaces its buffer; a smaller one keeps it.
    FlowContextWgpu_beginFrame(ctx);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 70000u));
    EXPECT_EQ(ub.versioning.mappedIdx, 1u);
    EXPECT_EQ(wgpuBufferGetSize(FlowContextWgpu_getBufferHandle(ub.buffers[1])), 131072u);
    EXPECT_EQ(ub.bufferSizes[1], 131072u);
    FlowUploadBuffer_unmap(ctx, &ub);
    FlowBuffer* grown = ub.buffers[1];
    FlowContextWgpu_beginFrame(ctx);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 16u));
    EXPECT_EQ(ub.versioning.mappedIdx, 0u);
    FlowUploadBuffer_unmap(ctx, &ub);
    FlowContextWgpu_beginFrame(ctx);
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 16u));
    EXPECT_EQ(ub.versioning.mappedIdx, 1u);
    EXPECT_EQ(ub.buffers[1], grown);
    EXPECT_EQ(ub.bufferSizes[1], 131072u);
    FlowUploadBuffer_unmap(ctx, &ub);
    EXPECT_EQ(ub.buffers.size, 2u); // the set of versions settled
    FlowUploadBuffer_destroyBuffers(ctx, &ub);
}

TEST_F(FlowGpuTest, UnmapDeviceCopiesRangesIntoOneDeviceBufferPerFrame)
{
    CopyCounter counter{ci, {}};
    FlowUploadBuffer ub;
    FlowUploadBuffer_init(&ub, ci, eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u);
    ub.addPassCopyBuffer = countCopy;
    ub.userdata = &counter;

    auto* words = static_cast<FlowUint*>(FlowUploadBuffer_map(ctx, &ub, 64u * 4u));
    ASSERT_TRUE(words);
    for (FlowUint i = 0u; i < 64u; i++)
    {
        words[i] = 1000u + i;
    }
    FlowUploadBufferCopyRange ranges[3] = {{0u, 16u}, {64u, 0u}, {128u, 32u}};
    FlowBufferTransient* device = FlowUploadBuffer_unmapDeviceN(ctx, &ub, ranges, 3u, nullptr);
    ASSERT_TRUE(device);
    ASSERT_EQ(counter.copies.size(), 2u); // the empty range records nothing
    EXPECT_STREQ(counter.copies[0].debugLabel, "UploadBufferUnmapDevice");
    EXPECT_EQ(counter.copies[1].srcOffset, 128u);
    EXPECT_EQ(counter.copies[1].dstOffset, 128u);
    EXPECT_EQ(FlowContextWgpu_getTransientBufferSize(device), 65536u);
    auto copied = readBack<FlowUint>(ci, ctx, device, 40u);
    EXPECT_EQ(copied[3], 1003u);
    EXPECT_EQ(copied[32], 1032u);
    EXPECT_EQ(copied[39], 1039u);
    EXPECT_EQ(copied[4], 0u); // outside the ranges

    // Same frame, only empty ranges: one zero-byte copy, the same device transient.
    counter.copies.clear();
    ASSERT_TRUE(FlowUploadBuffer_map(ctx, &ub, 64u));
    FlowUploadBufferCopyRange empty{0u, 0u};
    EXPECT_EQ(FlowUploadBuffer_unmapDeviceN(ctx, &ub, &empty, 1u, "Label"), device);
    ASSERT_EQ(counter.copies.size(), 1u);
    EXPECT_EQ(counter.copies[0].numBytes, 0u);
    EXPECT_STREQ(counter.copies[0].debugLabel, "Label");
    EXPECT_EQ(counter.copies[0].dst, device);
    FlowContextWgpu_flush(ctx);
    FlowUploadBuffer_destroyBuffers(ctx, &ub);
}

TEST_F(FlowGpuTest, ReadbackLogDescribesTheMappedLocations)
{
    // Header: one layer, two locations; four words per layer; then five words per location.
    FlowUint words[16] = {1u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 3u, 4u, 5u, 6u, 0x7fu, 9u, 8u, 7u};
    FlowBufferTransient* src = uploadTransient(eFlowBufferUsage_bufferCopySrc, words, sizeof(words));
    FlowBufferDesc desc{0u, 0u, 0u, sizeof(words)};
    FlowBuffer* rb = ci->createBuffer(ctx, eFlowMemoryType_readback, &desc);
    FlowPassCopyBufferParams copy{0u, 0u, sizeof(words), src, ci->registerBufferAsTransient(ctx, rb), nullptr};
    ci->addPassCopyBuffer(ctx, &copy);
    std::string err;
    {
        ScopedEnvironment env;
        env.set("FLOW_LOG_READBACK", "1");
        testsupport::OutputCapture capture;
        ASSERT_TRUE(ci->mapBuffer(ctx, rb));
        err = capture.take();
    }
    // The second location's five words would run past the buffer and are left out.
    EXPECT_EQ(err, "[flow/readback] frame=0 layerCount=1 numLoc=2 locOffset=8 L0=(3,4,5,6,m=7f)\n");
    ci->unmapBuffer(ctx, rb);
    ci->destroyBuffer(ctx, rb);
    destroyOwned();
}

} // namespace

// Transient pools of the WebGPU context: reuse rules, the budget, idle eviction and acquires.
#include "tests/support/output_capture.h"
#include "tests/support/solver/flow_gpu_fixture.h"
#include "solver/wgpu/FlowWgpuContext.h"
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace
{

// Checks which buffers and textures the WebGPU context hands out again, which it evicts and which
// it gives away for good. The tests ask the interface for transients, move the frame counter with
// beginFrame, and then compare the resource pointers underneath with those of earlier requests or
// read the pool statistics. The frame boundary decides the outcome: a pooled resource already
// requested in the current frame is not given to a second request, while one left idle since an
// earlier frame may be reused or evicted. Acquired resources leave that cycle and belong to the
// test, which destroys them itself.
FlowBufferDesc bufferDesc(FlowUint64 size, FlowUint usage = eFlowBufferUsage_rwStructuredBuffer)
{
    return FlowBufferDesc{usage, 0u, 4u, size};
}

// Gives the buffer behind a transient, so that two requests can be compared by identity. It is
// null once that buffer has been destroyed within the frame.
FlowBuffer* bufferOf(FlowBufferTransient* t)
{
    return FlowWgpu::cast(t)->buffer;
}

FlowUint bufferEntries(FlowContext* ctx)
{
    FlowUint count = 0u;
    // Statistics that are not wanted are passed as null; the third output is the number of buffer
    // entries, whatever their size.
    FlowContextWgpu_getPoolStats(ctx, nullptr, nullptr, &count, nullptr);
    return count;
}

TEST_F(FlowGpuTest, BufferReuseFollowsDescriptionSizeAndFrame)
{
    FlowBufferDesc d4096 = bufferDesc(4096u);
    FlowBufferDesc d1024 = bufferDesc(1024u);
    FlowBuffer* a = bufferOf(ci->getBufferTransient(ctx, &d4096));
    FlowBuffer* b = bufferOf(ci->getBufferTransient(ctx, &d4096));
    EXPECT_NE(a, b); // same description, same frame: two buffers
    FlowBuffer* small = bufferOf(ci->getBufferTransient(ctx, &d1024));
    EXPECT_NE(small, a);
    EXPECT_NE(small, b);
    FlowContextWgpu_beginFrame(ctx);

    // Next frame: 1024 bytes may take a 4096-byte buffer; the reported size is the buffer's own.
    FlowBufferTransient* t = ci->getBufferTransient(ctx, &d1024);
    // The request gets a although small is idle too and fits exactly, so the pool does not search
    // for the tightest fit.
    EXPECT_EQ(bufferOf(t), a);
    EXPECT_EQ(FlowContextWgpu_getTransientBufferSize(t), 4096u);
    EXPECT_EQ(bufferOf(ci->getBufferTransient(ctx, &d4096)), b);
    // 4096 bytes never takes the 1024-byte buffer, and other usage bits never match.
    FlowBuffer* c = bufferOf(ci->getBufferTransient(ctx, &d4096));
    // a and b are both taken again in this frame, which leaves only small idle, and it is too
    // short, so c has to be a new buffer.
    EXPECT_NE(c, small);
    FlowBufferDesc otherUsage = bufferDesc(1024u, eFlowBufferUsage_structuredBuffer);
    EXPECT_NE(bufferOf(ci->getBufferTransient(ctx, &otherUsage)), small);
    // The five entries are a, b, small, c and the buffer with the other usage.
    EXPECT_EQ(bufferEntries(ctx), 5u);
}

TEST_F(FlowGpuTest, TextureReuseIgnoresAuxValue)
{
    FlowTextureDesc d{eFlowTextureType_3d, eFlowTextureUsage_texture, eFlowFormat_r32float, 8u, 8u, 8u, 1u, {}};
    FlowTexture* first = FlowWgpu::cast(ci->getTextureTransient(ctx, &d))->texture;
    FlowContextWgpu_beginFrame(ctx);
    d.auxValue = FlowFloat4{1.f, 2.f, 3.f, 4.f};
    EXPECT_EQ(FlowWgpu::cast(ci->getTextureTransient(ctx, &d))->texture, first);
    d.depth = 4u;
    EXPECT_NE(FlowWgpu::cast(ci->getTextureTransient(ctx, &d))->texture, first);
    FlowUint64 textureBytes = 0u;
    FlowContextWgpu_getPoolStats(ctx, nullptr, &textureBytes, nullptr, nullptr);
    // The 8x8x8 texture has 512 texels and the 8x8x4 one 256, at 4 bytes each for r32float, so
    // 3072 bytes in total.
    EXPECT_EQ(textureBytes, (512u + 256u) * 4u);
}

TEST_F(FlowGpuTest, TinyBudgetEvictsOnlyBuffersIdleThisFrame)
{
    // One byte is less than any request in this test, so the pool is over its budget as soon as it
    // holds a buffer.
    FlowContextWgpu_setPoolBudget(ctx, 1u, 0u);
    FlowBufferDesc d = bufferDesc(256u);
    ci->getBufferTransient(ctx, &d);
    ci->getBufferTransient(ctx, &d);
    EXPECT_EQ(bufferEntries(ctx), 2u); // both in use this frame
    FlowContextWgpu_beginFrame(ctx);
    FlowBufferDesc other = bufferDesc(512u);
    FlowBuffer* fresh = bufferOf(ci->getBufferTransient(ctx, &other));
    EXPECT_EQ(bufferEntries(ctx), 1u); // the new buffer evicted both idle ones
    FlowUint64 bytes = 0u;
    FlowContextWgpu_getPoolStats(ctx, &bytes, nullptr, nullptr, nullptr);
    // Both 256-byte buffers are gone. The 512 bytes left still exceed the budget, because a buffer
    // requested in this frame is kept regardless.
    EXPECT_EQ(bytes, 512u);
    EXPECT_EQ(FlowWgpu::cast(ctx)->bufferPool[0].resource, fresh);
}

// Runs beginFrame until the frame counter reaches `frame` and reports the buffer entries left.
FlowUint entriesAfterFrames(FlowContext* ctx, FlowUint64 frame)
{
    // Nothing runs if the counter is already there. Otherwise the last call is the one that enters
    // the wanted frame, so recycling due at the end of that frame is left to the caller's next
    // beginFrame.
    while (FlowGetContextInterface_wgpu()->getCurrentFrame(ctx) < frame)
    {
        FlowContextWgpu_beginFrame(ctx);
    }
    return bufferEntries(ctx);
}

TEST_F(FlowGpuTest, IdleEntriesAreEvictedAtTheFirstMultipleOf60PastTheLimit)
{
    ScopedEnvironment env;
    env.set("FLOW_POOL_IDLE_FRAMES", nullptr);
    FlowBufferDesc d = bufferDesc(64u);
    ci->getBufferTransient(ctx, &d); // last used in frame 0
    EXPECT_EQ(entriesAfterFrames(ctx, 360u), 1u); // frame 360's recycling has not run yet
    FlowContextWgpu_beginFrame(ctx);
    // The entry survived the check at frame 300 and falls at 360, which puts the default limit at
    // 300 frames or more but below 360.
    EXPECT_EQ(bufferEntries(ctx), 0u);

    // The context already exists when the variable changes, and the new limit has to apply to it
    // all the same. At frame 480 the bound is 380, which is above 361.
    env.set("FLOW_POOL_IDLE_FRAMES", "100");
    ci->getBufferTransient(ctx, &d); // frame 361
    EXPECT_EQ(entriesAfterFrames(ctx, 480u), 1u); // at frame 420, 361 is not below 420 - 100
    FlowContextWgpu_beginFrame(ctx);              // at frame 480 it is
    EXPECT_EQ(bufferEntries(ctx), 0u);
}

TEST_F(FlowGpuTest, AcquiredBufferLeavesThePoolAndOnlyItsOwnerDestroysIt)
{
    FlowBufferDesc d = bufferDesc(1024u, eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc);
    FlowBufferTransient* t = ci->getBufferTransient(ctx, &d);
    FlowBuffer* pooled = bufferOf(t);
    FlowBufferAcquire* acquire = ci->enqueueAcquireBuffer(ctx, t);
    FlowBufferAcquire* second = ci->enqueueAcquireBuffer(ctx, t);
    ASSERT_TRUE(acquire);
    FlowContextWgpu_beginFrame(ctx);

    FlowBuffer* owned = nullptr;
    ASSERT_EQ(ci->getAcquiredBuffer(ctx, acquire, &owned), 1u);
    EXPECT_EQ(owned, pooled);
    // A second acquire of the same buffer must not hand out what the first owner destroys.
    FlowBuffer* again = nullptr;
    testsupport::OutputCapture capture;
    EXPECT_EQ(ci->getAcquiredBuffer(ctx, second, &again), 0u);
    EXPECT_NE(capture.take().find("[flow/error] getAcquiredBuffer:"), std::string::npos);
    EXPECT_EQ(again, nullptr);

    EXPECT_NE(bufferOf(ci->getBufferTransient(ctx, &d)), owned); // never handed out again
    FlowUint64 bytes = 0u;
    FlowContextWgpu_getPoolStats(ctx, &bytes, nullptr, nullptr, nullptr);
    EXPECT_EQ(bytes, 2048u); // the acquired entry still counts
    FlowContextWgpu_drainPools(ctx);
    // The buffer must still be valid here, after the drain, since releasing it is left to its
    // owner alone.
    ci->destroyBuffer(ctx, owned);
    FlowContextWgpu_getPoolStats(ctx, &bytes, nullptr, nullptr, nullptr);
    EXPECT_EQ(bytes, 1024u); // the transient of this frame survives the drain
}

TEST_F(FlowGpuTest, AcquireOfARegisteredBufferIsRefused)
{
    FlowBufferDesc d = bufferDesc(256u);
    FlowBuffer* mine = ci->createBuffer(ctx, eFlowMemoryType_device, &d);
    // The buffer came from createBuffer and belongs to the caller, so granting the acquire would
    // give it a second owner. The call returns 0, the output stays null, and the test destroys the
    // buffer as usual.
    FlowBufferAcquire* acquire = ci->enqueueAcquireBuffer(ctx, ci->registerBufferAsTransient(ctx, mine));
    FlowBuffer* out = nullptr;
    testsupport::OutputCapture capture;
    EXPECT_EQ(ci->getAcquiredBuffer(ctx, acquire, &out), 0u);
    capture.take();
    EXPECT_EQ(out, nullptr);
    ci->destroyBuffer(ctx, mine);
}

TEST_F(FlowGpuTest, AcquiredTextureKeepsItsContentsIntoTheNextFrame)
{
    FlowTextureDesc td{eFlowTextureType_2d, eFlowTextureUsage_texture, eFlowFormat_r32uint, 4u, 1u, 1u, 1u, {}};
    FlowTextureTransient* tt = ci->getTextureTransient(ctx, &td);
    // Four texels fill 16 bytes, but WebGPU wants the rows of a buffer-to-texture copy spaced by a
    // multiple of 256 bytes. The array therefore holds 64 words, the rest of them zero.
    FlowUint texels[64] = {11u, 22u, 33u, 44u};
    FlowBufferTransient* staging = uploadTransient(eFlowBufferUsage_bufferCopySrc, texels, sizeof(texels));
    FlowPassCopyBufferToTextureParams up{0u, 256u, 1u, 0u, {0u, 0u, 0u}, {4u, 1u, 1u}, staging, tt, nullptr};
    ci->addPassCopyBufferToTexture(ctx, &up);
    FlowTextureAcquire* acquire = ci->enqueueAcquireTexture(ctx, tt);
    FlowContextWgpu_beginFrame(ctx);
    // The acquire has not been collected yet, so the drain must not free the texture it refers to.
    FlowContextWgpu_drainPools(ctx);

    FlowTexture* kept = nullptr;
    ASSERT_EQ(ci->getAcquiredTexture(ctx, acquire, &kept), 1u);
    FlowBufferDesc od{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 256u};
    FlowBufferTransient* out = ci->getBufferTransient(ctx, &od);
    FlowPassCopyTextureToBufferParams down{0u, 256u, 1u, 0u, {0u, 0u, 0u}, {4u, 1u, 1u},
                                           ci->registerTextureAsTransient(ctx, kept), out, nullptr};
    ci->addPassCopyTextureToBuffer(ctx, &down);
    auto values = readBack<FlowUint>(ci, ctx, out, 4u);
    EXPECT_EQ(values, (std::vector<FlowUint>{11u, 22u, 33u, 44u}));
    ci->destroyTexture(ctx, kept);
    destroyOwned();
}

TEST_F(FlowGpuTest, DestroyingAPooledBufferInItsFrameDetachesItsTransients)
{
    FlowBufferDesc d = bufferDesc(256u);
    FlowBufferTransient* t = ci->getBufferTransient(ctx, &d);
    ci->destroyBuffer(ctx, bufferOf(t));
    // The transient is still reachable in this frame, so its pointer is cleared rather than left
    // dangling, and both ways of reading it give null.
    EXPECT_EQ(bufferOf(t), nullptr);
    EXPECT_EQ(FlowContextWgpu_getTransientBufferHandle(t), nullptr);
    EXPECT_EQ(bufferEntries(ctx), 0u);
    // Ending the frame has to cope with a transient that no longer has a buffer.
    FlowContextWgpu_beginFrame(ctx);
}

} // namespace

// The snapshot buffer pool: best fit per context, the 32-entry bound with eviction of a smaller
// entry or the drop of the incoming buffer, drains and byte totals, the log sink, and the
// recycling of CPU slabs.
#include "tests/support/solver/flow_gpu_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "solver/grid/GridSnapshot.h"

namespace
{
using FlowGridSimple::SnapPoolEntry;
using FlowGridSimple::SnapshotPool;

std::vector<std::string>& lines()
{
    static std::vector<std::string> l;
    return l;
}

void sink(const char* line)
{
    lines().push_back(line);
}

class SnapshotPoolTest : public FlowGpuTest
{
protected:
    void SetUp() override
    {
        FlowGpuTest::SetUp();
        other = FlowContextWgpu_create(dev().device, dev().queue);
        FlowGrid_drainSnapshotBufferPool(nullptr);
        FlowGrid_setSnapshotPoolLogCallback(sink);
        lines().clear();
    }

    void TearDown() override
    {
        FlowGrid_drainSnapshotBufferPool(nullptr);
        FlowGrid_setSnapshotPoolLogCallback(nullptr);
        FlowContextWgpu_destroy(other);
        FlowGpuTest::TearDown();
    }

    // Gives a new buffer of `size` bytes of `context` to the pool; returns it.
    FlowBuffer* give(FlowContext* context, FlowUint64 size, FlowMemoryType type = eFlowMemoryType_device)
    {
        FlowBufferDesc desc{0xc0u, 0u, 0u, size};
        SnapshotPool p{};
        p.buffer = ci->createBuffer(context, type, &desc);
        p.bufferByteSize = size;
        p.memoryType = type;
        p.contextInterface = ci;
        p.context = context;
        FlowBuffer* b = p.buffer;
        FlowGridSimple::snapPool_release(&p);
        EXPECT_EQ(p.buffer, nullptr);
        return b;
    }

    FlowBuffer* take(FlowContext* context, FlowUint64 need, FlowMemoryType use = eFlowMemoryType_device)
    {
        SnapPoolEntry e{};
        return FlowGridSimple::snapPool_acquire(ci, context, need, use, &e);
    }

    void destroy(FlowContext* context, FlowBuffer* b)
    {
        if (b != nullptr)
        {
            ci->destroyBuffer(context, b);
        }
    }

    FlowContext* other = nullptr;
};

TEST_F(SnapshotPoolTest, TakeHandsOutTheSmallestFitOfTheSameContextOnly)
{
    FlowBuffer* large = give(ctx, 4096u);
    FlowBuffer* small = give(ctx, 1024u);
    FlowBuffer* tie = give(ctx, 1024u);
    FlowBuffer* foreign = give(other, 512u);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(ctx), 4096u + 2u * 1024u);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(other), 512u);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(nullptr), 4096u + 2u * 1024u + 512u);

    EXPECT_EQ(take(ctx, 600u), small); // the first of two equal fits
    EXPECT_EQ(take(ctx, 600u), tie);
    EXPECT_EQ(take(ctx, 600u), large);
    EXPECT_EQ(take(ctx, 100u), nullptr); // only the other context's entry is left
    EXPECT_EQ(take(other, 513u), nullptr);
    EXPECT_EQ(take(other, 512u), foreign);
    EXPECT_EQ(lines().back(), "[SNAP-POOL] acquire REUSE need=0MB got=0MB pool now 0 free");
    EXPECT_NE(std::find(lines().begin(), lines().end(), "[SNAP-POOL] acquire MISS need=0MB pool=1 free (no fit)"),
              lines().end());
    for (FlowBuffer* b : {large, small, tie})
    {
        destroy(ctx, b);
    }
    destroy(other, foreign);
}

TEST_F(SnapshotPoolTest, EachUseTakesOnlyBuffersThatServeIt)
{
    FlowBuffer* readback = give(ctx, 512u, eFlowMemoryType_readback);
    FlowBuffer* device = give(ctx, 1024u, eFlowMemoryType_device);
    FlowBuffer* upload = give(ctx, 2048u, eFlowMemoryType_upload);
    EXPECT_EQ(take(ctx, 500u, eFlowMemoryType_upload), upload);
    EXPECT_EQ(take(ctx, 500u, eFlowMemoryType_upload), nullptr);
    // A copy can neither read a readback buffer again nor the CPU read the others.
    EXPECT_EQ(take(ctx, 500u, eFlowMemoryType_device), device);
    EXPECT_EQ(take(ctx, 500u, eFlowMemoryType_device), nullptr);
    EXPECT_EQ(take(ctx, 500u, eFlowMemoryType_readback), readback);
    destroy(ctx, readback);
    destroy(ctx, device);
    destroy(ctx, upload);
}

TEST_F(SnapshotPoolTest, AFullPoolEvictsASmallerEntryOrDropsTheIncomingBuffer)
{
    const FlowUint64 MiB = 1024u * 1024u;
    // 31 entries of the other context and one small entry of this one.
    for (int i = 0; i < 31; i++)
    {
        give(other, 2u * MiB);
    }
    give(ctx, 1u * MiB);
    ASSERT_EQ(FlowGrid_snapshotBufferPoolBytes(nullptr), 63u * MiB);
    lines().clear();

    // Not larger than the smallest of its context: the incoming buffer is destroyed.
    give(ctx, 1u * MiB);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(ctx), 1u * MiB);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "[SNAP-POOL] release DROP-INCOMING size=1MB pool=32 (cap, no smaller to evict)");

    // Larger: the smaller entry makes room.
    lines().clear();
    give(ctx, 3u * MiB);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(ctx), 3u * MiB);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0], "[SNAP-POOL] release size=3MB pool now 32 free");
    EXPECT_EQ(lines()[1], "[SNAP-POOL] release EVICT size=1MB (smaller than incoming)");

    // A context with no entry in a full pool has nothing to evict.
    FlowContext* third = FlowContextWgpu_create(dev().device, dev().queue);
    lines().clear();
    give(third, 8u * MiB);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(third), 0u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("DROP-INCOMING size=8MB pool=32"), std::string::npos);
    FlowContextWgpu_destroy(third);

    // Draining one context keeps the others' entries; null drains every context.
    lines().clear();
    FlowGrid_drainSnapshotBufferPool(ctx);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(ctx), 0u);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(nullptr), 62u * MiB);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("destroying=1 (was 32)"), std::string::npos) << lines()[0];
    FlowGrid_drainSnapshotBufferPool(nullptr);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(nullptr), 0u);
}
} // namespace

// The CPU slabs of destroyed snapshots: the smallest that fits and is at most twice the need is
// handed out again; beyond 32 slabs or 64 MiB in all (or the bytes of the largest capture, when
// more) a given slab is freed.
TEST(SnapshotSlabs, RecycleTheSmallestFitWithinTwiceTheNeedAndABound)
{
    using namespace FlowGridSimple;
    slabDrain();
    FlowUint64 large = 0u, small = 0u, got = 0u;
    void* a = slabTake(4096u, &large);
    void* b = slabTake(1024u, &small);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    slabGive(a, large);
    slabGive(b, small);
    EXPECT_EQ(slabPooledBytes(), 4096u + 1024u);
    EXPECT_EQ(slabTake(1000u, &got), b);
    EXPECT_EQ(got, 1024u);
    void* fresh = slabTake(1500u, &got); // the 4096-byte slab is more than twice 1500
    EXPECT_NE(fresh, a);
    EXPECT_EQ(got, 1500u);
    EXPECT_EQ(slabTake(2048u, &got), a);
    std::free(fresh);
    std::free(a);
    std::free(b);

    const FlowUint64 MiB = 1024u * 1024u;
    // Takes `count` slabs of 16 MiB and gives them all back.
    auto takeAndGive = [&](int count) {
        std::vector<std::pair<void*, FlowUint64>> held;
        for (int i = 0; i < count; i++)
        {
            FlowUint64 capacity = 0u;
            void* p = slabTake(16u * MiB, &capacity);
            held.push_back({p, capacity});
        }
        for (auto [p, capacity] : held)
        {
            slabGive(p, capacity);
        }
    };
    takeAndGive(5);
    EXPECT_EQ(slabPooledBytes(), 64u * MiB) << "the fifth slab was freed";
    slabDrain();
    EXPECT_EQ(slabPooledBytes(), 0u);

    // A capture of 96 MiB in all: its six slabs are kept for the next one, a seventh is not.
    slabNoteCapture(96u * MiB);
    slabNoteCapture(32u * MiB); // a smaller capture leaves the bound
    takeAndGive(7);
    EXPECT_EQ(slabPooledBytes(), 96u * MiB);
    slabDrain();
    takeAndGive(5);
    EXPECT_EQ(slabPooledBytes(), 64u * MiB) << "a drain forgets the captures";
    slabDrain();
}

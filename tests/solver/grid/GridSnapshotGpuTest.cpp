// Simulation-state snapshots of a grid over the recording context whose advection stand-ins mix
// every field deterministically: round trips, bit identity of replays, device memory over many
// restores, the per-field cap and the all-or-nothing capture, the kept staging, and independence
// from what new resources hold.
#include "GridGpuFixture.h"
#include "SnapshotTestOps.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>

#include "solver/grid/GridSnapshot.h"
#include "solver/wgpu/FlowWgpuContext.h"
#include "tests/support/after_all_tests.h"
#include "tests/support/output_capture.h"

namespace
{
using FlowGridSimple::kSnapshotFieldCount;
using FlowGridSimple::SnapshotFieldLayout;

// Live backend textures and buffers made through the grid's interface, with their bytes.
struct Tracked
{
    // Holds the fixture's counted table, so a call passes from the tracking slot to the counting
    // slot and then to the backend, and both tallies stay in step.
    FlowContextInterface base{};
    std::map<FlowTexture*, FlowUint64> textures;
    std::map<FlowBuffer*, FlowUint64> buffers;
};

Tracked& tracked()
{
    static Tracked t;
    return t;
}

template <class Resource>
FlowUint64 total(const std::map<Resource*, FlowUint64>& live)
{
    FlowUint64 n = 0u;
    for (const auto& [resource, bytes] : live)
    {
        n += bytes;
    }
    return n;
}

FlowUint64 bytesOf(FlowTexture* t)
{
    return FlowWgpu::cast(t)->byteSize;
}
FlowUint64 bytesOf(FlowBuffer* b)
{
    return FlowWgpu::cast(b)->allocatedSize;
}
// The argument only selects the overload, and its value is not read. This lets track and untrack
// serve textures and buffers with one template each.
std::map<FlowTexture*, FlowUint64>& liveOf(FlowTexture*)
{
    return tracked().textures;
}
std::map<FlowBuffer*, FlowUint64>& liveOf(FlowBuffer*)
{
    return tracked().buffers;
}

// Returns its argument so that it can wrap a create call directly. Null is passed through
// unrecorded, and recording an address again overwrites its size instead of adding to it.
template <class Resource>
Resource* track(Resource* r)
{
    if (r != nullptr)
    {
        liveOf(r)[r] = bytesOf(r);
    }
    return r;
}

template <class Resource>
void untrack(Resource* r)
{
    // Erasing a key that is absent does nothing, so destroying null or an unrecorded resource is
    // harmless to the map.
    liveOf(r).erase(r);
}

FlowTexture* trackCreateTexture(FlowContext* c, const FlowTextureDesc* d)
{
    return track(tracked().base.createTexture(c, d));
}
void trackDestroyTexture(FlowContext* c, FlowTexture* t)
{
    // The entry goes first, while the resource still exists; afterwards its address could be given
    // to a new one.
    untrack(t);
    tracked().base.destroyTexture(c, t);
}
FlowBool32 trackAcquiredTexture(FlowContext* c, FlowTextureAcquire* a, FlowTexture** out)
{
    FlowBool32 done = tracked().base.getAcquiredTexture(c, a, out);
    if (done)
    {
        // A finished acquire may still deliver null, which track leaves out of the map.
        track(*out);
    }
    return done;
}
FlowBuffer* trackCreateBuffer(FlowContext* c, FlowMemoryType m, const FlowBufferDesc* d)
{
    return track(tracked().base.createBuffer(c, m, d));
}
void trackDestroyBuffer(FlowContext* c, FlowBuffer* b)
{
    untrack(b);
    tracked().base.destroyBuffer(c, b);
}
FlowBool32 trackAcquiredBuffer(FlowContext* c, FlowBufferAcquire* a, FlowBuffer** out)
{
    FlowBool32 done = tracked().base.getAcquiredBuffer(c, a, out);
    if (done)
    {
        track(*out);
    }
    return done;
}

// Blocks of frame f: two that stay, two that move, so that blocks expire and new ones appear.
std::vector<FlowInt4> blocksOfFrame(int f)
{
    // Frame 0 moves to (0,1,0) and (2,0,1), frame 1 to (1,1,0) and (2,1,1). The pattern repeats
    // every six frames, and the four blocks of a frame are always distinct.
    return {{0, 0, 0, 0}, {1, 0, 0, 0}, {f % 3, 1, 0, 0}, {2, f % 2, 1, 0}};
}

// One reading of device memory from three sources: live resources made through the tracked table,
// the context's own pools, and the buffers kept for snapshots. Growth can hide in one of them
// while the others stay flat.
struct Device
{
    FlowUint64 textures = 0u, textureBytes = 0u, buffers = 0u, bufferBytes = 0u;
    FlowUint64 poolTextures = 0u, poolTextureBytes = 0u, poolBuffers = 0u, poolBufferBytes = 0u;
    FlowUint64 snapshotPoolBytes = 0u;
};

class GridSnapshotTest : public GridGpuTest
{
protected:
    void SetUp() override
    {
        GridGpuTest::SetUp();
        tracked() = Tracked{};
        // The base table is saved before the slots are replaced. The other way round, each
        // tracking function would forward to itself without end.
        tracked().base = counted;
        counted.createTexture = trackCreateTexture;
        counted.destroyTexture = trackDestroyTexture;
        counted.getAcquiredTexture = trackAcquiredTexture;
        counted.createBuffer = trackCreateBuffer;
        counted.destroyBuffer = trackDestroyBuffer;
        counted.getAcquiredBuffer = trackAcquiredBuffer;
        // The operators are swapped here because createGrid passes these lists on; a grid made
        // earlier would not be certain to see the change.
        lists.core.pAdvectionCombustionDensity = snapshottest::mixingAdvectionDensity;
        lists.core.pAdvectionCombustionVelocity = snapshottest::mixingAdvectionVelocity;
        // The cap takes neither a grid nor a context, so it outlives a test. It is reset here and
        // again in TearDown, so a test that stops at a failed assertion does not pass its cap on.
        FlowGrid_setSnapshotPoolMaxBytes(0u);
        frame.layers = {layer()};
        frame.layers[0].enableSmallBlocks = 1u;
        frame.layers[0].blockMinLifetime = 2u;
    }

    void TearDown() override
    {
        FlowGrid_setSnapshotPoolMaxBytes(0u);
        // The drain needs ctx, so it comes before the base class tears down.
        FlowGrid_drainSnapshotBufferPool(ctx);
        GridGpuTest::TearDown();
    }

    // Blocks and time both follow from the frame index alone, so running the same range twice
    // feeds the grid identical input. The replay test relies on this: runFrames(grid, 4, 5) covers
    // frames 4 to 8 each time.
    void runFrames(FlowGrid* grid, int first, int count)
    {
        for (int f = first; f < first + count; f++)
        {
            gridtest::requestedBlocks() = blocksOfFrame(f);
            frame.time = f / 60.0;
            simulate(grid, frame);
        }
    }

    // The grid's recorded work is flushed to the backend first and the backend context second; in
    // the other order the last frame's commands could still be waiting when the state is read. The
    // caller owns the result, which is null when the capture fails, and releases it with
    // FlowGrid_destroySimSnapshotCPU.
    FlowSimSnapshotCPU* capture(FlowGrid* grid)
    {
        FlowGridOpt_flush(grid);
        FlowContextWgpu_flush(ctx);
        return FlowGrid_snapshotSimStateCPU(innerHandle(grid), ctx);
    }

    // The inner grid works on the recording context, so the restore receives that context and its
    // interface as well as the backend's ctx. The flushes then run in the same order as in
    // capture. The snapshot is only read, so one snapshot can be restored many times.
    void restore(FlowGrid* grid, const FlowSimSnapshotCPU* snapshot)
    {
        FlowGrid* innerGrid = nullptr;
        FlowContext* recording = nullptr;
        FlowGridOpt_getBackend(grid, &innerGrid, &recording);
        FlowGrid_restoreSimStateFromCPU(innerGrid, FlowGridOpt_getContextOpt(grid), recording, ctx, snapshot);
        FlowGridOpt_flush(grid);
        FlowContextWgpu_flush(ctx);
    }

    static FlowGrid* innerHandle(FlowGrid* grid)
    {
        FlowGrid* innerGrid = nullptr;
        FlowGridOpt_getBackend(grid, &innerGrid, nullptr);
        return innerGrid;
    }

    Device device() const
    {
        Device d;
        d.textures = tracked().textures.size();
        d.textureBytes = total(tracked().textures);
        d.buffers = tracked().buffers.size();
        d.bufferBytes = total(tracked().buffers);
        // The pool statistics return their counts as FlowUint while Device stores FlowUint64, so
        // they go through locals.
        FlowUint bufferCount = 0u, textureCount = 0u;
        FlowContextWgpu_getPoolStats(ctx, &d.poolBufferBytes, &d.poolTextureBytes, &bufferCount, &textureCount);
        d.poolBuffers = bufferCount;
        d.poolTextures = textureCount;
        d.snapshotPoolBytes = FlowGrid_snapshotBufferPoolBytes(ctx);
        return d;
    }

    gridtest::FrameDesc frame;
};

// A captured field in the compacted layout the GPU copies write.
std::vector<unsigned char> unpacked(const FlowGridSimple::SnapshotPoolCPU& pool)
{
    // A field without blocks has a byteSize of zero and gives an empty vector.
    std::vector<unsigned char> bytes(std::size_t(pool.layout.byteSize));
    FlowGridSimple::unpackField(bytes.data(), pool);
    return bytes;
}

// A failed ASSERT here leaves only this helper, not the test that called it. Callers that use the
// snapshots afterwards therefore check the pointers again themselves.
void expectSameState(const FlowSimSnapshotCPU* a, const FlowSimSnapshotCPU* b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(FlowGrid_simSnapshotCPUByteSize(a), FlowGrid_simSnapshotCPUByteSize(b));
    EXPECT_EQ(FlowGrid_simSnapshotCPULayoutHash(a), FlowGrid_simSnapshotCPULayoutHash(b));
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        const SnapshotFieldLayout& la = a->pools[i].layout;
        const SnapshotFieldLayout& lb = b->pools[i].layout;
        // Equal sizes are required before the contents are compared, and a field has to be present
        // in both snapshots or absent from both.
        ASSERT_EQ(la.byteSize, lb.byteSize) << FlowGridSimple::kSnapshotFieldNames[i];
        EXPECT_EQ(std::memcmp(&la.textureDesc, &lb.textureDesc, sizeof(FlowTextureDesc)), 0);
        ASSERT_EQ(a->pools[i].data == nullptr, b->pools[i].data == nullptr);
        if (a->pools[i].data != nullptr)
        {
            EXPECT_EQ(unpacked(a->pools[i]), unpacked(b->pools[i]))
                << FlowGridSimple::kSnapshotFieldNames[i] << " differs";
        }
    }
}

// Texel c of voxel (x, y, z) of block i of a captured field, as a float.
float texel(const std::vector<unsigned char>& bytes, const SnapshotFieldLayout& l, FlowUint i, FlowUint x, FlowUint y,
            FlowUint z, FlowUint c)
{
    // Blocks lie one after another, each made of padded rows. With 4096 bytes per block, 4 rows
    // per slice, a pitch of 256 and 16-byte texels, channel 1 of voxel (3, 1, 2) in block 2 is at
    // 2*4096 + (2*4 + 1)*256 + 3*16 + 4 = 10548.
    FlowUint64 offset = FlowUint64(i) * l.bytesPerBlock + (FlowUint64(z) * l.blockDim.y + y) * l.rowPitch +
                        FlowUint64(x) * l.bytesPerTexel + c * 4u;
    float v = 0.f;
    // Copying the bytes avoids reading a float through an unsigned char buffer.
    std::memcpy(&v, bytes.data() + offset, 4u);
    return v;
}

TEST_F(GridSnapshotTest, CaptureRightAfterAFrameHoldsEveryFieldAtItsSlot)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    // The same twenty blocks every frame (filling more than one row of pool slots): each voxel has
    // been mixed once per frame since frame 0.
    std::vector<FlowInt4> blocks;
    for (int i = 0; i < 20; i++)
    {
        // Fills a 5 by 2 by 2 box without duplicates; i = 13, for example, gives (3, 0, 1).
        blocks.push_back({i % 5, (i / 5) % 2, i / 10, 0});
    }
    const int frames = 3;
    for (int f = 0; f < frames; f++)
    {
        gridtest::requestedBlocks() = blocks;
        frame.time = f / 60.0;
        simulate(grid, frame);
    }
    FlowSimSnapshotCPU* s = capture(grid);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->sparse.allocations.size, 20u);
    EXPECT_EQ(s->activeBlockCount, 20u);
    // Pool slots are packed x | y << 10 | z << 20; this set reaches beyond the first row.
    bool beyondFirstRow = false;
    for (FlowUint i = 0u; i < 20u; i++)
    {
        // Shifting out the ten x bits leaves y and z, so a nonzero rest means a slot outside the
        // first row.
        beyondFirstRow = beyondFirstRow || (s->sparse.allocations[i] >> 10u) != 0u;
    }
    EXPECT_TRUE(beyondFirstRow);
    for (FlowUint field = 0u; field < kSnapshotFieldCount; field++)
    {
        const SnapshotFieldLayout& l = s->pools[field].layout;
        ASSERT_NE(s->pools[field].data, nullptr) << FlowGridSimple::kSnapshotFieldNames[field];
        const std::vector<unsigned char> bytes = unpacked(s->pools[field]);
        // WebGPU requires the bytes per row of a copy between buffer and texture to be a multiple
        // of 256.
        EXPECT_EQ(l.rowPitch % 256u, 0u);
        EXPECT_EQ(l.byteSize, FlowUint64(l.numBlocks) * l.bytesPerBlock);
        EXPECT_EQ(l.textureDesc.usageFlags & 0xCu, 0xCu);
        // Each channel is a 4-byte float, so a 16-byte texel has four.
        FlowUint channels = l.bytesPerTexel / 4u;
        for (FlowUint i = 0u; i < l.numBlocks; i++)
        {
            FlowUint a = s->sparse.allocations[i];
            // Turns the packed slot into the voxel where the block starts in the pool texture.
            // Slot (3, 2, 1) is stored as 3 + 2048 + 1048576 = 1050627; with blocks of 32 by 16 by
            // 16 voxels its origin is (96, 32, 16).
            FlowUint3 origin{(a & 0x3FFu) * l.blockDim.x, ((a >> 10u) & 0x3FFu) * l.blockDim.y,
                             ((a >> 20u) & 0x3FFu) * l.blockDim.z};
            // Corners and a middle voxel of every block, against the kernel's arithmetic.
            const FlowUint3 probes[3] = {{0u, 0u, 0u}, {l.blockDim.x - 1u, l.blockDim.y - 1u, l.blockDim.z - 1u},
                                         {l.blockDim.x / 2u, 1u, l.blockDim.z / 2u}};
            for (const FlowUint3& p : probes)
            {
                for (FlowUint c = 0u; c < channels; c++)
                {
                    float expected = 0.f;
                    for (int f = 0; f < frames; f++)
                    {
                        // The expected value starts at zero and is mixed once per frame at the
                        // voxel's position in the pool, not in the world, because the origin comes
                        // from the slot.
                        expected = snapshottest::mix(expected, origin.x + p.x, origin.y + p.y, origin.z + p.z, c);
                    }
                    float got = texel(bytes, l, i, p.x, p.y, p.z, c);
                    float d = std::fabs(got - expected);
                    // The distance is measured around the unit interval, so rounding across the
                    // wrap is accepted: 0.9996 against 0.0002 gives d = 0.9994, and 1 - d = 0.0006
                    // passes.
                    EXPECT_LT(std::fmin(d, 1.f - d), 1e-3f)
                        << FlowGridSimple::kSnapshotFieldNames[field] << " block " << i << " channel " << c;
                }
            }
        }
    }
    FlowGrid_destroySimSnapshotCPU(s);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

TEST_F(GridSnapshotTest, RestoreReplacesALaterLayoutAndCapturesTheSameStateAgain)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    runFrames(grid, 0, 3);
    FlowSimSnapshotCPU* first = capture(grid);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(FlowGrid_simSnapshotCPUByteSize(first), 0u);
    // Later frames move blocks and advance every field; the restore brings the captured state back.
    runFrames(grid, 3, 4);
    restore(grid, first);
    FlowSimSnapshotCPU* second = capture(grid);
    expectSameState(first, second);
    // A second restore with no frame between keeps the textures the first one made.
    const int texturesBefore = gridtest::liveObjects().textures;
    restore(grid, first);
    // The count is taken after the first restore, so equality means the second one neither added
    // nor dropped a texture.
    EXPECT_EQ(gridtest::liveObjects().textures, texturesBefore);
    FlowSimSnapshotCPU* third = capture(grid);
    expectSameState(first, third);
    FlowUint64 components[5] = {};
    FlowGrid_simSnapshotCPULayoutComponentHashes(third, components, 5u);
    FlowUint64 again[5] = {};
    FlowGrid_simSnapshotCPULayoutComponentHashes(first, again, 5u);
    // The component hashes are compared one by one beside the combined hash that expectSameState
    // checks.
    EXPECT_EQ(std::memcmp(components, again, sizeof(components)), 0);
    FlowGrid_destroySimSnapshotCPU(first);
    FlowGrid_destroySimSnapshotCPU(second);
    FlowGrid_destroySimSnapshotCPU(third);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

// Frames 4 to 8 run twice from the state after frame 3, once straight on and once after a restore.
// Both ends have to match byte for byte, so state missing from the snapshot that affects the
// fields would show up here.
TEST_F(GridSnapshotTest, ReplayFromARestoredStateIsBitIdentical)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    const int k = 4;
    const int m = 5;
    runFrames(grid, 0, k);
    FlowSimSnapshotCPU* atK = capture(grid);
    ASSERT_NE(atK, nullptr);
    runFrames(grid, k, m);
    FlowSimSnapshotCPU* a = capture(grid);
    restore(grid, atK);
    runFrames(grid, k, m);
    FlowSimSnapshotCPU* b = capture(grid);
    expectSameState(a, b);
    // The replay really moved the state on from frame k.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->pools[1].data, nullptr);
    EXPECT_NE(unpacked(a->pools[1]), unpacked(atK->pools[1]));
    FlowGrid_destroySimSnapshotCPU(atK);
    FlowGrid_destroySimSnapshotCPU(a);
    FlowGrid_destroySimSnapshotCPU(b);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

TEST_F(GridSnapshotTest, HundredRestoresDoNotGrowDeviceMemory)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    runFrames(grid, 0, 3);
    FlowSimSnapshotCPU* s = capture(grid);
    ASSERT_NE(s, nullptr);
    // Scrubbing: restore, replay a frame, restore again. The first rounds fill the pools.
    Device settled{};
    for (int i = 0; i < 100; i++)
    {
        restore(grid, s);
        runFrames(grid, 3, 1);
        // Ten rounds serve as warm-up, and the remaining ninety must not exceed that reading. The
        // comparisons allow less, because a pool may shrink.
        if (i == 9)
        {
            settled = device();
        }
    }
    Device now = device();
    EXPECT_LE(now.textures, settled.textures);
    EXPECT_LE(now.textureBytes, settled.textureBytes);
    EXPECT_LE(now.buffers, settled.buffers);
    EXPECT_LE(now.bufferBytes, settled.bufferBytes);
    EXPECT_LE(now.poolTextures, settled.poolTextures);
    EXPECT_LE(now.poolTextureBytes, settled.poolTextureBytes);
    EXPECT_LE(now.poolBuffers, settled.poolBuffers);
    EXPECT_LE(now.poolBufferBytes, settled.poolBufferBytes);
    EXPECT_LE(now.snapshotPoolBytes, settled.snapshotPoolBytes);
    FlowGrid_destroySimSnapshotCPU(s);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
    EXPECT_EQ(gridtest::liveObjects().textures, 0);
    EXPECT_TRUE(tracked().textures.empty());
}

TEST_F(GridSnapshotTest, AFieldAtTheCapIsCapturedAndOneByteMoreFailsTheCapture)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    runFrames(grid, 0, 2);
    FlowSimSnapshotCPU* reference = capture(grid);
    ASSERT_NE(reference, nullptr);
    FlowUint64 largest = 0u;
    for (FlowUint i = 0u; i < kSnapshotFieldCount; i++)
    {
        FlowUint64 meta[6] = {};
        FlowGrid_simSnapshotCPUPoolMeta(reference, i, meta, 6u);
        // Ties the third metadata value to the layout's byte size before it is used to find the
        // largest field.
        EXPECT_EQ(meta[2], reference->pools[i].layout.byteSize);
        largest = std::max(largest, meta[2]);
    }
    ASSERT_GT(largest, 0u);

    // The cap is inclusive: a field of exactly this many bytes is still captured.
    FlowGrid_setSnapshotPoolMaxBytes(largest);
    FlowSimSnapshotCPU* atCap = capture(grid);
    expectSameState(reference, atCap);

    // One byte less puts the largest field over the cap. The whole capture then has to return null
    // instead of a snapshot with that field missing.
    FlowGrid_setSnapshotPoolMaxBytes(largest - 1u);
    const FlowUint64 pooledBefore = FlowGrid_snapshotBufferPoolBytes(ctx);
    // The output capture starts right before the failing call and is taken right after it, so the
    // log holds only that call's messages.
    testsupport::OutputCapture err;
    FlowSimSnapshotCPU* over = capture(grid);
    std::string log = err.take();
    EXPECT_EQ(over, nullptr);
    EXPECT_NE(log.find("exceeds 0 MiB cap"), std::string::npos) << log;
    EXPECT_NE(log.find("silently skipped by Phase 1"), std::string::npos) << log;
    // The fields that were captured gave their buffers back to the pool.
    EXPECT_GE(FlowGrid_snapshotBufferPoolBytes(ctx), pooledBefore);

    // Nothing of the grid changed: with the cap back, the capture is the same as before.
    FlowGrid_setSnapshotPoolMaxBytes(0u);
    FlowSimSnapshotCPU* after = capture(grid);
    expectSameState(reference, after);
    FlowGrid_destroySimSnapshotCPU(reference);
    FlowGrid_destroySimSnapshotCPU(atCap);
    FlowGrid_destroySimSnapshotCPU(after);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

TEST_F(GridSnapshotTest, AGridWithoutBlocksGivesLayoutAndScalarsOnly)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    // A frame is still simulated, but with no blocks requested, so the grid has layer parameters
    // and no field data.
    gridtest::requestedBlocks() = {};
    simulate(grid, frame);
    FlowSimSnapshotCPU* s = capture(grid);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FlowGrid_simSnapshotCPUByteSize(s), 0u);
    for (const auto& pool : s->pools)
    {
        EXPECT_EQ(pool.data, nullptr);
        EXPECT_EQ(pool.layout.byteSize, 0u);
    }
    EXPECT_EQ(s->layerParamsVersion, inner(grid)->layerParamsVersion);
    // The hash of a null snapshot is 0, so a nonzero value keeps an empty state distinguishable
    // from no snapshot.
    EXPECT_NE(FlowGrid_simSnapshotCPULayoutHash(s), 0u);

    // Restoring it over a grid with blocks empties every field.
    runFrames(grid, 0, 2);
    restore(grid, s);
    EXPECT_EQ(FlowGetGridInterface()->getActiveBlockCount(grid), 0u);
    // The restore has to drop the textures themselves; keeping the old ones would leave stale
    // fields behind a block count of zero.
    EXPECT_EQ(inner(grid)->density.texture, nullptr);
    EXPECT_EQ(inner(grid)->velocity.texture, nullptr);
    FlowGrid_destroySimSnapshotCPU(s);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

TEST_F(GridSnapshotTest, NullArgumentsAreIgnored)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(FlowGrid_snapshotSimStateCPU(nullptr, ctx), nullptr);
    EXPECT_EQ(FlowGrid_snapshotSimStateCPU(innerHandle(grid), nullptr), nullptr);
    EXPECT_EQ(FlowGrid_snapshotSimState(nullptr, ctx), nullptr);
    EXPECT_EQ(FlowGrid_simSnapshotCPUByteSize(nullptr), 0u);
    EXPECT_EQ(FlowGrid_simSnapshotByteSize(nullptr), 0u);
    EXPECT_EQ(FlowGrid_simSnapshotCPULayoutHash(nullptr), 0u);
    FlowGrid_restoreSimStateFromCPU(innerHandle(grid), nullptr, nullptr, ctx, nullptr);
    FlowGrid_destroySimSnapshotCPU(nullptr);
    FlowGrid_destroySimSnapshot(nullptr, nullptr);
    // Starting from ones shows which calls write: the array has to survive a count of 5 and be
    // cleared in full by a count of 6, even without a snapshot.
    FlowUint64 out[6] = {1u, 1u, 1u, 1u, 1u, 1u};
    FlowGrid_simSnapshotCPUPoolMeta(nullptr, 0u, out, 5u);
    EXPECT_EQ(out[0], 1u); // a count of 5 writes nothing
    FlowGrid_simSnapshotCPUPoolMeta(nullptr, 5u, out, 6u);
    for (FlowUint64 v : out)
    {
        EXPECT_EQ(v, 0u);
    }
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

TEST_F(GridSnapshotTest, RestoreEmptiesTheDrawingCopiesOfTheOldDensity)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    runFrames(grid, 0, 2);
    FlowSimSnapshotCPU* s = capture(grid);
    ASSERT_NE(s, nullptr);
    frame.layers[0].interpolateTimeSteps = 1u;
    runFrames(grid, 2, 2);
    FlowGridSimple::Grid* g = inner(grid);
    // The interpolated density may still be waiting in an acquire or already have its texture.
    // Either proves there is something for the restore to clear.
    ASSERT_TRUE(g->densityInterpolated.acquires.size != 0u || g->densityInterpolated.texture != nullptr);
    // A shadowed density as drawing leaves it.
    FlowContext* recording = nullptr;
    FlowGridOpt_getBackend(grid, nullptr, &recording);
    FlowTextureDesc desc = g->density.desc;
    // The shadow copy is set by hand from a transient texture with the density's own description,
    // so this test needs no drawing pass.
    FlowTextureVariable_set(recording, &g->densityShadow, g->contextInterface.getTextureTransient(recording, &desc),
                            eFlowFormat_rgba16float);
    FlowGridOpt_flush(grid);

    restore(grid, s);
    // All four members are checked for both variables, since a leftover texture, pending acquire
    // or transient could bring the old density back.
    for (FlowTextureVariable* v : {&g->densityInterpolated, &g->densityShadow})
    {
        EXPECT_EQ(v->texture, nullptr);
        EXPECT_EQ(v->acquires.size, 0u);
        EXPECT_EQ(v->transientTexture, nullptr);
        EXPECT_EQ(v->transientFormat, eFlowFormat_unknown);
    }
    FlowGrid_destroySimSnapshotCPU(s);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
    EXPECT_EQ(gridtest::liveObjects().textures, 0);
}

// The staging a capture and a restore copy through is kept: repeated captures and restores make
// no buffer, the CPU slabs of a destroyed snapshot serve the next capture, and the staging grows
// when the state does.
TEST_F(GridSnapshotTest, CapturesAndRestoresReuseTheirStagingAndSlabs)
{
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    runFrames(grid, 0, 3);
    FlowSimSnapshotCPU* first = capture(grid);
    ASSERT_NE(first, nullptr);
    const FlowUint64 staged = FlowGrid_snapshotBufferPoolBytes(ctx);
    // The bound leaves out 16 bytes for each sparse bucket, so the staging has to cover only the
    // rest of the snapshot's size.
    EXPECT_GE(staged, FlowGrid_simSnapshotCPUByteSize(first) - 16u * first->sparse.buckets.size);
    std::vector<void*> slabs;
    for (const auto& p : first->pools)
    {
        // Only the addresses are remembered. They are compared after the snapshot is destroyed but
        // never read through.
        slabs.push_back(p.data);
    }
    restore(grid, first);
    const FlowUint64 withUpload = FlowGrid_snapshotBufferPoolBytes(ctx);
    // The restore adds upload staging on top of what the capture kept, so the pool grows once here
    // and has to stay level afterwards.
    EXPECT_GT(withUpload, staged);
    // The snapshot has to be destroyed before the next capture, because its slabs become available
    // for reuse only then.
    FlowGrid_destroySimSnapshotCPU(first);

    FlowSimSnapshotCPU* second = capture(grid);
    ASSERT_NE(second, nullptr);
    restore(grid, second);
    EXPECT_EQ(FlowGrid_snapshotBufferPoolBytes(ctx), withUpload);
    for (const auto& p : second->pools)
    {
        // A slab may serve a different field than before, so it is looked up among all the earlier
        // addresses.
        EXPECT_NE(std::find(slabs.begin(), slabs.end(), p.data), slabs.end()) << "a fresh slab";
    }

    // Four times the blocks: the staging grows.
    std::vector<FlowInt4> blocks;
    for (int i = 0; i < 16; i++)
    {
        blocks.push_back({i % 4, i / 4, 0, 0});
    }
    gridtest::requestedBlocks() = blocks;
    simulate(grid, frame);
    FlowSimSnapshotCPU* larger = capture(grid);
    ASSERT_NE(larger, nullptr);
    EXPECT_GT(FlowGrid_snapshotBufferPoolBytes(ctx), withUpload);
    FlowGrid_destroySimSnapshotCPU(second);
    FlowGrid_destroySimSnapshotCPU(larger);
    FlowGetGridInterface()->destroyGrid(ctx, grid);
}

// Nothing the grid reads depends on what new textures and buffers hold: on a device whose new
// resources start as nonzero bytes the same frames give the same state, bit for bit.
TEST_F(GridSnapshotTest, TheStateDoesNotDependOnWhatNewResourcesHold)
{
    // Operators that pass the fields on untouched: the capture shows the migrated fields bit for
    // bit (arithmetic would round the filled bytes, tiny floats, away).
    lists = gridtest::makeLists();
    // The lambda reads ctx and lists through the fixture when it is called, so the same code runs
    // on whichever context is current. It drains the snapshot pool before returning, because the
    // second run's context is destroyed right afterwards.
    auto run = [&]() {
        FlowGrid* grid = createGrid();
        runFrames(grid, 0, 6);
        FlowSimSnapshotCPU* s = capture(grid);
        FlowGetGridInterface()->destroyGrid(ctx, grid);
        FlowGrid_drainSnapshotBufferPool(ctx);
        return s;
    };
    FlowSimSnapshotCPU* zeroed = run();

    // The device is static and created only once, so repeating the test in one process reuses it;
    // its release waits until all tests are done.
    static velmoran::gpu::ComputeDevice filled;
    std::string error;
    if (filled.device == nullptr)
    {
        ASSERT_TRUE(velmoran::gpu::createComputeDevice(filled, error, FlowContextWgpu_deviceToggles(1u))) << error;
        testsupport::runAfterAllTests([] { velmoran::gpu::destroyComputeDevice(filled); });
    }
    // The fixture's helpers all use ctx, so the member is swapped for the second run and put back
    // before TearDown needs it. The assertion on device creation comes earlier, so its early
    // return cannot leave the wrong context in place.
    FlowContext* own = ctx;
    ctx = FlowContextWgpu_create(filled.device, filled.queue);
    FlowSimSnapshotCPU* fromFilled = run();
    FlowContextWgpu_destroy(ctx);
    ctx = own;

    // Both snapshots are CPU copies, so they can be compared after the second context is gone.
    expectSameState(zeroed, fromFilled);
    ASSERT_NE(zeroed, nullptr);
    // Rules out a match between two states without field data.
    EXPECT_NE(zeroed->pools[1].data, nullptr);
    FlowGrid_destroySimSnapshotCPU(zeroed);
    FlowGrid_destroySimSnapshotCPU(fromFilled);
}
} // namespace

// The NanoVDB export slots through the sparse interface: state reuse, uploads, and the passes
// of the statistics and prune shaders (which have no effect).
#include "tests/support/solver/SparseGpuFixture.h"

#include "solver/sparse/SparseInternal.h"

// Exports a small three-block layout as NanoVDB data and checks the results from the CPU side. The
// first test reads the uploaded grid and cache back and compares them with the bytes and lists
// held in the grid's internal state, then checks when a further state is added. The second feeds
// the exported buffers to the statistics and prune calls and looks at the recorded passes. Both
// need build() first, since the export works on the committed layout.
class SparseNanoVdb : public SparseGpuTest
{
protected:
    void build()
    {
        createSparse(8u);
        // Blocks are 32 by 16 by 16 cells, so the third one starts at y 144, past the 128 cells
        // that a standard NanoVDB lower node spans.
        frame(sparse, {layer(0, 1.f)}, {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 9, 0, 0}}, {5u, 4u, 4u});
    }
};

TEST_F(SparseNanoVdb, UploadsTheGridAndReusesOneStatePerLevelAndType)
{
    build();
    FlowSparseNanoVdbParams p{};
    FlowBufferTransient* grid = nullptr;
    FlowBufferTransient* cache = nullptr;
    sparseIf->addPassesNanoVdb(ctx, sparse, 1u, 0u, &p, &grid, &cache);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(cache);
    FlowSparseDefault::Sparse* s = FlowSparseDefault::sparseOf(sparse);
    ASSERT_EQ(s->nanoVdbs.size, 1u);
    const auto& bytes = s->nanoVdbs[0]->build.bytes;
    // Sizes are in bytes, hence the division by 4. The leaves are left out of the comparison.
    const auto words = readBuffer<FlowUint>(grid, p.nanovdb_size_without_leaves / 4u);
    EXPECT_EQ(std::memcmp(words.data(), bytes.data, p.nanovdb_size_without_leaves), 0);
    const auto cacheWords = readBuffer<FlowUint64>(cache, p.cache_size / 8u);
    // The cache is read as 64-bit entries, so the byte offset is divided by 8.
    EXPECT_EQ(cacheWords[p.list_upper_offset / 8u], s->nanoVdbs[0]->build.lists[1][0]);

    // Both buffer outputs may be null. The same type and level keep the count at one, while type 6
    // below adds a second state.
    sparseIf->addPassesNanoVdb(ctx, sparse, 1u, 0u, &p, nullptr, nullptr);
    EXPECT_EQ(s->nanoVdbs.size, 1u);
    sparseIf->addPassesNanoVdb(ctx, sparse, 6u, 0u, &p, nullptr, nullptr);
    EXPECT_EQ(s->nanoVdbs.size, 2u);
    FlowSparseNanoVdbParams untouched{};
    // A marker value that shows whether the call wrote to the struct.
    untouched.grid_count = 99u;
    sparseIf->addPassesNanoVdb(ctx, sparse, 1u, 4u, &untouched, &grid, nullptr);
    EXPECT_EQ(untouched.grid_count, 99u) << "no level 4: nothing is written";
}

TEST_F(SparseNanoVdb, StatisticsAndPrunePassesPerBatch)
{
    build();
    FlowSparseNanoVdbParams p{};
    FlowBufferTransient* grid = nullptr;
    FlowBufferTransient* cache = nullptr;
    sparseIf->addPassesNanoVdb(ctx, sparse, 1u, 0u, &p, &grid, &cache);
    FlowBufferDesc desc{eFlowBufferUsage_rwStructuredBuffer | eFlowBufferUsage_bufferCopySrc, 0u, 4u, 65536u};
    FlowBuffer* target = wgpu->createBuffer(ctx, eFlowMemoryType_device, &desc);
    buffers.push_back(target);
    FlowBufferTransient* targetT = wgpu->registerBufferAsTransient(ctx, target);

    const struct
    {
        FlowUint gridType;
        FlowUint z;
    } cases[] = {{1u, 1u}, {6u, 4u}, {17u, 5u}};
    for (const auto& c : cases)
    {
        // Only the type changes; grid and cache stay those of type 1, which is enough because just
        // the recorded passes are checked.
        FlowSparseNanoVdbParams q = p;
        q.grid_type = c.gridType;
        passes.clear();
        sparseIf->addPassesNanoVdbComputeStats(ctx, sparse, &q, grid, cache, targetT);
        ASSERT_EQ(passes.size(), 4u) << "one batch on each of the four levels";
        for (FlowUint level = 0; level < 4; level++)
        {
            EXPECT_EQ(passes[level].label, "SparseNanoVdbComputeStats" + std::to_string(level) + "CS");
            EXPECT_EQ(passes[level].gridDim.z, c.z);
        }
    }
    passes.clear();
    // Without a cache buffer no pass is recorded.
    sparseIf->addPassesNanoVdbComputeStats(ctx, sparse, &p, grid, nullptr, targetT);
    EXPECT_TRUE(passes.empty());
    sparseIf->addPassesNanoVdbPruneLeaves(ctx, sparse, &p, grid, cache, nullptr, targetT);
    const auto prune = takePasses("SparseNanoVdbPruneLeavesCS");
    ASSERT_EQ(prune.size(), 1u);
    // The dispatch has one row of groups per entry in the lower list.
    EXPECT_EQ(prune[0].gridDim.y, p.list_lower_count);
    // The shaders have no effect: the target keeps its zeros.
    const auto words = readBuffer<FlowUint>(targetT, 4);
    EXPECT_EQ(words[0], 0u);
}

// Frames of the grid over the recording context with counting stand-in operators.
#include "GridGpuFixture.h"

#include <cmath>
#include <cstdio>

namespace
{
using gridtest::FrameDesc;

TEST_F(GridGpuTest, StepsFramesResetsAndDestroysWithoutLeakingDeviceObjects)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    EXPECT_GT(gridtest::liveObjects().pipelines, 0); // the sparse grid's kernels
    EXPECT_EQ(gi->getActiveBlockCount(grid), 0u);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    for (int i = 0; i < 4; i++)
    {
        frame.time = i / 60.0;
        gi->simulate(ctx, grid, frame.build(), 0u);
    }
    EXPECT_EQ(gi->getActiveBlockCount(grid), 3u);
    EXPECT_GT(gridtest::liveObjects().buffers + gridtest::liveObjects().textures, 0);
    FlowGridDesc desc{32u, 16u};
    gi->resetGrid(ctx, grid, &desc);
    gi->simulate(ctx, grid, frame.build(), 0u);
    EXPECT_EQ(gi->getActiveBlockCount(grid), 3u);
    // One density advection per step: a 60 Hz frame takes one step of 1/60 s.
    EXPECT_EQ(gridtest::calls()["FlowAdvectionCombustionDensity"].executes, 5);
    EXPECT_EQ(gridtest::calls()["FlowEmitterSphere"].executes, 15); // three passes per step
    EXPECT_EQ(gridtest::calls()["FlowPressure"].executes, 5);
    EXPECT_EQ(gridtest::calls()["FlowSummary"].executes, 5);
    gi->destroyGrid(ctx, grid);

    const gridtest::ObjectCounts& live = gridtest::liveObjects();
    EXPECT_EQ(live.buffers, 0);
    EXPECT_EQ(live.textures, 0);
    EXPECT_EQ(live.samplers, 0);
    EXPECT_EQ(live.pipelines, 0);
    for (const auto& [name, c] : gridtest::calls())
    {
        EXPECT_EQ(c.liveInstances, 0) << name;
    }
}

TEST_F(GridGpuTest, APausedFrameRunsNoOperator)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].physicsCollisionEnabled = 1u;
    frame.layers[0].layer = 5;
    frame.deltaTime = 0.f;
    gi->simulate(ctx, grid, frame.build(), 0u);
    FlowGridSimple::Grid* g = inner(grid);
    EXPECT_EQ(gridtest::calls()["FlowSummaryAllocate"].executes, 0);
    EXPECT_EQ(g->layerParamsVersion, 1u);
    ASSERT_EQ(g->physicsCollisionLayers.size, 1u);
    EXPECT_EQ(g->physicsCollisionLayers[0], 5);
    // Asking to simulate while paused runs the frame, with no step.
    frame.layers[0].simulateWhenPaused = 1u;
    gi->simulate(ctx, grid, frame.build(), 0u);
    EXPECT_EQ(gridtest::calls()["FlowSummaryAllocate"].executes, 1);
    EXPECT_EQ(gridtest::calls()["FlowAdvectionCombustionDensity"].executes, 0);
    EXPECT_EQ(g->layerParamsVersion, 2u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, ActiveBlockCountFollowsTheAllocationRequests)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].blockMinLifetime = 1u;
    const std::vector<std::vector<FlowInt4>> requests = {
        {{0, 0, 0, 0}},
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}},
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}},
        {{0, 0, 0, 0}},
        {},
        {},
        {},
    };
    std::vector<FlowUint> counts;
    for (std::size_t i = 0; i < requests.size(); i++)
    {
        gridtest::requestedBlocks() = requests[i];
        frame.time = double(i) / 60.0;
        gi->simulate(ctx, grid, frame.build(), 0u);
        counts.push_back(gi->getActiveBlockCount(grid));
        std::printf("frame %zu: requested %zu blocks, active %u\n", i, requests[i].size(), counts.back());
    }
    // Requests are met in their frame; unrequested blocks live on for their lifetime, then go.
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 3u);
    EXPECT_EQ(counts[2], 5u);
    EXPECT_GE(counts[3], 1u);
    EXPECT_LE(counts[3], 5u);
    EXPECT_EQ(counts.back(), 0u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, DefaultReadbackRecordPublishesTheBlockCount)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid();
    ASSERT_NE(grid, nullptr);
    gridtest::requestedBlocks() = {{0, 0, 0, 0}, {0, 0, 1, 0}};
    FrameDesc frame;
    frame.layers = {layer()};
    frame.readbacks = {FlowGridReadbackParams_default};
    frame.time = 0.5;
    gi->simulate(ctx, grid, frame.build(), 0u);

    FlowGridParamsInterface* store = FlowGetGridParamsInterface();
    FlowGridParamsNamed* named = store->createGridParamsNamed("flowReadback");
    FlowGridParams* params = store->mapGridParamsNamed(named);
    FlowGridParamsSnapshot* snapshot = store->getParamsSnapshot(params, 1.0e9, 0u);
    FlowGridParamsDesc desc{};
    ASSERT_TRUE(store->mapParamsDesc(params, snapshot, &desc));
    ASSERT_EQ(desc.snapshotCount, 1u);
    const FlowGridParamsDescSnapshot& s = desc.snapshots[0];
    ASSERT_EQ(s.typeSnapshotCount, 3u);
    EXPECT_DOUBLE_EQ(s.absoluteSimTime, 0.5);
    const FlowGridParamsTypeSnapshot& data = s.typeSnapshots[0];
    ASSERT_TRUE(FLOW_REFLECT_IS_TYPE(data.dataType, FlowGridReadbackData));
    ASSERT_EQ(data.instanceCount, 1u);
    auto* record = static_cast<const FlowGridReadbackData*>(data.instanceDatas[0]);
    EXPECT_EQ(record->numLocations, gi->getActiveBlockCount(grid));
    EXPECT_EQ(record->numLocations, 2u);
    EXPECT_EQ(record->maxLocations, 64u);
    EXPECT_EQ(s.typeSnapshots[1].instanceCount, 0u); // the stub exporter has no readbacks
    EXPECT_EQ(s.typeSnapshots[2].instanceCount, 0u);
    store->unmapParamsDesc(params, snapshot);
    store->destroyGridParamsNamed(named);

    // The render-data readback list is kept only when a record asks for it.
    EXPECT_EQ(inner(grid)->renderDataNanoVdb.readbackCount, 0u);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, CellSizeSearchReachesALayoutInsideTheBlockBudget)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid(64u);
    ASSERT_NE(grid, nullptr);
    gridtest::coverExtent() = 64.f; // 4 x 8 x 8 = 256 blocks at the base cell size
    FrameDesc frame;
    frame.layers = {layer()};
    frame.layers[0].autoCellSize = 1u;
    gi->simulate(ctx, grid, frame.build(), 0u);
    FlowGridSimple::Grid* g = inner(grid);
    EXPECT_GT(g->autoCellSizeStep, 0u);
    EXPECT_GT(gi->getActiveBlockCount(grid), 0u);
    EXPECT_LT(gi->getActiveBlockCount(grid), 64u);
    // The search grows the step 1, 3, 7, ... while the blocks do not fit.
    const std::vector<FlowFloat3>& sizes = gridtest::seenBlockSizes();
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_FLOAT_EQ(sizes[0].x, 16.f);
    EXPECT_NEAR(sizes[1].x, 16.f * std::exp2(1.f / 3.f), 1e-3f);
    EXPECT_NEAR(sizes[2].x, 16.f * std::exp2(3.f / 3.f), 1e-3f);
    gi->destroyGrid(ctx, grid);
}

TEST_F(GridGpuTest, CellSizeSearchStaysFiniteWhenNothingFits)
{
    FlowGridInterface* gi = FlowGetGridInterface();
    FlowGrid* grid = createGrid(8u);
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 100; i++)
    {
        gridtest::requestedBlocks().push_back({i, 0, 0, 0}); // fixed blocks: no cell size fits them
    }
    FrameDesc frame;
    frame.layers = {layer(1.0e20f)};
    frame.layers[0].autoCellSize = 1u;
    gi->simulate(ctx, grid, frame.build(), 0u);
    FlowGridSimple::Grid* g = inner(grid);
    EXPECT_EQ(g->autoCellSizeStep, FlowGridSimple::kMaxAutoCellSizeStep);
    for (const FlowFloat3& s : gridtest::seenBlockSizes())
    {
        ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
    }
    EXPECT_LE(gi->getActiveBlockCount(grid), 8u);
    gi->destroyGrid(ctx, grid);
}
} // namespace
